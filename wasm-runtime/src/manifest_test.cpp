/*
 * Checks how strict the JSON reader is, the exact forms the base64 decoder accepts, a full
 * manifest with every member, and that each unsupported or malformed manifest is refused with its
 * exact error text. The table-driven tests stream the failing input into the assertion message, so
 * a failed case names itself.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include "json_value.h"

namespace qs::wasm {
namespace {

TEST(JsonValueTest, ReadsStrictJson) {
  JsonValue v;
  std::string error;
  // The input mixes surrounding whitespace, a negative number with an exponent, literals, and
  // escapes that must decode to UTF-8.
  ASSERT_TRUE(ParseJson(R"( {"a":[1,-2.5e3,true,null],"b":"x\u00e9\ud83d\ude00\n"} )", &v, &error))
      << error;
  ASSERT_NE(v.Find("a"), nullptr);
  // Numbers keep their literal text, so "-2.5e3" is not normalised.
  EXPECT_EQ(v.Find("a")->items[1].text, "-2.5e3");
  EXPECT_EQ(v.Find("b")->text, "x\xC3\xA9\xF0\x9F\x98\x80\n");

  // Each text breaks one rule: empty input, unclosed object, repeated key, trailing comma, leading
  // zero, bare fraction point, lone surrogate, raw control character, invalid UTF-8, trailing
  // bytes, cut-off literal, unknown escape, lone minus and missing comma.
  const char* bad[] = {
      "",         "{",         "{\"a\":1,\"a\":2}", "[1,]",     "01",        "1.",
      "\"\\ud800\"", "\"\x01\"", "\"\xC0\xAF\"",     "{} x",     "tru",       "\"\\x\"",
      "-",        "[1 2]",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseJson(text, &v, &error)) << text;
  // The 65 opening brackets exceed the 64-level limit by one, while the text is otherwise well
  // formed.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  EXPECT_FALSE(ParseJson(deep, &v, &error));
  // Checking the exact message shows that the refusal comes from the depth limit and not from
  // another rule.
  EXPECT_EQ(error, "JSON nesting is too deep");
}

TEST(ManifestTest, Base64) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  // "+/+/" gives digits 62, 63, 62, 63, whose bits 111110 111111 111110 111111 read as 0xFB 0xFF
  // 0xBF. "AAF=" fails because F leaves 0x40 in the dropped low byte. "AA\nA" has four characters,
  // but a line break is no digit. "AA-_" uses characters outside the standard alphabet.
  const Case cases[] = {
      {"", true, {}},
      {"AA==", true, {0}},
      {"AAE=", true, {0, 1}},
      {"AAEC", true, {0, 1, 2}},
      {"+/+/", true, {0xFB, 0xFF, 0xBF}},
      {"AAE", false, {}},
      {"AB==", false, {}},  // bits beyond the last byte
      {"AAF=", false, {}},
      {"A===", false, {}},
      {"AA==AAAA", false, {}},
      {"AA\nA", false, {}},
      {"AA-_", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeBase64(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(ManifestTest, ReadsTheWorkersManifest) {
  Manifest m;
  std::string error;
  // Every known member appears, with the budgets at 0 and the lists empty, which is the only form
  // those members accept.
  ASSERT_TRUE(ParseManifest(
      R"({"wasm":[{"data":"AGFzbQEAAAA="}],"timeout_ms":1000,"memory":{"max_pages":1024,)"
      R"("max_http_response_bytes":0,"max_var_bytes":0},"allowed_hosts":[],"allowed_paths":{}})",
      &m, &error))
      << error;
  // The base64 data decodes to the eight-byte wasm header: the magic 0 'a' 's' 'm' followed by
  // version 1.
  EXPECT_EQ(m.module, (std::vector<uint8_t>{0, 'a', 's', 'm', 1, 0, 0, 0}));
  EXPECT_EQ(m.timeout_ms, 1000u);
  EXPECT_EQ(m.max_pages, 1024u);
  // The budgets that must be zero and the lists that must be empty may be left out.
  EXPECT_TRUE(ParseManifest(R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":0}})",
                            &m, &error))
      << error;
}

TEST(ManifestTest, RefusesWhatTheRuntimeDoesNotSupport) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each case breaks one check while the rest of its text is valid, so the expected message is
  // that check's refusal. The cases cover module count, module source, missing data, bad base64,
  // timeout fraction and range, max_pages range and sign, nonzero budgets, an unknown memory
  // member, missing max_pages, non-empty or wrongly typed lists, an unknown top-level member, and
  // each missing required member.
  const Case cases[] = {
      {R"({"wasm":[],"timeout_ms":1,"memory":{"max_pages":1}})",
       "Runtime manifest \"wasm\" must hold exactly one module"},
      {R"({"wasm":[{"data":""},{"data":""}],"timeout_ms":1,"memory":{"max_pages":1}})",
       "Runtime manifest \"wasm\" must hold exactly one module"},
      {R"({"wasm":[{"path":"/p.wasm"}],"timeout_ms":1,"memory":{"max_pages":1}})",
       "Unsupported module source in runtime manifest: path"},
      {R"({"wasm":[{}],"timeout_ms":1,"memory":{"max_pages":1}})",
       "Runtime manifest module has no \"data\" text"},
      {R"({"wasm":[{"data":"%%%%"}],"timeout_ms":1,"memory":{"max_pages":1}})",
       "Runtime manifest module data is not valid base64"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1.5,"memory":{"max_pages":1}})",
       "Runtime manifest \"timeout_ms\" must be an integer from 1 to 4294967295"},
      {R"({"wasm":[{"data":""}],"timeout_ms":4294967296,"memory":{"max_pages":1}})",
       "Runtime manifest \"timeout_ms\" must be an integer from 1 to 4294967295"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":65537}})",
       "Runtime manifest \"max_pages\" must be an integer from 0 to 65536"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":-1}})",
       "Runtime manifest \"max_pages\" must be an integer from 0 to 65536"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1,"max_var_bytes":5}})",
       "Plugin variables are not supported"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1,"max_http_response_bytes":1}})",
       "Plugin HTTP responses are not supported"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1,"shared":true}})",
       "Unsupported runtime manifest member: memory.shared"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{}})",
       "Runtime manifest is missing \"max_pages\""},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1},"allowed_hosts":["*"]})",
       "Plugin network hosts are not supported"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1},"allowed_paths":[]})",
       "Plugin file paths are not supported"},
      {R"({"wasm":[{"data":""}],"timeout_ms":1,"memory":{"max_pages":1},"config":{}})",
       "Unsupported runtime manifest member: config"},
      {R"({"timeout_ms":1,"memory":{"max_pages":1}})", "Runtime manifest is missing \"wasm\""},
      {R"({"wasm":[{"data":""}],"memory":{"max_pages":1}})",
       "Runtime manifest is missing \"timeout_ms\""},
      {R"({"wasm":[{"data":""}],"timeout_ms":1})", "Runtime manifest is missing \"memory\""},
  };
  for (const Case& c : cases) {
    Manifest m;
    std::string error;
    // Besides the failure itself, the exact error text must match, because these texts are meant
    // for the plug-in's caller.
    EXPECT_FALSE(ParseManifest(c.text, &m, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace qs::wasm
