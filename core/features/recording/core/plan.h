// Recording plans and the capture backends behind them: which backend a platform has, what it
// can record, and the size, frame rate and audio a requested recording gets. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::recording::core {

enum class Platform : int32_t { MacOS = 0, Windows = 1, LinuxX11 = 2, LinuxWayland = 3 };

struct Backend {
  std::u16string_view platform;  // the platform's name
  std::u16string_view name;
  std::span<const std::u16string_view> sources;
  bool system_audio;
  int32_t max_width;
  int32_t max_height;
  std::optional<int32_t> max_long_edge;
  int32_t frames_per_second;
  int32_t countdown_seconds;
};

// The platform of an exact, case-sensitive name.
std::optional<Platform> platform_named(std::u16string_view name);
const Backend &backend_of(Platform platform);

// Width, height, frames per second, system audio (1 or 0), microphone (0), countdown seconds;
// six zeros for an invalid request.
using RecordingPlan = std::array<int32_t, 6>;
RecordingPlan compute_plan(int32_t platform, int32_t width, int32_t height, int32_t system_audio);

// Replies of the JSON operations; failures carry the code and message the caller reports.
shared::protocol::Result<shared::protocol::Value> plan_request(std::u16string_view request);
shared::protocol::Result<shared::protocol::Value> full_plan_request(std::u16string_view request);
shared::protocol::Result<shared::protocol::Value> capabilities(std::u16string_view platform);

}  // namespace qs::features::recording::core
