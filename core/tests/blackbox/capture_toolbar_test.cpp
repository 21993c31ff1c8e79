// The capture toolbar through the public C interface only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox.h"

namespace {

using blackbox::Arg;
using blackbox::count_of;
using blackbox::narrow;
using blackbox::take;

// Accepted by capture_toolbar_context wherever it is sent; the frames and page turns in these
// tests are all taken after sending it.
const char16_t *const kContext =
    u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
    u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":6}";

// Each test gets core_init, one 400 by 300 image session and one editor style, and every toolbar
// here is opened on that pair.
class CaptureToolbarBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // OneToolbarPerSession expects the first toolbar opened after this call to be handle 1.
    core_init();
    session_ = image_session_create(400, 300);
    style_ = editor_style_create();
    ASSERT_NE(session_, 0);
    ASSERT_NE(style_, 0);
  }

  // A snapshot of the default registry document with the host mask the image editor uses.
  int32_t default_snapshot() {
    std::u16string document = blackbox::call(tool_registry_normalize, u"");
    return tool_registry_snapshot_open_packages(Arg(document), 31);
  }
  int32_t open_toolbar() {
    int32_t snapshot = default_snapshot();
    // The snapshot is closed right after opening and the toolbar keeps working, so the toolbar
    // does not depend on the snapshot staying open.
    int32_t toolbar = capture_toolbar_open(session_, style_, snapshot);
    tool_registry_snapshot_close(snapshot);
    return toolbar;
  }
  // Value 2 is the generation: it starts at 1, becomes 2 on an activation and 3 on its
  // acknowledgement, so callers read it afresh each time.
  int32_t generation(int32_t t) { return static_cast<int32_t>(capture_toolbar_value(t, 2)); }
  int32_t activate(int32_t t, std::u16string_view id) { return capture_toolbar_activate(t, generation(t), Arg(id)); }
  // Answers 1 only for the pending ticket; another ticket, or the same one a second time, answers
  // 0.
  int32_t ack(int32_t t, int32_t ticket) { return capture_toolbar_ack(t, ticket, 1, Arg(u"")); }
  std::u16string status(int32_t t) { return take(capture_toolbar_text(t, 4)); }

  // The frame decoded into a handle; the caller closes it.
  int32_t frame(int32_t t, double width, std::u16string *text = nullptr) {
    std::u16string written = take(capture_toolbar_frame(t, 0, width));
    if (text != nullptr) *text = written;
    // A 0 handle means the JSON did not parse, and the failure message prints that JSON.
    int32_t f = ui_frame_open(Arg(written));
    EXPECT_NE(f, 0) << narrow(written);
    return f;
  }
  std::vector<std::u16string> button_ids(int32_t f) {
    std::vector<std::u16string> ids;
    // Entries come in frame order, so the compared vectors check the order as well as the ids.
    for (int32_t i = 0; i < ui_frame_semantic_count(f); ++i) ids.push_back(take(ui_frame_semantic_text(f, i, 0)));
    return ids;
  }

  int32_t session_ = 0;
  int32_t style_ = 0;
};

// A second toolbar on the same session answers 0, and an unknown handle such as 99 answers -1 or
// an empty string.
TEST_F(CaptureToolbarBlackBox, OneToolbarPerSession) {
  int32_t t = open_toolbar();
  EXPECT_EQ(t, 1);
  EXPECT_EQ(open_toolbar(), 0);
  EXPECT_EQ(capture_toolbar_value(t, 2), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 0);
  EXPECT_EQ(take(capture_toolbar_text(t, 0)), u"host.select");
  EXPECT_EQ(capture_toolbar_value(99, 2), -1);
  EXPECT_EQ(take(capture_toolbar_text(99, 0)), u"");
}

