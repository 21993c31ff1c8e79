// The session registry of the video editor UI, the readers every handler shares and the rate
// tables of the two speed menus.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr size_t kMaxSessions = 64;
inline constexpr size_t kMaxInputUnits = 1048576;

// Preview rates and the identifiers of the items that choose them: index i of one table
// stands for index i of the others.
inline constexpr std::array<double, 5> preview_rates = {0.5, 1, 1.5, 2, 3};
inline constexpr std::array<std::u16string_view, 5> rate_ids = {u"rate-0.5", u"rate-1", u"rate-1.5", u"rate-2",
                                                                 u"rate-3"};
inline constexpr std::array<std::u16string_view, 5> clip_rate_ids = {
    u"clip-rate-0.5", u"clip-rate-1", u"clip-rate-1.5", u"clip-rate-2", u"clip-rate-3"};

// The live session, or "unknown_session" / "Shared editor has closed".
Result<UI *> session(int32_t handle);

// A UI input text: a JSON object of at most 1,048,576 units and 16 levels, no repeated keys.
Result<Value> ui_input_object(std::u16string_view text);

// Member readers: a string, a finite number, a boolean; anything else is "invalid_input".
Result<std::u16string> string(const Value &object, std::u16string_view key);
Result<double> number(const Value &object, std::u16string_view key);
Result<bool> boolean(const Value &object, std::u16string_view key);

// True when the rate is one of the preview rates exactly.
bool valid_rate(double rate);

// Stops the core when a project-only operation meets a session without a project: the
// callers check the mode first, so this is a broken invariant.
const ProjectModel &project(const UI &ui);
[[noreturn]] void broken_invariant(const char *message);

// Test hook: moves the handle counter.
void preset_counter_for_testing(int32_t next);

}  // namespace qs::features::video_editor::ui
