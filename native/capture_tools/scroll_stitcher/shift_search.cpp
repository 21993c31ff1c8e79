#include "shift_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scroll_compare.h"

namespace qs::scroll {
namespace {

// A coarse comparison samples about 40 columns per row, each in its own cache line, and the
// search repeats it for hundreds of shifts over different rows of the previous frame. Sample
// columns of one row share their jitter j, so the previous frame is regrouped once into one
// table per j whose rows hold just the pixels at columns left + j, left + j + step, ...: a row's
// samples then sit side by side and are compared in a few vector steps. The tables of one row
// are stored together, so regrouping a row writes within the space of one row.
class ColumnTables {
 public:
  ColumnTables(const uint8_t *frame, uint32_t width, uint32_t first_row, uint32_t end_row, int64_t left,
               int64_t right, int64_t step)
      : first_row_(first_row),
        rows_(end_row - first_row),
        columns_(static_cast<size_t>((right - left + step - 1) / step)) {
    const size_t jitters = static_cast<size_t>(step);
    row_cells_ = jitters * columns_;
    // Every cell is written below, so the storage is left uninitialised.
    cells_.reset(new uint32_t[rows_ * row_cells_]);
    for (uint32_t row = first_row; row < end_row; ++row) {
      const uint8_t *source = frame + static_cast<size_t>(row) * width * 4;
      uint32_t *out = &cells_[(row - first_row) * row_cells_];
      // Column left + k × step + j goes to table j, slot k; sample columns past the right end
      // read the last column.
      for (size_t k = 0; k < columns_; ++k) {
        const int64_t base = left + static_cast<int64_t>(k) * step;
        uint32_t *cell = out + k;
        if (base + step <= right) {
          for (size_t j = 0; j < jitters; ++j, cell += columns_)
            std::memcpy(cell, source + (base + static_cast<int64_t>(j)) * 4, 4);
        } else {
          for (size_t j = 0; j < jitters; ++j, cell += columns_)
            std::memcpy(cell, source + std::min<int64_t>(right - 1, base + static_cast<int64_t>(j)) * 4, 4);
        }
      }
    }
  }

  const uint32_t *row(size_t jitter, uint32_t y) const {
    return &cells_[(y - first_row_) * row_cells_ + jitter * columns_];
  }
  size_t columns() const { return columns_; }

 private:
  uint32_t first_row_;
  size_t rows_;
  size_t columns_;
  size_t row_cells_ = 0;
  std::unique_ptr<uint32_t[]> cells_;
};

// Sum of the red, green and blue differences of two runs of pixels; alpha does not count.
uint64_t rgb_difference(const uint32_t *a, const uint32_t *b, size_t count) {
  uint64_t sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // x86 is little-endian: red, green and blue are the low three bytes of each 32-bit pixel.
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  __m128i total = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)), rgb);
    __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)), rgb);
    total = _mm_add_epi64(total, _mm_sad_epu8(x, y));
  }
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < count; ++i) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(a + i);
    const uint8_t *q = reinterpret_cast<const uint8_t *>(b + i);
    for (int c = 0; c < 3; ++c) sum += static_cast<uint64_t>(p[c] > q[c] ? p[c] - q[c] : q[c] - p[c]);
  }
  return sum;
}

}  // namespace

std::vector<double> coarse_scores(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                                  uint32_t header, uint32_t footer, int64_t max_shift) {
  std::vector<double> scores(static_cast<size_t>(std::max<int64_t>(0, max_shift)) + 1, 255.0);
  const int64_t w = width;
  const int64_t margin = std::max<int64_t>(2, w / 32);
  const int64_t left = margin;
  const int64_t right = w - margin;
  const int64_t span = int64_t{height} - header - footer;
  if (max_shift < 1 || right - left < 32 || span - 1 < 32) return scores;
  if (!jitter_constant_per_row(span, right)) {
    for (int64_t dy = 1; dy <= max_shift; ++dy)
      scores[dy] = compare_mean(previous, current, width, height, header, footer, static_cast<int32_t>(dy), 0, false);
    return scores;
  }
  const int64_t step = std::max<int64_t>(1, (right - left) / 40);
  // Shifted rows of the previous frame lie between the header and the footer.
  const ColumnTables before(previous, width, header + 1, height - footer, left, right, step);
  const size_t columns = before.columns();
  const size_t stride = static_cast<size_t>(width) * 4;

  // The current frame's samples of each sampled row, kept while the row and its jitter repeat.
  struct Sampled {
    int64_t y = -1;
    uint64_t jitter = 0;
    std::vector<uint32_t> pixels;
  };
  std::vector<Sampled> rows;

  for (int64_t dy = 1; dy <= max_shift; ++dy) {
    const int64_t start = header;
    const int64_t end = int64_t{height} - footer - dy;
    if (end - start < 32) continue;
    const int64_t row_step = std::max<int64_t>(1, (end - start) / 48);
    uint64_t difference = 0;
    uint64_t samples = 0;
    size_t index = 0;
    for (int64_t r = start; r < end; r += row_step, ++index) {
      const uint64_t seed = kK1 * static_cast<uint64_t>(r - start + 1);
      const int64_t y = std::min(end - 1, r + static_cast<int64_t>(seed % static_cast<uint64_t>(row_step)));
      const uint64_t jitter = (seed + kK2 * static_cast<uint64_t>(left)) % static_cast<uint64_t>(step);
      if (index == rows.size()) rows.emplace_back();
      Sampled &now = rows[index];
      if (now.y != y || now.jitter != jitter || now.pixels.empty()) {
        now.y = y;
        now.jitter = jitter;
        now.pixels.resize(columns);
        const uint8_t *source = current + static_cast<size_t>(y) * stride;
        for (size_t k = 0; k < columns; ++k) {
          const int64_t x = std::min<int64_t>(right - 1, left + static_cast<int64_t>(k) * step + static_cast<int64_t>(jitter));
          std::memcpy(&now.pixels[k], source + x * 4, 4);
        }
      }
      difference += rgb_difference(now.pixels.data(), before.row(jitter, static_cast<uint32_t>(y + dy)), columns);
      samples += columns;
    }
    scores[dy] = static_cast<double>(difference) / static_cast<double>(std::max<uint64_t>(1, 3 * samples));
  }
  return scores;
}

}  // namespace qs::scroll
