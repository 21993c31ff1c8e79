// libFuzzer target for call sequences on one video editor. Each line of the input is one call
// (each byte becomes one UTF-16 unit):
//   t                      take an effect
//   a TICKET STATUS MSG    acknowledge; TICKET "pN" is the N-th pending effect, else a number;
//                          MSG "$M" is the media path
//   g TICKET FRACTION      export progress
//   e JSON / c JSON / w JSON   input event, edit request, waveform ("$R" is the revision)
//   u JSON                 the UI's reply to the next event, in place of its own
//   p GEN PLAYING MS       playback report; GEN "G" is the current generation
//   m GEN MSG              media failure
//   r / x FORCE / f W H / s / l   retry, close request, frame, state, release
// A first line "d DRAFT" or "D DRAFT" opens on that draft (D: as unsaved).
//
// After every call: at most one effect of each kind is queued and one pending, the getters
// answer only pending tickets, and every open media plan belongs to one of the editor's
// effects. At the end the editor is closed and released, and no plan is left open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "features/video_editor/core/media_plan.h"
#include "features/video_editor/editor.h"
#include "features/video_editor/editor_ui.h"
#include "features/video_editor/ui/video_ui.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace editor = qs::features::video_editor;
namespace video_ui = qs::features::video_editor::ui;
using qs::shared::protocol::Result;
using qs::shared::protocol::Value;

namespace {

const char16_t kSource[] = u"{\"durationMs\":3000,\"width\":640,\"height\":360,\"hasAudio\":true}";
const char16_t kMedia[] = u"/drafts/f/source.mp4";
constexpr size_t kMaxCalls = 64;

[[noreturn]] void fail() { __builtin_trap(); }

// The real UI, whose reply to an event the input may replace with its own.
class FuzzUi final : public editor::EditorUi {
 public:
  std::deque<Value> scripted;

  int32_t open(std::u16string_view snapshot) override { return video_ui::open(snapshot); }
  Result<Value> event(int32_t session, std::u16string_view text) override {
    Result<Value> reply = video_ui::event(session, text);
    if (scripted.empty()) return reply;
    Value replaced = std::move(scripted.front());
    scripted.pop_front();
    return replaced;
  }
  Result<Value> frame(int32_t session, double width, double height) override {
    return video_ui::frame(session, width, height);
  }
  void close(int32_t session) override { video_ui::close(session); }
};

struct Run {
  int32_t handle = 0;
  int32_t highest_ticket = 0;
  int32_t highest_plan = 0;

  const editor::Editor *live() const { return editor::find_editor(handle); }

  std::u16string substituted(std::u16string text) const {
    const editor::Editor *e = live();
    const std::u16string revision = qs::shared::protocol::number_text(e ? e->revision : -1);
    for (size_t at = text.find(u"$R"); at != std::u16string::npos; at = text.find(u"$R", at + revision.size())) {
      text.replace(at, 2, revision);
    }
    return text;
  }

  int32_t ticket(std::u16string_view token) const {
    const editor::Editor *e = live();
    if (!token.empty() && token[0] == u'p') {
      if (e == nullptr || e->pending.empty()) return 0;
      const size_t index = std::strtoul(qs::shared::protocol::utf8(token.substr(1)).c_str(), nullptr, 10);
      return e->pending[index % e->pending.size()].ticket;
    }
    return static_cast<int32_t>(std::strtol(qs::shared::protocol::utf8(token).c_str(), nullptr, 10));
  }

  int32_t generation(std::u16string_view token) const {
    const editor::Editor *e = live();
    if (token == u"G") return e ? e->generation : 0;
    return static_cast<int32_t>(std::strtol(qs::shared::protocol::utf8(token).c_str(), nullptr, 10));
  }

  static int open_plans(int32_t up_to) {
    int open = 0;
    for (int32_t plan = 1; plan <= up_to; ++plan) open += editor::core::media_plan_value(plan, 0) != -1;
    return open;
  }

  void check() {
    const editor::Editor *e = live();
    int held = 0;
    if (e != nullptr) {
      int queued[10] = {};
      int pending[10] = {};
      for (const editor::Effect &effect : e->queue) {
        if (++queued[static_cast<int>(effect.kind)] > 1) fail();
      }
      for (const editor::Effect &effect : e->pending) {
        if (++pending[static_cast<int>(effect.kind)] > 1) fail();
      }
      for (const auto *list : {&e->queue, &e->pending}) {
        for (const editor::Effect &effect : *list) {
          highest_ticket = std::max(highest_ticket, effect.ticket);
          highest_plan = std::max(highest_plan, effect.plan);
          const bool carries_plan =
              effect.kind == editor::EffectKind::LoadMedia || effect.kind == editor::EffectKind::Export;
          if (carries_plan != (effect.plan != 0)) fail();
          if (effect.plan != 0 && editor::core::media_plan_value(effect.plan, 0) == -1) fail();
          held += effect.plan != 0;
        }
      }
      for (int32_t t = 0; t <= highest_ticket + 1; ++t) {
        const editor::Effect *effect = editor::pending_effect(*e, t);
        const int32_t kind = editor::effect_kind(handle, t);
        if (effect == nullptr) {
          if (kind != 0 || editor::effect_generation(handle, t) != 0 || editor::effect_revision(handle, t) != -1 ||
              editor::effect_plan(handle, t) != 0 || !editor::effect_text(handle, t).empty() ||
              editor::effect_number(handle, t) != -1) {
            fail();
          }
        } else if (kind != static_cast<int32_t>(effect->kind) || editor::effect_plan(handle, t) != effect->plan) {
          fail();
        }
      }
    }
    // Plans are opened only for effects; a few may come and go within one call unseen.
    if (open_plans(highest_plan + 64) != held) fail();
  }

