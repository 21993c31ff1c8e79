// Decoding a UI frame at the command limit: 32,768 commands (icons' line segments, rects and
// labels, as the toolbar and the video editor write them) plus semantics and fields, against
// the bare JSON parse of the same text, to show what validation and slot building add.
#include <benchmark/benchmark.h>

#include <string>

#include "shared/protocol/json_io.h"
#include "shared/ui/frame/frame.h"

using namespace qs::shared::protocol;

namespace {

// Commands cycle line, rect, text by i % 3, with x = i × 0.75 (command 5 is a text at 3.75); the
// rect writes its type after its geometry, so not every object starts with its type.
std::u16string make_frame() {
  std::u16string out = u"{\"ok\":true,\"commands\":[";
  for (int i = 0; i < 32768; ++i) {
    // Every command but the first is preceded by a comma.
    if (i) out += u",";
    std::u16string x = number_text(i * 0.75);
    switch (i % 3) {
      case 0:
        out += u"{\"type\":\"line\",\"x1\":" + x + u",\"y1\":8.25,\"x2\":" + x +
               u",\"y2\":24,\"lineWidth\":1.5,\"color\":\"#1f2937\"}";
        break;
      case 1:
        out += u"{\"x\":" + x +
               u",\"y\":4,\"width\":24,\"height\":24,\"type\":\"rect\",\"radius\":5,\"fill\":\"#dce8fa\"}";
        break;
      default:
        out += u"{\"type\":\"text\",\"x\":" + x +
               u",\"y\":4,\"width\":80,\"height\":20,\"color\":\"#111111\","
               u"\"weight\":\"medium\",\"align\":\"center\",\"valign\":\"center\",\"singleLine\":true,"
               u"\"text\":\"时间线 00:12.5\",\"size\":12}";
    }
  }
  // The 2,000 semantics entries get ids item.0 to item.1999 and x equal to their index.
  out += u"],\"semantics\":[";
  for (int i = 0; i < 2000; ++i) {
    if (i) out += u",";
    out += u"{\"id\":\"item." + number_text(i) + u"\",\"role\":\"button\",\"label\":\"选择\",\"x\":" + number_text(i) +
           u",\"y\":0,\"width\":24,\"height\":24,\"value\":true}";
  }
  // One editable field with a collapsed selection and the cursor close the object.
  out +=
      u"],\"editableFields\":[{\"id\":\"annotation.text\",\"raw\":\"Hello\",\"x\":0,\"y\":0,\"width\":100,"
      u"\"height\":40,\"fontSize\":24,\"token\":1,\"version\":0,\"color\":\"#f26769\","
      u"\"selection\":{\"kind\":\"undirected\",\"anchor\":5,\"focus\":5}}],\"cursor\":\"default\"}";
  return out;
}

const std::u16string &frame_text() {
  static const std::u16string text = make_frame();
  return text;
}

void BM_FrameDecode(benchmark::State &state) {
  const std::u16string &text = frame_text();
  for (auto _ : state) {
    auto frame = qs::shared::ui::frame::decode(text);
    // A refused frame marks the run as failed instead of timing a decode that stopped early.
    if (!frame.ok()) state.SkipWithError("frame refused");
    benchmark::DoNotOptimize(frame);
  }
  // Each UTF-16 unit counts as two bytes, so both benchmarks report the size of the same text in
  // the same way.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_FrameDecode)->Unit(benchmark::kMillisecond);

void BM_FrameParseOnly(benchmark::State &state) {
  const std::u16string &text = frame_text();
  for (auto _ : state) {
    // The baseline parses only; the frame checks and slot building of decode are left out.
    auto value = parse_json(text, ParseOptions{4194304, 32, true});
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_FrameParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
