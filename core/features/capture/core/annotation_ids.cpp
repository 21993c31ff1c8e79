/*
 * Keeps a count for each annotation id, so an id repeated in a document stays present until every
 * copy is removed. rebuild clears the counts and recounts from index 0. add_from and remove_from
 * walk a list from a start index and skip any annotation whose "id" is missing or not a string.
 */
#include "features/capture/core/annotation_ids.h"

namespace qs::features::capture::core {

using shared::protocol::Array;
using shared::protocol::Value;

namespace {

// The annotation's id, or nothing when it has no text "id".
const Value *id_of(const Value &annotation) {
  const Value *id = annotation.find(u"id");
  // An id that is present but not text, such as a number, counts as no id.
  return id != nullptr && id->is_string() ? id : nullptr;
}

}  // namespace

void AnnotationIds::add(std::u16string_view id) {
  auto it = counts_.find(id);
  if (it != counts_.end()) {
    ++it->second;
  } else {
    // The key is an owned copy of the view's text.
    counts_.emplace(std::u16string(id), 1);
  }
}

void AnnotationIds::remove(std::u16string_view id) {
  auto it = counts_.find(id);
  // Removing an id that was never counted is ignored, so no count drops below zero.
  if (it == counts_.end()) return;
  // The entry goes when its count reaches zero, so contains and size see only ids still in use.
  if (--it->second == 0) counts_.erase(it);
}

void AnnotationIds::rebuild(const Array &annotations) {
  counts_.clear();
  add_from(annotations, 0);
}

void AnnotationIds::add_from(const Array &annotations, size_t from) {
  for (size_t i = from; i < annotations.size(); ++i) {
    if (const Value *id = id_of(annotations[i])) add(id->text());
  }
}

void AnnotationIds::remove_from(const Array &annotations, size_t from) {
  for (size_t i = from; i < annotations.size(); ++i) {
    if (const Value *id = id_of(annotations[i])) remove(id->text());
  }
}

}  // namespace qs::features::capture::core