  // Drives the editor to its close and releases it.
  void finish() {
    for (int round = 0; round < 64 && editor::editor_value(handle, 0) != 3; ++round) {
      editor::request_close(handle, true);
      // Effects the input took and left pending are answered too.
      std::vector<int32_t> tickets;
      for (const editor::Effect &effect : live()->pending) tickets.push_back(effect.ticket);
      for (int32_t t = editor::take_effect(handle); t != 0; t = editor::take_effect(handle)) tickets.push_back(t);
      for (int32_t t : tickets) {
        if (editor::pending_effect(*live(), t) != nullptr && !editor::ack(handle, t, editor::kDone, u"/out/fuzz.mp4")) {
          fail();
        }
      }
    }
    if (editor::editor_value(handle, 0) != 3 || !editor::release_editor(handle)) fail();
    check();
    if (open_plans(highest_plan + 64) != 0) fail();
  }
};

// The first word of the line; the line keeps what follows it.
std::u16string_view word(std::u16string_view &line) {
  const size_t space = line.find(u' ');
  std::u16string_view first = line.substr(0, space);
  line = space == std::u16string_view::npos ? std::u16string_view() : line.substr(space + 1);
  return first;
}

double number(std::u16string_view token) { return std::strtod(qs::shared::protocol::utf8(token).c_str(), nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qs::runtime::reset_core_state();
  static FuzzUi ui;
  ui.scripted.clear();
  editor::install_editor_ui_for_testing(&ui);

  std::u16string input(data, data + size);
  std::deque<std::u16string_view> lines;
  for (size_t begin = 0; begin <= input.size();) {
    size_t end = input.find(u'\n', begin);
    if (end == std::u16string::npos) end = input.size();
    lines.push_back(std::u16string_view(input).substr(begin, end - begin));
    begin = end + 1;
  }

  Run run;
  std::u16string_view draft;
  bool unsaved = false;
  if (!lines.empty() && lines.front().size() >= 2 && (lines.front()[0] == u'd' || lines.front()[0] == u'D') &&
      lines.front()[1] == u' ') {
    unsaved = lines.front()[0] == u'D';
    draft = lines.front().substr(2);
    lines.pop_front();
  }
  run.handle = editor::open_editor(kMedia, kSource, draft, unsaved);
  if (run.handle == 0) return 0;
  run.check();

  for (size_t calls = 0; calls < kMaxCalls && !lines.empty(); ++calls) {
    std::u16string_view line = lines.front();
    lines.pop_front();
    if (line.empty()) continue;
    const char16_t op = line[0];
    line = line.size() > 2 ? line.substr(2) : std::u16string_view();
    switch (op) {
      case u't': editor::take_effect(run.handle); break;
      case u'a': {
        const int32_t ticket = run.ticket(word(line));
        // A status is a whole number: read it as one, so a huge value wraps instead of overflowing.
        const int32_t status = static_cast<int32_t>(std::strtol(qs::shared::protocol::utf8(word(line)).c_str(), nullptr, 10));
        editor::ack(run.handle, ticket, status, line == u"$M" ? std::u16string_view(kMedia) : line);
        break;
      }
      case u'g': {
        const int32_t ticket = run.ticket(word(line));
        editor::export_progress(run.handle, ticket, number(line));
        break;
      }
      case u'e': editor::editor_event(run.handle, run.substituted(std::u16string(line))); break;
      case u'c': editor::editor_command(run.handle, run.substituted(std::u16string(line))); break;
      case u'w': editor::waveform(run.handle, line); break;
      case u'u': {
        auto reply = qs::shared::protocol::parse_json(line, qs::shared::protocol::ParseOptions{});
        if (reply) ui.scripted.push_back(std::move(*reply));
        break;
      }
      case u'p': {
        const int32_t generation = run.generation(word(line));
        const bool playing = number(word(line)) != 0;
        editor::playback(run.handle, generation, playing, number(line));
        break;
      }
      case u'm': {
        const int32_t generation = run.generation(word(line));
        editor::media_failed(run.handle, generation, line);
        break;
      }
      case u'r': editor::retry(run.handle); break;
      case u'x': editor::request_close(run.handle, number(line) != 0); break;
      case u'f': {
        const double width = number(word(line));
        editor::editor_frame(run.handle, width, number(line));
        break;
      }
      case u's': {
        const std::u16string state = editor::editor_state(run.handle);
        if (!qs::shared::protocol::parse_json(state, qs::shared::protocol::ParseOptions{1u << 24, 64, true})) fail();
        break;
      }
      case u'l': editor::release_editor(run.handle); break;
      default: break;
    }
    run.check();
    if (run.live() == nullptr) return 0;  // released: nothing more to drive
  }
  ui.scripted.clear();
  run.finish();
  return 0;
}
