// image_contribution_command against image_apply of the same add command on the same document
// text: a document of 998 or 1,000 annotations whose undo and redo histories hold 100 entries
// each. At 998 the numbered pair is accepted (1,000 after it); at 1,000 the reducer refuses it
// with "document_limit". Both calls read the whole request; the contribution answers only the
// command, image_apply writes the next document.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

namespace {

constexpr int kHistory = 100;

// The viewport covers the full 3200 × 3200 document, and every history entry repeats it.
Value viewport() { return Value(Object{{u"x", Value(0)}, {u"y", Value(0)}, {u"width", Value(3200)}, {u"height", Value(3200)}}); }

// Deterministic annotation. For example, i = 3 gives an ellipse at (111, 159), sized 43 × 33.
Value annotation(int i) {
  Object a;
  a.append(u"id", Value(u"a-" + utf16(std::to_string(i))));
  a.append(u"type", Value(i % 3 == 0 ? u"ellipse" : u"rect"));
  a.append(u"x", Value((i * 37) % 3000));
  a.append(u"y", Value((i * 53) % 3000));
  a.append(u"width", Value(40 + i % 50));
  a.append(u"height", Value(30 + i % 40));
  a.append(u"opacity", Value(1));
  a.append(u"stroke", Value(3));
  a.append(u"color", Value(u"#ef4444"));
  return Value(std::move(a));
}

// Undo entries hold the last 100 states before the current one; redo entries states after it.
std::u16string document_text(int count) {
  Array all;
  for (int i = 0; i < count; ++i) all.push_back(annotation(i));
  auto entry = [&](int size) {
    return Value(Object{{u"annotations", Value(Array(all.begin(), all.begin() + size))}, {u"viewport", viewport()}});
  };
  Array undo, redo;
  for (int i = 0; i < kHistory; ++i) {
    undo.push_back(entry(count - kHistory + i));
    redo.push_back(entry(count - i - 1));
  }
  Object document;
  document.append(u"schemaVersion", Value(1));
  document.append(u"width", Value(3200));
  document.append(u"height", Value(3200));
  document.append(u"revision", Value(500));
  document.append(u"viewport", viewport());
  document.append(u"annotations", Value(std::move(all)));
  document.append(u"undo", Value(std::move(undo)));
  document.append(u"redo", Value(std::move(redo)));
  return to_json(Value(std::move(document)));
}

// Copies the reply into a u16string before releasing it, so the caller owns the text.
std::u16string reply_of(CoreString (*operation)(CoreString), CoreString request) {
  CoreString reply = operation(request);
  std::u16string units(qs::runtime::view(reply));
  core_release(reply);
  return units;
}

// Holds both requests built for one count. run() releases both when it finishes.
struct Requests {
  CoreString contribution;
  CoreString apply;
  bool accepted;
};

Requests requests(int count) {
  core_init();
  std::u16string document = document_text(count);
  CoreString contribution = qs::runtime::make_text(
      u"{\"document\":" + document +
      uR"(,"command":"capture.numberedRectangle","rectangle":{"x":10,"y":10,"width":100,"height":40},"expectedRevision":500})");
  // The add command the contribution answers on a document without the numbered pair's ids.
  std::u16string reply = reply_of(image_contribution_command, contribution);
  // Parses the contribution reply, limited to its own length, and reads its ok field as
  // acceptance.
  auto parsed = parse_json(reply, ParseOptions{reply.size(), 64, true});
  bool accepted = parsed && parsed->find(u"ok")->as_bool();
  std::u16string add = uR"({"type":"add","annotations":[{"id":"numbered-1-frame","type":"rect","x":10,"y":10,)"
                       uR"("width":100,"height":40,"color":"#f26769","stroke":4,"opacity":1,)"
                       uR"("contribution":"capture.numberedRectangle","number":1},{"id":"numbered-1-label",)"
                       uR"("type":"text","x":14,"y":14,"width":92,"height":32,"color":"#f26769","stroke":4,)"
                       uR"("opacity":1,"fontSize":21.333333333333332,"text":"1",)"
                       uR"("contribution":"capture.numberedRectangle","number":1}]})";
  // When accepted, the command the contribution returns must match the literal add exactly, or the
  // program aborts.
  if (accepted && to_json(*parsed->find(u"command")) != add) std::abort();
  CoreString apply =
      qs::runtime::make_text(u"{\"document\":" + document + u",\"expectedRevision\":500,\"command\":" + add + u"}");
  auto applied = parse_json(reply_of(image_apply, apply), ParseOptions{1u << 30, 1024, true});
  // image_apply must accept or refuse exactly as the contribution did, so both benchmarks time the
  // same outcome.
  if (!applied || applied->find(u"ok")->as_bool() != accepted) std::abort();
  return {contribution, apply, accepted};
}

void run(benchmark::State &state, bool contribution) {
  // Requests are built per benchmark run, before the timed loop; state.range(0) is the annotation
  // count.
  Requests r = requests(static_cast<int>(state.range(0)));
  CoreString request = contribution ? r.contribution : r.apply;
  state.counters["accepted"] = r.accepted;
  state.counters["request_units"] = static_cast<double>(qs::runtime::view(request).size());
  // Each reply is released without being read.
  for (auto _ : state) core_release(contribution ? image_contribution_command(request) : image_apply(request));
  core_release(r.contribution);
  core_release(r.apply);
}

void BM_ContributionCommand(benchmark::State &state) { run(state, true); }
void BM_ImageApplySameAdd(benchmark::State &state) { run(state, false); }
// 998 is the accepted case and 1,000 the refused one.
BENCHMARK(BM_ContributionCommand)->Arg(998)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageApplySameAdd)->Arg(998)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
