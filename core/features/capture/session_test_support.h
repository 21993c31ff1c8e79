// Helpers shared by the tests of this folder: texts across the C interface and a fixture that
// starts every test from a fresh core state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "runtime/state.h"
#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::testing {

// A borrowed text argument that releases itself.
class Text {
 public:
  explicit Text(std::u16string_view units) : text_(runtime::make_text(units)) {}
  Text(const char16_t *units) : Text(std::u16string_view(units)) {}
  ~Text() { core_release(text_); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  operator CoreString() const { return text_; }

 private:
  CoreString text_;
};

// Copies and releases a returned text.
inline std::u16string take(CoreString text) {
  std::u16string units(runtime::view(text));
  core_release(text);
  return units;
}

inline shared::protocol::Value parse(std::u16string_view text) {
  auto value = shared::protocol::parse_json(text, shared::protocol::ParseOptions{1u << 26, 1024, true});
  EXPECT_TRUE(value.has_value()) << shared::protocol::utf8(text);
  return value.value_or(shared::protocol::Value());
}

inline std::string utf8(std::u16string_view text) { return shared::protocol::utf8(text); }

inline std::u16string document_text(int32_t session) { return take(image_session_document(session)); }

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset_core_state(); }
};

}  // namespace qs::features::capture::testing
