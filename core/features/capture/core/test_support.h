// Shorthands shared by the annotation document tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/protocol/json_io.h"
#include "shared/protocol/result.h"

namespace qs::features::capture::core::testing {

using shared::protocol::Result;
using shared::protocol::Value;

// Parses a JSON fixture; fixtures may be whole documents, so the limits are generous.
inline Value J(std::u16string_view text) {
  std::optional<Value> v = shared::protocol::parse_json(text, shared::protocol::ParseOptions{1u << 26, 64, true});
  EXPECT_TRUE(v.has_value()) << shared::protocol::utf8(text);
  return v.value_or(Value());
}

inline std::string S(const Value &v) { return shared::protocol::utf8(shared::protocol::to_json(v)); }

template <class T>
std::string error_of(const Result<T> &r) {
  return r.ok() ? "ok" : shared::protocol::utf8(r.error().code) + ": " + shared::protocol::utf8(r.error().message);
}

}  // namespace qs::features::capture::core::testing
