// QSScrollStitcher joins the successive screenshots of one scrolling region into one tall
// image: it finds how far the content moved since the last accepted frame, keeps rows at the
// top and bottom that never move (a fixed header or footer) once, appends only the newly
// revealed rows, and refuses frames it cannot align with a reason the user can act on.
// A stitcher is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "png_frame.h"
#include "scroll_compare.h"

// An error of the stitcher: domain "dev.quobisnap.scroll", a code and a user-facing text.
struct QSScrollError {
  static constexpr const char *kDomain = "dev.quobisnap.scroll";

  QSScrollError() = default;
  QSScrollError(int32_t code, std::string text) : code(code), text(std::move(text)) {}

  std::string domain = kDomain;
  int32_t code = 0;  // 0: no error
  std::string text;  // UTF-8
};

class QSScrollStitcher {
 public:
  // Results of appendPNGData.
  static constexpr int32_t kStarted = 0;    // the first frame started the image
  static constexpr int32_t kUnchanged = 1;  // no movement; the frame was not used
  static constexpr int32_t kAppended = 2;
  static constexpr int32_t kRefused = 3;    // *error holds the reason

  // Adds one PNG frame. A refused frame changes nothing. error may be null.
  int32_t appendPNGData(std::span<const uint8_t> png, QSScrollError *error);

  // The stitched image as PNG, or nothing with an error of code 8. error may be null.
  std::optional<std::vector<uint8_t>> PNGDataWithError(QSScrollError *error) const;

  uint32_t width() const { return width_; }
  uint32_t frameHeight() const { return frame_height_; }
  uint32_t height() const { return height_; }
  uint32_t acceptedFrames() const { return accepted_frames_; }
  uint32_t lastOffset() const { return last_offset_; }
  uint32_t fixedHeaderHeight() const { return fixed_header_height_; }
  uint32_t fixedFooterHeight() const { return fixed_footer_height_; }
  bool fixedEdgesKnown() const { return fixed_edges_known_; }
  // Pixels of the last accepted frame and of the stitched image: RGBA, alpha premultiplied.
  const qs::scroll::PixelBuffer &previous() const { return previous_; }
  const qs::scroll::PixelBuffer &stitched() const { return stitched_; }

 private:
  struct Edges {
    uint32_t header, footer;
  };
  std::optional<Edges> edges(const qs::scroll::PixelBuffer &current, QSScrollError *error) const;
  int32_t append(qs::scroll::PixelBuffer current, QSScrollError *error);
  int32_t refuse(const qs::scroll::PixelBuffer &current, Edges edges, int64_t max_shift, int64_t best,
                 QSScrollError *error);

  uint32_t width_ = 0;
  uint32_t frame_height_ = 0;
  uint32_t height_ = 0;
  uint32_t accepted_frames_ = 0;
  uint32_t last_offset_ = 0;
  uint32_t fixed_header_height_ = 0;
  uint32_t fixed_footer_height_ = 0;
  bool fixed_edges_known_ = false;
  qs::scroll::PixelBuffer previous_;
  qs::scroll::PixelBuffer stitched_;
};
