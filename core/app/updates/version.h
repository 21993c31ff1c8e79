// Release version texts: "MAJOR.MINOR.PATCH" with an optional "-alpha.N", "-beta.N" or "-rc.N"
// and an optional leading "v".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::app::updates {

struct UpdateVersion {
  std::u16string text;  // without the leading "v"
  // major, minor, patch, label level (alpha 0, beta 1, rc 2, none 3), pre-release number
  std::array<int32_t, 5> parts{};
  bool prerelease = false;
};

std::optional<UpdateVersion> parse_version(std::u16string_view text);

// -1, 0 or 1 by the five parts in order.
int compare(const UpdateVersion &a, const UpdateVersion &b);

}  // namespace qs::app::updates
