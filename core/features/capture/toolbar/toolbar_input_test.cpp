/*
 * Drives toolbar_event with JSON text built by small helpers, then checks the return value, the
 * ToolbarState fields and the effect kind read from toolbar_value slot 5. Each queued effect is
 * acknowledged with ack before the next step. The fixture opens only the host items and renders
 * once at 640, so every event is synced with a known layout and pointer coordinates hit known
 * buttons. The tests cover editor shortcuts, focus stepping, press and release, activate events,
 * scroll paging, invalid input and state kept across syncs.
 */
#include <gtest/gtest.h>

#include "features/capture/toolbar/toolbar_test_support.h"

namespace qs::features::capture::toolbar::testing {
namespace {

// Always writes both the mod and shift members, as false when not set.
std::u16string key(std::u16string_view name, bool mod = false, bool shift = false) {
  return u"{\"type\":\"key\",\"key\":\"" + std::u16string(name) + u"\",\"mod\":" + (mod ? u"true" : u"false") +
         u",\"shift\":" + (shift ? u"true" : u"false") + u"}";
}

std::u16string pointer(std::u16string_view type, double x, double y) {
  return u"{\"type\":\"" + std::u16string(type) + u"\",\"x\":" + shared::protocol::number_text(x) + u",\"y\":" +
         shared::protocol::number_text(y) + u"}";
}

// Writes both deltas plus the mod, shift and precise members, so deltaX preference and the
// zero-delta case can each be driven.
std::u16string scroll(double x, double y, double dx, double dy) {
  return u"{\"type\":\"scroll\",\"x\":" + shared::protocol::number_text(x) + u",\"y\":" +
         shared::protocol::number_text(y) + u",\"deltaX\":" + shared::protocol::number_text(dx) + u",\"deltaY\":" +
         shared::protocol::number_text(dy) + u",\"mod\":false,\"shift\":false,\"precise\":false}";
}

// Rendering once sets frame_width; without it, the first event would sync with no frame width
// stored.
class ToolbarInputTest : public ToolbarTest {
 protected:
  // Only the six host items, laid out at 640 points: select 4, undo 30, redo 56, save 89,
  // cancel 115, confirm 141.
  void SetUp() override {
    ToolbarTest::SetUp();
    t = open_tools({});
    ASSERT_NE(toolbar_frame(t, 0, 640), u"");
  }
  const ui::ToolbarState &state() { return toolbar_current(t)->state; }
  int32_t t = 0;
};

// answer is the event's return value and kind is the effect read afterwards. mod+Escape still
// cancels. mod+Tab and mod+x are not shortcuts and key() ignores mod, so they give 0. mod+z with
// an empty history gives 0 and no effect, and mod+Enter confirms because the shortcut check
// ignores mod for Enter.
TEST_F(ToolbarInputTest, EditorShortcuts) {
  struct Case {
    std::u16string event;
    int32_t answer;
    int32_t kind;
  } cases[] = {
      {key(u"Escape", true), 1, kClose},   {key(u"Enter"), 1, kCopy},         {key(u"c", true), 1, kCopy},
      {key(u"C", true), 1, kCopy},         {key(u"Tab", true), 0, 0},         {key(u"x", true), 0, 0},
      {key(u"z", true), 0, 0},  // nothing to undo
      {key(u"Enter", true), 1, kCopy},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(event(t, c.event), c.answer) << utf8(c.event);
    EXPECT_EQ(toolbar_value(t, 5), c.kind) << utf8(c.event);
    if (c.kind != 0) {
      ASSERT_EQ(ack(t), 1);
    }
  }
  // Redo refusals return 0 and leave their message readable through toolbar_text slot 4.
  EXPECT_EQ(event(t, key(u"Z", true, true)), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"没有可重做的内容");
  EXPECT_EQ(event(t, key(u"y", true)), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"没有可重做的内容");
  // Once a rectangle exists, mod+Z queues undo, whose id is read through toolbar_text slot 2.
  ASSERT_EQ(add_rect(), 1);
  EXPECT_EQ(event(t, key(u"Z", true)), 1);
  EXPECT_EQ(toolbar_text(t, 2), u"host.undo");
}

TEST_F(ToolbarInputTest, EnterActivatesTheFocusedItemOnlyWithTheToolbarFocused) {
  ASSERT_EQ(event(t, key(u"Home")), 1);
  EXPECT_EQ(state().focus, u"host.select");
  EXPECT_TRUE(state().focus_ring);
  // Without toolbarFocused, Enter is still the confirm shortcut even though select has keyboard
  // focus.
  EXPECT_EQ(event(t, key(u"Enter")), 1);
  EXPECT_EQ(toolbar_value(t, 5), kCopy);
  ASSERT_EQ(ack(t), 1);

  Context c;
  c.extra = u"\"toolbarFocused\":true";
  ASSERT_TRUE(push(t, c));
  ASSERT_EQ(event(t, key(u"Home")), 1);
  // With the toolbar focused, Enter reaches key() and activates the focused item, select.
  EXPECT_EQ(event(t, key(u"Enter")), 1);
  EXPECT_EQ(toolbar_value(t, 5), kRefresh);
  EXPECT_EQ(toolbar_text(t, 2), u"host.select");
  EXPECT_FALSE(state().focus_ring);  // a queued effect hides the ring
  ASSERT_EQ(ack(t), 1);
  // mod+Enter gives 0 here: the shortcut skips Enter while the toolbar is focused, and key() drops
  // any mod key.
  EXPECT_EQ(event(t, key(u"Enter", true)), 0);
  toolbar_current(t)->state.focus.clear();
  // With no focus, activation keys do nothing.
  EXPECT_EQ(event(t, key(u"Space")), 0);
}

// Each step is traced in the comment on key() in toolbar_input.cpp: the first ArrowLeft, with no
// focus, picks the last enabled item, and ArrowRight from confirm wraps to select.
TEST_F(ToolbarInputTest, FocusMovesOverTheEnabledItemsWithWrapAround) {
  // Enabled with a region and an empty history: select, save, cancel, confirm.
  struct Step {
    std::u16string event;
    const char16_t *focus;
  } steps[] = {
      {key(u"ArrowLeft"), u"host.confirm"}, {key(u"ArrowRight"), u"host.select"}, {key(u"ArrowRight"), u"host.save"},
      {key(u"Tab", false, true), u"host.select"}, {key(u"Tab"), u"host.save"},    {key(u"End"), u"host.confirm"},
      {key(u"ArrowRight"), u"host.select"},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(event(t, s.event), 1) << utf8(s.event);
    EXPECT_EQ(state().focus, s.focus) << utf8(s.event);
  }
  // Keys that are neither activation nor navigation keys, and a key event with no key name, return
  // 0.
  EXPECT_EQ(event(t, key(u"ArrowUp")), 0);
  EXPECT_EQ(event(t, key(u"Backspace")), 0);
  EXPECT_EQ(event(t, u"{\"type\":\"key\"}"), 0);
}

TEST_F(ToolbarInputTest, PressAndRelease) {
  EXPECT_EQ(event(t, pointer(u"pointerMove", 90, 10)), 1);
  EXPECT_EQ(state().hovered, u"host.save");
  // pointerMove always reports a change, even with the same coordinates.
  EXPECT_EQ(event(t, pointer(u"pointerMove", 90, 10)), 1);  // still a redraw; nothing moved
  // A press on save, released outside: nothing activates.
  EXPECT_EQ(event(t, pointer(u"pointerDown", 90, 10)), 1);
  EXPECT_EQ(state().pressed, u"host.save");
  EXPECT_EQ(state().focus, u"host.save");
  EXPECT_EQ(event(t, pointer(u"pointerUp", 200, 10)), 1);
  EXPECT_EQ(state().pressed, u"");
  EXPECT_EQ(toolbar_value(t, 5), 0);
  // Released on another button: nothing either.
  EXPECT_EQ(event(t, pointer(u"pointerDown", 90, 10)), 1);
  EXPECT_EQ(event(t, pointer(u"pointerUp", 116, 10)), 1);
  EXPECT_EQ(toolbar_value(t, 5), 0);
  // A press on a disabled button (undo) leaves nothing pressed and moves no focus.
  EXPECT_EQ(event(t, pointer(u"pointerDown", 31, 10)), 1);
  EXPECT_EQ(state().pressed, u"");
  EXPECT_EQ(state().focus, u"host.save");
  // Press and release on save queue its effect.
  EXPECT_EQ(event(t, pointer(u"pointerDown", 90, 10)), 1);
  EXPECT_EQ(event(t, pointer(u"pointerUp", 91, 11)), 1);
  EXPECT_EQ(toolbar_value(t, 5), kSaveEffect);
  // After the effect is queued, the hover is cleared as well.
  EXPECT_EQ(state().hovered, u"");
  // This ack stores the status "no" that the following checks look for.
  ASSERT_EQ(ack(t, 0, u"no"), 1);

  // Only an event that parses clears the status.
  EXPECT_EQ(event(t, u"[]"), 0);
  EXPECT_EQ(toolbar_event(t, generation(t) - 1, u"{\"type\":\"cancel\"}"), 0);
  EXPECT_EQ(toolbar_event(t + 1, 1, u"{\"type\":\"cancel\"}"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"no");
  EXPECT_EQ(event(t, pointer(u"pointerMove", 90, 1000000.5)), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"");
  EXPECT_EQ(event(t, u"{\"type\":\"pointerMove\",\"x\":\"1\",\"y\":1}"), 0);
  EXPECT_EQ(event(t, u"{\"type\":\"cancel\"}"), 1);
  // Event types the toolbar does not handle return 0.
  EXPECT_EQ(event(t, u"{\"type\":\"appearance\",\"mode\":\"dark\"}"), 0);
  EXPECT_EQ(event(t, u"{\"type\":\"hover\"}"), 0);
}

TEST_F(ToolbarInputTest, ActivateEventsAndScrollPaging) {
  // Activating a disabled item still redraws but queues nothing.
  EXPECT_EQ(event(t, u"{\"type\":\"activate\",\"id\":\"host.undo\"}"), 1);  // disabled: a redraw only
  EXPECT_EQ(toolbar_value(t, 5), 0);
  EXPECT_EQ(event(t, u"{\"type\":\"activate\",\"id\":\"host.cancel\"}"), 1);
  EXPECT_EQ(toolbar_value(t, 5), kClose);
  ASSERT_EQ(ack(t), 1);

  // 50 points: six pages of one item each.
  toolbar_current(t)->state.focus.clear();
  ASSERT_NE(toolbar_frame(t, 0, 50), u"");
  // The scale at 50 points; a y of 32 * s is on the excluded bottom edge, and an x of 50 is on the
  // excluded right edge.
  const double s = 50.0 / 86;
  EXPECT_EQ(event(t, scroll(1, 1, 0, 3)), 1);
  EXPECT_EQ(state().page, 1);
  EXPECT_EQ(event(t, scroll(1, 1, 0, -3)), 1);
  EXPECT_EQ(state().page, 0);
  // Already on the first page: the page stays, yet the answer is 1.
  EXPECT_EQ(event(t, scroll(1, 1, 0, -3)), 1);  // the first page stays
  EXPECT_EQ(state().page, 0);
  EXPECT_EQ(event(t, scroll(1, 1, 2, -3)), 1);  // deltaX wins when it is not 0
  EXPECT_EQ(state().page, 1);
  EXPECT_EQ(event(t, scroll(1, 32 * s, 0, 1)), 0);
  EXPECT_EQ(event(t, scroll(50, 1, 0, 1)), 0);
  EXPECT_EQ(event(t, scroll(1, 1, 0, 0)), 0);
  // Items on another page, or disabled ones, activate nothing.
  EXPECT_EQ(event(t, u"{\"type\":\"activate\",\"id\":\"host.select\"}"), 1);  // on another page
  EXPECT_EQ(toolbar_value(t, 5), 0);
  EXPECT_EQ(event(t, u"{\"type\":\"activate\",\"id\":\"host.undo\"}"), 1);
  EXPECT_EQ(toolbar_value(t, 5), 0);

  // One page: scrolling changes nothing.
  ASSERT_NE(toolbar_frame(t, 0, 640), u"");
  // With one page, scrolling is refused even inside the toolbar.
  EXPECT_EQ(event(t, scroll(1, 1, 0, 3)), 0);
}

// A sync with unchanged items keeps the press even when the event itself is ignored. Pushing a
// context without a region changes the items, so the next sync drops both the press and the focus.
TEST_F(ToolbarInputTest, HoverAndPressSurviveEventsWithUnchangedItems) {
  ASSERT_EQ(event(t, pointer(u"pointerDown", 90, 10)), 1);
  EXPECT_EQ(event(t, key(u"ArrowUp")), 0);
  EXPECT_EQ(state().pressed, u"host.save");
  // Losing the region disables save: the item list changes and the press is dropped.
  Context c;
  c.has_region = false;
  ASSERT_TRUE(push(t, c));
  EXPECT_EQ(event(t, key(u"ArrowUp")), 0);
  EXPECT_EQ(state().pressed, u"");
  EXPECT_EQ(state().focus, u"");
}

}  // namespace
}  // namespace qs::features::capture::toolbar::testing
