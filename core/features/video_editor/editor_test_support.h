// A scripted editor UI for the host's tests: it records every text the host sends and answers
// each event with the next scripted reply (by default an empty successful one), so tests can
// produce any UI reply, malformed ones included.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "features/video_editor/core/media_plan.h"
#include "features/video_editor/editor.h"
#include "features/video_editor/editor_ui.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace qs::features::video_editor::testing {

using shared::protocol::CoreError;
using shared::protocol::Result;
using shared::protocol::utf16;
using shared::protocol::utf8;
using shared::protocol::Value;

inline const char16_t kSource[] = u"{\"durationMs\":3000,\"width\":640,\"height\":360,\"hasAudio\":true}";
inline const char16_t kMedia[] = u"/drafts/1/source.mp4";

inline Value json(std::u16string_view text) {
  auto value = shared::protocol::parse_json(text, shared::protocol::ParseOptions{1u << 20, 64, false});
  EXPECT_TRUE(value.has_value()) << utf8(text);
  return value.value_or(Value());
}
inline Value json(const char *text) { return json(utf16(text)); }

class ScriptedUi final : public EditorUi {
 public:
  std::vector<std::u16string> opened;  // snapshot texts
  std::vector<std::u16string> events;  // every event text, in order
  std::vector<int32_t> closed;
  std::deque<Result<Value>> replies;   // answers to the next events
  bool refuse_open = false;
  int32_t next = 0;

  int32_t open(std::u16string_view snapshot) override {
    opened.emplace_back(snapshot);
    return refuse_open ? -1 : next++;
  }
  Result<Value> event(int32_t, std::u16string_view text) override {
    events.emplace_back(text);
    if (replies.empty()) return json(R"({"ok":true,"effects":[],"capture":false,"cursor":"default"})");
    Result<Value> reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }
  Result<Value> frame(int32_t session, double width, double height) override {
    if (width < 1) return CoreError{u"invalid_input", u"width must be finite"};
    shared::protocol::Object frame{{u"ok", Value(true)}, {u"session", Value(session)}, {u"width", Value(width)},
                                   {u"height", Value(height)}};
    return Value(std::move(frame));
  }
  void close(int32_t session) override { closed.push_back(session); }

  // Scripts the reply to the next event.
  void answer(const char *reply) { replies.emplace_back(json(reply)); }
  // The events sent since the last call, as UTF-8, and forgets them.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto &e : events) out.push_back(utf8(e));
    events.clear();
    return out;
  }
};

class EditorTest : public ::testing::Test {
 protected:
  ScriptedUi ui;

  void SetUp() override {
    runtime::reset_core_state();
    install_editor_ui_for_testing(&ui);
  }
  void TearDown() override { install_editor_ui_for_testing(nullptr); }

  int32_t open(std::u16string_view draft = u"", bool unsaved = false) {
    return open_editor(kMedia, kSource, draft, unsaved);
  }

  // Takes the next effect and answers its kind (0 when none may run) and ticket.
  struct Taken {
    int32_t ticket;
    int32_t kind;
  };
  static Taken take(int32_t editor) {
    int32_t ticket = take_effect(editor);
    return {ticket, effect_kind(editor, ticket)};
  }
  // The kinds of every effect that may run now, taken in order.
  static std::vector<int32_t> take_kinds(int32_t editor) {
    std::vector<int32_t> kinds;
    for (Taken t = take(editor); t.ticket != 0; t = take(editor)) kinds.push_back(t.kind);
    return kinds;
  }
  // Takes and acknowledges as done every effect until none may run; answers their kinds.
  static std::vector<int32_t> settle(int32_t editor) {
    std::vector<int32_t> kinds;
    for (Taken t = take(editor); t.ticket != 0; t = take(editor)) {
      kinds.push_back(t.kind);
      EXPECT_TRUE(ack(editor, t.ticket, kDone, t.kind == 6 ? u"/out/clip.mp4" : u""));
    }
    return kinds;
  }
  // The ticket of the pending effect of that kind, 0 when none.
  static int32_t pending_ticket(int32_t editor, EffectKind kind) {
    for (const Effect &e : find_editor(editor)->pending) {
      if (e.kind == kind) return e.ticket;
    }
    return 0;
  }
  static std::vector<int32_t> queued_kinds(int32_t editor) {
    std::vector<int32_t> kinds;
    for (const Effect &e : find_editor(editor)->queue) kinds.push_back(static_cast<int32_t>(e.kind));
    return kinds;
  }
  // Media plans still open (the tests hand out far fewer than 4,096 handles).
  static int open_plans() {
    int open = 0;
    for (int32_t plan = 1; plan <= 4096; ++plan) open += core::media_plan_value(plan, 0) != -1;
    return open;
  }
  // An accepted edit through the command path.
  static bool mute(int32_t editor, bool muted) {
    const std::string request = "{\"expectedRevision\":" + std::to_string(static_cast<long long>(editor_number(editor, 0))) +
                                ",\"op\":{\"type\":\"mute\",\"muted\":" + (muted ? "true" : "false") + "}}";
    return editor_command(editor, utf16(request));
  }
};

}  // namespace qs::features::video_editor::testing
