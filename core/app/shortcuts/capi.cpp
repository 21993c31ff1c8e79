// C interface of shortcut resolution.
#include "app/shortcuts/shortcuts.h"
#include "quobi/core.h"
#include "shared/protocol/request.h"

namespace shortcuts = qs::app::shortcuts;
namespace protocol = qs::shared::protocol;

extern "C" {

// Parses the C string into a request object and resolves it; response turns either outcome into
// the reply text, and a request that fails to parse becomes the error reply.
CoreString shortcut_bindings_resolve(CoreString request) {
  return protocol::response([&]() -> protocol::Result<protocol::Value> {
    QS_TRY(object, protocol::request_object(request));
    return shortcuts::resolve(object);
  });
}

// Passes the values through to modifiers_allowed.
int32_t shortcut_modifiers_allowed(int32_t mask, int32_t global) { return shortcuts::modifiers_allowed(mask, global); }

// Passes the values through to validate.
int32_t shortcut_validate(int32_t key, int32_t modifiers, int32_t key1, int32_t modifiers1, int32_t key2,
                          int32_t modifiers2) {
  return shortcuts::validate(key, modifiers, key1, modifiers1, key2, modifiers2);
}

}  // extern "C"
