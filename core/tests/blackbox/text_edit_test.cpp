// Text and property edits through the public C interface only.
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

namespace {

using blackbox::Arg;
using blackbox::narrow;
using blackbox::take;


// Writes n in ASCII digits widened to UTF-16, so numbers can be spliced into the JSON requests.
std::u16string decimal(int32_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The integer written right after `key`, searching from the first `from`.
int32_t number_after(const std::u16string &text, std::u16string_view key, std::u16string_view from) {
  size_t start = text.find(from);
  // If `from` is missing, the search for key starts at 0, so the first key anywhere in the text is
  // used.
  size_t at = text.find(key, start == std::u16string::npos ? 0 : start);
  if (at == std::u16string::npos) return -1;
  // Reads at most 12 characters after the key; std::stol parses the leading integer, stops at the
  // following comma or brace, and throws if no digit follows.
  return static_cast<int32_t>(std::stol(narrow(text.substr(at + key.size(), 12))));
}

bool contains(const std::u16string &text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// The exact reply for any call on an edit handle that is cancelled, committed, or was never
// opened.
const std::u16string kClosed = u"{\"ok\":false,\"error\":{\"code\":\"closed_edit\",\"message\":\"The text edit is no longer active\"}}";
// The reply when frame arguments fall outside what the edit accepts.
const std::u16string kBadSurface = u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Invalid text surface\"}}";
// The message reported once the session document changes under an open edit.
const std::u16string kStale = u"The screenshot or defaults changed; reopen this edit";

class TextEditBlackBox : public ::testing::Test {
 protected:
  // Each test gets a 320 by 200 session at revision 0 and a fresh style; the bounds checks in the
  // tests rely on this size.
  void SetUp() override {
    core_init();
    session_ = image_session_create(320, 200);
    style_ = editor_style_create();
    ASSERT_NE(session_, 0);
    ASSERT_NE(style_, 0);
  }

  std::u16string snapshot(int32_t edit) { return take(capture_text_snapshot(session_, edit)); }
  std::u16string from_field(std::u16string_view key) { return u"\"id\":\"" + std::u16string(key) + u"\""; }
  // Key 0 of capture_text_value is the edit version that every event call must echo back.
  int32_t version(int32_t edit) { return static_cast<int32_t>(capture_text_value(session_, edit, 0)); }
  int32_t event(int32_t edit, std::u16string_view json) {
    // Always sends the current version, so any refusal comes from the event itself and not from a
    // stale version.
    return capture_text_event_json(session_, edit, version(edit), Arg(json));
  }
  int32_t ui_event(int32_t edit, std::u16string_view json) {
    // Keys 13 and 14 give the panel width and height, passed back as the surface size; for the
    // rectangle tool panel these are 309 and 30.
    return capture_text_ui_event(session_, edit, version(edit), Arg(json), capture_text_value(session_, edit, 13),
                                 capture_text_value(session_, edit, 14));
  }
  // A field event for the field's current token and version.
  std::u16string field_event(int32_t edit, std::u16string_view key, std::u16string_view field_edit) {
    // Reads the token and version from a fresh snapshot, searching from the field's id entry so
    // that members of earlier fields are skipped.
    std::u16string snap = snapshot(edit);
    return u"{\"type\":\"field\",\"id\":\"" + std::u16string(key) + u"\",\"token\":" +
           decimal(number_after(snap, u"\"token\":", from_field(key))) + u",\"expectedVersion\":" +
           decimal(number_after(snap, u"\"version\":", from_field(key))) + u",\"edit\":" + std::u16string(field_edit) +
           u"}";
  }
  // Replaces a field's whole text.
  int32_t set_field(int32_t edit, std::u16string_view key, std::u16string_view text) {
    // Replaces the range from 0 to the current raw length, so the whole text becomes `text`, which
    // is spliced in unescaped.
    std::u16string json = u"{\"type\":\"replace\",\"start\":0,\"end\":" +
                          decimal(static_cast<int32_t>(field_text(edit, key).size())) + u",\"text\":\"" +
                          std::u16string(text) + u"\",\"selection\":{\"kind\":\"unknown\"}}";
    return event(edit, field_event(edit, key, json));
  }
  std::u16string field_text(int32_t edit, std::u16string_view key) {
    std::u16string snap = snapshot(edit);
    // Finds the first raw value after the field's id; 7 is the length of the "raw":" marker;
    // returns empty if there is none.
    size_t at = snap.find(u"\"raw\":\"", snap.find(from_field(key)));
    if (at == std::u16string::npos) return {};
    at += 7;
    return snap.substr(at, snap.find(u'"', at) - at);
  }
  std::u16string frame(int32_t edit, int32_t text_mode, int32_t dark, double width, double height, double scale) {
    return take(capture_text_frame(session_, edit, text_mode, dark, width, height, scale));
  }
  int32_t add_rect() {
    // Passes the current revision, so the add is accepted and moves the revision on by one.
    return image_session_command(
        session_, Arg(u"{\"type\":\"add\",\"annotations\":[{\"id\":\"r\",\"type\":\"rect\",\"x\":5,\"y\":6,\"width\":50,\"height\":40}]}"),
        image_session_revision(session_));
  }

  // Both handles stay 0 until SetUp creates them.
  int32_t session_ = 0;
  int32_t style_ = 0;
};

TEST_F(TextEditBlackBox, OpeningRefusalsAndCancel) {
  // A 1 by 1 box at 319,199 is the last pixel of the 320 by 200 image and is accepted.
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 319, 199, 1, 1);
  ASSERT_NE(e, 0);
  // A second begin while e is still open is refused.
  EXPECT_EQ(capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 5, 5), 0);
  EXPECT_EQ(capture_text_cancel(session_, e, 0), 1);
  EXPECT_EQ(snapshot(e), kClosed);
  // A box starting at x 320 lies outside the image and is refused.
  EXPECT_EQ(capture_text_begin(session_, style_, 1, Arg(u""), 0, 320, 199, 1, 1), 0);
  // A non-empty id "a" is refused on this session, which holds no annotations.
  EXPECT_EQ(capture_text_begin(session_, style_, 1, Arg(u"a"), 0, 10, 10, 1, 1), 0);
  // Revision 1 does not match the session's revision 0.
  EXPECT_EQ(capture_text_begin(session_, style_, 1, Arg(u""), 1, 10, 10, 1, 1), 0);
  // Refusals used no handle; the next edit gets the next one.
  EXPECT_EQ(capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 1, 1), e + 1);
}

