// Small media files for tests, made once per test program in a temporary folder.
#pragma once

#include <string>

#include "platform/media/composition.h"
#include "platform/media/probe.h"

namespace qs::platform::media::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The shared files: "pattern.mp4" (the test pattern, 320 × 240, 120 frames, no audio),
// "tone.caf" (4 s of 440 Hz at 0.04, mono) and "source.mp4" (both together).
struct PatternFiles {
  std::string folder, pattern, tone, source;
};
const PatternFiles &patternFiles();

// A composition of source.mp4 (or the pattern alone when withAudio is false).
Composition sourceComposition(bool withAudio);

// Frame n of a file as BGRA, or an empty image.
Image frameOf(const std::string &path, int64_t n);

// The file's facts; fails the running test when unreadable.
FileFacts factsOf(const std::string &path);

}  // namespace qs::platform::media::testing
