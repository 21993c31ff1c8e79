// image_apply of one add and of one undo on a document of about 1,000 annotations (shapes, text
// and pencils of a few hundred points) with full 100-entry undo and redo histories, against the
// plain parse + write of the same document text. The in-memory reducer (the image sessions'
// road) is measured as well.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "features/capture/core/reducer.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture::core;

namespace {

// Caps the pencils: annotation() makes one only when i % 100 == 7 and i / 100 < kPencils, so over
// indices 0 to 998 the pencils are 7, 107, … 707, which is eight of them.
constexpr int kPencils = 8;
// Each pencil gets this many point objects, and each point draws both x and y from the shared
// generator.
constexpr int kPencilPoints = 200;

// Builds annotation i from coordinates drawn uniformly in [0, 3000] and returns what
// capture::image_annotation makes of the raw object. Every value is drawn from rng in a fixed
// order, so a fixed seed always yields the same document.
Value annotation(int i, std::mt19937 &rng) {
  std::uniform_int_distribution<int> coord(0, 3000);
  Object a;
  a.append(u"id", Value(u"native-" + utf16(std::to_string(i))));
  // Pencil branch. For example, i = 207 gives 207 % 100 == 7 and 207 / 100 == 2 < 8, so it is a
  // pencil, while i = 807 gives 8 and is not.
  if (i % 100 == 7 && i / 100 < kPencils) {
    a.append(u"type", Value(u"pencil"));
    a.append(u"x", coord(rng));
    a.append(u"y", coord(rng));
    Array points;
    for (int p = 0; p < kPencilPoints; ++p) {
      points.emplace_back(Object{{u"x", Value(coord(rng))}, {u"y", Value(coord(rng))}});
    }
    a.append(u"points", Value(std::move(points)));
  } else {
    // The type cycles on i % 6. For example, i = 9 gives 3, which is "text". Pencil indices never
    // reach this table.
    static const char16_t *kTypes[] = {u"rect", u"ellipse", u"arrow", u"text", u"redact", u"mosaic"};
    std::u16string_view type = kTypes[i % 6];
    a.append(u"type", Value(type));
    a.append(u"x", coord(rng));
    a.append(u"y", coord(rng));
    // Arrows get an end point (x2, y2) instead of a size. The other types get width 40–89 and
    // height 30–69 from i; for example, i = 12 gives 52 × 42.
    if (type == u"arrow") {
      a.append(u"x2", coord(rng));
      a.append(u"y2", coord(rng));
    } else {
      a.append(u"width", 40 + i % 50);
      a.append(u"height", 30 + i % 40);
    }
    // Only text annotations carry a string, and it mixes CJK and ASCII, so writing the document
    // has to handle non-ASCII units.
    if (type == u"text") a.append(u"text", Value(u"说明 note"));
  }
  return *capture::image_annotation(Value(std::move(a)));
}

// Holds the built document, its JSON text, and two complete image_apply requests made from that
// text. The requests stay alive for the life of the process.
struct Fixture {
  Value document;
  std::u16string text;
  CoreString add_request = nullptr;
  CoreString undo_request = nullptr;

  // Seed 11 fixes the random draws, so every run measures the same document.
  Fixture() {
    std::mt19937 rng(11);
    Array annotations;
    // 999 annotations, so the add request brings the document to 1,000.
    for (int i = 0; i < 999; ++i) annotations.push_back(annotation(i, rng));
    // The base document comes from create_document at 3840 × 2160. Its viewport is reused in every
    // history entry.
    Value doc = *capture::create_document(Value(Object{{u"width", Value(3840)}, {u"height", Value(2160)}}));
    // The entry is built from annotations before they are moved into doc, because after the
    // std::move the array can no longer be relied on.
    Value entry = Value(Object{{u"annotations", Value(annotations)}, {u"viewport", *doc.find(u"viewport")}});
    doc.set(u"annotations", Value(std::move(annotations)));
    // Undo and redo each hold 100 copies of an entry with all 999 annotations, so these histories
    // make up most of the document text.
    doc.set(u"undo", Value(Array(100, entry)));
    doc.set(u"redo", Value(Array(100, entry)));
    // Revision 300 matches the expectedRevision that make() writes into each request.
    doc.set(u"revision", Value(300));
    document = doc;
    text = to_json(doc);
    add_request = make(u"{\"type\":\"add\",\"annotations\":[{\"id\":\"new\",\"type\":\"rect\",\"x\":1,\"y\":2,"
                       u"\"width\":30,\"height\":40}]}");
    undo_request = make(u"{\"type\":\"undo\"}");
  }