TEST_F(TextEditBlackBox, TypingThroughFieldEvents) {
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 319, 199, 1, 1);
  std::u16string typed = field_event(
      e, u"annotation.text",
      u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"Hi\",\"selection\":{\"kind\":\"directed\",\"anchor\":2,\"focus\":2}}");
  // Version 0 matches the new edit, so the typed Hi is accepted and the version becomes 1.
  EXPECT_EQ(capture_text_event_json(session_, e, 0, Arg(typed)), 1);
  EXPECT_EQ(capture_text_value(session_, e, 0), 1);
  EXPECT_EQ(take(capture_text_text(session_, e, 1)), u"Hi");
  // Replaying the same event with the old version 0 is refused.
  EXPECT_EQ(capture_text_event_json(session_, e, 0, Arg(typed)), 0);
  // Inserted text containing a carriage return is refused.
  EXPECT_EQ(event(e, field_event(e, u"annotation.text",
                                 u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"a\\rb\",\"selection\":{\"kind\":\"unknown\"}}")),
            0);
  // An unknown selection that also carries an anchor member is refused.
  EXPECT_EQ(event(e, field_event(e, u"annotation.text",
                                 u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"a\",\"selection\":{\"kind\":\"unknown\",\"anchor\":0}}")),
            0);
  // Neither refusal changed the text or the version.
  EXPECT_EQ(take(capture_text_text(session_, e, 1)), u"Hi");
  EXPECT_EQ(capture_text_value(session_, e, 0), 1);
}

