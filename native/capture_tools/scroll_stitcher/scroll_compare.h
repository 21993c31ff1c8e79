// How well two frames match under a vertical and horizontal shift, on sparse, deterministically
// jittered samples (coarse) or on every row (thorough).
#pragma once

#include <cstdint>

struct QSCompareResult {
  double meanDifference;  // channel units, 0 for a perfect match, 255 when there is too little to compare
  double strongShare;     // share of samples whose largest channel difference exceeds 14
  double detail;          // horizontal texture of the current frame; 0 on a blank area
};

// Compares the previous frame's pixel at (row + dy, column + dx) with the current frame's at
// (row, column): a positive dy means the content moved up, that is, the user scrolled down.
// Both buffers hold width × height RGBA pixels; only red, green and blue count. Rows of the
// header and footer bands are left out.
QSCompareResult QSCompare(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                          uint32_t header, uint32_t footer, int32_t dy, int32_t dx, bool thorough);

namespace qs::scroll {

// Sample jitter constants; products wrap modulo 2^64.
inline constexpr uint64_t kK1 = 2654435761u;
inline constexpr uint64_t kK2 = 2246822519u;

// Within a sampled row the columns advance by whole column steps, so K2 × column keeps one
// residue modulo the step and every column of the row gets the same jitter, as long as
// K1 × (row index) + K2 × column never wraps past 2^64. That holds for every frame a screen can
// give (rows and columns below 2^32 each, far below for real frames).
inline bool jitter_constant_per_row(int64_t rows, int64_t right) {
  const uint64_t column_part = kK2 * static_cast<uint64_t>(right);  // right < 2^32: no wrap
  return static_cast<uint64_t>(rows) <= (UINT64_MAX - column_part) / kK1;
}

// The mean difference of QSCompare alone, without the detail pass; the shift search needs no more.
double compare_mean(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height, uint32_t header,
                    uint32_t footer, int32_t dy, int32_t dx, bool thorough);
}  // namespace qs::scroll
