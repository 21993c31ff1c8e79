/*
 * Keeps decoded frames in a registry held in the runtime core state, so resetting that state
 * clears every frame and handle. open decodes and stores an immutable shared frame under a handle,
 * which close and find then use.
 */
#include "shared/ui/frame/frame_registry.h"

#include <memory>

#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::shared::ui::frame {
namespace {

struct FrameState {
  runtime::Registry<const Frame> frames{1, kMaxLiveFrames};
};

runtime::Registry<const Frame> &registry() { return runtime::core_state().get<FrameState>().frames; }

}  // namespace

int32_t open(std::u16string_view text) {
  auto &frames = registry();
  // A full registry refuses before the work of decoding.
  if (frames.full()) return 0;
  // Decoding happens before the registry is asked for a handle, so text that fails to decode
  // consumes no handle number.
  protocol::Result<Frame> decoded = decode(text);
  if (!decoded) return 0;
  // The decoded frame is moved into a shared const Frame, so find hands out read-only pointers.
  return frames.open(std::make_shared<const Frame>(std::move(decoded).value()));
}

bool close(int32_t handle) { return registry().close(handle); }

const Frame *find(int32_t handle) { return registry().get(handle); }

void preset_next_handle_for_testing(int32_t next) { registry().preset_counter_for_testing(next); }

}  // namespace qs::shared::ui::frame
