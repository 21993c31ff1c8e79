/*
 * Checks layout, sync, hit testing, activation and frame placement against coordinates worked out
 * by hand. Helpers name tools t<i> and finish actions f<i> and hand them over finish first, so
 * sync must reorder them. placed() reduces a layout to ids and x positions so whole rows can be
 * compared.
 */
#include "features/capture/ui/toolbar_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "shared/protocol/json.h"

namespace qs::features::capture::ui {
namespace {

// Widens the ASCII digits one by one.
std::u16string number(size_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Label and tooltip repeat the id; enabled by default.
ToolbarItem button(std::u16string id, int32_t group, bool enabled = true) {
  ToolbarItem item;
  item.id = std::move(id);
  item.label = item.id;
  item.tooltip = item.id;
  item.icon = u"select";
  item.group = group;
  item.enabled = enabled;
  return item;
}

// t tools and f finish items, given finish first so that sync has to order them.
std::vector<ToolbarItem> buttons(size_t t, size_t f) {
  std::vector<ToolbarItem> items;
  for (size_t i = 0; i < f; ++i) items.push_back(button(u"f" + number(i), 1));
  for (size_t i = 0; i < t; ++i) items.push_back(button(u"t" + number(i), 0));
  return items;
}

// Syncs as generation 1; a refusal fails the test, but the state is still returned.
ToolbarState synced(size_t t, size_t f, double width) {
  ToolbarState state;
  EXPECT_TRUE(toolbar_sync(state, buttons(t, f), 1, width));
  return state;
}

struct Placed {
  std::u16string id;
  double x;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of placements.
  bool operator==(const Placed &) const = default;
};

std::vector<Placed> placed(const ToolbarLayout &layout) {
  std::vector<Placed> out;
  for (const auto &p : layout.placements) out.push_back({p.item->id, p.x});
  return out;
}

TEST(ToolbarLayout, OnePageAndPagedRows) {
  ToolbarState six = synced(3, 3, 640);
  // 640 points are valid but capped at 384; the row needs only 169.
  EXPECT_EQ(six.width, 384);
  ToolbarLayout layout = toolbar_layout(six);
  EXPECT_EQ(placed(layout), (std::vector<Placed>{{u"t0", 4}, {u"t1", 30}, {u"t2", 56}, {u"f0", 89}, {u"f1", 115},
                                                  {u"f2", 141}}));
  EXPECT_EQ(layout.separator, 83.5);
  EXPECT_EQ(layout.width, 169);
  EXPECT_EQ(layout.scale, 1);
  EXPECT_EQ(layout.page_count, 1);

  const ToolbarState narrow_state = synced(3, 3, 50);
  ToolbarLayout narrow = toolbar_layout(narrow_state);
  // Scaled by 50/86, with no room for a separate finish group (86 - 8 - 76 - 9 is negative), so
  // all six items page one at a time.
  EXPECT_DOUBLE_EQ(narrow.scale, 50.0 / 86);
  EXPECT_EQ(narrow.width, 86);
  EXPECT_EQ(narrow.page_count, 6);
  EXPECT_EQ(narrow.page_size, 1);
  EXPECT_EQ(placed(narrow), (std::vector<Placed>{{u"__toolbar.previous", 4}, {u"t0", 30}, {u"__toolbar.next", 58}}));
  EXPECT_FALSE(narrow.placements[0].item->enabled);
  EXPECT_TRUE(narrow.placements[2].item->enabled);

  // 300 - 8 - 76 - 9 = 207 keeps the finish group; floor((300 - 58 - 85) / 26) = 6 tools per page,
  // and ceil(20 / 6) = 4 pages.
  const ToolbarState wide_state = synced(20, 3, 300);
  ToolbarLayout wide = toolbar_layout(wide_state);
  EXPECT_EQ(wide.page_size, 6);
  EXPECT_EQ(wide.page_count, 4);
  EXPECT_EQ(wide.pageable, 20);
  std::vector<Placed> expected{{u"__toolbar.previous", 4}};
  for (int i = 0; i < 6; ++i) expected.push_back({u"t" + number(i), 30.0 + 26 * i});
  expected.push_back({u"__toolbar.next", 187});
  for (int i = 0; i < 3; ++i) expected.push_back({u"f" + number(i), 220.0 + 26 * i});
  EXPECT_EQ(placed(wide), expected);
  EXPECT_EQ(wide.separator, 214.5);
  EXPECT_EQ(wide.width, 300);

  const ToolbarState empty_state = synced(0, 0, 100);
  ToolbarLayout empty = toolbar_layout(empty_state);
  EXPECT_TRUE(empty.placements.empty());
  // An empty list gives the untouched default layout.
  EXPECT_EQ(empty.width, 8);
  EXPECT_EQ(empty.separator, -1);
}

TEST(ToolbarLayout, AllItemsPageWithTheSeparatorBeforeTheFirstFinishItem) {
  // 86 units: page size 1 with 9 reserved, so every item pages on its own.
  ToolbarState state = synced(2, 2, 86);
  // The natural width of 117 exceeds 86, and 86 - 8 - 50 - 9 = 19 is under 76, so all four items
  // page.
  ToolbarLayout layout = toolbar_layout(state);
  EXPECT_EQ(layout.pageable, 4);
  EXPECT_EQ(layout.page_size, 1);
  // 120 units: page size 2; page 1 shows t2 then f0, which starts a group of its own.
  state = synced(3, 2, 120);
  state.page = 1;
  layout = toolbar_layout(state);
  EXPECT_EQ(layout.page_size, 2);
  EXPECT_EQ(placed(layout), (std::vector<Placed>{{u"__toolbar.previous", 4}, {u"t2", 30}, {u"f0", 63},
                                                  {u"__toolbar.next", 92}}));
  // f0 at 56 is moved 7, so 63 - 5.5 = 57.5.
  EXPECT_EQ(layout.separator, 57.5);
  // A page that opens with the first finish item has no separator.
  state = synced(2, 3, 120);
  state.page = 1;
  layout = toolbar_layout(state);
  // Page 1 starts at index 2, which is f0 itself, so nothing shifts.
  EXPECT_EQ(placed(layout)[1], (Placed{u"f0", 30}));
  EXPECT_EQ(layout.separator, -1);
}

TEST(ToolbarLayout, SyncRefusesBadListsAndKeepsStateOnSameInput) {
  ToolbarState state = synced(3, 3, 640);
  const ToolbarState before = state;
  // Every refusal must leave the six earlier items in place.
  auto refused = [&](std::vector<ToolbarItem> items, int32_t generation = 1, double width = 640) {
    EXPECT_FALSE(toolbar_sync(state, std::move(items), generation, width));
    EXPECT_EQ(state.items.size(), before.items.size());
  };
  auto with = [](auto change) {
    std::vector<ToolbarItem> items = buttons(3, 3);
    // The front item is f0, since buttons() lists finish items first.
    change(items.front());
    return items;
  };
  refused(with([](ToolbarItem &i) { i.id = u"__toolbar.x"; }));
  refused(with([](ToolbarItem &i) { i.id = u""; }));
  refused(with([](ToolbarItem &i) { i.id = std::u16string(257, u'a'); }));
  refused(with([](ToolbarItem &i) { i.id = u"t0"; }));  // repeats a tool id
  refused(with([](ToolbarItem &i) { i.asset = u"a b"; }));
  refused(with([](ToolbarItem &i) { i.icon = std::u16string(129, u'a'); }));
  refused(with([](ToolbarItem &i) { i.label = std::u16string(4097, u'a'); }));
  refused(with([](ToolbarItem &i) { i.group = 2; }));
  // A negative generation, widths just outside 32 to 65536, and NaN are refused.
  refused(buttons(3, 3), -1);
  refused(buttons(3, 3), 1, 31.9);
  refused(buttons(3, 3), 1, 65536.5);
  refused(buttons(3, 3), 1, std::nan(""));
  // 513 items exceed the limit of 512; exactly 512 is accepted below.
  refused(buttons(510, 3));
  EXPECT_TRUE(toolbar_sync(state, buttons(509, 3), 1, 640));

  state = synced(3, 3, 640);
  state.hovered = u"t1";
  state.pressed = u"t1";
  state.focus = u"f1";
  EXPECT_TRUE(toolbar_sync(state, buttons(3, 3), 1, 1000));  // 1000 is clamped to the same 384
  EXPECT_EQ(state.hovered, u"t1");
  EXPECT_EQ(state.pressed, u"t1");
  // A new generation counts as a change, so press and hover are dropped.
  EXPECT_TRUE(toolbar_sync(state, buttons(3, 3), 2, 640));
  EXPECT_EQ(state.hovered, u"");
  EXPECT_EQ(state.pressed, u"");
  EXPECT_EQ(state.focus, u"f1");  // still an enabled item
  std::vector<ToolbarItem> disabled = buttons(3, 3);
  disabled[0].enabled = false;  // f0 after the reordering
  disabled[1].enabled = false;
  // f0 and f1 are disabled, so the focus on f1 is cleared.
  EXPECT_TRUE(toolbar_sync(state, disabled, 2, 640));
  EXPECT_EQ(state.focus, u"");
}

TEST(ToolbarLayout, SyncClampsThePageAndRevealsTheFocus) {
  // 200 points keep the finish group and page the tools two at a time.
  ToolbarState state = synced(20, 3, 200);
  state.page = 9;
  // At 200 units the page size is floor((200 - 58 - 85) / 26) = 2, giving four pages for eight
  // tools, so page 9 clamps to 3.
  EXPECT_TRUE(toolbar_sync(state, buttons(8, 3), 1, 200));
  EXPECT_EQ(state.page, 3);
  state.focus = u"t5";
  state.page = 0;
  // Generation 2 forces a real sync; t5 sits at index 5, so the page is 5 / 2 = 2.
  EXPECT_TRUE(toolbar_sync(state, buttons(8, 3), 2, 200));
  EXPECT_EQ(state.page, 2);
  state.focus = u"f0";  // finish items never page
  state.page = 0;
  toolbar_reveal_focus(state);
  EXPECT_EQ(state.page, 0);
}

TEST(ToolbarLayout, HitTestingAndActivation) {
  ToolbarState state = synced(3, 3, 640);
  ToolbarLayout layout = toolbar_layout(state);
  // t0 covers x and y from 4 up to but not including 28; x 28 falls in the gap before t1 at 30.
  struct Case {
    double x, y;
    const char16_t *id;
  } cases[] = {{4, 4, u"t0"},     {27.9, 27.9, u"t0"}, {28, 10, nullptr}, {30, 10, u"t1"},
               {89, 10, u"f0"},   {10, 28, nullptr},   {10, 3.9, nullptr}, {-1, 10, nullptr}};
  for (const Case &c : cases) {
    const ToolbarItem *hit = toolbar_hit(layout, c.x, c.y);
    if (c.id == nullptr) {
      EXPECT_EQ(hit, nullptr) << c.x << "," << c.y;
    } else {
      ASSERT_NE(hit, nullptr) << c.x << "," << c.y;
      EXPECT_EQ(hit->id, c.id);
    }
  }
  const ToolbarState narrow_state = synced(3, 3, 50);
  ToolbarLayout narrow = toolbar_layout(narrow_state);
  const double s = narrow.scale;
  // The bottom bound of 28 scales with the row; just inside it still hits t0.
  EXPECT_EQ(toolbar_hit(narrow, 30 * s, 28 * s), nullptr);
  EXPECT_EQ(toolbar_hit(narrow, 30 * s, 27.9 * s)->id, u"t0");

  state = synced(3, 3, 50);
  state.hovered = u"t0";
  // On page 0, previous is the disabled form, so activation finds no enabled match.
  EXPECT_EQ(toolbar_activate(state, kPreviousPage), u"");  // disabled on the first page
  EXPECT_EQ(state.page, 0);
  EXPECT_EQ(toolbar_activate(state, kNextPage), u"");
  EXPECT_EQ(state.page, 1);
  EXPECT_EQ(state.hovered, u"");
  // t0 shows only on page 0; t1 on page 1 takes the focus.
  EXPECT_EQ(toolbar_activate(state, u"t0"), u"");  // not on this page
  EXPECT_EQ(toolbar_activate(state, u"t1"), u"t1");
  EXPECT_EQ(state.focus, u"t1");
}

TEST(ToolbarPlacement, MeasuredAndPanelFrames) {
  using Frame = std::array<double, 4>;
  // Below would reach 838, past 792, so the toolbar goes 6 above: 700 - 32 - 6 = 662; x is 500 -
  // 325 = 175.
  EXPECT_EQ(measured_toolbar_frame(1200, 800, 100, 700, 400, 100, 325, 32), (Frame{175, 662, 325, 32}));
  // There is room below: 100 + 100 + 6 = 206.
  EXPECT_EQ(measured_toolbar_frame(1200, 800, 100, 100, 400, 100, 325, 32), (Frame{175, 206, 325, 32}));
  // A selection filling the height: inside it, held 8 points above the bottom by the margin.
  EXPECT_EQ(measured_toolbar_frame(1200, 800, 0, 0, 1200, 800, 325, 32), (Frame{867, 760, 325, 32}));
  // Touching the bottom: 6 points above the selection.
  EXPECT_EQ(measured_toolbar_frame(1200, 800, 100, 500, 400, 300, 325, 32), (Frame{175, 462, 325, 32}));
  // Wider than the screen: the left margin wins.
  EXPECT_EQ(measured_toolbar_frame(300, 800, 0, 0, 50, 50, 1000, 32), (Frame{8, 56, 284, 32}));
  // A 16-point screen has 2-point margins, and sizes of 0 are raised to 1.
  EXPECT_EQ(measured_toolbar_frame(16, 16, 0, 0, 1, 1, 0, 0), (Frame{2, 7, 1, 1}));

  // Without a panel the toolbar is 325 + 12 wide and 40 high, its right edge at 500.
  EXPECT_EQ(toolbar_frame(1200, 800, 100, 100, 400, 100, 325, 0), (Frame{163, 206, 337, 40}));
  // The 309-wide panel is the wider part: 309 + 12 = 321, height 72.
  EXPECT_EQ(toolbar_frame(1200, 800, 100, 100, 400, 100, 169, 309), (Frame{179, 206, 321, 72}));
  // Margins are 8 and 6.25, the width caps at 84 and the height at 37.5; no placement fits, so the
  // clamp gives y 6.25.
  EXPECT_EQ(toolbar_frame(100, 50, 0, 0, 10, 10, 500, 0), (Frame{8, 6.25, 84, 37.5}));
}

}  // namespace
}  // namespace qs::features::capture::ui
