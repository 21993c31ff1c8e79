// A typed add followed by an undo on an image session that holds 10, 100 and 999 annotations
// (shapes, arrows, text and pencil strokes) with its undo history as full as they make it, and
// at 999 against the same two changes made with image_apply on the document's text. A second
// pair measures undo + redo with both histories full. The typed commands do not depend on the
// number of annotations: the program prints the 999 case over the 10 case.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "features/capture/image_session.h"
#include "ratios.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture;

namespace {

constexpr int kAnnotations = 999;
// Points in each long pencil stroke.
constexpr int kPencilPoints = 200;

// The type cycles through seven kinds with i % 7, positions range from 0 to 3000, and boxes are 40
// to 89 wide and 30 to 69 high.
Value annotation(int i, std::mt19937 &rng) {
  std::uniform_int_distribution<int> coord(0, 3000);
  Object a;
  a.append(u"id", Value(u"a-" + utf16(std::to_string(i))));
  static const char16_t *kTypes[] = {u"rect", u"ellipse", u"arrow", u"text", u"redact", u"mosaic", u"pencil"};
  std::u16string_view type = kTypes[i % 7];
  a.append(u"type", Value(type));
  a.append(u"x", coord(rng));
  a.append(u"y", coord(rng));
  if (type == u"arrow") {
    a.append(u"x2", coord(rng));
    a.append(u"y2", coord(rng));
  } else if (type == u"pencil") {
    // Pencils are the i % 7 == 6 cases and i % 70 == 6 picks one in ten of them: with 999
    // annotations, 15 of the 142 strokes carry 200 points and the rest two.
    if (i % 70 == 6) {  // a few long strokes
      Array points;
      for (int p = 0; p < kPencilPoints; ++p) points.emplace_back(Object{{u"x", Value(coord(rng))}, {u"y", Value(coord(rng))}});
      a.append(u"points", Value(std::move(points)));
    } else {
      a.append(u"points", Value(Array{Value(Object{{u"x", Value(0)}, {u"y", Value(0)}}),
                                      Value(Object{{u"x", Value(5)}, {u"y", Value(5)}})}));
    }
  } else {
    a.append(u"width", 40 + i % 50);
    a.append(u"height", 30 + i % 40);
  }
  if (type == u"text") a.append(u"text", Value(u"说明 note"));
  return Value(std::move(a));
}

// A session with `count` annotations, each added by its own command.
int32_t busy_session(int count = kAnnotations) {
  core_init();
  int32_t h = image_session_create(3200, 3200);
  // A fixed seed makes every session of the same count identical.
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    // One command per annotation, so the undo history grows with the count.
    Value add(Object{{u"type", Value(u"add")}, {u"annotations", Value(Array{annotation(i, rng)})}});
    if (!capture::native_image_command(*capture::image_session(h), add)) std::abort();
  }
  return h;
}

CoreString text(const std::u16string &units) { return qs::runtime::make_text(units); }

// Copies the document text so the core string can be released at once.
std::u16string document_of(int32_t session) {
  CoreString document = image_session_document(session);
  std::u16string units(qs::runtime::view(document));
  core_release(document);
  return units;
}

std::u16string request(const std::u16string &document, double revision, std::u16string_view command) {
  return u"{\"document\":" + document + u",\"expectedRevision\":" + number_text(revision) + u",\"command\":" +
         std::u16string(command) + u"}";
}

// The document of a successful image_apply reply.
std::u16string reply_document(CoreString reply) {
  // The reply is released here; a reply without ok set to true aborts the program.
  auto value = parse_json(qs::runtime::view(reply), ParseOptions{1u << 30, 1024, true});
  core_release(reply);
  if (!value || !value->find(u"ok")->as_bool()) std::abort();
  return to_json(*value->find(u"document"));
}

const char16_t kAdd[] =
    uR"({"type":"add","annotations":[{"id":"native-1","type":"rect","x":10,"y":10,"width":100,"height":40,)"
    uR"("color":"#f26769","stroke":3,"opacity":1}]})";

void BM_SessionAddUndo(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  int32_t h = busy_session(count);
  for (auto _ : state) {
    // The position, size, colour and stroke are those of kAdd, so the typed and text benchmarks
    // add the same rectangle; each call must report 1.
    if (image_session_add(h, 1, 10, 10, 100, 40, 0xF26769, 3) != 1) std::abort();
    if (image_session_undo(h) != 1) std::abort();
  }
  // An unchanged count shows each undo removed the add it followed.
  if (image_session_count(h) != count) std::abort();
}
BENCHMARK(BM_SessionAddUndo)->Arg(10)->Arg(100)->Arg(kAnnotations)->Unit(benchmark::kMicrosecond);

void BM_TextAddUndo(benchmark::State &state) {
  int32_t h = busy_session();
  double revision = image_session_revision(h);
  std::u16string document = document_of(h);
  // Both requests are built once: the add against the session's document at its revision, the undo
  // against the document that add produced, one revision later; every iteration replays the same
  // two texts, each carrying the whole 999-annotation document.
  CoreString add = text(request(document, revision, kAdd));
  CoreString undo = text(request(reply_document(image_apply(add)), revision + 1, uR"({"type":"undo"})"));
  // Reports the add request's length in UTF-16 units beside the time.
  state.counters["request_units"] = static_cast<double>(qs::runtime::view(add).size());
  for (auto _ : state) {
    core_release(image_apply(add));
    core_release(image_apply(undo));
  }
  core_release(add);
  core_release(undo);
}
BENCHMARK(BM_TextAddUndo)->Unit(benchmark::kMicrosecond);

void BM_SessionUndoRedo(benchmark::State &state) {
  int32_t h = busy_session();
  // After 50 undos both the undo and the redo histories hold entries, and each iteration's undo
  // then redo leaves them as they were.
  for (int i = 0; i < 50; ++i) image_session_undo(h);  // both histories hold entries
  for (auto _ : state) {
    if (image_session_undo(h) != 1 || image_session_redo(h) != 1) std::abort();
  }
}
BENCHMARK(BM_SessionUndoRedo)->Unit(benchmark::kMicrosecond);

void BM_TextUndoRedo(benchmark::State &state) {
  int32_t h = busy_session();
  for (int i = 0; i < 50; ++i) image_session_undo(h);
  double revision = image_session_revision(h);
  std::u16string document = document_of(h);
  CoreString undo = text(request(document, revision, uR"({"type":"undo"})"));
  // The redo request is built on the document the undo produced, one revision past it.
  CoreString redo = text(request(reply_document(image_apply(undo)), revision + 1, uR"({"type":"redo"})"));
  for (auto _ : state) {
    core_release(image_apply(undo));
    core_release(image_apply(redo));
  }
  core_release(undo);
  core_release(redo);
}
BENCHMARK(BM_TextUndoRedo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  // Ratios use CPU time; only the 999-over-10 pair has a target, an upper bound of 2.0.
  return qs::bench::run_with_ratios(
      argc, argv,
      {{"typed add + undo: 999 annotations over 10", "BM_SessionAddUndo/999", "BM_SessionAddUndo/10", 2.0, true},
       {"typed add + undo: 100 annotations over 10", "BM_SessionAddUndo/100", "BM_SessionAddUndo/10"},
       {"add + undo at 999: image_apply text over typed session", "BM_TextAddUndo", "BM_SessionAddUndo/999"}});
}
