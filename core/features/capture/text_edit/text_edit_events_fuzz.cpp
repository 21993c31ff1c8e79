// libFuzzer target for edit events and properties panel input. Each input byte becomes one
// UTF-16 unit; a zero byte separates events (JSON text never holds a raw zero unit). Every
// event goes to a new-text edit, a rectangle edit and a redaction edit, through both readers.
// After each call the edit's version has risen by at most one and every frame the edit writes
// opens as a UI frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quobi/core.h"
#include "runtime/boundary.h"

namespace {

struct Arg {
  explicit Arg(std::u16string_view units) : text(qs::runtime::make_text(units)) {}
  ~Arg() { core_release(text); }
  CoreString text;
};

int32_t version(int32_t session, int32_t edit) { return static_cast<int32_t>(capture_text_value(session, edit, 0)); }

void check_frame(int32_t session, int32_t edit, int32_t text_mode, int32_t dark, double width, double height) {
  CoreString reply = capture_text_frame(session, edit, text_mode, dark, width, height, 1);
  int32_t frame = ui_frame_open(reply);
  core_release(reply);
  if (frame == 0) __builtin_trap();
  ui_frame_close(frame);
}

// The panel at its natural size (and the text field of a text edit); with all, also a low,
// narrow panel and both appearances.
void check_frames(int32_t session, int32_t edit, bool text, int32_t dark, bool all) {
  check_frame(session, edit, 0, dark, capture_text_value(session, edit, 13), 30);
  if (text) check_frame(session, edit, 1, dark, 100, 40);
  if (all) {
    check_frame(session, edit, 0, 1 - dark, capture_text_value(session, edit, 13), 30);
    check_frame(session, edit, 0, dark, 50, 16);
  }
}

int32_t open_session(std::u16string_view annotation) {
  int32_t session = image_session_create(320, 200);
  if (!annotation.empty()) {
    Arg command(u"{\"type\":\"add\",\"annotations\":[" + std::u16string(annotation) + u"]}");
    if (image_session_command(session, command.text, 0) != 1) __builtin_trap();
  }
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  core_init();
  int32_t style = editor_style_create();
  struct Edit {
    int32_t session;
    int32_t edit;
    bool text;
    bool changed = false;  // took an event during this input
  } edits[3];
  edits[0].session = open_session(u"");
  edits[0].edit = capture_text_begin(edits[0].session, style, 1, Arg(u"").text, 0, 10, 10, 100, 40);
  edits[0].text = true;
  edits[1].session = open_session(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})");
  edits[1].edit = capture_properties_begin(edits[1].session, style, 1, Arg(u"r").text, Arg(u"").text, 1);
  edits[1].text = false;
  edits[2].session = open_session(uR"({"id":"c","type":"redact","x":3,"y":4,"width":50,"height":60})");
  edits[2].edit = capture_properties_begin(edits[2].session, style, 4, Arg(u"c").text, Arg(u"").text, 1);
  edits[2].text = false;
  for (const Edit &e : edits) {
    if (e.edit == 0) __builtin_trap();
  }

  size_t start = 0;
  int32_t dark = 0;
  while (start <= size) {
    size_t end = start;
    while (end < size && data[end] != 0) ++end;
    std::u16string event(data + start, data + end);
    Arg text(event);
    for (Edit &e : edits) {
      int32_t before = version(e.session, e.edit);
      int32_t taken = capture_text_event_json(e.session, e.edit, before, text.text);
      int32_t after = version(e.session, e.edit);
      if (after < before || after > before + 1) __builtin_trap();
      taken |= capture_text_ui_event(e.session, e.edit, after, text.text, capture_text_value(e.session, e.edit, 13),
                                     capture_text_value(e.session, e.edit, 14));
      int32_t last = version(e.session, e.edit);
      if (last < after || last > after + 1) __builtin_trap();
      // A refused event leaves every frame as it was (the wheel's remainder is not drawn), and
      // the frames of an untouched edit are the same for every input.
      e.changed = e.changed || taken != 0;
      if (taken != 0 || (end == size && e.changed)) check_frames(e.session, e.edit, e.text, dark, end == size);
    }
    dark = 1 - dark;
    start = end + 1;
  }
  return 0;
}
