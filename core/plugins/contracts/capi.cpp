// C interface of the first-generation contract checks.
#include "plugins/contracts/first_generation.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace contracts = qs::plugins::contracts;
using qs::runtime::view;
using qs::shared::protocol::response;

// Each entry point wraps its input in a runtime view and passes the matching contract check to
// response as a lambda, whose CoreString is returned to the C caller; the lambda captures by
// reference.
extern "C" CoreString plugin_manifest_validate(CoreString manifest) {
  return response([&] { return contracts::manifest_validate(view(manifest)); });
}

// The request check parses a request that embeds a full manifest, so it is re-validated here
// rather than trusted.
extern "C" CoreString plugin_request_prepare(CoreString request) {
  return response([&] { return contracts::request_prepare(view(request)); });
}

// The output check compares the invocation ID of the plugin output with the one the host sent
// alongside it.
extern "C" CoreString plugin_output_validate(CoreString output) {
  return response([&] { return contracts::output_validate(view(output)); });
}
