// Rendering a composition to an MP4 file. Runs synchronously on the caller's thread (the media
// engine gives it a thread of its own); progress and cancellation cross threads as atomics.
#pragma once

#include <atomic>
#include <string>

#include "platform/media/composition.h"

namespace qs::platform::media {

struct ExportControl {
  std::atomic<bool> cancel{false};    // polled once a frame
  std::atomic<double> progress{0.0};  // frames done / frames in all, 0 … 1
};

enum class ExportOutcome { Done, Cancelled, Failed };

// Writes the composition's frames (3,000 ticks each, the last one shortened to end at the
// duration) and, when it has audio segments, its mixed audio. The file at path is overwritten;
// after Cancelled or Failed its content is undefined and the caller removes it.
ExportOutcome exportComposition(const Composition &composition, const std::string &path, ExportControl &control,
                                std::string *error);

}  // namespace qs::platform::media
