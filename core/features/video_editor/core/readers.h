// Member readers of project documents and edit operations. Numbers and objects use the shared
// readers of the protocol layer; these add the messages of project texts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

// The value itself when it is an object, else "Expected an object".
shared::protocol::Result<shared::protocol::Value> object(const shared::protocol::Value &value);
// The text member, else "<name> must be text".
shared::protocol::Result<std::u16string> text(const shared::protocol::Value &object, std::u16string_view name);
// A true or false member. A missing one answers the default; without a default it is
// required. Any other value is "<name> must be boolean".
shared::protocol::Result<bool> boolean(const shared::protocol::Value &object, std::u16string_view name,
                                       std::optional<bool> fallback = std::nullopt);
// Refuses the first member (in member order) whose name is not allowed.
std::optional<shared::protocol::CoreError> known_fields(const shared::protocol::Value &object,
                                                        std::initializer_list<std::u16string_view> allowed);
// A number member rounded to the nearest frame, halves upward, within [min, max] before and
// after rounding.
shared::protocol::Result<int64_t> quantized(const shared::protocol::Value &object, std::u16string_view name,
                                            double min, double max);

}  // namespace qs::features::video_editor::core
