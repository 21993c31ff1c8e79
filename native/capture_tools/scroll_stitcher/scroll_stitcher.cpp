#include "scroll_stitcher.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "png_frame.h"
#include "scroll_messages.h"
#include "shift_search.h"

namespace {

using qs::scroll::compare_mean;
using namespace qs::scroll::messages;

constexpr size_t kMaxPNGBytes = 16777216;
constexpr qs::scroll::FrameLimits kFrameLimits{64, 96, 4096, 4000000};
constexpr uint32_t kMaxRows = 24000;
constexpr uint64_t kMaxPixels = 12000000;

// Bytes of the largest stitched image a frame width allows.
size_t image_capacity(uint32_t width) { return std::min<size_t>(kMaxRows, kMaxPixels / width) * width * 4; }

int32_t fail(QSScrollError *error, int32_t code, const char *text) {
  if (error != nullptr) *error = QSScrollError(code, text);
  return QSScrollStitcher::kRefused;
}

// Mean channel difference of one row between two frames over the edge-detection columns;
// a row without samples counts as changed.
double row_difference(const uint8_t *a, const uint8_t *b, uint32_t width, uint32_t row) {
  const int64_t w = width;
  const int64_t margin = std::max<int64_t>(2, w / 32);
  const int64_t step = std::max<int64_t>(1, (w - 2 * margin) / 48);
  const size_t offset = static_cast<size_t>(row) * width * 4;
  uint64_t sum = 0;
  uint64_t samples = 0;
  for (int64_t c = margin; c < w - margin; c += step) {
    const uint8_t *p = a + offset + c * 4;
    const uint8_t *q = b + offset + c * 4;
    for (int k = 0; k < 3; ++k) sum += static_cast<uint64_t>(p[k] > q[k] ? p[k] - q[k] : q[k] - p[k]);
    ++samples;
  }
  if (samples == 0) return 1e9;
  return static_cast<double>(sum) / static_cast<double>(3 * samples);
}

}  // namespace

int32_t QSScrollStitcher::appendPNGData(std::span<const uint8_t> png, QSScrollError *error) {
  if (error != nullptr) *error = QSScrollError();
  if (png.size() > kMaxPNGBytes) return fail(error, 1, kTooLarge);
  qs::scroll::DecodedFrame frame;
  switch (qs::scroll::decode_png_frame(png, kFrameLimits, frame)) {
    case qs::scroll::DecodeStatus::Ok:
      break;
    case qs::scroll::DecodeStatus::CannotOpen:
      return fail(error, 1, kCannotOpen);
    case qs::scroll::DecodeStatus::BadSize:
      return fail(error, 1, kBadSize);
    case qs::scroll::DecodeStatus::CannotDecode:
      return fail(error, 1, kCannotDecode);
    case qs::scroll::DecodeStatus::NoBuffer:
      return fail(error, 1, kNoBuffer);
  }

  if (previous_.empty()) {
    try {
      // Room for the largest image up front: later frames append without moving it. Only the
      // pages written are ever touched.
      stitched_.reserve(image_capacity(frame.width));
      stitched_.assign(frame.pixels.begin(), frame.pixels.end());
    } catch (const std::bad_alloc &) {
      return fail(error, 1, kNoBuffer);
    }
    width_ = frame.width;
    frame_height_ = height_ = frame.height;
    previous_ = std::move(frame.pixels);
    accepted_frames_ = 1;
    return kStarted;
  }
  if (frame.width != width_ || frame.height != frame_height_) return fail(error, 2, kSizeChanged);
  if (frame.pixels == previous_) {
    last_offset_ = 0;
    return kUnchanged;
  }
  try {
    return append(std::move(frame.pixels), error);
  } catch (const std::bad_alloc &) {
    // Nothing is changed before the last allocation has succeeded.
    return fail(error, 1, kNoBuffer);
  }
}

std::optional<QSScrollStitcher::Edges> QSScrollStitcher::edges(const qs::scroll::PixelBuffer &current,
                                                               QSScrollError *error) const {
  const uint32_t h = frame_height_;
  auto diff = [&](uint32_t row) { return row_difference(previous_.data(), current.data(), width_, row); };
  if (fixed_edges_known_) {
    // Once decided, the bands must stay as they were.
    bool kept = true;
    for (uint32_t r = 0; r < fixed_header_height_; ++r) kept = kept && diff(r) <= 2.0;
    for (uint32_t r = h - fixed_footer_height_; r < h; ++r) kept = kept && diff(r) <= 2.0;
    if (!kept) {
      fail(error, 3, kEdgesChanged);
      return std::nullopt;
    }
    return Edges{fixed_header_height_, fixed_footer_height_};
  }
  const uint32_t limit = std::max<uint32_t>(1, h / 3);
  uint32_t header = 0;
  while (header < limit && diff(header) <= 0.8) ++header;
  uint32_t footer = 0;
  while (footer < limit && diff(h - 1 - footer) <= 0.8) ++footer;
  // A band of fewer than 4 rows is scrolling content.
  return Edges{header < 4 ? 0 : header, footer < 4 ? 0 : footer};
}

