// libFuzzer target for opening video editor UI sessions on snapshot texts of both modes. Each
// input byte becomes one UTF-16 unit. Every open answers a handle or -1; an opened session
// draws a frame the decoder accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "features/video_editor/ui/fuzz_support.h"

using namespace qs::features::video_editor::ui::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  core_init();
  CoreString snapshot = core_text(std::u16string(data, data + size));
  const int32_t session = video_ui_open(snapshot);
  core_release(snapshot);
  if (session < -1) __builtin_trap();
  if (session == -1) return 0;
  check_frame(session, size);
  CoreString cancel = core_text(u"{\"type\":\"cancel\"}");
  check_envelope(take(video_ui_event(session, cancel)));
  core_release(cancel);
  if (video_ui_close(session) != 0) __builtin_trap();
  return 0;
}
