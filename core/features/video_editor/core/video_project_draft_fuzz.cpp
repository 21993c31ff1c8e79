// Fuzzes opening a project from a draft text (schema 2, or schema 1 to migrate) over fixed
// media metadata: any draft must open or be refused without a crash, and an opened project's
// document must open again to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "features/video_editor/core/session.h"
#include "runtime/state.h"

namespace project = qs::features::video_editor::core;

namespace {
const char16_t kSource[] = u"{\"durationMs\":10000,\"width\":1920,\"height\":1080,\"hasAudio\":true}";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qs::runtime::reset_core_state();
  std::u16string draft(data, data + size);  // one unit per byte reaches the grammar easily
  auto opened = project::open_session(kSource, draft);
  if (!opened) return 0;
  const std::u16string text = (*project::session(*opened))->state->text;
  auto again = project::open_session(kSource, text);
  if (!again || (*project::session(*again))->state->text != text) std::abort();
  return 0;
}
