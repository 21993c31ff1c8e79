// The annotation command reducer and document creation/finalisation: pure functions from a
// document and a command (or request) to the next document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/capture/core/annotation.h"
#include "features/capture/core/annotation_ids.h"

namespace qs::features::capture::core {

// Applies one command to an in-memory document; answers the next document. Same outcome as
// image_apply with the request {"document":document,"command":command} and no expected revision.
Result<Value> apply_command(const Value &document, const Value &command);
// The same for a holder that replaces its document by the result and keeps the ids of its
// annotations (given as ids, when not null): an add checks its ids against those, and once it
// is sure to be accepted the holder's document is dropped early (left null), so that the redo
// history the add discards is freed before the longer list is built, in place where the list
// has room. On refusal the document is left as it was.
Result<Value> apply_command_replacing(Value &document, const Value &command, const AnnotationIds *ids);

// The image_apply handler on a parsed request {"document","expectedRevision"?,"command"};
// answers the reply object {"ok":true,"document":...}.
Result<Value> image_apply_request(const Value &request);
// image_apply on request text; answers the reply text (success or failure envelope).
std::u16string image_apply_text(std::u16string_view request);

// The annotation moved by (dx, dy), validated and normalised. Point objects lose extra keys.
Result<Value> image_translate(const Value &annotation, double dx, double dy);
// The annotation with its shape variant (0 rect, 1 ellipse, 2 mosaic; none keeps it) and style
// patch applied, validated and normalised.
Result<Value> image_style_annotation(const Value &annotation, std::optional<double> variant, const Value &patch);

// A new document from a creation request {"width","height","viewport"?}.
Result<Value> create_document(const Value &request);
// The finalised document (cut to its viewport, histories dropped, revision + 1).
Result<Value> finalize_document(const Value &document);
// Handlers of image_create / image_finalize on parsed requests; answer the reply object.
Result<Value> image_create_request(const Value &request);
Result<Value> image_finalize_request(const Value &request);

}  // namespace qs::features::capture::core
