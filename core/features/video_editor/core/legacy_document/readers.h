// Typed member readers shared by the legacy video document code.
#pragma once

#include <string>
#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

// The longest source a legacy document may describe: one week in milliseconds.
inline constexpr double kMaxDurationMs = 604800000;

// The boolean at key; anything else is "<key> must be a boolean".
shared::protocol::Result<bool> video_bool(const shared::protocol::Value &object, std::u16string_view key);
// The text at key; anything else is "<key> must be text".
shared::protocol::Result<std::u16string> video_string(const shared::protocol::Value &object,
                                                      std::u16string_view key);

}  // namespace qs::features::video_editor::core::legacy_document