TEST_F(CaptureToolbarBlackBox, TheLightFrameWithARegion) {
  int32_t t = open_toolbar();
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  std::u16string text;
  int32_t f = frame(t, 640, &text);
  EXPECT_EQ(button_ids(f),
            (std::vector<std::u16string>{u"host.select", u"builtin.image.rectangle", u"builtin.image.arrow",
                                         u"builtin.image.text", u"builtin.image.cover", u"host.undo", u"host.redo",
                                         u"host.save", u"builtin.image.pin", u"host.cancel", u"host.confirm"}));
  EXPECT_EQ(capture_toolbar_value(t, 3), 299);
  EXPECT_EQ(capture_toolbar_value(t, 4), 32);
  ASSERT_EQ(ui_frame_command_count(f, 0), 395);
  // rfind from position 0 can only match at index 0, so this checks that the JSON starts with the
  // first command.
  EXPECT_EQ(text.rfind(u"{\"ok\":true,\"commands\":[{\"x\":4,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\","
                       u"\"radius\":5,\"fill\":\"#dce8fa\"},",
                       0),
            0u);
  // Index 394 is the last of the 395 commands counted above.
  EXPECT_EQ(ui_frame_command_value(f, 0, 394, 0), 2);  // the last command: the separator line
  EXPECT_EQ(ui_frame_command_number(f, 0, 394, 0), 187.5);
  EXPECT_EQ(ui_frame_command_number(f, 0, 394, 6), 187.5);
  EXPECT_EQ(ui_frame_close(f), 1);
  EXPECT_EQ(capture_toolbar_surface_color(0), 15856115);
  EXPECT_EQ(capture_toolbar_surface_color(1), 2565930);
}

TEST_F(CaptureToolbarBlackBox, PagesOfOneToolAtTwoHundredPoints) {
  int32_t t = open_toolbar();
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  int32_t f = frame(t, 200);
  // At width 200 one tool sits between previous and next while save, pin, cancel and confirm stay;
  // the seven tools from host.select to host.redo in the wide frame give seven pages.
  EXPECT_EQ(button_ids(f), (std::vector<std::u16string>{u"__toolbar.previous", u"host.select", u"__toolbar.next",
                                                        u"host.save", u"builtin.image.pin", u"host.cancel",
                                                        u"host.confirm"}));
  EXPECT_EQ(ui_frame_semantic_number(f, 2, 0), 61);
  ui_frame_close(f);
  // Six turns reach the seventh and last page, where "next" is disabled.
  for (int page = 1; page < 7; ++page) {
    ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
    // Page turns are sent as activate events, with no acknowledgement between them.
    ASSERT_EQ(capture_toolbar_event(t, generation(t), Arg(u"{\"type\":\"activate\",\"id\":\"__toolbar.next\"}")), 1);
  }
  f = frame(t, 200);
  EXPECT_EQ(take(ui_frame_semantic_text(f, 1, 0)), u"host.redo");
  // Entry 2 is next, with value 1 at 0; entry 0 is previous, still at 1.
  EXPECT_EQ(ui_frame_semantic_value(f, 2, 1), 0);
  EXPECT_EQ(ui_frame_semantic_value(f, 0, 1), 1);
  ui_frame_close(f);
}

TEST_F(CaptureToolbarBlackBox, RefusedContextsKeepThePreviousOne) {
  int32_t t = open_toolbar();
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  const std::u16string refused[] = {
      u"{\"hasRegion\":false,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
      u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":64}",
      u"{\"hasRegion\":false,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
      u"\"editVersion\":9,\"measuredHeight\":0}",
      u"{\"hasRegion\":false,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
      u"\"editVersion\":0,\"measuredHeight\":0,\"assets\":{\"user.a/b\":\"x@y\"}}",
  };
  // Contexts with capabilities 64, without capabilities, or with an assets map each answer 0.
  for (const auto &context : refused) EXPECT_EQ(capture_toolbar_context(t, Arg(context)), 0) << narrow(context);
  // Still with a region: save is allowed.
  EXPECT_EQ(activate(t, u"host.save"), 1);
}

