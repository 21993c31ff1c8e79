// Numbered rectangles, drawing gesture events and the image session's own gestures through the
// public C interface only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blackbox.h"

namespace {

using blackbox::call;
using blackbox::narrow;
using blackbox::take;

// Every test starts from a freshly initialised core.
class CaptureGestureBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

// Builds the expected refusal text; code and message go in unescaped.
std::u16string failure(std::u16string_view code, std::u16string_view message) {
  return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
         std::u16string(message) + u"\"}}";
}

// The document of a new 320 by 200 session, at revision 0. The session is disposed once its text
// has been taken.
std::u16string fresh_document() {
  int32_t h = image_session_create(320, 200);
  std::u16string document = take(image_session_document(h));
  image_session_dispose(h);
  return document;
}

// rectangle and tail are spliced in as raw JSON, with tail bringing its own leading comma.
std::u16string contribution(std::u16string_view rectangle, std::u16string_view tail) {
  return call(image_contribution_command, u"{\"document\":" + fresh_document() + u",\"rectangle\":" +
                                              std::u16string(rectangle) + std::u16string(tail) + u"}");
}

TEST_F(CaptureGestureBlackBox, NumberedRectangleCommand) {
  const std::u16string numbered = uR"(,"command":"capture.numberedRectangle")";
  // The frame takes the rectangle as given. The label is inset by 4 on each side, so 100 by 40
  // becomes 92 by 32 at (14, 14), and both parts carry number 1.
  EXPECT_EQ(contribution(uR"({"x":10,"y":10,"width":100,"height":40})", numbered + uR"(,"expectedRevision":0)"),
            uR"({"ok":true,"command":{"type":"add","annotations":[{"id":"numbered-1-frame","type":"rect","x":10,)"
            uR"("y":10,"width":100,"height":40,"color":"#f26769","stroke":4,"opacity":1,)"
            uR"("contribution":"capture.numberedRectangle","number":1},{"id":"numbered-1-label","type":"text",)"
            uR"("x":14,"y":14,"width":92,"height":32,"color":"#f26769","stroke":4,"opacity":1,)"
            uR"("fontSize":21.333333333333332,"text":"1","contribution":"capture.numberedRectangle","number":1}]}})");
  // 19 by 19 is refused while 20 by 20 passes. Both font sizes seen here are two thirds of the
  // label's height: 32 gives 21.33, and a 20 by 20 rectangle's 12-unit label gives 8.
  EXPECT_EQ(contribution(uR"({"x":10,"y":10,"width":19,"height":19})", numbered + uR"(,"expectedRevision":0)"),
            failure(u"invalid_input", u"Rectangle is too small for its number"));
  std::u16string small = contribution(uR"({"x":10,"y":10,"width":20,"height":20})", numbered + uR"(,"expectedRevision":0)");
  EXPECT_NE(small.find(uR"("fontSize":8,)"), std::u16string::npos) << narrow(small);
  // An unknown command name is refused, as are revision 3 against a document at 0 and a rectangle
  // running to x 321, past the 320 width.
  EXPECT_EQ(contribution(uR"({"x":10,"y":10,"width":100,"height":40})", uR"(,"command":"other","expectedRevision":0)"),
            failure(u"unsupported_command", u"Unknown screenshot contribution command"));
  EXPECT_EQ(contribution(uR"({"x":10,"y":10,"width":100,"height":40})", numbered + uR"(,"expectedRevision":3)"),
            failure(u"revision_conflict", u"Screenshot changed; read the latest revision"));
  EXPECT_EQ(contribution(uR"({"x":221,"y":10,"width":100,"height":40})", numbered + uR"(,"expectedRevision":0)"),
            failure(u"invalid_input", u"Contribution rectangle is outside the image"));
  EXPECT_EQ(call(image_contribution_command, u"[]"), failure(u"invalid_input", u"Expected contribution object"));
}

TEST_F(CaptureGestureBlackBox, GestureEvents) {
  // Events name their session by the number capture_ui_open returned.
  int32_t s = capture_ui_open(320, 200);
  ASSERT_NE(s, 0);
  const std::string number = std::to_string(s);
  const std::u16string head = u"{\"session\":" + std::u16string(number.begin(), number.end());
  auto send = [&](std::u16string_view fields) { return call(capture_ui_event, head + u"," + std::u16string(fields) + u"}"); };
  const std::u16string begin_mosaic =
      uR"("type":"begin","kind":4,"id":"g1","x":10,"y":10,"stroke":4,"opacity":0.5,"color":"#F26769","shape":2)";
  const std::u16string mosaic =
      uR"({"id":"g1","type":"mosaic","x":10,"y":10,"width":20,"height":30,"color":"#F26769","opacity":1,"stroke":4,"blockSize":12})";

  // Begin gives no preview yet, and a second begin while the first is active is refused as busy.
  EXPECT_EQ(send(begin_mosaic), uR"({"ok":true,"preview":null,"command":null,"active":true})");
  EXPECT_EQ(send(begin_mosaic), failure(u"busy", u"Finish or cancel the current gesture"));
  // Moving to (30, 40) from (10, 10) previews a 20 by 30 mosaic; end turns that preview into an
  // add command and clears active.
  EXPECT_EQ(send(uR"("type":"move","x":30,"y":40)"), uR"({"ok":true,"preview":)" + mosaic + uR"(,"command":null,"active":true})");
  EXPECT_EQ(send(uR"("type":"end","x":30,"y":40)"),
            uR"({"ok":true,"preview":null,"command":{"type":"add","annotations":[)" + mosaic + uR"(]},"active":false})");
  EXPECT_EQ(send(uR"("type":"begin","kind":3,"id":"t","x":10,"y":10,"stroke":4,"opacity":1,"color":"#F26769")"),
            failure(u"invalid_tool", u"Text uses the input-method adapter"));
  // Event types are case-sensitive, and session 99 was never opened. After capture_ui_close
  // answers 0, the session refuses every event.
  EXPECT_EQ(send(uR"("type":"Begin")"), failure(u"invalid_event", u"Unknown screenshot interaction"));
  EXPECT_EQ(call(capture_ui_event, uR"({"session":99,"type":"cancel"})"),
            failure(u"closed_session", u"Screenshot interaction is closed"));
  EXPECT_EQ(capture_ui_close(s), 0);
  EXPECT_EQ(send(uR"("type":"cancel")"), failure(u"closed_session", u"Screenshot interaction is closed"));
}

// Begins a toolbar command's drag with colour 0xF26769 and the same trailing arguments the
// shape_begin calls use, then releases the command text.
int32_t tool_begin(int32_t session, std::u16string_view command, double x, double y) {
  CoreString text = blackbox::text(command);
  int32_t began = image_session_tool_begin(session, text, 0xF26769, 0, x, y, 4, 1, 12);
  core_release(text);
  return began;
}

int32_t drag(int32_t session, double x, double y) {
  // Sends kind 0 then kind 1 at the same point; 0 updates the drag and 1 ends it. The result is 0
  // if the first is refused, otherwise the end's answer.
  return image_session_shape_event(session, 0, x, y) == 1 ? image_session_shape_event(session, 1, x, y) : 0;
}

// Id of the most recently added annotation.
std::u16string last_id(int32_t session) { return take(image_session_annotation_id(session, image_session_count(session) - 1)); }

TEST_F(CaptureGestureBlackBox, SessionGestures) {
  int32_t h = image_session_create(320, 200);
  // Colours must fit in 24 bits, so 16777216 and -1 are both refused with 0.
  EXPECT_EQ(image_session_shape_begin(h, 1, 16777216, 0, 10, 10, 4, 1, 12), 0);
  EXPECT_EQ(image_session_shape_begin(h, 1, -1, 0, 10, 10, 4, 1, 12), 0);

  ASSERT_EQ(image_session_shape_begin(h, 1, 0xF26769, 0, 10, 10, 4, 1, 12), 1);
  // Event kind 3 is refused. Kind 0 updates the preview, whose value 4 then reads 30, and kind 1
  // commits the rect as native-1 carrying the begin's colour.
  EXPECT_EQ(image_session_shape_event(h, 3, 30, 40), 0);
  EXPECT_EQ(image_session_shape_event(h, 0, 30, 40), 1);
  EXPECT_EQ(image_session_preview_value(h, 4), 30);
  EXPECT_EQ(image_session_shape_event(h, 1, 30, 40), 1);
  EXPECT_EQ(last_id(h), u"native-1");
  EXPECT_EQ(image_session_value(h, 0, 5), 0xF26769);

  // The numbered drag takes "native-2" for its own begin, so the next gesture gets "native-3".
  ASSERT_EQ(tool_begin(h, u"capture.numberedRectangle", 10, 10), 1);
  ASSERT_EQ(drag(h, 110, 50), 1);
  // Three annotations: native-1, then the frame and label of number 1.
  ASSERT_EQ(image_session_count(h), 3);
  EXPECT_EQ(take(image_session_annotation_id(h, 1)), u"numbered-1-frame");
  EXPECT_EQ(take(image_session_annotation_id(h, 2)), u"numbered-1-label");
  EXPECT_EQ(take(image_session_text(h, 2)), u"1");
  // Kind 2 with colour 0 starts the next plain drag.
  ASSERT_EQ(image_session_shape_begin(h, 2, 0, 0, 10, 10, 4, 1, 12), 1);
  ASSERT_EQ(drag(h, 60, 60), 1);
  EXPECT_EQ(last_id(h), u"native-3");

  // A document change during the drag: the end answers 0 and adds nothing.
  ASSERT_EQ(tool_begin(h, u"capture.numberedRectangle", 10, 10), 1);
  ASSERT_EQ(image_session_shape_event(h, 0, 110, 50), 1);
  // Undo drops native-3, taking the count from 4 to 3; the end then answers 0 and the count stays
  // at 3.
  ASSERT_EQ(image_session_undo(h), 1);
  EXPECT_EQ(image_session_shape_event(h, 1, 110, 50), 0);
  EXPECT_EQ(image_session_count(h), 3);

  EXPECT_EQ(tool_begin(h, u"plugin.run", 10, 10), 0);  // no toolbar
  // A NaN start point is refused.
  EXPECT_EQ(image_session_shape_begin(h, 1, 0, 0, NAN, 10, 4, 1, 12), 0);
}

TEST_F(CaptureGestureBlackBox, NumberedDragOnANewSession) {
  int32_t h = image_session_create(320, 200);
  ASSERT_EQ(tool_begin(h, u"capture.numberedRectangle", 10, 10), 1);
  ASSERT_EQ(drag(h, 110, 50), 1);
  // On a fresh session the numbered drag takes native-1 for itself, so the next gesture becomes
  // native-2.
  EXPECT_EQ(image_session_count(h), 2);
  ASSERT_EQ(image_session_shape_begin(h, 1, 0, 0, 10, 10, 4, 1, 12), 1);
  ASSERT_EQ(drag(h, 60, 60), 1);
  EXPECT_EQ(last_id(h), u"native-2");
}

// A registry with one package tool that acts on a dragged rectangle, opened as the image editor
// opens it (mask 31); the toolbar of the session made from it.
int32_t plugin_toolbar(int32_t session, int32_t style) {
  // The resolve reply is passed on as the package document. The snapshot is closed as soon as the
  // toolbar is open, and the toolbar keeps working afterwards.
  const std::u16string request =
      u"{\"layout\":null,\"manifests\":[{\"apiVersion\":2,\"pluginId\":\"org.sample.marker\",\"name\":\"Marker\","
      u"\"version\":\"1.0.0\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{\"toolId\":\"mark\","
      u"\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"}]}]}";
  CoreString document = blackbox::text(call(tool_registry_resolve_packages, request));
  int32_t snapshot = tool_registry_snapshot_open_packages(document, 31);
  core_release(document);
  int32_t toolbar = capture_toolbar_open(session, style, snapshot);
  tool_registry_snapshot_close(snapshot);
  return toolbar;
}

