// The tool registry document: the normalised layout, one descriptor per known tool of every
// group, and the installed manifests; and the operations that resolve requests into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/runtime/catalog/layout.h"

namespace qs::plugins::runtime::catalog {

inline constexpr size_t kMaxRegistryRequestBytes = 262144;

// The document of a layout over a catalog, members "ok", "layout", "groups", "manifests".
Result<Value> result(const Layout &layout, const Catalog &catalog);

// A registry request {"layout", "manifests", "command"?} that the strict reader accepted.
Result<Value> resolve_request(const std::vector<ToolContribution> &builtins, const Value &request,
                              Generation generation);
// The whole resolution of a request text, as a reply text.
std::u16string resolve_with_packages(const std::vector<ToolContribution> &builtins, std::u16string_view request,
                                     Generation generation);

// A saved layout (or the empty text) over the built-ins alone.
Result<Value> normalize(const std::vector<ToolContribution> &builtins, std::u16string_view request);
// {"layout", "command"} over the built-ins alone.
Result<Value> update(const std::vector<ToolContribution> &builtins, std::u16string_view request);

}  // namespace qs::plugins::runtime::catalog
