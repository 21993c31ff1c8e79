/*
 * Measures how well a current frame matches a previous one moved by (dy, dx). The overlap is the
 * set of rows and columns left once both frames are in range and the header and footer bands are
 * skipped. One sampler walks this overlap on a grid with deterministic jitter, sums RGB
 * differences, counts strong differences and, when asked, sums the current frame's horizontal
 * texture. compare_mean runs it without the texture pass and QSCompare runs it with it. Both
 * report 255 when the overlap is under 32 rows or columns.
 */
#include "scroll_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qs::scroll {
namespace {

struct Sums {
  // Sum over samples of the red, green and blue absolute differences.
  uint64_t difference = 0;
  // Number of samples whose largest channel difference exceeds 14.
  uint64_t strong = 0;
  // Differences between each sample and the sample one column step to its right, both in the
  // current frame.
  uint64_t detail = 0;
  uint64_t samples = 0;
};

inline unsigned channel_delta(const uint8_t *a, const uint8_t *b, unsigned *largest) {
  // The bytes promote to int, so a negative difference is kept for std::abs.
  unsigned r = static_cast<unsigned>(std::abs(a[0] - b[0]));
  unsigned g = static_cast<unsigned>(std::abs(a[1] - b[1]));
  unsigned bl = static_cast<unsigned>(std::abs(a[2] - b[2]));
  *largest = std::max({r, g, bl});
  return r + g + bl;
}

// Returns false when the overlap is too small to compare (fewer than 32 rows or columns).
template <bool kDetail>
bool sample(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height, uint32_t header,
            uint32_t footer, int32_t dy, int32_t dx, bool thorough, Sums &sums) {
  // Signed 64-bit arithmetic: bands and shifts from outside may exceed the frame.
  const int64_t w = width;
  // A negative dy drops rows at the top and a positive dy drops rows at the bottom, so that y + dy
  // stays inside the previous frame. With height 96 and dy 64 the overlap is rows 0 to 31, 32
  // rows.
  const int64_t start = int64_t{header} + std::max<int64_t>(0, -int64_t{dy});
  const int64_t end = int64_t{height} - int64_t{footer} - std::max<int64_t>(0, dy);
  if (end - start < 32) return false;
  // The margin plus |dx| keeps x + dx inside the frame. For width 64 and dx −15: left 17, right
  // 47, 30 columns, refused.
  const int64_t margin = std::max<int64_t>(2, w / 32);
  const int64_t left = margin + std::llabs(int64_t{dx});
  const int64_t right = w - left;
  if (right - left < 32) return false;
  // Coarse takes about 48 rows and 40 columns, while thorough takes every row and about 96
  // columns. For 256 × 96 coarse, the steps are 2 rows and 6 columns.
  const int64_t row_step = thorough ? 1 : std::max<int64_t>(1, (end - start) / 48);
  const int64_t column_step =
      thorough ? std::max<int64_t>(1, (right - left) / 96) : std::max<int64_t>(1, (right - left) / 40);
  const uint64_t row_modulus = static_cast<uint64_t>(row_step);
  const uint64_t column_modulus = static_cast<uint64_t>(column_step);
  const size_t stride = static_cast<size_t>(w) * 4;
  // Inputs too large for one jitter per row take the exact per-sample path.
  const bool row_jitter = jitter_constant_per_row(end - start, right);

  for (int64_t r = start; r < end; r += row_step) {
    const uint64_t seed = kK1 * static_cast<uint64_t>(r - start + 1);
    // With a row step of 1 the jitter is always 0, so every row is compared.
    const int64_t y = std::min(end - 1, r + static_cast<int64_t>(seed % row_modulus));
    const uint8_t *now = current + static_cast<size_t>(y) * stride;
    const uint8_t *before = previous + static_cast<size_t>(y + dy) * stride;
    // For 256 columns coarse, the first row gives (kK1 + kK2 × 8) mod 6 = 5, so the first sampled
    // column is 13.
    const uint64_t shared_jitter = (seed + kK2 * static_cast<uint64_t>(left)) % column_modulus;
    for (int64_t c = left; c < right; c += column_step) {
      const uint64_t jitter = row_jitter ? shared_jitter : (seed + kK2 * static_cast<uint64_t>(c)) % column_modulus;
      const int64_t x = std::min(right - 1, c + static_cast<int64_t>(jitter));
      unsigned largest = 0;
      sums.difference += channel_delta(now + x * 4, before + (x + dx) * 4, &largest);
      sums.strong += largest > 14 ? 1 : 0;
      if constexpr (kDetail) {
        // Clamped to the last column, where the neighbour can be the sample itself and add 0.
        const int64_t neighbour = std::min(x + column_step, right - 1);
        sums.detail += channel_delta(now + x * 4, now + neighbour * 4, &largest);
      }
      ++sums.samples;
    }
  }
  return true;
}

double per_channel(uint64_t sum, uint64_t samples) {
  // Averages over three channels per sample. The max guards against dividing by zero.
  return static_cast<double>(sum) / static_cast<double>(std::max<uint64_t>(1, 3 * samples));
}

}  // namespace

double compare_mean(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height, uint32_t header,
                    uint32_t footer, int32_t dy, int32_t dx, bool thorough) {
  Sums sums;
  if (!sample<false>(previous, current, width, height, header, footer, dy, dx, thorough, sums)) return 255;
  return per_channel(sums.difference, sums.samples);
}

}  // namespace qs::scroll

QSCompareResult QSCompare(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                          uint32_t header, uint32_t footer, int32_t dy, int32_t dx, bool thorough) {
  qs::scroll::Sums sums;
  // Too little overlap reports the worst value on each measure: difference 255, every sample
  // strong, no texture.
  if (!qs::scroll::sample<true>(previous, current, width, height, header, footer, dy, dx, thorough, sums))
    return {255, 1, 0};
  return {qs::scroll::per_channel(sums.difference, sums.samples),
          static_cast<double>(sums.strong) / static_cast<double>(std::max<uint64_t>(1, sums.samples)),
          qs::scroll::per_channel(sums.detail, sums.samples)};
}
