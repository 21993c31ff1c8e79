// libFuzzer target for the registry request path: package and first-generation resolution of
// any text. Each input byte becomes one UTF-16 unit. A resolved document must be a JSON object,
// and one within the document reader's limit must open as a snapshot of its own generation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/tools/contributions.h"
#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/document.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace catalog = qs::plugins::runtime::catalog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qs::runtime::reset_core_state();
  std::u16string text(data, data + size);
  static const auto builtins = qs::app::tools::contributions();
  for (catalog::Generation generation : {catalog::Generation::Package, catalog::Generation::First}) {
    std::u16string reply = generation == catalog::Generation::Package
                               ? qs::app::tools::tool_registry_resolve_packages(text)
                               : catalog::resolve_with_packages(builtins, text, generation);
    auto value = qs::shared::protocol::parse_json(reply, {reply.size(), 64, true});
    if (!value || !value->is_object()) __builtin_trap();
    const auto *ok = value->find(u"ok");
    if (ok == nullptr || !ok->is_bool()) __builtin_trap();
    if (!ok->as_bool() || qs::shared::protocol::utf8_length(reply) > catalog::kMaxRegistryRequestBytes) continue;
    int32_t h = catalog::snapshot_open_with_packages(builtins, reply, 31, generation);
    if (h == 0) __builtin_trap();
    catalog::snapshot_close(h);
  }
  return 0;
}
