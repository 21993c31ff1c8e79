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
// The mean difference of QSCompare alone, without the detail pass; the shift search needs no more.
double compare_mean(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height, uint32_t header,
                    uint32_t footer, int32_t dy, int32_t dx, bool thorough);
}  // namespace qs::scroll
