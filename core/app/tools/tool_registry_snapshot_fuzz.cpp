// libFuzzer target for opening snapshots from any document text, under both manifest
// generations, and for reading and changing what opened. Each input byte becomes one UTF-16
// unit; the first byte is the capability mask.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/tools/contributions.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"

namespace catalog = qs::plugins::runtime::catalog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  qs::runtime::reset_core_state();
  static const auto builtins = qs::app::tools::contributions();
  const int32_t mask = data[0] & 31;
  std::u16string text(data + 1, data + size);
  for (catalog::Generation generation : {catalog::Generation::Package, catalog::Generation::First}) {
    int32_t h = catalog::snapshot_open_with_packages(builtins, text, mask, generation);
    if (h == 0) continue;
    if (catalog::snapshot_layout(h).empty()) __builtin_trap();
    for (int32_t section = 0; section < 3; ++section) {
      int32_t count = catalog::snapshot_count(h, section);
      if (count < 0) __builtin_trap();
      for (int32_t i = 0; i < count; ++i) {
        // Every entry is a descriptor, so every field is defined.
        for (int32_t field = 0; field <= 7; ++field) {
          if (field != 3 && field != 7 && catalog::snapshot_value(h, section, i, field) < 0) __builtin_trap();
        }
        for (int32_t field = 0; field <= 10; ++field) catalog::snapshot_text(h, section, i, field);
        if (catalog::snapshot_text(h, section, i, 0).empty()) __builtin_trap();
      }
    }
    if (catalog::snapshot_count(h, 0) > 0) {
      std::u16string first = catalog::snapshot_text(h, 0, 0, 0);
      std::u16string last = catalog::snapshot_text(h, 0, catalog::snapshot_count(h, 0) - 1, 0);
      catalog::snapshot_set_enabled(builtins, h, first, 0);
      catalog::snapshot_move(builtins, h, last, first);
      catalog::snapshot_move(builtins, h, first, u"");
    }
  }
  return 0;
}
