// C interface of release selection.
#include "app/updates/release.h"
#include "app/updates/version.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace updates = qs::app::updates;
using qs::runtime::view;

extern "C" {

// The handle from release_create, or 0 when the registry is full or the input is refused.
int32_t update_release_create(CoreString version, int32_t platform, CoreString body) {
  return updates::release_create(view(version), platform, view(body));
}

// -1 for an unknown or disposed handle, kept apart from the real statuses 0 to 2.
int32_t update_release_status(int32_t handle) {
  const updates::UpdateRelease *r = updates::release(handle);
  return r != nullptr ? r->status : -1;
}

// An index outside the eight slots and an empty slot both read as the empty text.
CoreString update_release_text(int32_t handle, int32_t index) {
  const updates::UpdateRelease *r = updates::release(handle);
  if (r == nullptr || index < 0 || index >= static_cast<int32_t>(r->texts.size()) || r->texts[index].empty())
    return qs::runtime::empty_text();
  return qs::runtime::make_text(r->texts[index]);
}

// 0 for an unknown handle, the same value a release without a usable download has.
int32_t update_release_size(int32_t handle) {
  const updates::UpdateRelease *r = updates::release(handle);
  return r != nullptr ? r->size : 0;
}

void update_release_dispose(int32_t handle) { updates::release_dispose(handle); }

// 2 marks that either side failed to parse; otherwise compare's answer passes through.
int32_t update_version_compare(CoreString a, CoreString b) {
  auto left = updates::parse_version(view(a));
  auto right = updates::parse_version(view(b));
  if (!left || !right) return 2;
  return updates::compare(*left, *right);
}

}  // extern "C"
