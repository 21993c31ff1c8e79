/*
 * Produces each output frame of a composition. The renderer finds the segment shown at an output
 * tick and lazily opens one SourceDecoder per source. It asks that decoder for the source frame
 * due at the mapped source time, then either hands back a cropped reference to that frame or
 * converts the crop into its own frame. SourceDecoder holds a current and a next decoded frame and
 * walks them forward, seeking only when the target lies behind or a key frame lies past the next
 * frame. FrameConverter rotates through a BGRA copy, crops with the frame's cropping fields and
 * converts format and colour with a cached scaler.
 */
#include "platform/media/frame_render.h"

#include <cstring>
#include <utility>

namespace qs::platform::media {

namespace {

// One tick of slack: a source frame due at the wanted time, rounded the other way, still shows.
constexpr int64_t kSlackTicks = 1;

// Sets the picture's shape, then gets a buffer with FFmpeg's default alignment; error gets
// FFmpeg's text on failure.
bool allocate(AVFrame *frame, AVPixelFormat format, int width, int height, std::string *error) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  int rc = av_frame_get_buffer(frame, 0);
  if (rc < 0 && error) *error = errorText(rc);
  return rc >= 0;
}

// Paints black: opaque black for BGRA, otherwise limited-range black of 16 in luma and 128 in both
// chroma planes.
void fillBlack(AVFrame *frame) {
  if (frame->format == AV_PIX_FMT_BGRA) {
    for (int y = 0; y < frame->height; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(frame->data[0] + y * frame->linesize[0]);
      for (int x = 0; x < frame->width; ++x) row[x] = 0xFF000000u;  // B, G, R 0, A 255
    }
    return;
  }
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int p = 0; p < 3; ++p) {
    // Chroma sides round up: a 1281-wide 4:2:0 picture has 641-wide chroma rows.
    int h = p ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    int w = p ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    for (int y = 0; y < h; ++y) std::memset(frame->data[p] + y * frame->linesize[p], p ? 128 : 16, static_cast<size_t>(w));
  }
}

// Only YUV frames get the limited BT.601 tags; BGRA frames are left untagged.
void tagLimited601(AVFrame *frame) {
  if (frame->format == AV_PIX_FMT_BGRA) return;
  tagLimitedBt601(frame);
}

// Turns a BGRA picture by quarter turns clockwise into dst (whose size is already turned).
void rotateBgra(const AVFrame *src, int rotation, AVFrame *dst) {
  // Each source pixel goes straight to its turned place: at 90 on a 4×2 picture, (0, 0) goes to
  // (1, 0), the top right of the 2×4 result. Any rotation other than 90 or 180 is handled as 270.
  const int w = src->width, h = src->height;
  for (int sy = 0; sy < h; ++sy) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(src->data[0] + sy * src->linesize[0]);
    for (int sx = 0; sx < w; ++sx) {
      int dx, dy;
      switch (rotation) {
        case 90:
          dx = h - 1 - sy, dy = sx;
          break;
        case 180:
          dx = w - 1 - sx, dy = h - 1 - sy;
          break;
        default:  // 270
          dx = sy, dy = w - 1 - sx;
          break;
      }
      reinterpret_cast<uint32_t *>(dst->data[0] + dy * dst->linesize[0])[dx] = row[sx];
    }
  }
}

}  // namespace

// ---- SourceDecoder ----

SourceDecoder::SourceDecoder(std::string path, const SourceFacts &facts, int threads)
    : path_(std::move(path)), facts_(facts), threads_(threads) {}

// Fails without a video stream; the two frames are allocated only once the stream's decoder opens.
bool SourceDecoder::open(std::string *error) {
  if (!facts_.hasVideo) {
    if (error) *error = "the source has no video";
    return false;
  }
  if (!decoder_.open(path_, facts_.videoStream, threads_, error)) return false;
  current_ = newFrame();
  next_ = newFrame();
  return true;
}

// Takes the best-effort timestamp, else pts, else time 0. Error is touched only when the stream
// decoder fails, so false with error unchanged means the stream ended.
bool SourceDecoder::decodeNext(FramePtr &frame, int64_t *ticks, std::string *error) {
  if (decoder_.next(frame.get(), error) != 1) return false;
  int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  *ticks = ts == AV_NOPTS_VALUE ? 0 : toTicks(ts, decoder_.stream()->time_base);
  return true;
}

// Seeks to the key frame at or before the wanted time and decodes two frames there; a missing
// second frame is no failure, since the first can still be shown.
bool SourceDecoder::seekTo(int64_t ticks, std::string *error) {
  int64_t key = facts_.keyframeAtOrBefore(ticks);
  if (!decoder_.seek(fromTicks(key, decoder_.stream()->time_base), error)) return false;
  hasCurrent_ = decodeNext(current_, &currentTicks_, error);
  if (!hasCurrent_) {
    // A stream that ends right after the seek leaves error empty, so a reason is supplied here.
    if (error && error->empty()) *error = "no frame decodes";
    return false;
  }
  hasNext_ = decodeNext(next_, &nextTicks_, error);
  return true;
}

