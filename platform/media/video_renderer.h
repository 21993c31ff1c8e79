// The pictures of a composition for the preview: any output time as a BGRA picture of the
// render size. One renderer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/composition.h"

namespace qs::platform::media {

class CompositionRenderer;

class VideoRenderer {
 public:
  explicit VideoRenderer(const Composition &composition);
  ~VideoRenderer();
  VideoRenderer(const VideoRenderer &) = delete;
  VideoRenderer &operator=(const VideoRenderer &) = delete;

  int width() const;
  int height() const;
  // Draws the picture shown at the output tick into pixels (width × height, stride bytes a
  // row, B, G, R, A); false with a reason when the source does not decode.
  bool render(int64_t ticks, uint8_t *pixels, int stride, std::string *error);

 private:
  std::unique_ptr<CompositionRenderer> renderer_;
};

}  // namespace qs::platform::media
