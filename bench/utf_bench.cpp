// UTF-8/UTF-16 conversion at the boundary: plain ASCII and CJK text (with some ASCII between
// the characters, as in real documents), reported in MB/s of the UTF-8 form.
#include <benchmark/benchmark.h>

#include <string>

#include "shared/protocol/json.h"
#include "shared/protocol/utf.h"

namespace {

using qs::shared::protocol::utf16;
using qs::shared::protocol::utf16_to_utf8;
using qs::shared::protocol::utf8;
using qs::shared::protocol::utf8_to_utf16;

// At least 1,048,576 bytes; the loops below stop only after passing this, so texts run up to one
// phrase longer.
constexpr size_t kBytes = 1 << 20;

std::string ascii_text() {
  std::string text;
  while (text.size() < kBytes) text += "The quick brown fox jumps over the lazy dog, 0123456789. ";
  return text;
}

std::string cjk_text() {
  // Most characters here take three bytes in UTF-8 but one UTF-16 unit, so the two forms differ in
  // size much more than for ASCII.
  std::string text;
  while (text.size() < kBytes) text += "截图已保存到剪贴板，可以粘贴到任意应用。注释工具栏位于选区下方 ";
  return text;
}

void utf8_to_16(benchmark::State &state, const std::string &text) {
  for (auto _ : state) {
    std::u16string out;
    // The output string is made anew each iteration, so its growth is part of the time.
    benchmark::DoNotOptimize(utf8_to_utf16(text, out));
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted in UTF-8 bytes in both directions.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void utf16_to_8(benchmark::State &state, const std::string &text) {
  // The UTF-16 input is made once, outside the timed loop.
  const std::u16string units = utf16(text);
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(utf16_to_utf8(units, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The lenient forms the drivers call.
void lenient_round_trip(benchmark::State &state, const std::string &text) {
  // Both conversions happen each iteration, yet bytes are counted once for the UTF-8 text.
  for (auto _ : state) benchmark::DoNotOptimize(utf8(utf16(text)).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Each registration builds its own copy of the text during static initialisation, before any
// benchmark runs.
BENCHMARK_CAPTURE(utf8_to_16, ascii, ascii_text());
BENCHMARK_CAPTURE(utf8_to_16, cjk, cjk_text());
BENCHMARK_CAPTURE(utf16_to_8, ascii, ascii_text());
BENCHMARK_CAPTURE(utf16_to_8, cjk, cjk_text());
BENCHMARK_CAPTURE(lenient_round_trip, ascii, ascii_text());
BENCHMARK_CAPTURE(lenient_round_trip, cjk, cjk_text());

}  // namespace
