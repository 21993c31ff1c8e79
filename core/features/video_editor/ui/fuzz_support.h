// What the video editor UI fuzz targets check of every answer: an envelope, and for every
// successful frame a text the frame decoder accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

namespace qs::features::video_editor::ui::fuzzing {

inline CoreString core_text(const std::u16string &units) { return runtime::make_text(units); }

inline std::u16string take(CoreString text) {
  std::u16string out(runtime::view(text));
  core_release(text);
  return out;
}

// {"ok":true,...} or {"ok":false,"error":{"code":text,"message":text}}; traps otherwise.
// Answers whether it was a success.
inline bool check_envelope(const std::u16string &reply) {
  auto value = shared::protocol::parse_json(reply, shared::protocol::ParseOptions{1u << 26, 64, true});
  if (!value || !value->is_object()) __builtin_trap();
  const auto *ok = value->find(u"ok");
  if (ok == nullptr || !ok->is_bool()) __builtin_trap();
  if (ok->as_bool()) return true;
  const auto *error = value->find(u"error");
  if (error == nullptr || !error->is_object()) __builtin_trap();
  const auto *code = error->find(u"code");
  const auto *message = error->find(u"message");
  if (code == nullptr || !code->is_string() || code->as_string().empty()) __builtin_trap();
  if (message == nullptr || !message->is_string() || message->as_string().empty()) __builtin_trap();
  return false;
}

// The "capture" member of a successful reply; traps when it is not a boolean.
inline bool captured(const std::u16string &reply) {
  auto value = shared::protocol::parse_json(reply, shared::protocol::ParseOptions{1u << 26, 64, true});
  const auto *capture = value && value->is_object() ? value->find(u"capture") : nullptr;
  if (capture == nullptr || !capture->is_bool()) __builtin_trap();
  return capture->as_bool();
}

// A frame at one of a few viewports: it must succeed and open as a UI frame (the frame
// decoder refuses anything but a successful frame).
inline void check_frame(int32_t session, size_t turn) {
  static const double kSizes[][2] = {{720, 480}, {360, 240}, {1440, 600}, {1040, 720}, {1, 1}};
  const auto &size = kSizes[turn % (sizeof(kSizes) / sizeof(kSizes[0]))];
  CoreString frame = video_ui_frame(session, size[0], size[1]);
  const int32_t handle = ui_frame_open(frame);
  core_release(frame);
  if (handle == 0) __builtin_trap();
  ui_frame_close(handle);
}

}  // namespace qs::features::video_editor::ui::fuzzing
