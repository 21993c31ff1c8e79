// Bit rates, output width and estimated size of an export, by preset.
#pragma once

#include <string>
#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

// Request {"durationMs","width","height","preset","hasAudio","targetBytes"?}; answers
// {"ok":true,"videoBitrateKbps","audioBitrateKbps","maxWidth","estimatedBytes","fitsTarget"}.
shared::protocol::Result<shared::protocol::Value> export_profile(const shared::protocol::Value &request);

// The same on request text, answering the reply text.
std::u16string export_profile_text(std::u16string_view request);

}  // namespace qs::features::video_editor::core::legacy_document
