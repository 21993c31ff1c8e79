/*
 * Wraps a CompositionRenderer fixed to BGRA output, and render copies that renderer's one-plane
 * frame into the caller's buffer using the caller's stride.
 */
#include "platform/media/video_renderer.h"

#include "platform/media/frame_render.h"

namespace qs::platform::media {

VideoRenderer::VideoRenderer(const Composition &composition)
    : renderer_(std::make_unique<CompositionRenderer>(composition, AV_PIX_FMT_BGRA, 0)) {}

VideoRenderer::~VideoRenderer() = default;

int VideoRenderer::width() const { return renderer_->width(); }
int VideoRenderer::height() const { return renderer_->height(); }

bool VideoRenderer::render(int64_t ticks, uint8_t *pixels, int stride, std::string *error) {
  const AVFrame *frame = renderer_->render(ticks, error);
  if (!frame) return false;
  // Copies width × 4 bytes per row, so stride must be at least that; the frame's own linesize may
  // be padded wider.
  av_image_copy_plane(pixels, stride, frame->data[0], frame->linesize[0], width() * 4, height());
  return true;
}

}  // namespace qs::platform::media
