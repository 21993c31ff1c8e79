// Shortcut resolution: which key binding each action of a shortcut set finally has. The
// built-in defaults are merged with the user's saved bindings, duplicates are dropped (earlier
// actions win), and one requested change is applied unless it collides with another action or
// with the other set's global hot keys. Nothing is kept between calls.
#pragma once

#include <cstdint>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::app::shortcuts {

// Core modifier mask bits; Control, Option and Command are the primary modifiers.
inline constexpr int32_t kControl = 1;
inline constexpr int32_t kOption = 2;
inline constexpr int32_t kShift = 4;
inline constexpr int32_t kCommand = 8;
inline constexpr int32_t kPrimary = kControl | kOption | kCommand;

// Resolves a parsed request object into {"ok":true,"bindings":{…}} or the first refusal.
shared::protocol::Result<shared::protocol::Value> resolve(const shared::protocol::Value &request);

// 1 when the mask is 0 to 15 and, for a global action, holds a primary modifier.
int32_t modifiers_allowed(int32_t mask, int32_t global);

// Checks one binding against two others in the key numbering of the validator (0 no key,
// 48-57 digits, 65-90 letters, 256-279 function keys): 0 valid, 1 a letter or digit without a
// primary modifier, 2 the same as one of the others, 3 invalid.
int32_t validate(int32_t key, int32_t modifiers, int32_t key1, int32_t modifiers1, int32_t key2,
                 int32_t modifiers2);

}  // namespace qs::app::shortcuts
