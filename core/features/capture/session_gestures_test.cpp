/*
 * Exercises the gestures an image session runs on its own: the begin's checks, a drag that adds an
 * annotation and uses one id number, the numbered-rectangle drag that adds a frame and a label,
 * and the refusals that must leave the session unchanged. Every test drives one 320×200 session
 * through small helpers that fix the stroke at 4, the opacity at 1 and the block size at 12. The
 * checks read the session's id counter (next_number), its preview, its stored gesture command and
 * whether its UI session still has a gesture, and these must line up with what each call returned.
 */
#include "features/capture/session_gestures.h"

#include <cmath>
#include <string>

#include "features/capture/image_session.h"
#include "features/capture/session_test_support.h"
#include "features/capture/ui/capture_ui.h"

namespace qs::features::capture {
namespace {

using shared::protocol::to_json;
using testing::CoreTest;
using testing::utf8;

class SessionGestureTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A fresh session for each test; every helper works on this handle.
    h_ = ::image_session_create(320, 200);
  }
  NativeImageSession &session() { return *image_session(h_); }
  int32_t shape_begin(int32_t kind, int32_t colour, double x, double y, int32_t shape = 0) {
    return image_session_shape_begin(h_, kind, colour, shape, x, y, 4, 1, 12);
  }
  int32_t numbered_begin(double x, double y) {
    // The shape argument 1 is ignored by image_session_tool_begin, and the colour 0xF26769 comes
    // back as the label's "#f26769".
    return image_session_tool_begin(h_, u"capture.numberedRectangle", 0xF26769, 1, x, y, 4, 1, 12);
  }
  int32_t drag_to(double x, double y) {
    // The end is sent only after an accepted move, and its result is returned, so a refused move
    // gives 0 without ending anything.
    return image_session_shape_event(h_, 0, x, y) == 1 ? image_session_shape_event(h_, 1, x, y) : 0;
  }
  // Each id is followed by one space, so every expected list ends in a space.
  std::string ids() {
    std::string out;
    for (const Value &a : native_image_annotations(h_).as_array()) out += utf8(a.find(u"id")->as_string()) + " ";
    return out;
  }
  int32_t h_ = 0;
};

TEST_F(SessionGestureTest, BeginSendsTheColourTextAndRefusesWideColours) {
  // The cast to uint32_t makes both 0x1000000 and -1 (which becomes 0xFFFFFFFF) reach kColorLimit,
  // while 0xFFFFFF is the largest accepted colour.
  EXPECT_EQ(shape_begin(1, 0x1000000, 10, 10), 0);
  EXPECT_EQ(shape_begin(1, -1, 10, 10), 0);
  EXPECT_FALSE(ui::active(session().ui_session));
  ASSERT_EQ(shape_begin(1, 0xFFFFFF, 10, 10), 1);
  EXPECT_EQ(ui::find(session().ui_session)->gesture->color, u"#ffffff");
  EXPECT_EQ(ui::find(session().ui_session)->gesture->id, u"native-1");
  // gesture_revision is the document's revision when the gesture began, which is 0 for a new
  // document.
  EXPECT_EQ(to_json(session().gesture_revision), u"0");
  // The handler's refusals reach the caller as 0 with nothing begun.
  EXPECT_EQ(image_session_shape_event(h_, 2, 0, 0), 1);
  // These kind and shape pairs are refused by the gesture handler, and image_session_shape_begin
  // passes that refusal on as 0.
  const int32_t refused[][2] = {{3, 0}, {2, 1}, {5, 0}, {1, 2}};
  for (const auto &[kind, shape] : refused) EXPECT_EQ(shape_begin(kind, 0, 10, 10, shape), 0) << kind << "/" << shape;
  EXPECT_EQ(image_session_shape_begin(h_, 1, 0, 0, 10, 10, 4, 1, 3), 0);  // block size
  EXPECT_EQ(shape_begin(1, 0, NAN, 10), 0);
  EXPECT_EQ(shape_begin(1, 0, 10, INFINITY), 0);
  EXPECT_FALSE(ui::active(session().ui_session));
  // A handle with no session fails before any event is sent.
  EXPECT_EQ(image_session_shape_begin(h_ + 1, 1, 0, 0, 10, 10, 4, 1, 12), 0);
}

TEST_F(SessionGestureTest, DragAddsTheAnnotationAndAdvancesTheNumber) {
  ASSERT_EQ(shape_begin(4, 0x112233, 10, 10, 2), 1);
  EXPECT_EQ(image_session_shape_event(h_, 0, 30, 40), 1);
  // The move from x 10 to x 30 gives the preview a width of 20.
  EXPECT_EQ(::image_session_preview_value(h_, 3), 20);  // the preview's width while dragging
  EXPECT_EQ(::image_session_preview_value(h_, 10), 12);
  // The end adds native-1, moves next_number to 2 and moves the document revision to 1.
  EXPECT_EQ(image_session_shape_event(h_, 1, 30, 40), 1);
  EXPECT_EQ(::image_session_preview_value(h_, 3), 0);
  EXPECT_EQ(ids(), "native-1 ");
  EXPECT_EQ(session().next_number, 2);
  EXPECT_EQ(::image_session_revision(h_), 1);

  // Too short a drag ends with nothing added and no number used.
  ASSERT_EQ(shape_begin(1, 0, 50, 50), 1);
  // The handler answers this one-unit drag with a null command, so the end returns 1 before
  // anything is added or numbered.
  EXPECT_EQ(image_session_shape_event(h_, 1, 51, 51), 1);
  EXPECT_EQ(session().next_number, 2);
  EXPECT_EQ(::image_session_count(h_), 1);
  // Moves and ends without a gesture are accepted and change nothing.
  EXPECT_EQ(image_session_shape_event(h_, 1, 100, 100), 1);
  EXPECT_EQ(::image_session_revision(h_), 1);
}

