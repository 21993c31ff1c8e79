// Shorthands for the tests of this package: a handler's outcome as the reply text it becomes.
#pragma once

#include <string>

#include "shared/protocol/request.h"

namespace qs::features::recording::core {

inline std::string reply(const shared::protocol::Result<shared::protocol::Value> &result) {
  return shared::protocol::utf8(shared::protocol::response_text([&] { return result; }));
}

inline std::string error_reply(const char *code, const char *message) {
  return std::string("{\"ok\":false,\"error\":{\"code\":\"") + code + "\",\"message\":\"" + message + "\"}}";
}

}  // namespace qs::features::recording::core
