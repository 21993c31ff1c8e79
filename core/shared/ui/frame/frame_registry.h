// Decoded frames kept under handles for the shell to read slot by slot.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/ui/frame/frame.h"

namespace qs::shared::ui::frame {

inline constexpr size_t kMaxLiveFrames = 64;

// Decodes the text and keeps the frame under a new handle; 0 when the registry is full, the
// counter is exhausted or the frame is refused (no handle number is used then).
int32_t open(std::u16string_view text);
// True when the frame was live and is now closed.
bool close(int32_t handle);
// The live frame, or nullptr.
const Frame *find(int32_t handle);

// Test hook: moves the handle counter.
void preset_next_handle_for_testing(int32_t next);

}  // namespace qs::shared::ui::frame
