// Our JSON round trip (parse + write, UTF-16) against RapidJSON's on the same annotation-like
// document of about 30 MB, and the parse of a request at the 33,554,432-unit limit.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <random>
#include <vector>
#include <string>

#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

namespace {

// 1,000 annotations: shapes, Chinese text, and pencils with long point arrays.
std::u16string make_document(size_t target_units) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(0, 4000);
  std::u16string out = u"{\"schemaVersion\":1,\"width\":3840,\"height\":2160,\"revision\":12,\"annotations\":[";
  const size_t pencil_points = target_units / 1000 / 16;
  for (int i = 0; i < 1000; ++i) {
    if (i) out += u",";
    out += u"{\"id\":\"native-" + utf16(std::to_string(i)) + u"\",";
    switch (i % 4) {
      case 0:
        out += u"\"type\":\"rect\",\"x\":" + number_text(coord(rng)) + u",\"y\":" + number_text(coord(rng)) +
               u",\"width\":120,\"height\":80,\"color\":\"#ef4444\",\"stroke\":3,\"opacity\":1}";
        break;
      case 1:
        out += u"\"type\":\"text\",\"x\":10,\"y\":20,\"width\":300,\"height\":40,\"color\":\"#f26769\",\"stroke\":3,"
               u"\"opacity\":1,\"fontSize\":24,\"text\":\"文本注释：截图里的说明文字，包含中文和 ASCII text 123\"}";
        break;
      default: {
        out += u"\"type\":\"pencil\",\"color\":\"#22c55e\",\"stroke\":4,\"opacity\":0.75,\"points\":[";
        for (size_t p = 0; p < pencil_points; ++p) {
          if (p) out += u",";
          out += u"{\"x\":" + number_text(static_cast<int>(coord(rng)) / 4.0) + u",\"y\":" +
                 number_text(static_cast<int>(coord(rng)) / 4.0) + u"}";
        }
        out += u"]}";
      }
    }
  }
  out += u"],\"undo\":[],\"redo\":[]}";
  return out;
}

const std::u16string &document() {
  static const std::u16string doc = make_document(30u << 20);
  return doc;
}

void BM_QuobiRoundTrip(benchmark::State &state) {
  const std::u16string &doc = document();
  ParseOptions options{doc.size(), 32, true};
  // Both sides keep their output buffer across iterations, so neither pays for fresh pages.
  std::u16string out;
  out.reserve(doc.size());
  for (auto _ : state) {
    auto value = parse_json(doc, options);
    out.clear();
    write_json(*value, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size() * 2));
}
BENCHMARK(BM_QuobiRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RapidJsonRoundTrip(benchmark::State &state) {
  using Utf16 = rapidjson::UTF16<char16_t>;
  const std::u16string &doc = document();
  // RapidJSON gets its best case: one pre-touched arena for every iteration's document, just
  // as our side keeps reusing the memory of its node pool.
  static std::vector<char> arena(size_t{1} << 30);
  std::fill(arena.begin(), arena.end(), 0);
  rapidjson::MemoryPoolAllocator<> allocator(arena.data(), arena.size());
  rapidjson::GenericStringBuffer<Utf16> buffer;
  buffer.Reserve(doc.size() * 2);
  for (auto _ : state) {
    {
      rapidjson::GenericDocument<Utf16> d(&allocator);
      d.Parse(doc.c_str());
      if (d.HasParseError()) state.SkipWithError("RapidJSON refused the document");
      buffer.Clear();
      rapidjson::Writer<rapidjson::GenericStringBuffer<Utf16>, Utf16, Utf16> writer(buffer);
      d.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
    allocator.Clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size() * 2));
}
BENCHMARK(BM_RapidJsonRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ParseLargestRequest(benchmark::State &state) {
  static const std::u16string request = [] {
    std::u16string doc = make_document(32u << 20);
    doc.resize(std::min<size_t>(doc.size(), 33554432 - 64));
    // Close the text cleanly: cut back to the last complete annotation.
    size_t cut = doc.rfind(u"},{\"id\"");
    doc.resize(cut + 1);
    doc += u"],\"undo\":[],\"redo\":[]}";
    doc.resize(33554432, u' ');
    return doc;
  }();
  ParseOptions options{33554432, 32, true};
  for (auto _ : state) {
    auto value = parse_json(request, options);
    if (!value) state.SkipWithError("request did not parse");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseLargestRequest)->Unit(benchmark::kMillisecond);

}  // namespace
