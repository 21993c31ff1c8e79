// Encoders of the two input shapes that core-drawn surfaces receive back from the shell: a
// surface input event and a field edit event. They double as validators: arguments outside
// the limits give no event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::shared::ui::events {

std::optional<std::u16string> input_event(int32_t kind, uint32_t flags, std::u16string_view text, double x, double y,
                                          double delta_x, double delta_y);

std::optional<std::u16string> text_event(int32_t kind, std::u16string_view id, int32_t token, int32_t expected_version,
                                         int32_t start, int32_t end, std::u16string_view text, int32_t selection_kind,
                                         int32_t anchor, int32_t focus);

}  // namespace qs::shared::ui::events