int32_t QSScrollStitcher::append(qs::scroll::PixelBuffer current, QSScrollError *error) {
  std::optional<Edges> bands = edges(current, error);
  if (!bands) return kRefused;
  const uint32_t hd = bands->header;
  const uint32_t ft = bands->footer;
  const uint32_t w = width_;
  const uint32_t h = frame_height_;
  const uint8_t *before = previous_.data();
  const uint8_t *now = current.data();

  // The largest shift tried leaves at least 40 rows, and a quarter of the moving area, of overlap.
  const int64_t inner = int64_t{h} - hd - ft;
  const int64_t reserve = inner / 4 > 40 ? inner / 4 : 40;
  const int64_t max_shift = inner - reserve;

  const std::vector<double> scores = qs::scroll::coarse_scores(before, now, w, h, hd, ft, max_shift);
  int64_t best = 0;
  for (int64_t dy = 1; dy <= max_shift; ++dy) {
    if (scores[dy] < 255 && (best == 0 || scores[dy] < scores[best])) best = dy;
  }
  bool accepted = false;
  if (best > 0) {
    double second = 255;
    for (int64_t dy = 1; dy <= max_shift; ++dy)
      if (dy <= best - 4 || dy >= best + 4) second = std::min(second, scores[dy]);
    QSCompareResult check = QSCompare(before, now, w, h, hd, ft, static_cast<int32_t>(best), 0, true);
    // A good match, enough texture to align on, and no other shift close to it.
    accepted = check.meanDifference <= 2.0 && check.strongShare <= 0.025 && check.detail >= 0.8 &&
               second >= scores[best] + 0.3;
  }
  if (!accepted) return refuse(current, *bands, max_shift, best, error);

  const uint64_t new_height = uint64_t{height_} + static_cast<uint64_t>(best);
  if (new_height > kMaxRows || new_height * w > kMaxPixels) return fail(error, 7, kImageFull);

  // Grown before anything else changes (within the room reserved by the first frame, unless
  // this stitcher is a copy), so that a failed allocation leaves the stitcher as it was.
  const size_t row_bytes = size_t{w} * 4;
  const size_t needed = static_cast<size_t>(new_height) * row_bytes;
  const size_t kept = (size_t{height_} - ft) * row_bytes;
  stitched_.resize(needed);
  // The footer at the end of the image is replaced by the newly revealed rows and the latest
  // footer; the header rows come only from the first frame.
  std::memcpy(stitched_.data() + kept, now + (size_t{h} - static_cast<size_t>(best) - ft) * row_bytes,
              (static_cast<size_t>(best) + ft) * row_bytes);
  height_ = static_cast<uint32_t>(new_height);
  previous_ = std::move(current);
  last_offset_ = static_cast<uint32_t>(best);
  ++accepted_frames_;
  fixed_header_height_ = hd;
  fixed_footer_height_ = ft;
  fixed_edges_known_ = true;
  return kAppended;
}

int32_t QSScrollStitcher::refuse(const qs::scroll::PixelBuffer &current, Edges bands, int64_t max_shift, int64_t best,
                                 QSScrollError *error) {
  const uint8_t *before = previous_.data();
  const uint8_t *now = current.data();
  const uint32_t w = width_;
  const uint32_t h = frame_height_;
  QSCompareResult still = QSCompare(before, now, w, h, 0, 0, 0, 0, true);
  if (still.meanDifference < 0.35 && still.strongShare < 0.002) {
    last_offset_ = 0;
    return kUnchanged;
  }
  for (int64_t k = 1; k <= max_shift; ++k) {
    const int32_t up = static_cast<int32_t>(-k);
    QSCompareResult coarse = QSCompare(before, now, w, h, bands.header, bands.footer, up, 0, false);
    if (coarse.meanDifference < 1.0 && coarse.detail >= 0.8 &&
        compare_mean(before, now, w, h, bands.header, bands.footer, up, 0, true) < 2.0)
      return fail(error, 4, kScrolledBack);
  }
  // Without a best shift both comparisons of a step are the same one.
  const int64_t shifts[2] = {0, best};
  const int count = best == 0 ? 1 : 2;
  for (int32_t dx = -24; dx <= 24; dx += 2) {
    if (dx == 0) continue;
    for (int i = 0; i < count; ++i) {
      QSCompareResult side =
          QSCompare(before, now, w, h, bands.header, bands.footer, static_cast<int32_t>(shifts[i]), dx, true);
      if (side.meanDifference < 1.5 && side.detail >= 0.8) return fail(error, 5, kMovedSideways);
    }
  }
  return fail(error, 6, kNoAlignment);
}

std::optional<std::vector<uint8_t>> QSScrollStitcher::PNGDataWithError(QSScrollError *error) const {
  if (error != nullptr) *error = QSScrollError();
  const char *failure = kNothingYet;
  if (!stitched_.empty()) {
    std::vector<uint8_t> png;
    switch (qs::scroll::encode_png_rgba(stitched_.data(), width_, height_, png)) {
      case qs::scroll::EncodeStatus::Ok:
        return png;
      case qs::scroll::EncodeStatus::CannotCreate:
        failure = kCannotCreateImage;
        break;
      case qs::scroll::EncodeStatus::CannotEncode:
        failure = kCannotEncode;
        break;
    }
  }
  fail(error, 8, failure);
  return std::nullopt;
}