const AVFrame *SourceDecoder::frameAt(int64_t ticks, std::string *error) {
  std::string reason;
  // Example: ticks 2999 gives target 3000, so a frame stamped 3000 still counts as due.
  const int64_t target = ticks + kSlackTicks;
  // While the current frame is at or before the first key frame, a target before it causes no seek
  // and the earliest decoded frame is shown.
  bool first = !facts_.keyframeTicks.empty() && currentTicks_ <= facts_.keyframeTicks.front();
  bool behind = hasCurrent_ && target < currentTicks_ && !first;
  // A key frame at or before the target but past the next frame means a seek skips frames that
  // decoding forward would pass through. Example: current 0, next 3000, key frames 0 and 90000,
  // target 93000 seeks to 90000.
  bool keyAhead = hasCurrent_ && hasNext_ && facts_.keyframeAtOrBefore(target) > nextTicks_;
  if (!hasCurrent_ || behind || keyAhead) {
    if (!seekTo(target, &reason)) {
      if (error) *error = reason;
      return nullptr;
    }
  }
  // Keeps the latest frame whose time is at most the target; when frames run out, the last decoded
  // one stays.
  while (hasNext_ && nextTicks_ <= target) {
    std::swap(current_, next_);
    currentTicks_ = nextTicks_;
    hasNext_ = decodeNext(next_, &nextTicks_, &reason);
    // An empty reason with no next frame is the stream's end, not a failure.
    if (!hasNext_ && !reason.empty()) {
      if (error) *error = reason;
      return nullptr;
    }
  }
  return current_.get();
}

// ---- FrameConverter ----

bool FrameConverter::cropInPlace(const AVFrame *src, int rotation, int x, int y, int width, int height,
                                 AVPixelFormat target, AVFrame *into) {
  // Only an upright frame already in the target format can be shared. Offsets and sides must be
  // multiples of the chroma subsampling so the chroma planes crop at whole samples.
  if (rotation != 0 || src->format != target) return false;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(target);
  if (!d) return false;
  // For 4:2:0 both masks are 1, so x 3 or an odd height refuses this path.
  const int cw = (1 << d->log2_chroma_w) - 1, ch = (1 << d->log2_chroma_h) - 1;
  if ((x & cw) || (y & ch) || (width & cw) || (height & ch)) return false;
  // into drops its old reference and shares src's buffers, so no pixels are copied.
  av_frame_unref(into);
  if (av_frame_ref(into, src) < 0) return false;
  // Applying the margins moves the data pointers to the area's corner and shrinks the width and
  // height to the area.
  into->crop_left = static_cast<size_t>(x);
  into->crop_top = static_cast<size_t>(y);
  into->crop_right = static_cast<size_t>(src->width - x - width);
  into->crop_bottom = static_cast<size_t>(src->height - y - height);
  return av_frame_apply_cropping(into, AV_FRAME_CROP_UNALIGNED) >= 0;
}