TEST_F(TextEditBlackBox, NewTextCommitsAsAnAnnotation) {
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), image_session_revision(session_), 10, 10, 100, 40);
  ASSERT_EQ(set_field(e, u"annotation.text", u"Hi"), 1);
  int32_t c = capture_text_prepare(session_, e, 1, 1, 40);
  ASSERT_NE(c, 0);
  EXPECT_EQ(capture_candidate_commit(session_, c), 1);
  ASSERT_EQ(image_session_count(session_), 1);
  EXPECT_EQ(take(image_session_annotation_id(session_, 0)), u"text-" + decimal(session_) + u"-" + decimal(e));
  EXPECT_EQ(take(image_session_text(session_, 0)), u"Hi");
  // Values 1 to 4 repeat the begin box 10,10,100,40.
  const double expected[] = {3, 10, 10, 100, 40, 0xF26769, 3, 32, 1};
  for (int field = 0; field <= 8; ++field) EXPECT_EQ(image_session_value(session_, 0, field), expected[field]) << field;
  // Committing closes the edit, so its version reads -1.
  EXPECT_EQ(capture_text_value(session_, e, 0), -1);
}

TEST_F(TextEditBlackBox, InvalidOpacityBlocksAndSteppingWritesTheText) {
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 100, 40);
  // An invalid opacity is still stored as field text, so the event returns 1; the error shows in
  // text 2 and value 12 drops to 0.
  ASSERT_EQ(set_field(e, u"style.opacity", u"abc"), 1);
  EXPECT_EQ(take(capture_text_text(session_, e, 2)), u"Opacity must be a number between 0 and 100");
  EXPECT_EQ(capture_text_value(session_, e, 12), 0);
  // While value 12 is 0 the edit cannot be prepared.
  EXPECT_EQ(capture_text_prepare(session_, e, version(e), 1, 40), 0);
  ASSERT_EQ(set_field(e, u"style.opacity", u"100"), 1);
  EXPECT_EQ(capture_text_value(session_, e, 12), 1);
  int32_t before = version(e);
  // A step of -1 turns 100 into 99, writes it back into the field text and adds one to the
  // version.
  EXPECT_EQ(event(e, u"{\"type\":\"step\",\"id\":\"style.opacity\",\"delta\":-1}"), 1);
  EXPECT_EQ(field_text(e, u"style.opacity"), u"99");
  EXPECT_EQ(version(e), before + 1);
  // Value 3 holds opacity as a fraction, so 99 reads 0.99.
  EXPECT_EQ(capture_text_value(session_, e, 3), 0.99);
}

TEST_F(TextEditBlackBox, DocumentChangeMakesTheEditStale) {
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 100, 40);
  // Changing the session document behind the open edit makes that edit stale.
  ASSERT_EQ(image_session_command(session_, Arg(u"{\"type\":\"undo\"}"), 0), 1);
  ASSERT_EQ(add_rect(), 1);
  EXPECT_EQ(capture_text_value(session_, e, 12), 0);
  EXPECT_EQ(take(capture_text_text(session_, e, 2)), kStale);
  // A stale edit still renders, disabled, read-only and unfocused, and the frame text still opens
  // as a UI frame.
  std::u16string text = frame(e, 1, 0, 100, 40, 1);
  EXPECT_TRUE(contains(text, u"\"enabled\":false,\"readOnly\":true,\"focused\":false")) << narrow(text);
  int32_t f = ui_frame_open(Arg(text));
  EXPECT_NE(f, 0);
  ui_frame_close(f);
  // Field edits are refused on a stale edit, but cancel still succeeds.
  EXPECT_EQ(set_field(e, u"annotation.text", u"x"), 0);
  EXPECT_EQ(capture_text_cancel(session_, e, version(e)), 1);
}

