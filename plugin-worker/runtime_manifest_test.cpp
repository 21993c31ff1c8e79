/*
 * Checks the manifest text byte for byte: the exact layout for a small module, the base64 of each
 * padding case, the length and tail for a 4194304-byte module, the widest limit values, and
 * refusal of absent arguments. The build helper copies each result into a std::string of the
 * reported length, confirms the zero after it and frees the text.
 */
#include "runtime_manifest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string build(const std::string &module, uint32_t timeout_ms, uint32_t max_pages) {
  size_t length = 0;
  char *text = qs_runtime_manifest_build(reinterpret_cast<const uint8_t *>(module.data()),
                                         module.size(), timeout_ms, max_pages, &length);
  // A null result fails the test and yields an empty string, so the caller's comparisons still
  // run.
  EXPECT_NE(text, nullptr);
  if (text == nullptr) {
    return {};
  }
  std::string out(text, length);
  EXPECT_EQ(text[length], '\0');
  std::free(text);
  return out;
}

TEST(RuntimeManifest, IsOneCompactObjectWithTheLimitsAndNothingElse) {
  EXPECT_EQ(build(std::string("\0asm", 4), 1000, 1024),
            "{\"wasm\":[{\"data\":\"AGFzbQ==\"}],\"timeout_ms\":1000,"
            "\"memory\":{\"max_pages\":1024,\"max_http_response_bytes\":0,\"max_var_bytes\":0},"
            "\"allowed_hosts\":[],\"allowed_paths\":{}}");
}

TEST(RuntimeManifest, EncodesTheModuleInStandardBase64) {
  struct Case {
    std::string module;
    std::string base64;
  };
  const Case cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string(3, '\0'), "AAAA"},
  };
  for (const Case &c : cases) {
    const std::string text = build(c.module, 1, 1);
    // Offset 18 is the prefix length; taking one extra character includes the closing quote,
    // proving the encoding stops there.
    EXPECT_EQ(text.substr(18, c.base64.size() + 1), c.base64 + "\"") << c.base64;
  }
}

TEST(RuntimeManifest, LengthFollowsTheModuleSize) {
  // "abc" encodes to exactly four characters, so what follows is the tail for limits 7 and 9.
  const std::string tail_of_small = build("abc", 7, 9).substr(18 + 4);
  // A module of the largest size: no line breaks, four characters per three bytes.
  const std::string module(4194304, '\x5A');
  const std::string text = build(module, 7, 9);
  // (size + 2) / 3 rounds up: 4194304 bytes give 1398102 groups, 5592408 characters.
  EXPECT_EQ(text.size(), 18 + 4 * ((module.size() + 2) / 3) + tail_of_small.size());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - tail_of_small.size()), tail_of_small);
}

TEST(RuntimeManifest, LargestLimitsStillFitTheTail) {
  // 4294967295 is the largest uint32_t, so both numbers take ten digits, the widest tail possible.
  const std::string text = build("x", 4294967295u, 4294967295u);
  EXPECT_NE(text.find("\"timeout_ms\":4294967295,"), std::string::npos);
  EXPECT_NE(text.find("{\"max_pages\":4294967295,"), std::string::npos);
}

TEST(RuntimeManifest, RefusesAbsentArguments) {
  size_t length = 5;
  EXPECT_EQ(qs_runtime_manifest_build(nullptr, 3, 1, 1, &length), nullptr);
  const uint8_t byte = 1;
  EXPECT_EQ(qs_runtime_manifest_build(&byte, 1, 1, 1, nullptr), nullptr);
  // A refused call leaves length_out untouched.
  EXPECT_EQ(length, 5u);
}

}  // namespace
