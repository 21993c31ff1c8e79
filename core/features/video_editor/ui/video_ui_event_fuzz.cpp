// libFuzzer target for the events of one video editor UI session, in two forms.
// Text form: the input's lines are events (input and status events alike) sent in turn to a
// session opened on a small project, or on a legacy document when the input starts with "L".
// Each byte becomes one UTF-16 unit. Every answer must be an envelope, and after every accepted
// event, and at the end, the session draws a frame the decoder accepts (a refused event
// changes nothing, so the next frame shows whether it did).
// Sequence form, an input starting with "S": the bytes are cut into pointer, wheel, key,
// activation, cancel and playback events (names and control identifiers from the editor's
// catalogue, positions and deltas from the bytes), each sent to a project session and to a
// legacy session, with a frame of both every eight events. Besides the envelope and the frames,
// a cancel must leave no pointer capture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

constexpr std::u16string_view kKeys[] = {u"Enter",     u"Tab",       u"Space",      u"Backspace", u"Delete",
                                         u"Escape",    u"Home",      u"End",        u"ArrowLeft", u"ArrowRight",
                                         u"ArrowUp",   u"ArrowDown", u"z",          u"Z",         u"+",
                                         u"=",         u"-",         u"0",          u"q"};

// Every control of both modes, the fixture's clips and gaps, and a few that name nothing.
constexpr std::u16string_view kIds[] = {
    u"export", u"undo", u"redo", u"start", u"backward", u"play", u"forward", u"end", u"preview-rate",
    u"preview-rate-menu", u"rate-0.5", u"rate-1", u"rate-1.5", u"rate-2", u"rate-3", u"project-split",
    u"project-remove", u"project-move-earlier", u"project-move-later", u"project-offset-earlier",
    u"project-offset-later", u"project-speed", u"project-speed-menu", u"clip-rate-0.5", u"clip-rate-1",
    u"clip-rate-1.5", u"clip-rate-2", u"clip-rate-3", u"project-unlink", u"project-mute", u"project-crop",
    u"project-audio-toggle", u"project-zoom-out", u"project-zoom-in", u"project-zoom-fit", u"project-trim-start",
    u"project-trim-end", u"playhead", u"project-crop-apply", u"project-crop-cancel", u"project-crop-reset",
    u"project-crop-region", u"trim-start", u"trim-end", u"clip:v1", u"clip:v2", u"clip:a1", u"clip:a2",
    u"gap:0:60000", u"gap:240000:300000", u"gap:390000:540000", u"clip:zz", u"gap:0:1", u""};

std::u16string decimal(int value) {
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

std::u16string flag(bool value) { return value ? u"true" : u"false"; }

// Reads the bytes of one event; missing bytes read as 0.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// One event from the bytes. Positions cover a little more than the 720 x 480 design size;
// deltas are signed bytes.
std::u16string next_event(Bytes &in) {
  static const char16_t *const kPointer[] = {u"pointerDown", u"pointerMove", u"pointerUp"};
  const uint8_t op = in.next() % 8;
  switch (op) {
    case 0:
    case 1:
    case 2: {
      const int x = in.next() * 3;
      const int y = in.next() * 2;
      return u"{\"type\":\"" + std::u16string(kPointer[op]) + u"\",\"x\":" + decimal(x) + u",\"y\":" + decimal(y) + u"}";
    }
    case 3: {
      const int x = in.next() * 3;
      const int y = in.next() * 2;
      const int dx = static_cast<int8_t>(in.next());
      const int dy = static_cast<int8_t>(in.next());
      const uint8_t bits = in.next();
      static const char16_t *const kPrecise[] = {u"", u",\"precise\":true", u",\"precise\":false", u",\"precise\":0"};
      return u"{\"type\":\"scroll\",\"x\":" + decimal(x) + u",\"y\":" + decimal(y) + u",\"deltaX\":" + decimal(dx) +
             u",\"deltaY\":" + decimal(dy) + u",\"mod\":" + flag(bits & 1) + u",\"shift\":" + flag(bits & 2) +
             kPrecise[(bits >> 2) & 3] + u"}";
    }
    case 4: {
      const std::u16string_view key = kKeys[in.next() % std::size(kKeys)];
      const uint8_t bits = in.next();
      return u"{\"type\":\"key\",\"key\":\"" + std::u16string(key) + u"\",\"mod\":" + flag(bits & 1) +
             u",\"shift\":" + flag(bits & 2) + u"}";
    }
    case 5:
      return u"{\"type\":\"activate\",\"id\":\"" + std::u16string(kIds[in.next() % std::size(kIds)]) + u"\"}";
    case 6:
      return u"{\"type\":\"cancel\"}";
    default: {
      // Playback moves the playhead (either mode reads its own member) and may start play.
      const int ms = in.next() * 40;
      const bool playing = in.next() & 1;
      return u"{\"type\":\"playback\",\"outputMs\":" + decimal(ms) + u",\"sourceMs\":" + decimal(ms) +
             u",\"playing\":" + flag(playing) + u"}";
    }
  }
}

int32_t open_session(const char16_t *snapshot) {
  CoreString text = core_text(snapshot);
  const int32_t session = video_ui_open(text);
  core_release(text);
  if (session < 0) __builtin_trap();
  return session;
}

void sequences(const uint8_t *data, size_t size) {
  const int32_t sessions[] = {open_session(kProject), open_session(kLegacy)};
  constexpr size_t kMaxEvents = 48;
  constexpr size_t kFrameEvery = 8;
  size_t turn = 0;
  for (int32_t session : sessions) check_frame(session, turn);
  Bytes in(data, size);
  for (size_t events = 0; !in.done() && events < kMaxEvents; ++events) {
    const std::u16string event = next_event(in);
    const bool cancelling = event == u"{\"type\":\"cancel\"}";
    for (int32_t session : sessions) {
      CoreString text = core_text(event);
      const std::u16string reply = take(video_ui_event(session, text));
      core_release(text);
      if (check_envelope(reply) && cancelling && captured(reply)) __builtin_trap();
    }
    if (events % kFrameEvery == kFrameEvery - 1) {
      ++turn;
      for (int32_t session : sessions) check_frame(session, turn);
    }
  }
  for (int32_t session : sessions) {
    check_frame(session, turn + 1);
    video_ui_close(session);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  core_init();
  if (size > 0 && data[0] == 'S') {
    sequences(data + 1, size - 1);
    return 0;
  }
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
