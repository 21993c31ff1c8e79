// The annotation tools the capture editor contributes to the toolbar, in toolbar order. The
// tool catalog names each "builtin.image." + name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qs::features::capture::extensions::annotations {

struct AnnotationToolContribution {
  std::u16string_view name;
  std::u16string_view title;
  std::u16string_view icon;
  int32_t kind;  // AnnotationToolKind: 1 shape, 2 arrow, 3 text, 4 cover
};

// rectangle, arrow, text, cover.
std::span<const AnnotationToolContribution> contributions();

}  // namespace qs::features::capture::extensions::annotations
