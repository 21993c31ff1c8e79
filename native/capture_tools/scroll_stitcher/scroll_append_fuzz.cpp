// Frames from outside: any bytes as the first frame of a stitcher, and as the next frame after
// a 64 × 96 one, so that frames of that size reach the edge detection, the shift search and the
// refusal analysis.
#include <cstdlib>
#include <vector>

#include "quobi/scroll_stitcher.h"
#include "test_pages.h"

namespace {

void drain(QSScrollStitcherRef stitcher) {
  uint8_t *png = nullptr;
  size_t size = 0;
  int32_t code = 0;
  char message[256];
  if (qs_scroll_stitcher_png(stitcher, &png, &size, &code, message)) std::free(png);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<uint8_t> first = scroll_testing::encode(scroll_testing::text_page(64, 96, 1));
  int32_t code = 0;
  char message[256];

  QSScrollStitcherRef alone = qs_scroll_stitcher_create();
  if (qs_scroll_stitcher_append_png(alone, data, size, &code, message) == 0)
    qs_scroll_stitcher_append_png(alone, data, size, &code, message);
  drain(alone);
  qs_scroll_stitcher_free(alone);

  QSScrollStitcherRef second = qs_scroll_stitcher_create();
  qs_scroll_stitcher_append_png(second, first.data(), first.size(), &code, message);
  qs_scroll_stitcher_append_png(second, data, size, &code, message);
  drain(second);
  qs_scroll_stitcher_free(second);
  return 0;
}
