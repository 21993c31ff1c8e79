// The capture toolbar's tools as read from the screenshot section of a tool-registry snapshot.
// The toolbar and a staged toolbar configuration each keep their own copy, so the snapshot may
// be closed as soon as the list is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qs::app::tools {

struct CaptureToolbarContribution {
  std::u16string id;
  std::u16string title;
  std::u16string icon;     // a built-in icon name
  std::u16string command;
  std::u16string payload;  // compact JSON, or ""
  std::u16string reason;   // the snapshot's unavailable reason; kept, never used by the rules
  int32_t finish = 0;      // 1 for the finish slot
  int32_t kind = 0;        // AnnotationToolKind
  int32_t interaction = 0; // 0 invoke, 1 annotation, 2 dragRect, -1 anything else
  int32_t capability = 0;
  bool enabled = false;
  bool available = false;  // the snapshot's own capability test
};

// Interaction values.
inline constexpr int32_t kInvoke = 0;
inline constexpr int32_t kAnnotation = 1;
inline constexpr int32_t kDragRect = 2;

// The screenshot section's entries in snapshot order; nothing when the snapshot is not open or
// its section holds more than 512 entries.
std::optional<std::vector<CaptureToolbarContribution>> capture_entries(int32_t snapshot);

}  // namespace qs::app::tools
