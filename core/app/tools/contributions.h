// The built-in tools of the toolbars and the tool-registry operations over them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/runtime/catalog/tools.h"

namespace qs::app::tools {

using ::qs::plugins::runtime::catalog::ToolContribution;

// The eight built-ins in default toolbar order, a new list on every call: the four annotation
// tools of the capture editor, pin, text recognition, scrolling capture, numbered rectangle.
std::vector<ToolContribution> contributions();

// The package-manifest resolution for callers inside the core; the same reply as the export.
std::u16string tool_registry_resolve_packages(std::u16string_view request);
// The same resolution of a request object that the strict reader would accept within the
// request limit, without a text in between; the document or the refusal.
shared::protocol::Result<shared::protocol::Value> resolve_packages_request(const shared::protocol::Value &request);

}  // namespace qs::app::tools