TEST_F(SessionGestureTest, NumberedDragAddsFrameAndLabel) {
  ASSERT_EQ(shape_begin(1, 0, 10, 10), 1);
  ASSERT_EQ(drag_to(60, 60), 1);
  // The numbered gesture takes native-2 and keeps its tool command until the end.
  ASSERT_EQ(numbered_begin(10, 10), 1);
  EXPECT_EQ(session().gesture_command, u"capture.numberedRectangle");
  EXPECT_EQ(ui::find(session().ui_session)->gesture->id, u"native-2");
  ASSERT_EQ(drag_to(110, 50), 1);
  EXPECT_EQ(session().gesture_command, u"");
  // gesture_add hands the single drawn rectangle to the contribution's command, which names the
  // frame and the label itself, yet native-2 is still used up, so the next plain drag gets
  // native-3.
  EXPECT_EQ(ids(), "native-1 numbered-1-frame numbered-1-label ");
  const Value &label = native_image_annotations(h_).as_array()[2];
  EXPECT_EQ(label.find(u"fontSize")->as_number(), 32.0 / 1.5);
  EXPECT_EQ(label.find(u"color")->as_string(), u"#f26769");
  EXPECT_EQ(session().next_number, 3);
  ASSERT_EQ(shape_begin(1, 0, 10, 10), 1);
  ASSERT_EQ(drag_to(60, 60), 1);
  EXPECT_EQ(ids(), "native-1 numbered-1-frame numbered-1-label native-3 ");

  // A numbered drag too small for its label ends refused, with nothing added.
  ASSERT_EQ(numbered_begin(200, 100), 1);
  // gesture_add refuses this 10×10 rectangle, and because the command was moved out before the
  // add, none is left behind.
  EXPECT_EQ(drag_to(210, 110), 0);
  EXPECT_EQ(session().gesture_command, u"");
  EXPECT_FALSE(ui::active(session().ui_session));
  EXPECT_EQ(::image_session_count(h_), 4);
  EXPECT_EQ(session().next_number, 4);

  // A cancelled numbered drag leaves no command behind for the next ordinary gesture.
  ASSERT_EQ(numbered_begin(10, 10), 1);
  // Even with a null command, a cancel clears gesture_command, because only a move keeps it.
  EXPECT_EQ(image_session_shape_event(h_, 2, 0, 0), 1);
  EXPECT_EQ(session().gesture_command, u"");
  // An unknown tool command is refused, and "plugin.run" is refused here because this session has
  // no toolbar.
  EXPECT_EQ(image_session_tool_begin(h_, u"capture.other", 0, 0, 10, 10, 4, 1, 12), 0);
  EXPECT_EQ(image_session_tool_begin(h_, u"plugin.run", 0, 0, 10, 10, 4, 1, 12), 0);
  EXPECT_FALSE(ui::active(session().ui_session));
}

TEST_F(SessionGestureTest, EndAfterADocumentChangeAddsNothing) {
  ASSERT_EQ(numbered_begin(10, 10), 1);
  ASSERT_EQ(image_session_shape_event(h_, 0, 110, 50), 1);
  // The added annotation moves the revision, so the end fails the revision check, and
  // gesture_command was already cleared by then.
  ASSERT_EQ(::image_session_add(h_, 1, 0, 0, 5, 5, 0, 3), 1);  // takes native-1 and moves the revision
  EXPECT_EQ(image_session_shape_event(h_, 1, 110, 50), 0);
  EXPECT_EQ(ids(), "native-1 ");
  EXPECT_FALSE(ui::active(session().ui_session));
  EXPECT_EQ(session().gesture_command, u"");
  EXPECT_EQ(session().next_number, 2);
}

TEST_F(SessionGestureTest, RefusedEventsChangeNothing) {
  ASSERT_EQ(shape_begin(1, 0, 10, 10), 1);
  ASSERT_EQ(image_session_shape_event(h_, 0, 40, 40), 1);
  const std::u16string before = to_json(session().preview);
  // Out-of-range phases fail before any event is sent, and the handler refuses the bad positions,
  // so the preview is never overwritten.
  EXPECT_EQ(image_session_shape_event(h_, 3, 50, 50), 0);
  EXPECT_EQ(image_session_shape_event(h_, -1, 50, 50), 0);
  EXPECT_EQ(image_session_shape_event(h_, 0, 1000001, 50), 0);
  EXPECT_EQ(image_session_shape_event(h_, 1, NAN, 50), 0);
  EXPECT_EQ(image_session_shape_event(h_, 1, 50, -INFINITY), 0);
  EXPECT_EQ(image_session_shape_event(h_ + 1, 0, 50, 50), 0);
  EXPECT_EQ(to_json(session().preview), before);
  EXPECT_TRUE(ui::active(session().ui_session));
  EXPECT_EQ(image_session_shape_event(h_, 2, NAN, NAN), 1);  // a cancel reads no position
  EXPECT_FALSE(ui::active(session().ui_session));
}

TEST_F(SessionGestureTest, TheLastIdNumberIsNeverPassed) {
  // next_number sits at the handle bound: the begin may still use it as an id, but the end stops
  // at the kHandleLimit check before any add.
  session().next_number = 2147483647;
  ASSERT_EQ(shape_begin(1, 0, 10, 10), 1);
  EXPECT_EQ(ui::find(session().ui_session)->gesture->id, u"native-2147483647");
  EXPECT_EQ(drag_to(60, 60), 0);
  EXPECT_EQ(::image_session_count(h_), 0);
  EXPECT_EQ(session().next_number, 2147483647);
  EXPECT_FALSE(ui::active(session().ui_session));
}

}  // namespace
}  // namespace qs::features::capture