TEST_F(CaptureToolbarBlackBox, ActivationAndAcknowledgement) {
  int32_t t = open_toolbar();
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  EXPECT_EQ(capture_toolbar_activate(t, 1, Arg(u"builtin.image.rectangle")), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 1);
  EXPECT_EQ(capture_toolbar_value(t, 6), 1);
  EXPECT_EQ(capture_toolbar_value(t, 2), 2);
  EXPECT_EQ(capture_toolbar_value(t, 0), 1);
  // While ticket 1 is pending another activation answers 0, and the status text says an operation
  // is still in progress.
  EXPECT_EQ(capture_toolbar_activate(t, 2, Arg(u"host.cancel")), 0);
  EXPECT_EQ(status(t), u"正在处理当前操作");
  EXPECT_EQ(ack(t, 2), 0);
  EXPECT_EQ(ack(t, 1), 1);
  EXPECT_EQ(capture_toolbar_value(t, 2), 3);
  EXPECT_EQ(ack(t, 1), 0);
}

TEST_F(CaptureToolbarBlackBox, UndoSaveAndAStaleSave) {
  int32_t t = open_toolbar();
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  ASSERT_EQ(image_session_add(session_, 1, 10, 10, 100, 40, 15886185, 3), 1);
  // The add made revision 1, so the toolbar's undo takes the session to revision 2 with no
  // annotations.
  ASSERT_EQ(activate(t, u"host.undo"), 1);
  EXPECT_EQ(image_session_count(session_), 0);
  EXPECT_EQ(image_session_revision(session_), 2);
  // Value 6 holds the ticket of the last activation; acknowledging it clears the pending undo
  // before the save.
  EXPECT_EQ(ack(t, static_cast<int32_t>(capture_toolbar_value(t, 6))), 1);

  ASSERT_EQ(activate(t, u"host.save"), 1);
  EXPECT_EQ(capture_toolbar_value(t, 5), 9);
  EXPECT_GT(capture_toolbar_value(t, 7), 0);
  // Changing the session after the save was activated makes its acknowledgement answer 0, sets the
  // status to say the result has expired and resets value 5 to 0.
  ASSERT_EQ(image_session_redo(session_), 1);
  EXPECT_EQ(ack(t, static_cast<int32_t>(capture_toolbar_value(t, 6))), 0);
  EXPECT_EQ(status(t), u"截图已改变，操作结果已过期");
  EXPECT_EQ(capture_toolbar_value(t, 5), 0);
}

TEST_F(CaptureToolbarBlackBox, Placement) {
  // Each placement helper returns four doubles freed with core_release; in the first case the
  // measured 325 by 32 comes back as the width and height.
  CoreDoubleArray frame = capture_ui_measured_toolbar_frame(1200, 800, 100, 700, 400, 100, 325, 32);
  ASSERT_EQ(count_of(frame), 4);
  EXPECT_EQ((std::vector<double>(frame, frame + 4)), (std::vector<double>{175, 662, 325, 32}));
  core_release(frame);
  frame = capture_ui_toolbar_frame(1200, 800, 100, 700, 400, 100, 169, 309);
  ASSERT_EQ(count_of(frame), 4);
  EXPECT_EQ((std::vector<double>(frame, frame + 4)), (std::vector<double>{179, 622, 321, 72}));
  core_release(frame);
}

TEST_F(CaptureToolbarBlackBox, DisposalClosesTheToolbar) {
  int32_t t = open_toolbar();
  ASSERT_EQ(activate(t, u"host.cancel"), 1);
  EXPECT_EQ(image_session_dispose(session_), 0);
  // Disposing the session already closed its toolbar, so this close answers 0.
  EXPECT_EQ(capture_toolbar_close(t), 0);
  // The session's place is free for the next editor.
  session_ = image_session_create(400, 300);
  // The next toolbar is handle 2, not 1 again; close answers 1 once and 0 afterwards.
  EXPECT_EQ(open_toolbar(), 2);
  EXPECT_EQ(capture_toolbar_close(2), 1);
  EXPECT_EQ(capture_toolbar_close(2), 0);
}

}  // namespace
