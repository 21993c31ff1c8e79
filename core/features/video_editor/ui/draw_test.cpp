// Time and rate texts, the primitives and the palette.
#include <cmath>

#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/test_support.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// Fine times are minutes, seconds and milliseconds, and the fraction is cut rather than rounded:
// 65432.7 gives 01:05.432 and 1234.5 gives 00:01.234. Minutes are not wrapped into hours, so
// 3723000 ms reads 62:03.000, and NaN falls back to 00:00.000.
TEST(VideoLabels, TimeTexts) {
  const struct {
    double ms;
    std::string fine;
  } fine[] = {{0, "00:00.000"}, {59999, "00:59.999"}, {65432.7, "01:05.432"}, {3723000, "62:03.000"},
              {5, "00:00.005"}, {1234.5, "00:01.234"}, {NAN, "00:00.000"}, {3e9, "50000:00.647"}};
  for (const auto &c : fine) EXPECT_EQ(utf8(fine_time(c.ms)), c.fine) << c.ms;
  EXPECT_EQ(utf8(time_label(600000)), "10:00");
  EXPECT_EQ(utf8(pad2(7)), "07");
  EXPECT_EQ(utf8(pad2(12)), "12");
  // pad2 only adds a leading zero below ten; it never shortens a wider number.
  EXPECT_EQ(utf8(pad2(100)), "100");

  // The ruler text follows its tick step: 500 ms steps give one decimal, 20 ms give two and 5 ms
  // give three, and a NaN step also gives three. A 2000 ms step switches to mm:ss, while 125000 ms
  // on a 500 ms step stays in seconds as 125.0s.
  const struct {
    double ms, step;
    std::string label;
  } ticks[] = {{12500, 500, "12.5s"},   {12340, 20, "12.34s"}, {12345, 5, "12.345s"}, {125000, 500, "125.0s"},
               {65000, 2000, "01:05"}, {0, 200, "0.0s"},     {12345, NAN, "12.345s"}, {1005, 10, "1.00s"}};
  for (const auto &c : ticks) EXPECT_EQ(utf8(tick_label(c.ms, c.step)), c.label) << c.ms << " " << c.step;
}

TEST(VideoLabels, RateTexts) {
  // These pin the text for values that are not preview rates: 2.9 shows as 2× and NaN as 0×.
  const double rates[] = {0.5, 1, 1.5, 2, 3, 2.9, NAN};
  const char *labels[] = {"0.5×", "1×", "1.5×", "2×", "3×", "2×", "0×"};
  for (size_t i = 0; i < std::size(rates); ++i) EXPECT_EQ(utf8(rate_label(rates[i])), labels[i]);

  // Speed comes from the source span over the timeline span: 3,000,000 timeline ticks against
  // 3,000,000 × speed source ticks.
  auto clip = [](double speed, const std::u16string &id = u"v1") {
    ProjectClip c;
    c.id = id;
    c.durationTicks = 3000000;
    c.sourceEndTicks = 3000000 * speed;
    return c;
  };
  const struct {
    double speed;
    std::string label;
  } speeds[] = {{1.004, "1×"}, {0.995, "1×"}, {1.25, "1.25×"}, {2.5, "2.50×"}, {4.0 / 3, "1.33×"},
                {0.75, "0.75×"}, {0.25, "0.25×"}, {1.0 / 3, "0.33×"}, {1.505, "1.5×"}, {3.1, "3.10×"}};
  for (const auto &c : speeds) EXPECT_EQ(utf8(clip_rate_label(clip(c.speed))), c.label) << c.speed;

  // An id of one character leaves no number, so only the bare word is shown.
  EXPECT_EQ(utf8(project_clip_label(clip(1, u"v"))), "片段");
  EXPECT_EQ(utf8(project_clip_label(clip(1, u"a12"))), "片段 12");
  EXPECT_EQ(utf8(project_clip_label(clip(1, u"\U0001F3AC7"))), "片段 7") << "a surrogate pair is one character";
}

// At scale 0.5 every position, size, radius and line width is halved, so a one-unit stroke becomes
// lineWidth 0.5. An empty stroke Value leaves out both "stroke" and "lineWidth". Non-finite line
// ends are written as the strings "NaN" and "Infinity".
TEST(VideoDrawing, PrimitivesScaleEveryMeasure) {
  UI ui;
  ui.scale = 0.5;
  Array commands;
  const Palette &dark = palette(ui);
  draw_rect(commands, ui, {10, 20, 30, 40}, dark[0], Value(), 10);
  draw_rect(commands, ui, {10, 20, 30, 40}, dark[1], dark[15], 0);
  draw_text(commands, ui, {2, 4, 6, 8}, u"片段", dark[4], u"medium", u"right", 10);
  draw_line(commands, ui, dark[24], 1, 2, 3, 4, 1.5);
  draw_line(commands, ui, dark[24], NAN, 2, INFINITY, 4, 1);
  EXPECT_EQ(to_json(Value(commands)),
            u"[{\"x\":5,\"y\":10,\"width\":15,\"height\":20,\"type\":\"rect\",\"radius\":5,\"fill\":\"#191919\"},"
            u"{\"x\":5,\"y\":10,\"width\":15,\"height\":20,\"type\":\"rect\",\"radius\":0,\"fill\":\"#252525\","
            u"\"stroke\":\"#FFFFFF\",\"lineWidth\":0.5},"
            u"{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"type\":\"text\",\"text\":\"片段\",\"color\":\"#EFEFEF\","
            u"\"size\":5,\"weight\":\"medium\",\"align\":\"right\",\"valign\":\"center\"},"
            u"{\"type\":\"line\",\"x1\":0.5,\"y1\":1,\"x2\":1.5,\"y2\":2,\"color\":\"#FFFFFF\",\"lineWidth\":0.75},"
            u"{\"type\":\"line\",\"x1\":\"NaN\",\"y1\":1,\"x2\":\"Infinity\",\"y2\":2,\"color\":\"#FFFFFF\","
            u"\"lineWidth\":0.5}]");
}

// Only the exact text "light" picks the light table, so "Light" gets the dark one. Every dark
// entry is a seven-character colour text, which means none of them is empty.
TEST(VideoDrawing, PaletteFollowsTheAppearance) {
  UI ui;
  EXPECT_EQ(palette(ui)[0].as_string(), u"#191919");
  ui.appearance = u"light";
  EXPECT_EQ(palette(ui)[0].as_string(), u"#EFEFEF");
  EXPECT_EQ(palette(ui)[24].as_string(), u"#111111");
  ui.appearance = u"Light";
  EXPECT_EQ(palette(ui)[0].as_string(), u"#191919");
  for (const Value &colour : palette(ui)) EXPECT_EQ(colour.as_string().size(), 7u);
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing
