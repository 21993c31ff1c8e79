// Media files made from nothing: a test-pattern video and a tone, for the self-test and the
// tests of everything that reads media.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/composition.h"

namespace qs::platform::media {

// The test pattern: blue = y, green = x mod 256, red = 2 × frame (mod 256), alpha 255; the
// blue and green bytes tell where a pixel came from, the red one which frame.
void paintTestPattern(int frame, uint8_t *bgra, int stride, int width, int height);

// Interleaved samples of amplitude × sin(2π × frequency × i / sampleRate) on every channel.
std::vector<float> sineTone(int sampleRate, int channels, int64_t frames, double frequency, double amplitude);

// The first video track of one file and the first audio track of another over [0, ticks),
// at their own times and sizes; false with a reason when either is missing or too short.
bool videoWithAudioComposition(const std::string &video, const std::string &audio, int64_t ticks, Composition *out,
                               std::string *error);

// fill(frame, pixels, stride) paints frame's BGRA picture.
using PaintFrame = std::function<void(int frame, uint8_t *bgra, int stride)>;

// An H.264 MP4 of the given frames at 30 frames a second, without audio; false with a reason.
bool writeSyntheticVideo(const std::string &path, int width, int height, int frames, const PaintFrame &paint,
                         std::string *error);

// A CAF file of 32-bit float PCM (interleaved samples of the given channels).
bool writeFloatCaf(const std::string &path, int sampleRate, int channels, const std::vector<float> &samples,
                   std::string *error);

}  // namespace qs::platform::media
