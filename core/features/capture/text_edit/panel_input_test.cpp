/*
 * Drives text_ui_event on a rectangle properties edit with pointer, scroll, key and activation
 * events built as JSON text. It checks the return codes (0 refused, 1 handled, 2 open the colour
 * picker), the stroke and shape the edit ends with, and its pressed, hover and wheel state.
 * Coordinates come from the panel layout noted above the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/capture/text_edit/edit_test_support.h"

namespace qs::features::capture::text_edit {
namespace {

using shared::protocol::number_text;
using testing::EditTest;

std::u16string pointer(std::u16string_view type, double x, double y) {
  return u"{\"type\":\"" + std::u16string(type) + u"\",\"x\":" + number_text(x) + u",\"y\":" + number_text(y) + u"}";
}

// y 15 lies in the control row and deltaX is 0, so any non-zero dy is mainly vertical; extra
// appends members such as precise or mod.
std::u16string wheel(double x, double dy, std::u16string_view extra = u"") {
  return u"{\"type\":\"scroll\",\"x\":" + number_text(x) + u",\"y\":15,\"deltaX\":0,\"deltaY\":" + number_text(dy) +
         std::u16string(extra) + u"}";
}

std::u16string activate(std::u16string_view id) { return u"{\"type\":\"activate\",\"id\":\"" + std::u16string(id) + u"\"}"; }

// A rectangle edit's panel, 309 by 30: shape options at x 31 and 57, the swatch at 118 to 140,
// opacity at 186 to 228, stroke at 263 to 305 with its steppers from x 293 (upper half above
// y 15).
class PanelInputTest : public EditTest {
 protected:
  // Opens a tool-1 property edit on "r"; its stroke starts at 3, as the later assertions show.
  void SetUp() override {
    EditTest::SetUp();
    ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
    e = begin_properties(1, u"r");
    ASSERT_NE(e, 0);
  }
  double stroke() { return edit(e).current.stroke; }
  int32_t e = 0;
};

// (300, 8) is on the upper stepper (x ≥ 293, y < 15); pressing and releasing on the same id steps
// the stroke from 3 to 4.
TEST_F(PanelInputTest, PressAndReleaseOnTheSameStepper) {
  EXPECT_EQ(ui(e, pointer(u"pointerDown", 300, 8)), 1);
  EXPECT_EQ(edit(e).pressed_id, u"style.stroke.increase");
  EXPECT_EQ(ui(e, pointer(u"pointerUp", 300, 9)), 1);
  EXPECT_EQ(stroke(), 4);
  EXPECT_EQ(edit(e).pressed_id, u"");
  EXPECT_EQ(edit(e).active_field, u"");  // panel steps keep the keyboard focus where it was
  EXPECT_EQ(ui(e, pointer(u"pointerDown", 300, 8)), 1);
  // The release lands on the lower stepper, a different id, so it only redraws and moves the
  // hover.
  EXPECT_EQ(ui(e, pointer(u"pointerUp", 300, 20)), 1);
  EXPECT_EQ(stroke(), 4);
  EXPECT_EQ(edit(e).hover_id, u"style.stroke.decrease");
  EXPECT_EQ(ui(e, u"{\"type\":\"cancel\"}"), 1);
  EXPECT_EQ(edit(e).hover_id, u"");
}

TEST_F(PanelInputTest, ActivationAndKeys) {
  EXPECT_EQ(ui(e, activate(u"style.color")), 2);
  EXPECT_EQ(edit(e).active_field, u"style.color");
  // The colour is active and is not a number property, so the arrow is ignored.
  EXPECT_EQ(ui(e, u"{\"type\":\"key\",\"key\":\"ArrowUp\",\"mod\":false,\"shift\":false}"), 0);
  EXPECT_EQ(ui(e, activate(u"style.stroke.increase")), 1);
  EXPECT_EQ(stroke(), 4);
  EXPECT_EQ(ui(e, activate(u"style.shape.1")), 1);
  EXPECT_EQ(edit(e).current.shape, 1);
  EXPECT_EQ(ui(e, activate(u"style.nothing")), 0);
  // Typing 10 leaves the stroke as the active field, so ArrowDown steps it to 9; with shift it is
  // ignored.
  ASSERT_TRUE(set_field(e, kStrokeSlot, u"10"));
  EXPECT_EQ(ui(e, u"{\"type\":\"key\",\"key\":\"ArrowDown\",\"mod\":false,\"shift\":true}"), 0);
  EXPECT_EQ(ui(e, u"{\"type\":\"key\",\"key\":\"ArrowDown\",\"mod\":false,\"shift\":false}"), 1);
  EXPECT_EQ(stroke(), 9);
  // Steppers that are not drawn cannot be activated.
  EXPECT_EQ(ui(e, activate(u"style.stroke.increase"), 15), 0);
}

TEST_F(PanelInputTest, SwatchHitsInsideItsCircleOnly) {
  // Inside the swatch's box corner but outside its circle: the press redraws and records an empty
  // id.
  EXPECT_EQ(ui(e, pointer(u"pointerDown", 118.5, 4.5)), 1);
  EXPECT_EQ(edit(e).pressed_id, u"");
  EXPECT_EQ(ui(e, pointer(u"pointerDown", 129, 15)), 1);
  EXPECT_EQ(edit(e).pressed_id, u"style.color");
  EXPECT_EQ(ui(e, pointer(u"pointerUp", 130, 16)), 2);
}

TEST_F(PanelInputTest, WheelStepsAndCarries) {
  // 0.5 is below one step, so the stroke stays at 3 until the second half arrives.
  EXPECT_EQ(ui(e, wheel(280, 0.5)), 1);
  EXPECT_EQ(stroke(), 3);
  EXPECT_EQ(ui(e, wheel(280, 0.5)), 1);
  EXPECT_EQ(stroke(), 4);
  EXPECT_EQ(ui(e, wheel(280, 0.5)), 1);
  EXPECT_EQ(ui(e, wheel(280, -0.5)), 1);  // the other way drops the carried half
  EXPECT_EQ(stroke(), 4);
  EXPECT_EQ(edit(e).wheel_delta, -0.5);
  // A precise 12 is one step; its sign differs from the stored -0.5, which is dropped, so 4
  // becomes 5.
  EXPECT_EQ(ui(e, wheel(280, 12, u",\"precise\":true")), 1);
  EXPECT_EQ(stroke(), 5);
  // 100 is clamped to 64 steps: 5 + 64 = 69.
  EXPECT_EQ(ui(e, wheel(280, 100)), 1);
  EXPECT_EQ(stroke(), 69);
  // deltaX equals deltaY, so the scroll is not mainly vertical and is refused.
  EXPECT_EQ(ui(e, u"{\"type\":\"scroll\",\"x\":280,\"y\":15,\"deltaX\":1,\"deltaY\":1}"), 0);
  EXPECT_EQ(ui(e, wheel(280, 0.5)), 1);
  // The refused mod scroll also drops the 0.5 carried from the scroll before it.
  EXPECT_EQ(ui(e, wheel(280, 0.5, u",\"mod\":true")), 0);
  EXPECT_EQ(edit(e).wheel_target, u"");
  EXPECT_EQ(edit(e).wheel_delta, 0);
  EXPECT_EQ(ui(e, wheel(100, 1)), 0);  // over the swatch's row but no number field
}

TEST_F(PanelInputTest, AnInvalidFieldStopsSteppersAndTheWheel) {
  // Invalid opacity text makes text_error non-empty, which blocks stepping but not the picker or
  // hovering.
  ASSERT_TRUE(set_field(e, kOpacitySlot, u"abc"));
  EXPECT_EQ(ui(e, activate(u"style.stroke.increase")), 0);
  EXPECT_EQ(ui(e, wheel(280, 1)), 0);
  EXPECT_EQ(stroke(), 3);
  EXPECT_EQ(ui(e, activate(u"style.color")), 2);
  // (40, 15) lies in the first shape option, which spans x 31 to 57.
  EXPECT_EQ(ui(e, pointer(u"pointerMove", 40, 15)), 1);
  EXPECT_EQ(edit(e).hover_id, u"style.shape.0");
}

TEST_F(PanelInputTest, RefusedInputChangesNothing) {
  int32_t version = edit(e).version;
  // Refused in turn: wrong version, zero width, too tall a panel, 65537 units over the parser
  // limit, a non-object, an out-of-range coordinate and an unknown type.
  EXPECT_EQ(text_ui_event(session, e, version + 1, activate(u"style.color"), 309, 30), 0);
  EXPECT_EQ(text_ui_event(session, e, version, activate(u"style.color"), 0, 30), 0);
  EXPECT_EQ(text_ui_event(session, e, version, activate(u"style.color"), 309, 1000001), 0);
  EXPECT_EQ(text_ui_event(session, e, version, std::u16string(65537, u' '), 309, 30), 0);
  EXPECT_EQ(text_ui_event(session, e, version, u"[1]", 309, 30), 0);
  EXPECT_EQ(ui(e, pointer(u"pointerDown", 1000001, 15)), 0);
  EXPECT_EQ(ui(e, u"{\"type\":\"appearance\",\"mode\":\"dark\"}"), 0);
  EXPECT_EQ(edit(e).active_field, u"");
  // Adding another annotation moves the document revision, so the edit is no longer fresh and even
  // the picker is refused.
  ASSERT_TRUE(add(uR"({"id":"x","type":"rect","x":3,"y":4,"width":5,"height":6})"));
  EXPECT_EQ(ui(e, activate(u"style.color")), 0);
  EXPECT_EQ(edit(e).active_field, u"");
}

TEST_F(EditTest, CoverShapeByActivation) {
  ASSERT_TRUE(add(uR"({"id":"c","type":"redact","x":3,"y":4,"width":50,"height":60})"));
  int32_t e = begin_properties(4, u"c");
  // The cover tool's third option. Being sent as a shape edit event, it also makes "style.shape"
  // the active field.
  EXPECT_EQ(ui(e, activate(u"style.shape.2")), 1);
  EXPECT_EQ(edit(e).current.shape, 2);
  EXPECT_EQ(edit(e).active_field, u"style.shape");
}

}  // namespace
}  // namespace qs::features::capture::text_edit
