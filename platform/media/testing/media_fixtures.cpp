/*
 * Makes the shared test media once and builds small helpers on it. TempFolder creates a unique
 * folder with mkdtemp and removes it recursively when destroyed. patternFiles writes pattern.mp4,
 * tone.caf and source.mp4, the export of the two together, on its first call. The other helpers
 * read those files and report problems through gtest expectations instead of return values.
 */
#include "platform/media/testing/media_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/media/exporter.h"
#include "platform/media/synthetic.h"

namespace qs::platform::media::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qs-media-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; when it fails path_ stays empty and the destructor
  // removes nothing.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

const PatternFiles &patternFiles() {
  // Function-local statics: built on first call only, and the folder outlives every caller until
  // the program exits.
  static TempFolder folder;
  static PatternFiles files = [] {
    PatternFiles f{folder.path(), folder.file("pattern.mp4"), folder.file("tone.caf"), folder.file("source.mp4")};
    std::string error;
    // 120 frames at 30 a second and 192,000 samples at 48 kHz both last 4 seconds, matching the 4
    // × kTicksPerSecond composition below.
    bool ok = writeSyntheticVideo(f.pattern, 320, 240, 120,
                                  [](int n, uint8_t *p, int stride) { paintTestPattern(n, p, stride, 320, 240); },
                                  &error) &&
              writeFloatCaf(f.tone, 48000, 1, sineTone(48000, 1, 192000, 440, 0.04), &error);
    Composition both;
    ExportControl control;
    ok = ok && videoWithAudioComposition(f.pattern, f.tone, 4 * kTicksPerSecond, &both, &error) &&
         exportComposition(both, f.source, control, &error) == ExportOutcome::Done;
    // The failure is recorded in the running test, but the paths are still returned, and later
    // reads of them fail where they are used.
    if (!ok) ADD_FAILURE() << "cannot make the test media: " << error;
    return f;
  }();
  return files;
}

Composition sourceComposition(bool withAudio) {
  const PatternFiles &f = patternFiles();
  SourceFacts facts;
  std::string error;
  EXPECT_TRUE(readSourceFacts(f.source, &facts, &error)) << error;
  Composition c;
  EXPECT_TRUE(wholeSourceComposition(f.source, facts, &c));
  if (!withAudio) c.audio.clear();
  return c;
}

Image frameOf(const std::string &path, int64_t n) {
  Image found;
  std::string error;
  bool ok = decodeFrames(
      path,
      [&](int64_t index, int64_t, const Image &image) {
        // Returns true to keep decoding and false once frame n is found; when n is never reached,
        // found stays an empty image.
        if (index != n) return true;
        found = image;
        return false;
      },
      &error);
  EXPECT_TRUE(ok) << error;
  return found;
}

FileFacts factsOf(const std::string &path) {
  FileFacts facts;
  std::string error;
  EXPECT_TRUE(readFileFacts(path, &facts, &error)) << error;
  return facts;
}

}  // namespace qs::platform::media::testing
