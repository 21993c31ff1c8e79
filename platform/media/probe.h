// Reading media files back: the facts an export is checked against, whether its first frame and
// its last 100 ms decode, and decoded pictures for checks and tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/source_facts.h"

namespace qs::platform::media {

struct FileFacts {
  SourceFacts source;
  double durationMs = 0;  // the container's duration
};

bool readFileFacts(const std::string &path, FileFacts *facts, std::string *error);

// How a boundary check ended: each cause is told apart, as the export reports each its own way.
enum class Boundary {
  Decoded,
  NoReader,     // the file or its video track cannot be opened for reading
  NotStarted,   // reading cannot start where it must (the seek to the tail fails)
  Undecodable,  // reading started, but the frames do not decode
};

// The first frame of the video decodes (tail false), or every frame of the last 100 ms of the
// video track decodes and there is at least one (tail true).
Boundary checkBoundary(const std::string &path, bool tail, std::string *error);
inline bool decodesBoundary(const std::string &path, bool tail, std::string *error) {
  return checkBoundary(path, tail, error) == Boundary::Decoded;
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // rows of width × 4 bytes: B, G, R, A
  const uint8_t *pixel(int x, int y) const { return &bgra[static_cast<size_t>((y * width + x) * 4)]; }
};

// Every frame of the first video stream in presentation order, as full-range BGRA, handed to
// visit (which answers false to stop early). False with a reason when decoding fails.
bool decodeFrames(const std::string &path, const std::function<bool(int64_t index, int64_t ticks, const Image &)> &visit,
                  std::string *error);

}  // namespace qs::platform::media