bool FrameConverter::scale(const AVFrame *src, AVFrame *dst, std::string *error) {
  AVPixelFormat from = static_cast<AVPixelFormat>(src->format), to = static_cast<AVPixelFormat>(dst->format);
  // The context is released into the call and taken back, because sws_getCachedContext may free it
  // and return a new one when size or format change.
  SwsContext *ctx = sws_getCachedContext(sws_.release(), src->width, src->height, from, dst->width, dst->height, to,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
  sws_.reset(ctx);
  if (!ctx) {
    if (error) *error = "the picture cannot be converted";
    return false;
  }
  const bool rgbIn = from == AV_PIX_FMT_BGRA;
  int space = rgbIn ? SWS_CS_ITU601 : swsColorspaceOf(src);
  int range = rgbIn ? 1 : (isFullRange(src) ? 1 : 0);
  // Colour details are set only when the source matrix or range differs from the last ones set;
  // the -1 start values force the first call.
  if (space != swsSpace_ || range != swsRange_) {
    // YUV output is BT.601 in limited range; BGRA output is full range.
    int dstRange = to == AV_PIX_FMT_BGRA ? 1 : 0;
    // The last three arguments are neutral brightness, contrast and saturation in 16.16 fixed
    // point.
    sws_setColorspaceDetails(ctx, sws_getCoefficients(space), range, sws_getCoefficients(SWS_CS_ITU601), dstRange, 0,
                             1 << 16, 1 << 16);
    swsSpace_ = space;
    swsRange_ = range;
  }
  sws_scale(ctx, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  return true;
}

bool FrameConverter::convert(const AVFrame *src, int rotation, int x, int y, AVFrame *dst, std::string *error) {
  FramePtr area = newFrame();
  const AVFrame *oriented = src;
  if (rotation != 0) {
    // Rare (our own recordings are upright): turn a full-range BGRA copy, then cut from it.
    int w = rotation % 180 ? src->height : src->width;
    int h = rotation % 180 ? src->width : src->height;
    FramePtr upright = newFrame();
    // The source goes to full-range BGRA at its own size first, so rotation moves whole 32-bit
    // pixels whatever the source format.
    if (!allocate(upright.get(), AV_PIX_FMT_BGRA, src->width, src->height, error)) return false;
    SwsContext *ctx = sws_getCachedContext(toBgra_.release(), src->width, src->height,
                                           static_cast<AVPixelFormat>(src->format), src->width, src->height,
                                           AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    toBgra_.reset(ctx);
    if (!ctx) {
      if (error) *error = "the picture cannot be converted";
      return false;
    }
    sws_setColorspaceDetails(ctx, sws_getCoefficients(swsColorspaceOf(src)), isFullRange(src) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    sws_scale(ctx, src->data, src->linesize, 0, src->height, upright->data, upright->linesize);
    // The turned frame is reused while its size still matches.
    if (!rotated_ || rotated_->width != w || rotated_->height != h) {
      rotated_ = newFrame();
      if (!allocate(rotated_.get(), AV_PIX_FMT_BGRA, w, h, error)) return false;
    }
    rotateBgra(upright.get(), rotation, rotated_.get());
    oriented = rotated_.get();
  }
  // The crop is made on a reference, leaving the oriented picture untouched. Its area has dst's
  // size, so scale only changes format and colour.
  if (av_frame_ref(area.get(), oriented) < 0) {
    if (error) *error = "out of memory";
    return false;
  }
  area->crop_left = static_cast<size_t>(x);
  area->crop_top = static_cast<size_t>(y);
  area->crop_right = static_cast<size_t>(oriented->width - x - dst->width);
  area->crop_bottom = static_cast<size_t>(oriented->height - y - dst->height);
  // A margin that would be negative wraps to a huge size_t, and the cropping fails.
  if (av_frame_apply_cropping(area.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
    if (error) *error = "the render area lies outside the picture";
    return false;
  }
  return scale(area.get(), dst, error);
}

// ---- CompositionRenderer ----

CompositionRenderer::CompositionRenderer(const Composition &composition, AVPixelFormat target, int threads)
    : composition_(composition), target_(target), threads_(threads) {
  decoders_.resize(composition_.sources.size());
  out_ = newFrame();
  ref_ = newFrame();
}

SourceDecoder *CompositionRenderer::decoder(int source, std::string *error) {
  auto &slot = decoders_[static_cast<size_t>(source)];
  // A failed open leaves the slot empty, so a later call tries again.
  if (!slot) {
    auto d = std::make_unique<SourceDecoder>(composition_.sources[static_cast<size_t>(source)],
                                             composition_.facts[static_cast<size_t>(source)], threads_);
    if (!d->open(error)) return nullptr;
    slot = std::move(d);
  }
  return slot.get();
}

bool CompositionRenderer::prepareBlack(std::string *error) {
  // The black frame is built once and returned for every gap.
  if (black_) return true;
  FramePtr frame = newFrame();
  if (!allocate(frame.get(), target_, width(), height(), error)) return false;
  fillBlack(frame.get());
  tagLimited601(frame.get());
  black_ = std::move(frame);
  return true;
}

AVFrame *CompositionRenderer::render(int64_t ticks, std::string *error) {
  // Ticks outside every segment show black.
  const Segment *segment = composition_.segmentAt(ticks);
  if (!segment) {
    if (!prepareBlack(error)) return nullptr;
    return black_.get();
  }
  SourceDecoder *d = decoder(segment->source, error);
  if (!d) return nullptr;
  const AVFrame *frame = d->frameAt(sourceTicksAt(*segment, ticks), error);
  if (!frame) return nullptr;
  const SourceFacts &facts = composition_.facts[static_cast<size_t>(segment->source)];
  // The crop coordinates assume the source's recorded size, so a frame of any other size is
  // refused.
  if (frame->width != facts.naturalWidth || frame->height != facts.naturalHeight) {
    if (error) *error = "the source's picture size changes";
    return nullptr;
  }
  const int x = composition_.cropX, y = composition_.cropY;
  // Fast path: a YUV target, a limited-range source and a shareable crop return a reference into
  // the decoder's frame, valid until that decoder advances.
  if (target_ != AV_PIX_FMT_BGRA && !isFullRange(frame) &&
      FrameConverter::cropInPlace(frame, facts.rotation, x, y, width(), height(), target_, ref_.get())) {
    tagLimited601(ref_.get());
    return ref_.get();
  }
  // out_ is allocated on first use. Later, if an encoder still references its buffer,
  // av_frame_make_writable gives out_ a fresh one so the encoder's picture is not overwritten.
  if (!out_->data[0]) {
    if (!allocate(out_.get(), target_, width(), height(), error)) return nullptr;
  } else if (av_frame_make_writable(out_.get()) < 0) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  if (!converter_.convert(frame, facts.rotation, x, y, out_.get(), error)) return nullptr;
  tagLimited601(out_.get());
  return out_.get();
}

}  // namespace qs::platform::media
