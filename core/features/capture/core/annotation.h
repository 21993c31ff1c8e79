// The annotation document format: the image request reader, the shared field readers, the
// style ranges and the validator that every new or changed annotation goes through.
#pragma once

#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::capture::core {

using shared::protocol::CoreError;
using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr double kMaxImageSide = 32768;
inline constexpr double kMaxRevision = 9007199254740990.0;
inline constexpr size_t kMaxAnnotations = 1000;
inline constexpr size_t kMaxHistory = 100;
inline constexpr double kMaxCoordinate = 65536;
inline constexpr size_t kMaxImageRequestUnits = 33554432;
inline constexpr int kMaxImageRequestDepth = 32;

// Whole-document requests: at most 33,554,432 units and 32 levels, an object.
Result<Value> image_request(std::u16string_view text);

// The key's value when it is a number (or a string), else the fallback. A string view points into
// the object's own member and lives as long as that member.
double image_number(const Value &object, std::u16string_view key, double fallback);
std::u16string_view image_string(const Value &object, std::u16string_view key, std::u16string_view fallback);
// The key's value when it is an array, else invalid_input "<key> must be an array".
Result<Value> image_array(const Value &object, std::u16string_view key);
// {"x","y","width","height"} read as integers inside an image of width x height.
Result<Value> image_rect(const Value &object, double width, double height);

// The history entry of a document: {"annotations","viewport"}, sharing both values.
Value image_snapshot(const Value &document);
// The newest 100 entries of a history array, in order.
Value image_bounded_history(const Value &entries);

// Validates and normalises one annotation (a new object; the argument is not changed).
Result<Value> image_annotation(const Value &annotation);

// Style property ranges (0 colour, 1 opacity, 2 stroke, 3 fontSize, 4 shape variant, 5 blockSize).
bool editor_style_value_valid(int property, double value);
double editor_style_min(int property);
double editor_style_max(int property);

}  // namespace qs::features::capture::core
