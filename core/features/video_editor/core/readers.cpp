/*
 * Reads members of decoded JSON objects and turns a missing or mistyped member into an
 * invalid_input error named after that member. `known_fields` refuses members it does not
 * recognise, and `quantized` snaps a number to the 3000-tick frame grid. The range is checked both
 * before and after rounding.
 */
#include "features/video_editor/core/readers.h"

#include <algorithm>
#include <cmath>

#include "features/video_editor/core/project.h"

namespace qs::features::video_editor::core {

using shared::protocol::CoreError;
using shared::protocol::invalid_input;
using shared::protocol::Result;
using shared::protocol::Value;

// Answers the value itself, so the caller receives an object Value.
Result<Value> object(const Value &value) {
  if (!value.is_object()) return invalid_input(u"Expected an object");
  return value;
}

Result<std::u16string> text(const Value &object, std::u16string_view name) {
  const Value *member = object.find(name);
  if (member == nullptr || !member->is_string()) return invalid_input(std::u16string(name) + u" must be text");
  return member->as_string();
}

// The fallback covers only a missing member. A member that is present but not true or false is
// refused even when a fallback exists.
Result<bool> boolean(const Value &object, std::u16string_view name, std::optional<bool> fallback) {
  const Value *member = object.find(name);
  if (member == nullptr && fallback) return *fallback;
  if (member == nullptr || !member->is_bool()) return invalid_input(std::u16string(name) + u" must be boolean");
  return member->as_bool();
}

// Names are compared unit for unit. The refusal message ends with the offending member's name.
std::optional<CoreError> known_fields(const Value &object, std::initializer_list<std::u16string_view> allowed) {
  for (const auto &[name, value] : object.as_object()) {
    if (std::find(allowed.begin(), allowed.end(), std::u16string_view(name)) == allowed.end()) {
      return CoreError{u"unsupported_field", u"当前版本无法保留项目字段：" + name};
    }
  }
  return std::nullopt;
}

// Rounds with floor(x / 3000 + 0.5) * 3000. So 4500 becomes 6000 and 1499 becomes 0.
Result<int64_t> quantized(const Value &object, std::u16string_view name, double min, double max) {
  const Value *member = object.find(name);
  if (member == nullptr || !member->is_number() || member->as_number() < min || member->as_number() > max) {
    return invalid_input(std::u16string(name) + u" must be finite and within range");
  }
  const double frame = static_cast<double>(kFrameTicks);
  double rounded = std::floor(member->as_number() / frame + 0.5) * frame;
  // A value inside the range can round outside it. For example, with min 1000, the value 1400
  // passes the first check but rounds to 0 and is refused.
  if (rounded < min || rounded > max) return invalid_input(std::u16string(name) + u" rounds outside the supported range");
  return static_cast<int64_t>(rounded);
}

}  // namespace qs::features::video_editor::core
