// C interface of the video editor host.
#include "features/video_editor/editor.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace editor = qs::features::video_editor;
using qs::runtime::make_text;
using qs::runtime::view;

extern "C" {

// Opens an editor from three texts converted with view. The trailing false is the only difference
// from video_editor_open_unsaved, which passes true.
int32_t video_editor_open(CoreString media_path, CoreString source, CoreString draft) {
  return editor::open_editor(view(media_path), view(source), view(draft), false);
}

int32_t video_editor_open_unsaved(CoreString media_path, CoreString source, CoreString draft) {
  return editor::open_editor(view(media_path), view(source), view(draft), true);
}

// This wrapper and each later one that wraps a bool call map true to 1 and false to 0, so native
// callers test for nonzero.
int32_t video_editor_release(int32_t handle) { return editor::release_editor(handle) ? 1 : 0; }

// The key's meaning is left to editor_value; the handle, the key and the result pass through
// unchanged.
int32_t video_editor_value(int32_t handle, int32_t key) { return editor::editor_value(handle, key); }

// Text results from the editor are turned into a CoreString by make_text, with no special case for
// empty text.
CoreString video_editor_text(int32_t handle, int32_t key) { return make_text(editor::editor_text(handle, key)); }

double video_editor_number(int32_t handle, int32_t key) { return editor::editor_number(handle, key); }

CoreString video_editor_state(int32_t handle) { return make_text(editor::editor_state(handle)); }

// Width and height are passed on as given; the layout comes back as text rather than as an array
// of numbers.
CoreString video_editor_frame(int32_t handle, double width, double height) {
  return make_text(editor::editor_frame(handle, width, height));
}

int32_t video_editor_retry(int32_t handle) { return editor::retry(handle) ? 1 : 0; }

int32_t video_editor_waveform(int32_t handle, CoreString waveform) {
  return editor::waveform(handle, view(waveform)) ? 1 : 0;
}

// Any nonzero playing counts as playing. The generation and the output time in milliseconds pass
// through unchanged.
int32_t video_editor_playback(int32_t handle, int32_t generation, int32_t playing, double output_ms) {
  return editor::playback(handle, generation, playing != 0, output_ms) ? 1 : 0;
}

int32_t video_editor_media_failed(int32_t handle, int32_t generation, CoreString message) {
  return editor::media_failed(handle, generation, view(message)) ? 1 : 0;
}

int32_t video_editor_event(int32_t handle, CoreString event) { return editor::editor_event(handle, view(event)) ? 1 : 0; }

int32_t video_editor_command(int32_t handle, CoreString request) {
  return editor::editor_command(handle, view(request)) ? 1 : 0;
}

// The effect readers below each take a handle and a ticket and forward both unchanged; numbers
// come back as doubles and text through make_text.
int32_t video_editor_take_effect(int32_t handle) { return editor::take_effect(handle); }

int32_t video_editor_effect_kind(int32_t handle, int32_t ticket) { return editor::effect_kind(handle, ticket); }

int32_t video_editor_effect_generation(int32_t handle, int32_t ticket) {
  return editor::effect_generation(handle, ticket);
}

double video_editor_effect_revision(int32_t handle, int32_t ticket) { return editor::effect_revision(handle, ticket); }

int32_t video_editor_effect_plan(int32_t handle, int32_t ticket) { return editor::effect_plan(handle, ticket); }

CoreString video_editor_effect_text(int32_t handle, int32_t ticket) {
  return make_text(editor::effect_text(handle, ticket));
}

double video_editor_effect_number(int32_t handle, int32_t ticket) { return editor::effect_number(handle, ticket); }

// The status integer passes through as is, and the message is converted with view.
int32_t video_editor_ack(int32_t handle, int32_t ticket, int32_t status, CoreString message) {
  return editor::ack(handle, ticket, status, view(message)) ? 1 : 0;
}

// The export fraction is forwarded without any range check here.
int32_t video_editor_export_progress(int32_t handle, int32_t ticket, double fraction) {
  return editor::export_progress(handle, ticket, fraction) ? 1 : 0;
}

// Any nonzero force counts as forcing the close.
int32_t video_editor_request_close(int32_t handle, int32_t force) {
  return editor::request_close(handle, force != 0) ? 1 : 0;
}

}  // extern "C"