TEST_F(TextEditBlackBox, ShapeChangeCommitsAsAStyleCommand) {
  ASSERT_EQ(add_rect(), 1);
  int32_t e = capture_properties_begin(session_, style_, 1, Arg(u"r"), Arg(u""), image_session_revision(session_));
  ASSERT_NE(e, 0);
  // The shape field cannot be typed into; only the shape event on the next line sets it.
  EXPECT_EQ(event(e, field_event(e, u"style.shape",
                                 u"{\"type\":\"replace\",\"start\":0,\"end\":1,\"text\":\"1\",\"selection\":{\"kind\":\"unknown\"}}")),
            0);
  EXPECT_EQ(event(e, u"{\"type\":\"shape\",\"value\":1}"), 1);
  // Committing the properties edit for r changes its type to ellipse as one command, moving the
  // revision from 1 to 2.
  int32_t c = capture_text_prepare(session_, e, version(e), 1, 0);
  ASSERT_NE(c, 0);
  EXPECT_EQ(capture_candidate_commit(session_, c), 1);
  std::u16string document = take(image_session_document(session_));
  EXPECT_TRUE(contains(document, u"\"type\":\"ellipse\"")) << narrow(document);
  EXPECT_EQ(image_session_revision(session_), 2);
}

TEST_F(TextEditBlackBox, RectangleToolPanel) {
  int32_t e = capture_properties_begin(session_, style_, 1, Arg(u""), Arg(u""), 0);
  ASSERT_NE(e, 0);
  // With an empty annotation id the properties edit is a tool panel sized 309 by 30.
  EXPECT_EQ(capture_text_value(session_, e, 13), 309);
  EXPECT_EQ(capture_text_value(session_, e, 14), 30);
  for (int32_t dark : {0, 1}) {
    // The light and dark frames both describe 7 semantic nodes and 2 fields.
    int32_t f = ui_frame_open(Arg(frame(e, 0, dark, 309, 30, 1)));
    ASSERT_NE(f, 0);
    EXPECT_EQ(ui_frame_semantic_count(f), 7);
    EXPECT_EQ(ui_frame_field_count(f), 2);
    ui_frame_close(f);
  }
  // Activating the colour field returns 2 and records it as the snapshot's activeField.
  EXPECT_EQ(ui_event(e, u"{\"type\":\"activate\",\"id\":\"style.color\"}"), 2);
  EXPECT_TRUE(contains(snapshot(e), u"\"activeField\":\"style.color\""));
  // The stroke field spans x 263 to 305 in a 309 by 30 panel.
  const std::u16string wheel =
      u"{\"type\":\"scroll\",\"x\":280,\"y\":15,\"deltaX\":0,\"deltaY\":0.5,\"mod\":false,\"shift\":false,\"precise\":false}";
  int32_t before = version(e);
  // Half a wheel step leaves the version alone; the second half completes a step and bumps the
  // version once.
  EXPECT_EQ(ui_event(e, wheel), 1);
  EXPECT_EQ(version(e), before);
  EXPECT_EQ(ui_event(e, wheel), 1);
  EXPECT_EQ(version(e), before + 1);
  // Value 16 reads 5 after the completed step.
  EXPECT_EQ(capture_text_value(session_, e, 16), 5);
}

TEST_F(TextEditBlackBox, FrameSurfaceRules) {
  int32_t shape_edit = capture_properties_begin(session_, style_, 1, Arg(u""), Arg(u""), 0);
  // A properties edit refuses text mode 1.
  EXPECT_EQ(frame(shape_edit, 1, 0, 100, 40, 1), kBadSurface);
  ASSERT_EQ(capture_text_cancel(session_, shape_edit, 0), 1);
  // Once cancelled, the closed reply is returned even for arguments that were valid before.
  EXPECT_EQ(frame(shape_edit, 0, 0, 100, 40, 1), kClosed);

  ASSERT_EQ(editor_style_set(style_, 3, 3, 24), 1);
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 100, 40);
  ASSERT_NE(e, 0);
  // Zero width, scale 17, a dark value of 2 and text mode 2 are each refused.
  EXPECT_EQ(frame(e, 1, 0, 0, 40, 1), kBadSurface);
  EXPECT_EQ(frame(e, 1, 0, 100, 40, 17), kBadSurface);
  EXPECT_EQ(frame(e, 1, 2, 100, 40, 1), kBadSurface);
  EXPECT_EQ(frame(e, 2, 0, 100, 40, 1), kBadSurface);
  int32_t f = ui_frame_open(Arg(frame(e, 1, 0, 100, 40, 2)));
  ASSERT_NE(f, 0);
  ASSERT_EQ(ui_frame_field_count(f), 1);
  // At scale 2 field number 8 reads 48, twice the 24 just set on the style.
  EXPECT_EQ(ui_frame_field_number(f, 0, 8), 48);
  ui_frame_close(f);
}

