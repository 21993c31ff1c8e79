// The text-named model of recording states: whether a state counts as in progress, and which
// state an event leads to. Names are compared unit by unit; any other text is unknown.
#pragma once

#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::recording::core {

// {"ok":true,"captureInProgress":…,"canStop":…,"recording":…}
shared::protocol::Result<shared::protocol::Value> state_status(std::u16string_view state);
// {"ok":true,"state":next}
shared::protocol::Result<shared::protocol::Value> state_transition(std::u16string_view state,
                                                                   std::u16string_view event);

}  // namespace qs::features::recording::core
