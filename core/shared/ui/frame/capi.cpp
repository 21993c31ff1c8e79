// C interface of UI frames: open, close and the typed getters the shell draws from.
#include <string_view>
#include <vector>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/ui/frame/frame_registry.h"

namespace {

using qs::shared::ui::frame::DrawCommand;
using qs::shared::ui::frame::Frame;

// Only layers 0 and 1 exist. An unknown frame or any other layer gives null, which each getter
// turns into its failure value.
const std::vector<DrawCommand> *layer_of(int32_t frame, int32_t layer) {
  const Frame *f = qs::shared::ui::frame::find(frame);
  if (f == nullptr || layer < 0 || layer > 1) return nullptr;
  return &f->layers[static_cast<size_t>(layer)];
}

// A null list passes straight through as null, so one check in the caller covers a missing frame,
// a bad layer and an index out of range.
template <class T>
const T *entry_of(const std::vector<T> *list, int32_t index) {
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index)];
}

const std::vector<qs::shared::ui::frame::SemanticEntry> *semantics_of(int32_t frame) {
  const Frame *f = qs::shared::ui::frame::find(frame);
  return f == nullptr ? nullptr : &f->semantics;
}

const std::vector<qs::shared::ui::frame::EditableFieldEntry> *fields_of(int32_t frame) {
  const Frame *f = qs::shared::ui::frame::find(frame);
  return f == nullptr ? nullptr : &f->fields;
}

// A null entry or out-of-range slot gives the shared empty text, and so does an empty string;
// make_text is only called for non-empty text.
template <size_t N>
CoreString text_slot(const std::array<std::u16string, N> *texts, int32_t slot) {
  if (texts == nullptr || slot < 0 || static_cast<size_t>(slot) >= N) return qs::runtime::empty_text();
  const std::u16string &text = (*texts)[static_cast<size_t>(slot)];
  return text.empty() ? qs::runtime::empty_text() : qs::runtime::make_text(text);
}

// -1 tells a missing frame or layer apart from an existing but empty list, which counts 0.
int32_t count_of(const auto *list) { return list == nullptr ? -1 : static_cast<int32_t>(list->size()); }

}  // namespace

extern "C" {

int32_t ui_frame_open(CoreString frame) { return qs::shared::ui::frame::open(qs::runtime::view(frame)); }

// Answers 1 only when frame::close reports success.
int32_t ui_frame_close(int32_t frame) { return qs::shared::ui::frame::close(frame) ? 1 : 0; }

// Field 0 is the cursor and field 1 is whether a video rect is set. -1 is returned for an unknown
// frame or field.
int32_t ui_frame_value(int32_t frame, int32_t field) {
  const Frame *f = qs::shared::ui::frame::find(frame);
  if (f == nullptr) return -1;
  if (field == 0) return f->cursor;
  if (field == 1) return f->video_rect ? 1 : 0;
  return -1;
}

// 0 is returned both when there is no rect and for a bad index, so field 1 of ui_frame_value tells
// a real 0 apart.
double ui_frame_video_rect(int32_t frame, int32_t index) {
  const Frame *f = qs::shared::ui::frame::find(frame);
  if (f == nullptr || !f->video_rect) return 0;
  switch (index) {
    case 0: return f->video_rect->x;
    case 1: return f->video_rect->y;
    case 2: return f->video_rect->width;
    case 3: return f->video_rect->height;
    default: return 0;
  }
}

int32_t ui_frame_command_count(int32_t frame, int32_t layer) { return count_of(layer_of(frame, layer)); }

// Integer getters fail with -1 and number getters with 0. What value(slot) answers for a bad slot
// is decided by DrawCommand.
int32_t ui_frame_command_value(int32_t frame, int32_t layer, int32_t index, int32_t slot) {
  const DrawCommand *c = entry_of(layer_of(frame, layer), index);
  return c == nullptr ? -1 : c->value(slot);
}

double ui_frame_command_number(int32_t frame, int32_t layer, int32_t index, int32_t slot) {
  const DrawCommand *c = entry_of(layer_of(frame, layer), index);
  return c == nullptr ? 0 : c->number(slot);
}

CoreString ui_frame_command_text(int32_t frame, int32_t layer, int32_t index) {
  const DrawCommand *c = entry_of(layer_of(frame, layer), index);
  if (c == nullptr || c->text.empty()) return qs::runtime::empty_text();
  return qs::runtime::make_text(c->text);
}

int32_t ui_frame_semantic_count(int32_t frame) { return count_of(semantics_of(frame)); }

int32_t ui_frame_semantic_value(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(semantics_of(frame), index);
  return e == nullptr ? -1 : e->value(slot);
}

double ui_frame_semantic_number(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(semantics_of(frame), index);
  return e == nullptr ? 0 : e->number(slot);
}

// Semantic and field texts both go through text_slot, so a bad index and a bad slot both give the
// empty text.
CoreString ui_frame_semantic_text(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(semantics_of(frame), index);
  return text_slot(e == nullptr ? nullptr : &e->texts, slot);
}

int32_t ui_frame_field_count(int32_t frame) { return count_of(fields_of(frame)); }

int32_t ui_frame_field_value(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(fields_of(frame), index);
  return e == nullptr ? -1 : e->value(slot);
}

double ui_frame_field_number(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(fields_of(frame), index);
  return e == nullptr ? 0 : e->number(slot);
}

CoreString ui_frame_field_text(int32_t frame, int32_t index, int32_t slot) {
  const auto *e = entry_of(fields_of(frame), index);
  return text_slot(e == nullptr ? nullptr : &e->texts, slot);
}

}  // extern "C"
