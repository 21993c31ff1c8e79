// The coarse shift search of the stitcher: the mean difference of the coarse comparison for
// every downward shift, computed from a copy of the previous frame regrouped by sample column.
#pragma once

#include <cstdint>
#include <vector>

namespace qs::scroll {

// scores[dy] for dy = 1 to max_shift equals
// compare_mean(previous, current, width, height, header, footer, dy, 0, false); scores[0] is 255.
std::vector<double> coarse_scores(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                                  uint32_t header, uint32_t footer, int64_t max_shift);

}  // namespace qs::scroll
