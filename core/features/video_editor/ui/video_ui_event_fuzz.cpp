// libFuzzer target for the events of one video editor UI session. The input's lines are
// events (input and status events alike) sent in turn to a session opened on a small project,
// or on a legacy document when the input starts with "L". Each byte becomes one UTF-16 unit.
// Every answer must be an envelope, and after every accepted event, and at the end, the
// session draws a frame the decoder accepts (a refused event changes nothing, so the next
// frame shows whether it did).
#include <cstddef>
#include <cstdint>
#include <string>

#include "features/video_editor/ui/fuzz_support.h"

using namespace qs::features::video_editor::ui::fuzzing;

namespace {

const char16_t kProject[] =
    uR"({"ok":true,"revision":4,"document":{"schemaVersion":2,"timebase":90000,"source":{"durationMs":5000,"width":1280,"height":720,"hasAudio":true},"clips":[)"
    uR"({"id":"v2","kind":"video","sourceStartTicks":180000,"sourceEndTicks":360000,"startTicks":300000,"durationTicks":90000,"linkGroup":"g"},)"
    uR"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":null},)"
    uR"({"id":"a2","kind":"audio","sourceStartTicks":180000,"sourceEndTicks":360000,"startTicks":300000,"durationTicks":90000,"linkGroup":"g"},)"
    uR"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":180000,"startTicks":60000,"durationTicks":180000,"linkGroup":null}],)"
    uR"("crop":{"x":10,"y":10,"width":640,"height":360},"muted":false},"plan":{"timebase":90000,"outputDurationTicks":540000},"canUndo":true,"canRedo":true})";

const char16_t kLegacy[] =
    uR"({"ok":true,"session":0,"document":{"schemaVersion":1,"source":{"durationMs":10000,"width":640,"height":360,"hasAudio":false},)"
    uR"("trim":{"startMs":1000,"endMs":9000},"cuts":[{"startMs":3000,"endMs":4000}],"crop":null,"muted":false,"preset":"share"},)"
    uR"("plan":{"outputDurationMs":7000},"canUndo":false,"canRedo":false})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  core_init();
  const bool legacy = size > 0 && data[0] == 'L';
  CoreString snapshot = core_text(legacy ? kLegacy : kProject);
  const int32_t session = video_ui_open(snapshot);
  core_release(snapshot);
  if (session != 0) __builtin_trap();

  // A frame costs far more than an event; a few dozen events reach every state worth seeing.
  constexpr size_t kMaxEvents = 24;
  size_t turn = 0;
  size_t begin = legacy ? 1 : 0;
  for (size_t events = 0; begin <= size && events < kMaxEvents; ++events) {
    size_t end = begin;
    while (end < size && data[end] != '\n') ++end;
    CoreString event = core_text(std::u16string(data + begin, data + end));
    const std::u16string reply = take(video_ui_event(session, event));
    core_release(event);
    if (check_envelope(reply)) check_frame(session, turn++);
    begin = end + 1;
  }
  check_frame(session, turn);
  video_ui_close(session);
  return 0;
}