int32_t push_context(int32_t toolbar, bool has_region) {
  // Only hasRegion varies between calls; every other field stays fixed.
  blackbox::Arg context(std::u16string(u"{\"hasRegion\":") + (has_region ? u"true" : u"false") +
                        u",\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
                        u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":31}");
  return capture_toolbar_context(toolbar, context);
}

TEST_F(CaptureGestureBlackBox, PluginDragQueuesThePluginRun) {
  // The viewport sits at (20, 10) sized 200 by 150, so a start must lie within x 20 to 220 and y
  // 10 to 160.
  int32_t h = image_session_create_viewport(320, 200, 20, 10, 200, 150);
  int32_t style = editor_style_create();
  int32_t t = plugin_toolbar(h, style);
  ASSERT_NE(t, 0);
  const std::u16string tool = u"user.org.sample.marker/mark";
  // Not the active tool yet.
  ASSERT_EQ(push_context(t, true), 1);
  // The plugin tool is not active yet, so its drag cannot begin.
  EXPECT_EQ(tool_begin(h, u"plugin.run", 50, 50), 0);

  blackbox::Arg id(tool);
  // Activation passes back the toolbar's current value 2 with the tool id. Afterwards text 1 reads
  // plugin.run, and the ack echoes value 6.
  ASSERT_EQ(capture_toolbar_activate(t, static_cast<int32_t>(capture_toolbar_value(t, 2)), id), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 1);
  EXPECT_EQ(take(capture_toolbar_text(t, 1)), u"plugin.run");
  ASSERT_EQ(capture_toolbar_ack(t, static_cast<int32_t>(capture_toolbar_value(t, 6)), 1, blackbox::Arg(u"")), 1);

  // Without a region, or outside the viewport, no drag begins.
  ASSERT_EQ(push_context(t, false), 1);
  // Here the start is refused for lack of a region; below, 19 lies left of x 20 and 161 below y
  // 160.
  EXPECT_EQ(tool_begin(h, u"plugin.run", 50, 50), 0);
  ASSERT_EQ(push_context(t, true), 1);
  EXPECT_EQ(tool_begin(h, u"plugin.run", 19, 50), 0);
  EXPECT_EQ(tool_begin(h, u"plugin.run", 50, 161), 0);

  // A drag of 50 x 40 that ends beyond the viewport's right edge, which limits it.
  ASSERT_EQ(tool_begin(h, u"plugin.run", 190, 30), 1);
  // The move to (215, 50) previews width 25. The end at (240, 70) would make 50 by 40, but the
  // right edge at x 220 cuts the width to 30.
  EXPECT_EQ(image_session_shape_event(h, 0, 215, 50), 1);
  EXPECT_EQ(image_session_preview_value(h, 3), 25);
  EXPECT_EQ(image_session_shape_event(h, 1, 240, 70), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 8);
  EXPECT_EQ(capture_toolbar_value(t, 7), 0);
  EXPECT_EQ(take(capture_toolbar_text(t, 2)), tool);
  // The queued selection is relative to the viewport: (190, 30) minus (20, 10) gives (170, 20).
  // The capture size is the viewport's 200 by 150, and no annotation is added.
  EXPECT_EQ(take(capture_toolbar_text(t, 3)),
            u"{\"effect\":\"capture.annotations.add\",\"capture\":{\"width\":200,\"height\":150,\"format\":\"png\","
            u"\"revision\":0},\"selection\":{\"x\":170,\"y\":20,\"width\":30,\"height\":40}}");
  EXPECT_EQ(image_session_count(h), 0);
  ASSERT_EQ(capture_toolbar_ack(t, static_cast<int32_t>(capture_toolbar_value(t, 6)), 1, blackbox::Arg(u"")), 1);

  // A drag shorter than 3 units queues nothing.
  ASSERT_EQ(push_context(t, true), 1);
  ASSERT_EQ(tool_begin(h, u"plugin.run", 100, 100), 1);
  // From (100, 100) to (102, 101) the end still answers 1 but queues nothing.
  EXPECT_EQ(image_session_shape_event(h, 1, 102, 101), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 0);

  // A drag the document moved under is dropped.
  ASSERT_EQ(tool_begin(h, u"plugin.run", 100, 100), 1);
  ASSERT_EQ(image_session_add(h, 1, 30, 30, 10, 10, 0, 2), 1);
  // Adding an annotation mid-drag changes the document, so the end answers 0 and nothing is
  // queued.
  EXPECT_EQ(image_session_shape_event(h, 1, 150, 150), 0);
  EXPECT_EQ(capture_toolbar_value(t, 5), 0);
  image_session_dispose(h);
  editor_style_dispose(style);
}

}  // namespace
