/*
 * Parses release version texts into five comparable integers and orders them. parse_version splits
 * on "-" into a core and an optional label, and splits each on "."; every number is read through
 * decimal. compare walks the five parts left to right, so a release sorts after any alpha, beta or
 * rc of the same core.
 */
#include "app/updates/version.h"

#include <vector>

namespace qs::app::updates {
namespace {

// Checked against the raw text, so a leading "v" counts toward the limit.
constexpr size_t kMaxVersionUnits = 80;

// Always yields at least one piece: an empty text gives one empty piece, and "1..3" gives an empty
// middle piece that decimal then refuses.
std::vector<std::u16string_view> split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// 1 to 8 ASCII digits, no leading zero unless the number is "0".
std::optional<int32_t> decimal(std::u16string_view text) {
  // Eight digits cap the value at 99999999, so value never overflows int32_t.
  if (text.empty() || text.size() > 8 || (text.size() > 1 && text[0] == u'0')) return std::nullopt;
  int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

std::optional<UpdateVersion> parse_version(std::u16string_view text) {
  if (text.size() > kMaxVersionUnits) return std::nullopt;
  if (!text.empty() && text[0] == u'v') text.remove_prefix(1);
  auto pieces = split(text, u'-');
  if (pieces.size() > 2) return std::nullopt;
  auto numbers = split(pieces[0], u'.');
  if (numbers.size() != 3) return std::nullopt;
  UpdateVersion version;
  version.text = std::u16string(text);
  for (int i = 0; i < 3; ++i) {
    auto n = decimal(numbers[i]);
    if (!n) return std::nullopt;
    version.parts[i] = *n;
  }
  // Without a label the level is 3, above rc's 2, and the pre-release number stays 0, so "1.2.3"
  // outranks "1.2.3-rc.9".
  version.parts[3] = 3;
  if (pieces.size() == 2) {
    auto label = split(pieces[1], u'.');
    if (label.size() != 2) return std::nullopt;
    static constexpr std::u16string_view kLabels[] = {u"alpha", u"beta", u"rc"};
    int level = -1;
    for (int i = 0; i < 3; ++i)
      if (label[0] == kLabels[i]) level = i;
    auto n = decimal(label[1]);
    if (level < 0 || !n || *n < 1) return std::nullopt;
    version.parts[3] = level;
    version.parts[4] = *n;
    version.prerelease = true;
  }
  return version;
}

int compare(const UpdateVersion &a, const UpdateVersion &b) {
  for (size_t i = 0; i < a.parts.size(); ++i) {
    if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace qs::app::updates
