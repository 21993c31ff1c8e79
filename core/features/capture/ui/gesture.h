// Drawing gesture events: begin, move, end and cancel against a capture UI session. Each
// answer carries the preview annotation to draw; the end carries the add command.
#pragma once

#include <string>
#include <string_view>

#include "features/capture/ui/capture_ui.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::capture::ui {

using shared::protocol::Result;
using shared::protocol::Value;

// Handles one complete gesture event (an object already read); answers
// {"ok":true,"preview":…,"command":…,"active":…} or the event's error. A refused event
// leaves the gesture state as it was.
Result<Value> event(const Value &request);

// The exported form: reads the request text; a begin has its "kind" checked first, its
// "shapeCount" set from the kind and its "blockSize" defaulted to 12, then the completed
// request is written out and handled as text like any other event.
Result<Value> capture_ui_event(std::u16string_view request);

// The preview annotation of the gesture for a pointer at (x, y), or null when the pointer has
// not moved far enough.
Value annotation(const CaptureUI &session, const Gesture &gesture, double x, double y);

// The key's text when it is a string of 1 to 256 units; else invalid_input "Invalid <key>".
Result<std::u16string> text(const Value &request, std::u16string_view key);
// The key's number when its magnitude is at most 1,000,000; else invalid_input "Invalid <key>".
Result<double> number(const Value &request, std::u16string_view key);

}  // namespace qs::features::capture::ui
