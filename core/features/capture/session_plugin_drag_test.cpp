// The plug-in drag of the image session's gestures: a drag-rectangle plug-in tool that is the
// capture toolbar's active tool hands the dragged rectangle to the plug-in as effect 8.
#include <gtest/gtest.h>

#include <cmath>

#include "features/capture/candidate.h"
#include "features/capture/session_gestures.h"
#include "features/capture/toolbar/toolbar_test_support.h"
#include "features/capture/toolbar_hooks.h"
#include "features/capture/ui/capture_ui.h"

namespace qs::features::capture::toolbar::testing {
namespace {

// runnable_plugin_tool accepts only this command together with the "dragRect" interaction.
Tool drag_tool(std::u16string id, Value payload) {
  Tool t{std::move(id)};
  t.command = u"plugin.run";
  t.interaction = u"dragRect";
  t.kind = 0;
  t.capability = 16;
  t.icon = u"plugin";
  t.payload = std::move(payload);
  return t;
}

// The object payload_effect reads: one "effect" text.
Value effect_payload(std::u16string effect) { return Value(Object{{u"effect", Value(std::move(effect))}}); }

class PluginDragTest : public ToolbarTest {
 protected:
  // A toolbar whose active tool is the given one, with a region.
  int32_t active_toolbar(const std::vector<Tool> &tools, std::u16string_view active) {
    // The ack clears the activation's pending effect, which would otherwise block a drag from
    // beginning.
    int32_t t = open_tools(tools);
    EXPECT_EQ(activate(t, active), 1);
    EXPECT_EQ(ack(t), 1);
    return t;
  }
  // The "plugin.run" command sends image_session_tool_begin to plugin_begin.
  int32_t begin(double x, double y) { return image_session_tool_begin(session, u"plugin.run", 0xF26769, 0, x, y, 4, 1, 12); }
  int32_t move(double x, double y) { return image_session_shape_event(session, 0, x, y); }
  int32_t end(double x, double y) { return image_session_shape_event(session, 1, x, y); }
  bool dragging() { return toolbar_plugin_active(session); }
  bool ui_active() { return ui::active(image_session(session)->ui_session); }
};

TEST_F(PluginDragTest, ADragQueuesThePluginRunWithTheSelection) {
  int32_t t = active_toolbar({drag_tool(u"user.a/blur", effect_payload(u"blur"))}, u"user.a/blur");
  // This add moves the revision to 1, which the payload reports as the capture's revision.
  ASSERT_EQ(add_rect(), 1);
  const int32_t g = generation(t);
  ASSERT_EQ(begin(10, 20), 1);
  EXPECT_TRUE(dragging());
  EXPECT_EQ(move(30, 30), 1);
  EXPECT_EQ(image_session(session)->preview.find(u"width")->as_number(), 20);
  // The end cancels the drag, which clears the preview and the UI gesture, and then issues
  // kRunPlugin.
  EXPECT_EQ(end(60, 60), 1);
  EXPECT_FALSE(dragging());
  EXPECT_FALSE(ui_active());
  EXPECT_TRUE(image_session(session)->preview.is_null());
  EXPECT_EQ(toolbar_value(t, 5), kRunPlugin);
  EXPECT_EQ(toolbar_value(t, 7), 0);
  EXPECT_EQ(generation(t), g + 1);
  EXPECT_EQ(toolbar_text(t, 2), u"user.a/blur");
  // The full-session viewport starts at (0, 0) and is 320×200, so the selection runs from the
  // begin point (10, 20) to (60, 60): width 60−10 = 50 and height 60−20 = 40.
  EXPECT_EQ(toolbar_text(t, 3),
            u"{\"effect\":\"blur\",\"capture\":{\"width\":320,\"height\":200,\"format\":\"png\",\"revision\":1},"
            u"\"selection\":{\"x\":10,\"y\":20,\"width\":50,\"height\":40}}");
  // A plug-in drag adds no annotation.
  EXPECT_EQ(native_image_annotations(session).as_array().size(), 1u);

  // While the effect is pending the tool may not act, so no drag begins.
  EXPECT_EQ(begin(10, 20), 0);
  ASSERT_EQ(ack(t), 1);
  // A drag of less than 3 units queues nothing.
  ASSERT_EQ(begin(10, 20), 1);
  // The handler gives a null command for a two-unit drag, so the end returns 1 and issues nothing.
  EXPECT_EQ(end(12, 21), 1);
  EXPECT_EQ(toolbar_value(t, 5), 0);
  EXPECT_FALSE(dragging());
}

TEST_F(PluginDragTest, TheViewportBoundsTheDragAndOriginsTheSelection) {
  image_session_dispose(session);
  // The viewport spans x 100 to 200 and y 50 to 130, as the point cases below confirm.
  session = image_session_create_viewport(320, 200, 100, 50, 100, 80);
  int32_t t = active_toolbar({drag_tool(u"user.a/blur", effect_payload(u"blur"))}, u"user.a/blur");
  struct Point {
    double x, y;
    int32_t began;
  } points[] = {{99.9, 60, 0}, {100, 50, 1}, {200, 130, 1}, {200.5, 60, 0}, {150, 130.5, 0}, {NAN, 60, 0}};
  for (const Point &p : points) {
    EXPECT_EQ(begin(p.x, p.y), p.began) << p.x << "," << p.y;
    if (p.began == 1) {
      // The cancel is needed because a begin is refused while the UI session still has a gesture.
      EXPECT_EQ(image_session_shape_event(session, 2, 0, 0), 1);
    }
  }
  ASSERT_EQ(begin(180, 70), 1);
  EXPECT_EQ(move(1000000, -1000000), 1);  // limited to the viewport's corner (200, 50)
  // Positions beyond ±1000000, NaN and phase 3 are refused without ending the drag.
  EXPECT_EQ(move(1000000.5, 0), 0);
  EXPECT_EQ(move(NAN, 0), 0);
  EXPECT_EQ(image_session_shape_event(session, 3, 0, 0), 0);
  EXPECT_TRUE(dragging());
  // The end is clamped to (100, 130), so the rectangle from (180, 70) is x 100, y 70, 80 wide and
  // 60 high, which gives x 0 and y 20 relative to the viewport corner (100, 50).
  EXPECT_EQ(end(0, 500), 1);
  EXPECT_EQ(toolbar_text(t, 3),
            u"{\"effect\":\"blur\",\"capture\":{\"width\":100,\"height\":80,\"format\":\"png\",\"revision\":0},"
            u"\"selection\":{\"x\":0,\"y\":20,\"width\":80,\"height\":60}}");
}

TEST_F(PluginDragTest, BeginRefusals) {
  Tool annotation{u"shape"};
  Tool numbered{u"numbered"};
  numbered.command = u"capture.numberedRectangle";
  numbered.interaction = u"dragRect";
  numbered.kind = 0;
  std::vector<Tool> tools = {
      annotation,
      numbered,
      drag_tool(u"user.a/ok", effect_payload(std::u16string(160, u'e'))),
      drag_tool(u"user.a/long", effect_payload(std::u16string(161, u'e'))),
      drag_tool(u"user.a/empty", effect_payload(u"")),
      drag_tool(u"user.a/none", Value(Object{{u"other", Value(1)}})),
      drag_tool(u"user.a/list", Value(shared::protocol::Array{})),
      drag_tool(u"user.a/number", Value(Object{{u"effect", Value(3)}})),
  };
  EXPECT_EQ(begin(10, 10), 0);  // no toolbar
  int32_t t = open_tools(tools);
  EXPECT_EQ(begin(10, 10), 0);  // "host.select" is active
  // These fail because the command is not plugin.run, the effect has 161 units or is empty, there
  // is no effect, the payload is not an object, or the effect is not text.
  for (const char16_t *id : {u"shape", u"numbered", u"user.a/long", u"user.a/empty", u"user.a/none", u"user.a/list",
                             u"user.a/number"}) {
    ASSERT_EQ(activate(t, id), 1);
    ASSERT_EQ(ack(t), 1);
    EXPECT_EQ(begin(10, 10), 0) << utf8(id);
  }
  // Exactly 160 units is the longest effect accepted.
  ASSERT_EQ(activate(t, u"user.a/ok"), 1);
  ASSERT_EQ(ack(t), 1);

  struct Case {
    const char *what;
    void (*set)(ToolbarTest &, int32_t);
    void (*reset)(ToolbarTest &, int32_t);
  };
  // The case lambdas have no captures, since they must convert to function pointers, so they share
  // this static with the has_staged_config hook.
  static int32_t staged = 0;
  Case cases[] = {
      {"no region", [](ToolbarTest &f, int32_t t) { Context c; c.has_region = false; f.push(t, c); },
       [](ToolbarTest &f, int32_t t) { f.push(t, Context{}); }},
      {"blocked", [](ToolbarTest &f, int32_t t) { Context c; c.blocked = true; f.push(t, c); },
       [](ToolbarTest &f, int32_t t) { f.push(t, Context{}); }},
      {"no plug-in capability", [](ToolbarTest &f, int32_t t) { Context c; c.capabilities = 15; f.push(t, c); },
       [](ToolbarTest &f, int32_t t) { f.push(t, Context{}); }},
      {"a live candidate",
       [](ToolbarTest &f, int32_t) { image_session_prepare_command(f.session, 0, u"null", u"null", 0); },
       [](ToolbarTest &f, int32_t) { candidate_retire_session(f.session); }},
      {"an open edit",
       [](ToolbarTest &f, int32_t t) {
         Context c;
         c.edit = text_edit::text_begin(f.session, f.style, 1, u"", 0, 5, 5, 20, 20);
         f.push(t, c);
       },
       [](ToolbarTest &f, int32_t t) {
         text_edit::text_retire(text_edit::text_open_edit(f.session));
         f.push(t, Context{});
       }},
      {"a staged configuration", [](ToolbarTest &, int32_t t) { staged = t; },
       [](ToolbarTest &, int32_t) { staged = 0; }},
      {"a gesture in progress",
       [](ToolbarTest &f, int32_t) { image_session_shape_begin(f.session, 1, 0, 0, 5, 5, 4, 1, 12); },
       [](ToolbarTest &f, int32_t) { image_session_shape_event(f.session, 2, 0, 0); }},
      {"an exhausted generation", [](ToolbarTest &, int32_t t) { toolbar_current(t)->generation = 2147483645; },
       [](ToolbarTest &, int32_t t) { toolbar_current(t)->generation = 10; }},
      {"an exhausted ticket counter", [](ToolbarTest &, int32_t) { toolbar_preset_ticket_for_testing(2147483647); },
       [](ToolbarTest &, int32_t) { toolbar_preset_ticket_for_testing(100); }},
  };
  // Puts the hook table back when the test ends, so the replaced has_staged_config does not leak
  // into later tests.
  struct Restore {
    ToolbarHooks saved = toolbar_hooks();
    ~Restore() { toolbar_hooks() = saved; }
  } restore;
  toolbar_hooks().has_staged_config = [](int32_t t) { return t == staged; };
  for (const Case &c : cases) {
    c.set(*this, t);
    EXPECT_EQ(begin(10, 10), 0) << c.what;
    EXPECT_FALSE(dragging()) << c.what;
    c.reset(*this, t);
    // Each reset must make the drag possible again, which proves the case's own condition was the
    // one that refused it.
    ASSERT_EQ(begin(10, 10), 1) << c.what;
    ASSERT_EQ(image_session_shape_event(session, 2, 0, 0), 1);
  }
}

// Each change between two moves makes plugin_gesture_valid fail, so the second move cancels the
// drag and returns 0.
TEST_F(PluginDragTest, ADragEndsWhenTheToolbarOrTheDocumentMovesOn) {
  int32_t t = active_toolbar({drag_tool(u"user.a/blur", effect_payload(u"blur")), drag_tool(u"user.a/other", effect_payload(u"x"))},
                             u"user.a/blur");
  struct Case {
    const char *what;
    void (*change)(ToolbarTest &, int32_t);
  } cases[] = {
      {"document", [](ToolbarTest &f, int32_t) { f.add_rect(); }},
      {"region", [](ToolbarTest &f, int32_t t) { Context c; c.has_region = false; f.push(t, c); }},
      {"capability", [](ToolbarTest &f, int32_t t) { Context c; c.capabilities = 8; f.push(t, c); }},
      {"generation", [](ToolbarTest &, int32_t t) { ++toolbar_current(t)->generation; }},
      {"active tool", [](ToolbarTest &, int32_t t) { toolbar_current(t)->active_tool = u"user.a/other"; }},
      {"candidate",
       [](ToolbarTest &f, int32_t) { image_session_prepare_command(f.session, 0, u"null", u"null", image_session_revision(f.session)); }},
      {"disabled entry", [](ToolbarTest &, int32_t t) { toolbar_current(t)->contributions[0].enabled = false; }},
  };
  for (const Case &c : cases) {
    // The toolbar copy and the candidate retire undo each case before the next one.
    toolbar::CaptureToolbar saved = *toolbar_current(t);
    ASSERT_TRUE(push(t, Context{}));
    ASSERT_EQ(begin(10, 10), 1) << c.what;
    ASSERT_EQ(move(20, 20), 1);
    c.change(*this, t);
    EXPECT_EQ(move(30, 30), 0) << c.what;
    EXPECT_FALSE(dragging()) << c.what;
    EXPECT_FALSE(ui_active()) << c.what;
    EXPECT_TRUE(image_session(session)->preview.is_null()) << c.what;
    // Without the drag, the end finds no gesture: accepted, nothing happens.
    EXPECT_EQ(end(60, 60), 1) << c.what;
    EXPECT_EQ(toolbar_value(t, 5), 0) << c.what;
    candidate_retire_session(session);
    *toolbar_current(t) = saved;
  }
  EXPECT_EQ(toolbar_value(t, 5), 0);
}

TEST_F(PluginDragTest, EffectsCancelAndClosingEndTheDrag) {
  int32_t t = active_toolbar({drag_tool(u"user.a/blur", effect_payload(u"blur"))}, u"user.a/blur");
  ASSERT_EQ(begin(10, 10), 1);
  // Queuing the confirm effect goes through the cancel_plugin_drag hook.
  ASSERT_EQ(activate(t, u"host.confirm"), 1);  // any queued effect ends the drag
  EXPECT_FALSE(dragging());
  EXPECT_FALSE(ui_active());
  // With no drag left, the end takes the plain path and leaves kCopy queued.
  EXPECT_EQ(end(60, 60), 1);
  EXPECT_EQ(toolbar_value(t, 5), kCopy);
  ASSERT_EQ(ack(t), 1);

  ASSERT_EQ(begin(10, 10), 1);
  EXPECT_EQ(image_session_shape_event(session, 2, 0, 0), 1);
  EXPECT_FALSE(dragging());
  EXPECT_FALSE(ui_active());

  ASSERT_EQ(begin(10, 10), 1);
  // The hook slot holds toolbar_plugin_active, installed when this file's statics were set up.
  EXPECT_TRUE(toolbar_hooks().has_plugin_drag(session));
  EXPECT_TRUE(toolbar_close(t));
  EXPECT_FALSE(dragging());
  EXPECT_FALSE(ui_active());

  t = active_toolbar({drag_tool(u"user.a/blur", effect_payload(u"blur"))}, u"user.a/blur");
  ASSERT_EQ(begin(10, 10), 1);
  // Disposing of the session leaves no drag recorded for it.
  image_session_dispose(session);
  EXPECT_FALSE(dragging());
}

}  // namespace
}  // namespace qs::features::capture::toolbar::testing
