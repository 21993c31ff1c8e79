/*
 * Copies the screenshot section of an open tool-registry snapshot into toolbar entries, one per
 * row and in snapshot order. The layout must be non-empty and the row count between 0 and 512, or
 * nothing is returned. Each row is then read through two small accessors that are bound to the
 * section and to the row index.
 */
#include "app/tools/capture_entries.h"

#include "plugins/runtime/catalog/snapshot.h"

namespace qs::app::tools {
namespace {

namespace catalog = plugins::runtime::catalog;

inline constexpr int32_t kScreenshotSection = 0;
inline constexpr int32_t kMaxEntries = 512;

}  // namespace

std::optional<std::vector<CaptureToolbarContribution>> capture_entries(int32_t snapshot) {
  if (catalog::snapshot_layout(snapshot).empty()) return std::nullopt;
  int32_t count = catalog::snapshot_count(snapshot, kScreenshotSection);
  if (count < 0 || count > kMaxEntries) return std::nullopt;
  std::vector<CaptureToolbarContribution> entries(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto text = [&](int32_t field) { return catalog::snapshot_text(snapshot, kScreenshotSection, i, field); };
    auto value = [&](int32_t field) { return catalog::snapshot_value(snapshot, kScreenshotSection, i, field); };
    CaptureToolbarContribution &c = entries[static_cast<size_t>(i)];
    // Text fields 1 and 5 and value fields 4 and 6 are not read here.
    c.id = text(0);
    c.title = text(2);
    c.icon = text(3);
    c.command = text(4);
    c.payload = text(6);
    c.reason = text(7);
    c.finish = value(2);
    c.kind = value(3);
    c.interaction = value(5);
    c.capability = value(7);
    // Only exactly 1 counts as true; any other value, including a negative one, reads as false.
    c.enabled = value(0) == 1;
    c.available = value(1) == 1;
  }
  return entries;
}

}  // namespace qs::app::tools