  // Wraps a command and the document text into one request object with expectedRevision 300, then
  // converts it to a CoreString with make_text.
  CoreString make(std::u16string_view command) const {
    std::u16string request = u"{\"document\":" + text + u",\"expectedRevision\":300,\"command\":" +
                             std::u16string(command) + u"}";
    return qs::runtime::make_text(request);
  }
};

// A function-local static builds the fixture once, on first use, so the first benchmark pays for
// it before its timed loop starts.
const Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_DocumentParseWrite(benchmark::State &state) {
  const Fixture &f = fixture();
  for (auto _ : state) {
    // All three parse benchmarks use these same ParseOptions. A refused parse ends the run instead
    // of timing a write of nothing.
    std::optional<Value> v = parse_json(f.text, ParseOptions{33554432, 32, true});
    if (!v) {
      state.SkipWithError("document text over the request limits");
      break;
    }
    std::u16string out = to_json(*v);
    benchmark::DoNotOptimize(out.data());
  }
  // Reports the document's size in UTF-16 code units, so the timings can be read per unit.
  state.counters["units"] = static_cast<double>(f.text.size());
}

void BM_DocumentParse(benchmark::State &state) {
  const Fixture &f = fixture();
  for (auto _ : state) {
    std::optional<Value> v = parse_json(f.text, ParseOptions{33554432, 32, true});
    benchmark::DoNotOptimize(v);
  }
}

void BM_DocumentWrite(benchmark::State &state) {
  const Fixture &f = fixture();
  for (auto _ : state) {
    std::u16string out = to_json(f.document);
    benchmark::DoNotOptimize(out.data());
  }
}

// Parses once, outside the timed loop. Set against BM_DocumentWrite, it compares writing a parsed
// value with writing the value that was built directly.
void BM_ParsedDocumentWrite(benchmark::State &state) {
  const Fixture &f = fixture();
  Value parsed = *parse_json(f.text, ParseOptions{33554432, 32, true});
  for (auto _ : state) {
    std::u16string out = to_json(parsed);
    benchmark::DoNotOptimize(out.data());
  }
}

// Calls image_apply in a loop and releases each reply. Only the reply length from the last
// iteration is reported.
void image_apply_call(benchmark::State &state, CoreString request) {
  int32_t reply_units = 0;
  for (auto _ : state) {
    CoreString reply = image_apply(request);
    benchmark::DoNotOptimize(reply);
    // Only unit 6 of the reply is tested. Any unit other than 't' there marks the run as failed.
    if (reply[6] != u't') state.SkipWithError("image_apply failed");
    // Copies the four bytes just before the reply's first unit as an int32, which is what this
    // file reports as reply_units.
    std::memcpy(&reply_units, reinterpret_cast<const char *>(reply) - 4, 4);
    core_release(reply);
  }
  state.counters["reply_units"] = reply_units;
}

// Both runs use the same fixture document: one adds a single rect, the other undoes against the
// full 100-entry history.
void BM_ImageApplyAdd(benchmark::State &state) { image_apply_call(state, fixture().add_request); }
void BM_ImageApplyUndo(benchmark::State &state) { image_apply_call(state, fixture().undo_request); }

// Runs the reducer directly on the in-memory document, with no parse or write. Each result is
// discarded, and f.document is never changed.
void in_memory(benchmark::State &state, const Value &command) {
  const Fixture &f = fixture();
  for (auto _ : state) {
    Result<Value> next = capture::apply_command(f.document, command);
    if (!next.ok()) state.SkipWithError("apply_command failed");
    benchmark::DoNotOptimize(next);
  }
}

void BM_ApplyCommandAdd(benchmark::State &state) {
  // The command is parsed once, before in_memory starts its timed loop.
  in_memory(state, *parse_json(u"{\"type\":\"add\",\"annotations\":[{\"id\":\"new\",\"type\":\"rect\",\"x\":1,"
                               u"\"y\":2,\"width\":30,\"height\":40}]}",
                               ParseOptions{}));
}
void BM_ApplyCommandUndo(benchmark::State &state) {
  in_memory(state, *parse_json(u"{\"type\":\"undo\"}", ParseOptions{}));
}

// The whole-document paths report in milliseconds, and the reducer alone in microseconds.
BENCHMARK(BM_DocumentParseWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsedDocumentWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageApplyAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageApplyUndo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCommandAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyCommandUndo)->Unit(benchmark::kMicrosecond);

}  // namespace
