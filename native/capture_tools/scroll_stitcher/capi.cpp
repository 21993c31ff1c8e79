// C interface of the frame stitcher. No exception crosses it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quobi/scroll_stitcher.h"
#include "scroll_messages.h"
#include "scroll_stitcher.h"

// The C handle points at this wrapper, so callers in C see only an opaque pointer.
struct QSScrollStitcherObject {
  QSScrollStitcher stitcher;
};

namespace {

// Copies the error out; the message is cut at a character boundary if it had to be cut.
void report(const QSScrollError &error, int32_t *code, char *message) {
  if (code != nullptr) *code = error.code;
  if (message == nullptr) return;
  // The caller's buffer holds 256 bytes: at most 255 bytes of text plus the terminator.
  size_t n = std::min<size_t>(error.text.size(), 255);
  while (n > 0 && n < error.text.size() && (static_cast<unsigned char>(error.text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(message, error.text.data(), n);
  message[n] = '\0';
}

}  // namespace

extern "C" {

// std::nothrow turns allocation failure into the NULL that the header promises.
QSScrollStitcherRef qs_scroll_stitcher_create(void) { return new (std::nothrow) QSScrollStitcherObject(); }

void qs_scroll_stitcher_free(QSScrollStitcherRef stitcher) { delete stitcher; }

int32_t qs_scroll_stitcher_append_png(QSScrollStitcherRef stitcher, const uint8_t *png, size_t size, int32_t *code,
                                      char message[256]) {
  QSScrollError error;
  int32_t result = QSScrollStitcher::kRefused;
  if (stitcher != nullptr) {
    static const uint8_t kNothing = 0;
    // A null png pointer becomes a pointer to a static byte with size 0, so the stitcher always
    // receives a span with non-null data. A null handle leaves result at kRefused.
    result = stitcher->stitcher.appendPNGData({png != nullptr ? png : &kNothing, png != nullptr ? size : 0}, &error);
  }
  report(error, code, message);
  return result;
}

// A null handle and any field outside 0–7 read as 0.
uint64_t qs_scroll_stitcher_value(QSScrollStitcherRef stitcher, int32_t field) {
  if (stitcher == nullptr) return 0;
  const QSScrollStitcher &s = stitcher->stitcher;
  switch (field) {
    case 0:
      return s.width();
    case 1:
      return s.frameHeight();
    case 2:
      return s.height();
    case 3:
      return s.acceptedFrames();
    case 4:
      return s.lastOffset();
    case 5:
      return s.fixedHeaderHeight();
    case 6:
      return s.fixedFooterHeight();
    case 7:
      return s.fixedEdgesKnown() ? 1 : 0;
    default:
      return 0;
  }
}

bool qs_scroll_stitcher_png(QSScrollStitcherRef stitcher, uint8_t **png, size_t *size, int32_t *code,
                            char message[256]) {
  // The outputs are cleared first, so every failure path leaves NULL and 0.
  if (png != nullptr) *png = nullptr;
  if (size != nullptr) *size = 0;
  QSScrollError error;
  std::optional<std::vector<uint8_t>> data;
  if (stitcher != nullptr) {
    // bad_alloc is turned into code 8 here, so no exception crosses into a C caller.
    try {
      data = stitcher->stitcher.PNGDataWithError(&error);
    } catch (const std::bad_alloc &) {
      error = QSScrollError(8, qs::scroll::messages::kCannotCreateImage);
    }
  }
  bool produced = data.has_value();
  // The copy is made with malloc because the header tells callers to release it with free(). If
  // png or size is NULL, true is still returned but nothing is handed out.
  if (produced && png != nullptr && size != nullptr) {
    void *copy = std::malloc(data->size());
    if (copy == nullptr) {
      error = QSScrollError(8, qs::scroll::messages::kCannotCreateImage);
      produced = false;
    } else {
      std::memcpy(copy, data->data(), data->size());
      *png = static_cast<uint8_t *>(copy);
      *size = data->size();
    }
  }
  report(error, code, message);
  return produced;
}

void qs_scroll_compare(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                       uint32_t header, uint32_t footer, int32_t dy, int32_t dx, bool thorough, double out[3]) {
  if (out == nullptr) return;
  // When a buffer is missing, the result is fixed at mean difference 255, strong share 1 and
  // detail 0.
  QSCompareResult r = previous != nullptr && current != nullptr
                          ? QSCompare(previous, current, width, height, header, footer, dy, dx, thorough)
                          : QSCompareResult{255, 1, 0};
  out[0] = r.meanDifference;
  out[1] = r.strongShare;
  out[2] = r.detail;
}

}  // extern "C"
