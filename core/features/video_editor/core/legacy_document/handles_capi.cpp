// C interface of the legacy edit handles.
#include "features/video_editor/core/legacy_document/handles.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace legacy = qs::features::video_editor::core::legacy_document;
using qs::runtime::empty_text;
using qs::runtime::make_text;
using qs::runtime::view;

namespace {
// Empty text goes out as empty_text() instead of through make_text; any other text is handed
// across the boundary by make_text.
CoreString text_or_empty(const std::u16string &text) { return text.empty() ? empty_text() : make_text(text); }
}  // namespace

// Each export has C linkage and forwards to the namespace function of the same name; integer
// results cross the boundary unchanged.
extern "C" int32_t native_video_open(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio) {
  return legacy::native_video_open(duration_ms, width, height, has_audio);
}

extern "C" int32_t native_video_resume(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio,
                                       CoreString draft) {
  // view turns the boundary string into the u16string_view that the resume call takes.
  return legacy::native_video_resume(duration_ms, width, height, has_audio, view(draft));
}

extern "C" int32_t native_video_trim(int32_t handle, int32_t start_ms, int32_t end_ms) {
  return legacy::native_video_trim(handle, start_ms, end_ms);
}

extern "C" int32_t native_video_cut(int32_t handle, int32_t start_ms, int32_t end_ms) {
  return legacy::native_video_cut(handle, start_ms, end_ms);
}

extern "C" int32_t native_video_clear_cuts(int32_t handle) { return legacy::native_video_clear_cuts(handle); }

extern "C" int32_t native_video_crop(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height) {
  return legacy::native_video_crop(handle, x, y, width, height);
}

extern "C" int32_t native_video_reset_crop(int32_t handle) { return legacy::native_video_reset_crop(handle); }
extern "C" int32_t native_video_mute(int32_t handle, int32_t muted) { return legacy::native_video_mute(handle, muted); }
extern "C" int32_t native_video_undo(int32_t handle) { return legacy::native_video_undo(handle); }
extern "C" int32_t native_video_redo(int32_t handle) { return legacy::native_video_redo(handle); }
extern "C" int32_t native_video_reset(int32_t handle) { return legacy::native_video_reset(handle); }
extern "C" int32_t native_video_duration(int32_t handle) { return legacy::native_video_duration(handle); }
extern "C" int32_t native_video_segment_count(int32_t handle) { return legacy::native_video_segment_count(handle); }

extern "C" int32_t native_video_segment_value(int32_t handle, int32_t index, int32_t field) {
  return legacy::native_video_segment_value(handle, index, field);
}

extern "C" int32_t native_video_edit_value(int32_t handle, int32_t field) {
  return legacy::native_video_edit_value(handle, field);
}

extern "C" int32_t native_video_crop_value(int32_t handle, int32_t field) {
  return legacy::native_video_crop_value(handle, field);
}

// An empty snapshot, which is what a handle without a session gets, becomes empty_text().
extern "C" CoreString native_video_snapshot(int32_t handle) {
  return text_or_empty(legacy::native_video_snapshot(handle));
}

// An error query with no kept failure also answers empty_text().
extern "C" CoreString native_video_error(int32_t handle) { return text_or_empty(legacy::native_video_error(handle)); }

// Closing has no result, so an unknown or repeated handle gives the caller nothing to check.
extern "C" void native_video_close(int32_t handle) { legacy::native_video_close(handle); }
