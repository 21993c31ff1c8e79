// The core's self-check: a sample annotation document and a sample legacy edit plan, run end to
// end through the same handlers and reply texts as their exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/protocol/json.h"

namespace qs::app::selfcheck {

// The text of the sample annotation: product name, a Chinese word and an emoji with its
// variation selector, so that every kind of unit has to survive the round trip.
inline constexpr std::u16string_view kSampleText = u"Quobi Snap 截图 \u2702\uFE0F";

// The document of an image-create reply that answered ok, if any.
std::optional<shared::protocol::Value> created_document(std::u16string_view create_reply);
// The image-apply request that adds the sample annotation to a document at revision 0.
std::u16string add_request(const shared::protocol::Value &document);
// True when an image-apply reply holds the document at revision 1 with exactly the sample annotation.
bool add_holds(std::u16string_view apply_reply);
// True when an edit-plan reply answered ok with 6000 ms of output.
bool plan_holds(std::u16string_view plan_reply);

// 1 when the add and the plan checks both hold, else 0.
int32_t preview_core_check();

}  // namespace qs::app::selfcheck