TEST_F(TextEditBlackBox, TheSessionKeepsItsOpenEdit) {
  ASSERT_EQ(add_rect(), 1);
  int32_t e = capture_properties_begin(session_, style_, 1, Arg(u"r"), Arg(u""), 1);
  ASSERT_NE(e, 0);
  // While a properties edit is open, geometry changes and prepared commands on the session are
  // refused.
  EXPECT_EQ(image_session_geometry(session_, Arg(u"r"), 1, 0, 0, 10, 10, -1), 0);
  EXPECT_EQ(image_session_prepare_command(session_, style_, Arg(u"null"), Arg(u"null"), 1), 0);
  // A prepare with version 0 and zeros in its last two arguments gives a candidate that is ready
  // but cannot be committed.
  int32_t preview = capture_text_prepare(session_, e, 0, 0, 0);
  ASSERT_NE(preview, 0);
  EXPECT_EQ(capture_candidate_ready(session_, preview), 1);
  EXPECT_EQ(capture_candidate_commit(session_, preview), 0);
  ASSERT_EQ(event(e, u"{\"type\":\"color\",\"rgb\":0}"), 1);
  // The accepted colour event leaves the earlier candidate no longer ready.
  EXPECT_EQ(capture_candidate_ready(session_, preview), 0);
  // Disposing the session leaves its edit reading as closed.
  EXPECT_EQ(image_session_dispose(session_), 0);
  EXPECT_EQ(snapshot(e), kClosed);
}

TEST_F(TextEditBlackBox, BadArgumentsChangeNothing) {
  int32_t e = capture_text_begin(session_, style_, 1, Arg(u""), 0, 10, 10, 100, 40);
  const std::u16string before = snapshot(e);
  // 0, -1 and the never-issued e + 1 all read as closed handles.
  for (int32_t handle : {0, -1, e + 1}) {
    EXPECT_EQ(capture_text_value(session_, handle, 0), -1);
    EXPECT_EQ(take(capture_text_text(session_, handle, 0)), u"");
    EXPECT_EQ(capture_text_cancel(session_, handle, 0), 0);
    EXPECT_EQ(capture_text_prepare(session_, handle, 0, 1, 40), 0);
    EXPECT_EQ(snapshot(handle), kClosed);
  }
  // An empty text and a well-formed error reply are both refused as events.
  for (std::u16string_view text : {std::u16string_view(u""), std::u16string_view(kClosed)}) {
    EXPECT_EQ(capture_text_event_json(session_, e, 0, Arg(text)), 0);
    EXPECT_EQ(capture_text_ui_event(session_, e, 0, Arg(text), 309, 30), 0);
  }
  // Session 0 and style -1 are refused at begin.
  EXPECT_EQ(capture_text_begin(0, style_, 1, Arg(u""), 0, 10, 10, 1, 1), 0);
  EXPECT_EQ(capture_properties_begin(session_, -1, 1, Arg(u""), Arg(u""), 0), 0);
  // Keys 20 and -1 are out of range and read -1.
  EXPECT_EQ(capture_text_value(session_, e, 20), -1);
  EXPECT_EQ(capture_text_value(session_, e, -1), -1);
  // None of these calls changed the edit or the session.
  EXPECT_EQ(snapshot(e), before);
  EXPECT_EQ(image_session_revision(session_), 0);
}

}  // namespace
