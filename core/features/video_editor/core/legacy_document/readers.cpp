/*
 * Reads one typed member from a request object; a missing member, or one of another type, becomes
 * an invalid_input refusal that names the key.
 */
#include "features/video_editor/core/legacy_document/readers.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::invalid_input;
using shared::protocol::Result;
using shared::protocol::Value;

Result<bool> video_bool(const Value &object, std::u16string_view key) {
  const Value *value = object.find(key);
  // A missing key and a wrong type give the same text, for example "muted must be a boolean".
  if (value == nullptr || !value->is_bool()) return invalid_input(std::u16string(key) + u" must be a boolean");
  return value->as_bool();
}

Result<std::u16string> video_string(const Value &object, std::u16string_view key) {
  const Value *value = object.find(key);
  if (value == nullptr || !value->is_string()) return invalid_input(std::u16string(key) + u" must be text");
  return value->as_string();
}

}  // namespace qs::features::video_editor::core::legacy_document
