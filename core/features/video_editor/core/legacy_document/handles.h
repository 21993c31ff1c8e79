// Legacy edit handles: the legacy edit sessions behind flat calls with integer arguments.
// A handle is the session number plus 1; 0 means failure or no session. Each handle keeps the
// text of its last failure (failures of an open are kept under 0).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

struct NativeVideoState {
  std::map<int32_t, std::u16string> native_video_errors;
};

int32_t native_video_open(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio);
int32_t native_video_resume(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio,
                            std::u16string_view draft);

// Edits: 1 done, 0 refused (the reason is kept for native_video_error).
int32_t native_video_command(int32_t handle, const shared::protocol::Value &command);
int32_t native_video_trim(int32_t handle, int32_t start_ms, int32_t end_ms);
int32_t native_video_cut(int32_t handle, int32_t start_ms, int32_t end_ms);
int32_t native_video_clear_cuts(int32_t handle);
int32_t native_video_crop(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t native_video_reset_crop(int32_t handle);
int32_t native_video_mute(int32_t handle, int32_t muted);
int32_t native_video_undo(int32_t handle);
int32_t native_video_redo(int32_t handle);
int32_t native_video_reset(int32_t handle);

// Getters over the session's current snapshot; 0 or -1 when the handle has none.
int32_t native_video_duration(int32_t handle);
int32_t native_video_segment_count(int32_t handle);
int32_t native_video_segment_value(int32_t handle, int32_t index, int32_t field);
int32_t native_video_edit_value(int32_t handle, int32_t field);
int32_t native_video_crop_value(int32_t handle, int32_t field);
std::u16string native_video_snapshot(int32_t handle);

std::u16string native_video_error(int32_t handle);
void native_video_close(int32_t handle);

}  // namespace qs::features::video_editor::core::legacy_document
