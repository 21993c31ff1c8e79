// Release selection: from a release index (a JSON list in the format of the code-hosting
// service's releases interface), the newest qualifying release, its download for one platform
// and, on macOS, the update feed file. Answers are kept behind handles that the shell reads
// field by field and then disposes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::app::updates {

// Text slots of a release answer.
enum ReleaseText : int {
  kVersionText = 0,
  kDownloadAddress = 1,
  kAssetName = 2,
  kAssetDigest = 3,
  kFeedAddress = 4,
  kReleasePage = 5,
  kMirrorAddress = 6,
  kFeedMirrorAddress = 7,
};

struct UpdateRelease {
  int32_t status = 0;  // 0 nothing newer, 1 newer with a usable download, 2 newer without one
  std::array<std::u16string, 8> texts;
  int32_t size = 0;
};

// The two deployment addresses, without a trailing "/".
std::u16string_view repository_page();
std::u16string_view mirror_origin();

// Validates the whole index, then selects; nothing when the running version, the platform or
// the index is refused.
std::optional<UpdateRelease> select_release(std::u16string_view running, int32_t platform, std::u16string_view body);

// The registry of answers: handles from 1, never reused, at most 16 live.
int32_t release_create(std::u16string_view running, int32_t platform, std::u16string_view body);
const UpdateRelease *release(int32_t handle);
void release_dispose(int32_t handle);

// Test hook: moves the handle counter.
void release_preset_counter_for_testing(int32_t next);

}  // namespace qs::app::updates
