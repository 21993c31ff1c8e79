/*
 * Exports a composition: once it passes checkComposition and the Mp4Writer opens, a producer
 * thread renders each frame and hands clones through FramePipe, while the calling thread pops them
 * in order, writes each with its tick and duration, mixes and writes that frame's span of audio,
 * and updates progress. The pipe is the only state both threads touch; it is stopped and the
 * producer joined before the writer is finished.
 */
#include "platform/media/exporter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/audio_render.h"
#include "platform/media/frame_render.h"
#include "platform/media/mp4_writer.h"

namespace qs::platform::media {

namespace {

// Frames rendered ahead of the encoder, so decoding runs while the encoder works.
class FramePipe {
 public:
  // push blocks while six frames wait, so the producer never gets further ahead.
  static constexpr size_t kDepth = 6;

  bool push(FramePtr frame) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || queue_.size() < kDepth; });
    if (stopped_) return false;
    queue_.push_back(std::move(frame));
    ready_.notify_one();
    return true;
  }
  // Null when the producer ended early (its error is then set) or the pipe was stopped.
  FramePtr pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || ended_ || !queue_.empty(); });
    // Frames queued before end() are still handed out; null comes only once the queue is empty and
    // the producer ended or the pipe was stopped.
    if (queue_.empty()) return nullptr;
    FramePtr frame = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return frame;
  }
  void end(std::string error) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    ready_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
    ready_.notify_all();
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::deque<FramePtr> queue_;
  bool stopped_ = false, ended_ = false;
  std::string error_;
};

}  // namespace

ExportOutcome exportComposition(const Composition &composition, const std::string &path, ExportControl &control,
                                std::string *error) {
  control.progress = 0.0;
  std::string fault = checkComposition(composition);
  if (!fault.empty()) {
    if (error) *error = fault;
    return ExportOutcome::Failed;
  }
  Mp4Writer writer;
  if (!writer.open(path, composition.renderWidth, composition.renderHeight, composition.hasAudio(), error))
    return ExportOutcome::Failed;

  const int64_t frames = composition.frameCount();
  FramePipe pipe;
  std::thread producer([&] {
    CompositionRenderer renderer(composition, writer.pixelFormat(), 0);
    std::string reason;
    for (int64_t n = 0; n < frames; ++n) {
      AVFrame *frame = renderer.render(n * kTicksPerFrame, &reason);
      // The clone is a separate AVFrame owned by FramePtr; a failed render or clone ends the pipe
      // with its reason, or with a generic one when there is none.
      FramePtr copy(frame ? av_frame_clone(frame) : nullptr);
      if (!copy) {
        pipe.end(reason.empty() ? std::string("a frame cannot be rendered") : reason);
        return;
      }
      if (!pipe.push(std::move(copy))) return;
    }
    pipe.end({});
  });

  AudioMixer mixer(composition);
  std::vector<float> samples;
  ExportOutcome outcome = ExportOutcome::Done;
  std::string reason;
  for (int64_t n = 0; n < frames; ++n) {
    if (control.cancel.load()) {
      outcome = ExportOutcome::Cancelled;
      break;
    }
    FramePtr frame = pipe.pop();
    if (!frame) {
      reason = pipe.error();
      outcome = ExportOutcome::Failed;
      break;
    }
    const int64_t ticks = n * kTicksPerFrame, duration = composition.frameDuration(n);
    if (!writer.writeVideo(frame.get(), ticks, duration, &reason)) {
      outcome = ExportOutcome::Failed;
      break;
    }
    if (composition.hasAudio()) {
      // Sample bounds come from absolute ticks, so frame n's span ends exactly where frame n + 1's
      // begins and rounding never accumulates over the export.
      int64_t from = samplesOfTicks(ticks), to = samplesOfTicks(ticks + duration);
      samples.resize(static_cast<size_t>(to - from) * kChannels);
      if (!mixer.render(from, static_cast<int>(to - from), samples.data(), &reason) ||
          !writer.writeAudio(samples.data(), static_cast<int>(to - from), &reason)) {
        outcome = ExportOutcome::Failed;
        break;
      }
    }
    control.progress = static_cast<double>(n + 1) / static_cast<double>(frames);
  }
  // Stopping first wakes a producer blocked in push after an early break; joining without it could
  // wait forever.
  pipe.stop();
  producer.join();
  // A cancel arriving after the last frame's check still counts, and finish runs only for a
  // complete export.
  if (outcome == ExportOutcome::Done && control.cancel.load()) outcome = ExportOutcome::Cancelled;
  if (outcome == ExportOutcome::Done && !writer.finish(&reason)) outcome = ExportOutcome::Failed;
  if (outcome == ExportOutcome::Failed && error) *error = reason.empty() ? std::string("the export failed") : reason;
  return outcome;
}

}  // namespace qs::platform::media
