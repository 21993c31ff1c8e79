// The project document: reading a stored text completely, and writing a project in the one
// normal form that sessions keep and callers see.
#pragma once

#include <cstdint>
#include <string_view>

#include "features/video_editor/core/project.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::core {

// The longest document text that is parsed at all.
inline constexpr size_t kMaxDocumentUnits = 524288;

struct LoadedProject {
  Project project;
  int64_t next_id = 0;
  int64_t revision = 0;
};

// A document text as a JSON object (at most 524,288 units and 16 levels, no repeated keys).
shared::protocol::Result<shared::protocol::Value> document_object(std::u16string_view text);
// A schema-2 document read against the opened media, ending with validate.
shared::protocol::Result<LoadedProject> read_project(const SourceMetadata &opened,
                                                     const shared::protocol::Value &document);

// Source metadata: "durationMs" 34 to 604,800,000, "width" and "height" 2 to 32,768 and a
// "hasAudio" boolean; other members are ignored.
shared::protocol::Result<SourceMetadata> source_metadata(const shared::protocol::Value &object);
shared::protocol::Value source_value(const SourceMetadata &source);

// The "crop" member of an object, normalised against the source's frame: none for a missing
// or null crop.
shared::protocol::Result<std::optional<Crop>> crop_value(const shared::protocol::Value &object,
                                                         const SourceMetadata &source);
shared::protocol::Value crop_json(const std::optional<Crop> &crop);

// The number n of an identifier prefix + n.
shared::protocol::Result<int32_t> ordinal(std::u16string_view text, char16_t prefix);

// {"num":30,"den":1}
shared::protocol::Value frame_rate_json();
std::u16string_view preset_name(Preset preset);

shared::protocol::Value clip_json(const Clip &clip);
// The normal form: fixed member order, clips in time order.
shared::protocol::Value document_json(const Project &project, int64_t next_id, int64_t revision);
// The same from clip values already in time order.
shared::protocol::Value document_json(const Project &project, int64_t next_id, int64_t revision,
                                      const shared::protocol::Array &ordered_clips);

}  // namespace qs::features::video_editor::core
