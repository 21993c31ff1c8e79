/*
 * Exercises toolbar_frame through the ToolbarTest fixture: tools are opened, events are sent,
 * frames are rendered, and the JSON commands and semantics are checked by exact text, by count and
 * by index. Each vector icon adds one command per segment after its button's optional background
 * rect, so command indices are computed from icons::paths sizes rather than hard-coded. The
 * separator is always the last command. decoded also runs every reply through the shared frame
 * decoder, so each rendered frame must satisfy that format as well as the literal expectations.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "features/capture/toolbar/toolbar_test_support.h"
#include "shared/ui/frame/frame.h"
#include "shared/ui/icons/icons.h"

namespace qs::features::capture::toolbar::testing {
namespace {

namespace frame = shared::ui::frame;
namespace icons = shared::ui::icons;

// Decodes a frame the toolbar wrote; every frame must decode.
frame::Frame decoded(const std::u16string &text) {
  // EXPECT rather than ASSERT, so the calling test keeps running; on failure the error message and
  // the raw text are printed and an empty Frame is returned.
  auto result = frame::decode(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : utf8(result.error().message)) << "\n" << utf8(text);
  return result.ok() ? std::move(result.value()) : frame::Frame{};
}

// Indexes without checks: callers must pass a reply that has commands and an index they computed
// to be in range.
const Value &command(const Value &reply, size_t index) { return reply.find(u"commands")->as_array()[index]; }

// Sums the segment counts of the named icons, which is the number of commands those vector icons
// add to a frame.
size_t icon_segments(std::initializer_list<std::u16string_view> names) {
  size_t n = 0;
  for (auto name : names) n += icons::paths(name).size();
  return n;
}

// At 640 with only the six host items, select is the only button with a background, because it is
// selected. The frame therefore holds that rect, every icon segment and the separator; 156 pins
// the current icon set.
TEST_F(ToolbarTest, HostItemsInTheLightAppearance) {
  int32_t t = open_tools({});
  const std::u16string text = toolbar_frame(t, 0, 640);
  const Value reply = parse(text);
  const auto &commands = reply.find(u"commands")->as_array();
  ASSERT_EQ(commands.size(), 2 + icon_segments({u"select", u"undo", u"redo", u"save", u"close", u"check"}));
  EXPECT_EQ(commands.size(), 156u);
  // Select's background sits at x = 4, y = 4 with size 24, which shows the scale is 1 at this
  // width.
  EXPECT_EQ(to_json(commands.front()),
            u"{\"x\":4,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"fill\":\"#dce8fa\"}");
  EXPECT_EQ(to_json(commands.back()),
            u"{\"type\":\"line\",\"x1\":83.5,\"x2\":83.5,\"y1\":8,\"y2\":24,\"lineWidth\":1,\"color\":\"#cccccc\"}");
  // The first select segment: a line of the enabled ink blended over the selected fill.
  const Value &first = command(reply, 1);
  EXPECT_EQ(first.find(u"type")->as_string(), u"line");
  // 1.5 is 2 * k with k = 18 / 24 at scale 1; x1 is the icon's left edge, 4 + 3 = 7, plus 0.75
  // times the grid coordinate.
  EXPECT_EQ(first.find(u"lineWidth")->as_number(), 1.5);
  EXPECT_EQ(first.find(u"color")->as_string(), u"#252525");
  EXPECT_DOUBLE_EQ(first.find(u"x1")->as_number(), 7 + 0.75 * icons::paths(u"select")[0].a);
  // Undo and redo are disabled (no history): their ink is the disabled one.
  const Value &undo = command(reply, 1 + icons::paths(u"select").size());
  EXPECT_EQ(undo.find(u"color")->as_string(), u"#73737b");

  const auto &semantics = reply.find(u"semantics")->as_array();
  ASSERT_EQ(semantics.size(), 6u);
  EXPECT_EQ(to_json(semantics[0]),
            u"{\"x\":4,\"y\":4,\"width\":24,\"height\":24,\"id\":\"host.select\",\"role\":\"button\",\"label\":\"选择\","
            u"\"tooltip\":\"选择\",\"enabled\":true,\"focused\":false,\"value\":true}");
  // The tooltip differs from the label here, so the label fallback does not apply.
  EXPECT_EQ(semantics[1].find(u"tooltip")->as_string(), u"撤销（没有可撤销的内容）");
  EXPECT_TRUE(text.ends_with(u"],\"cursor\":\"default\"}"));
  EXPECT_NE(text.find(u"],\"overlayCommands\":[],\"semantics\":["), std::u16string::npos);
  decoded(text);
  EXPECT_EQ(toolbar_value(t, 3), 169);
  EXPECT_EQ(toolbar_value(t, 4), 32);
}

// Each refusal returns "" and leaves frame_width at 640. The frame at 50 is then accepted and
// records the new width.
TEST_F(ToolbarTest, RefusalsAndNarrowToolbars) {
  int32_t t = open_tools({});
  EXPECT_EQ(toolbar_frame(t, 2, 640), u"");
  EXPECT_EQ(toolbar_frame(t, -1, 640), u"");
  EXPECT_EQ(toolbar_frame(t, 0, 31.9), u"");
  EXPECT_EQ(toolbar_frame(t, 0, 65536.5), u"");
  EXPECT_EQ(toolbar_frame(t, 0, std::nan("")), u"");
  EXPECT_EQ(toolbar_frame(t + 1, 0, 640), u"");
  EXPECT_EQ(toolbar_current(t)->frame_width, 640);
  frame::Frame narrow = decoded(toolbar_frame(t, 0, 50));
  EXPECT_EQ(toolbar_current(t)->frame_width, 50);
  EXPECT_EQ(toolbar_value(t, 3), 50);
  EXPECT_NEAR(toolbar_value(t, 4), 18.6047, 1e-4);
  // At 50 points the toolbar pages: one item sits between the previous and next controls, and
  // previous is disabled on the first page.
  EXPECT_EQ(narrow.semantics.size(), 3u);  // previous, select, next
  EXPECT_EQ(narrow.semantics[0].texts[frame::semantic_slot::kId], u"__toolbar.previous");
  EXPECT_EQ(narrow.semantics[0].values[frame::semantic_slot::kEnabled], 0);
  EXPECT_EQ(narrow.semantics[2].texts[frame::semantic_slot::kLabel], u"Next tools");
}

TEST_F(ToolbarTest, BackgroundsFocusRingAndDarkColours) {
  int32_t t = open_tools({});
  // The event reply is 1 when a redraw is needed; x = 90 falls on save.
  ASSERT_EQ(event(t, u"{\"type\":\"pointerMove\",\"x\":90,\"y\":10}"), 1);  // save, enabled
  Value reply = parse(toolbar_frame(t, 0, 640));
  // Skips select's rect and the segments of select, undo and redo; undo and redo add no rects, so
  // save's hover rect comes next.
  size_t at_save = 1 + icon_segments({u"select", u"undo", u"redo"});
  EXPECT_EQ(to_json(command(reply, at_save)),
            u"{\"x\":89,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"fill\":\"#e6e6eb\"}");
  EXPECT_EQ(command(reply, at_save + 1).find(u"color")->as_string(), u"#252525");

  // Hovering disabled undo draws no hover rect, so the count returns to the baseline of 156.
  ASSERT_EQ(event(t, u"{\"type\":\"pointerMove\",\"x\":31,\"y\":10}"), 1);  // undo, disabled: no background
  EXPECT_EQ(parse(toolbar_frame(t, 0, 640)).find(u"commands")->as_array().size(), 156u);

  // A press while hovering save gives the pressed fill; with dark = 1, select's fill and the
  // separator colour change to the dark palette.
  ASSERT_EQ(event(t, u"{\"type\":\"pointerDown\",\"x\":90,\"y\":10}"), 1);
  reply = parse(toolbar_frame(t, 1, 640));
  EXPECT_EQ(to_json(command(reply, 0)),
            u"{\"x\":4,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"fill\":\"#304562\"}");
  EXPECT_EQ(to_json(command(reply, at_save)),
            u"{\"x\":89,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"fill\":\"#48484e\"}");
  EXPECT_EQ(to_json(reply.find(u"commands")->as_array().back()),
            u"{\"type\":\"line\",\"x1\":83.5,\"x2\":83.5,\"y1\":8,\"y2\":24,\"lineWidth\":1,\"color\":\"#555555\"}");

  // cancel clears the pointer state so that the press no longer colours save; End then moves
  // keyboard focus, with the ring, to the last enabled item, which is confirm.
  ASSERT_EQ(event(t, u"{\"type\":\"cancel\"}"), 1);
  ASSERT_EQ(event(t, u"{\"type\":\"key\",\"key\":\"End\",\"mod\":false,\"shift\":false}"), 1);
  reply = parse(toolbar_frame(t, 0, 640));
  const auto &commands = reply.find(u"commands")->as_array();
  // The ring-only rect has no fill and comes just before confirm's check segments, which come
  // before the separator.
  EXPECT_EQ(to_json(commands[commands.size() - 1 - icons::paths(u"check").size() - 1]),
            u"{\"x\":141,\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"stroke\":\"#4772ae\","
            u"\"lineWidth\":1}");
  EXPECT_EQ(reply.find(u"semantics")->as_array()[5].find(u"focused")->as_bool(), true);
}

// Checks that an asset replaces the vector icon, that an unknown icon name draws as plugin, and
// that mosaic blocks are blended by weight.
TEST_F(ToolbarTest, AssetsAndUnknownIcons) {
  Tool plugin{u"user.org.sample/t0"};
  plugin.command = u"plugin.run";
  plugin.interaction = u"invoke";
  plugin.icon = u"plugin";
  Tool odd{u"user.org.sample/t1"};
  odd.icon = u"no-such-icon";
  Tool mosaic{u"mosaic"};
  mosaic.icon = u"mosaic";
  Context c;
  // Assets map a tool id to an asset id; only t0 has one.
  c.extra = u"\"assets\":{\"user.org.sample/t0\":\"blur.png\"}";
  int32_t t = open_tools({plugin, odd, mosaic}, c);
  const Value reply = parse(toolbar_frame(t, 0, 640));
  const size_t after_select = 1 + icons::paths(u"select").size();
  // t0 follows select at placement 30, so its asset box starts at 30 + 3 = 33, y = 7, and is 18
  // units square.
  EXPECT_EQ(to_json(command(reply, after_select)),
            u"{\"x\":33,\"y\":7,\"width\":18,\"height\":18,\"type\":\"asset\",\"assetId\":\"blur.png\"}");
  // The unknown icon is drawn as the plug-in icon.
  const auto &plugin_icon = icons::paths(u"plugin");
  // The odd tool's placement is 56, so its icon's left edge is 59.
  EXPECT_DOUBLE_EQ(command(reply, after_select + 1).find(u"x1")->as_number(), 59 + 0.75 * plugin_icon[0].a);
  // Mosaic blocks blend the ink into the surface by their weights.
  const size_t at_mosaic = after_select + 1 + plugin_icon.size();
  // Each block's alpha weight blends the enabled ink into the surface; the first block is drawn in
  // the full ink colour.
  const char16_t *fills[] = {u"#252525", u"#aaaaab", u"#818182", u"#4e4e4e"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(command(reply, at_mosaic + i).find(u"fill")->as_string(), fills[i]) << i;
  EXPECT_EQ(to_json(command(reply, at_mosaic)),
            u"{\"type\":\"rect\",\"x\":87.25,\"y\":9.25,\"width\":6,\"height\":6,\"fill\":\"#252525\"}");
  decoded(to_json(reply));
}

// Sixty-four plug-in tools, seven widths including both bounds, and both appearances. Between
// frames, a focus-to-End, a press and a cancel are applied in turn. Each frame must decode and
// carry at least one semantics entry.
TEST_F(ToolbarTest, EveryFrameDecodes) {
  std::vector<Tool> tools;
  for (int i = 0; i < 64; ++i) {
    Tool tool{u"user.org.sample/t" + catalog::testing::number(i)};
    tool.command = u"plugin.run";
    tool.interaction = i % 2 == 0 ? u"invoke" : u"dragRect";
    // Every third tool names the plugin icon; the others have an empty icon name.
    tool.icon = i % 3 == 0 ? u"plugin" : u"";
    tool.capability = 16;
    tool.finish = i % 10 == 0;
    tools.push_back(tool);
  }
  Context c;
  // Only t4 has an asset, so both the asset branch and the vector branch appear in the same
  // frames.
  c.extra = u"\"assets\":{\"user.org.sample/t4\":\"a\"}";
  int32_t t = open_tools(tools, c);
  for (double width : {32.0, 50.0, 86.0, 120.0, 200.0, 384.0, 65536.0}) {
    for (int dark : {0, 1}) {
      for (const char16_t *e : {u"{\"type\":\"key\",\"key\":\"End\",\"mod\":false,\"shift\":false}",
                                u"{\"type\":\"pointerDown\",\"x\":40,\"y\":10}", u"{\"type\":\"cancel\"}"}) {
        std::u16string text = toolbar_frame(t, dark, width);
        frame::Frame f = decoded(text);
        EXPECT_FALSE(f.semantics.empty());
        event(t, e);
      }
    }
  }
}

}  // namespace
}  // namespace qs::features::capture::toolbar::testing
