/*
 * Tests the first-generation contract through its three exported checks and its manifest reader
 * and writer, always comparing the exact reply or error text. Inputs are built as JSON text by
 * small helpers (manifest, request, capture, output) that take a valid message and change one
 * member, so each table case fails on a single rule. Each case runs through outcome, which turns a
 * result into "code: message" or into the serialized reply. The order of the cases in each table
 * does not matter, since every check starts from fresh text.
 */
#include "plugins/contracts/first_generation.h"

#include <gtest/gtest.h>

#include "plugins/contracts/contracts_test_support.h"
#include "shared/protocol/json_io.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::to_json;
using shared::protocol::utf8;

// A failure becomes "code: message". A Value reply is serialized with to_json, so the whole reply,
// member order included, must match. Any other successful T gives just "ok".
template <class T>
std::u16string outcome(const Result<T> &r) {
  if (!r.ok()) return r.error().code + u": " + r.error().message;
  if constexpr (std::is_same_v<T, Value>) {
    return to_json(r.value());
  } else {
    return u"ok";
  }
}

// The expected encoded manifest holds this text verbatim, so the encoder must write tool members
// in this same order: toolId, title, target, action.
const std::u16string kTool = u"{\"toolId\":\"scan\",\"title\":\"Scan\",\"target\":\"screenshot\",\"action\":\"run\"}";

// A valid first-generation manifest with one member replaced by raw JSON text.
std::u16string manifest(std::u16string_view member = u"", std::u16string_view json = u"") {
  // Called with no arguments, this gives the manifest the round-trip test expects
  // manifest_validate to accept.
  return testing::object_text(
      {
          {u"apiVersion", u"1"},
          {u"pluginId", u"\"org.sample.v1\""},
          {u"name", u"\"Old\""},
          {u"version", u"\"2.0.1\""},
          {u"entry", u"\"plugin.wasm\""},
          {u"runtime", u"\"quobi-wasm-v1\""},
          {u"capabilities", u"[\"result.text\",\"capture.metadata\"]"},
          {u"tools", u"[" + kTool + u"]"},
      },
      member, json);
}

// This differs from the input in two places: "runtime" comes before "entry", and the capabilities
// are in a fixed order whatever order the manifest listed them in.
const std::u16string kEncoded =
    u"{\"apiVersion\":1,\"pluginId\":\"org.sample.v1\",\"name\":\"Old\",\"version\":\"2.0.1\",\"runtime\":"
    u"\"quobi-wasm-v1\",\"entry\":\"plugin.wasm\",\"capabilities\":[\"capture.metadata\",\"result.text\"],\"tools\":[" +
    kTool + u"]}";

// The reply's tool id comes from full_id: "user." + "org.sample.v1" + "/" + "scan" gives
// "user.org.sample.v1/scan".
TEST(FirstGeneration, ManifestRoundTripAndToolEntries) {
  EXPECT_EQ(
      outcome(manifest_validate(manifest())),
      u"{\"ok\":true,\"manifest\":" + kEncoded +
          u",\"tools\":[{\"id\":\"user.org.sample.v1/scan\",\"pluginId\":\"org.sample.v1\",\"toolId\":\"scan\","
          u"\"target\":\"screenshot\",\"type\":\"action\",\"action\":\"run\",\"title\":\"Scan\",\"enabled\":true}]}");
  // Decoding the encoded form and encoding it again must give the same text, so the encoding is
  // stable under a second round trip. 65536 is the parse size limit.
  auto again = decode_manifest(*parse_object(kEncoded, 65536));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(to_json(encode_manifest(*again)), kEncoded);
  // Only the last member depends on the enabled flag. The rest of the tool entry is the same as in
  // the validate reply.
  EXPECT_TRUE(to_json(encode_tool(again->tools[0], false)).ends_with(u",\"title\":\"Scan\",\"enabled\":false}"));
}

// Each case breaks one rule. The expected text shows which error code the rule reports: most use
// invalid_manifest, while the API version and capability rules have their own codes.
TEST(FirstGeneration, ManifestRefusals) {
  const std::u16string m = u"invalid_manifest: ";
  struct Case {
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {u"[]", u"invalid_input: JSON input must be an object"},
      // Unlike the package manifest, the fields come before the API version.
      {u"{\"apiVersion\":2,\"x\":1}", m + u"Unsupported field: x"},
      {manifest(u"apiVersion", u"2"), u"unsupported_api_version: Expected plugin API version 1"},
      {manifest(u"pluginId", u"\"builtin.x\""),
       m + u"pluginId must be a lowercase reverse-domain ID outside the builtin namespace"},
      {manifest(u"version", u"\"1.0\""), m + u"version must be X.Y.Z without leading zeros or suffixes"},
      {manifest(u"runtime", u"\"x\""), m + u"Expected entry plugin.wasm and runtime quobi-wasm-v1"},
      {manifest(u"capabilities", u"\"result.text\""), m + u"capabilities must be an array"},
      {manifest(u"capabilities", u"[\"result.text\",\"result.text\"]"),
       u"unsupported_capability: Exactly capture.metadata and result.text are required"},
      {manifest(u"capabilities", u"[\"result.text\",\"capture.metadata\",\"x\"]"),
       u"unsupported_capability: Exactly capture.metadata and result.text are required"},
      {manifest(u"tools", u"[]"), m + u"A package must declare 1\u201316 tools"},
      {manifest(u"tools", u"[" + kTool + u"," + kTool + u"]"), m + u"Tool IDs must be unique lowercase local keys"},
      {manifest(u"tools", u"[{\"toolId\":\"a\",\"title\":\"A\",\"target\":\"recording\",\"action\":\"run\"}]"),
       m + u"Only screenshot/run tools are supported"},
      {manifest(u"tools", u"[{\"toolId\":\"a\",\"title\":\" \",\"target\":\"screenshot\",\"action\":\"run\"}]"),
       m + u"title cannot be blank"},
  };
  // The input is printed on failure so the broken case can be identified.
  for (const Case &c : cases) EXPECT_EQ(outcome(manifest_validate(c.text)), c.error) << utf8(c.text);
}

// Wraps the valid manifest with a tool id, the fixed invocation id "inv-1" and a capture given as
// raw JSON text.
std::u16string request(std::u16string_view tool_id, std::u16string_view capture) {
  return u"{\"manifest\":" + manifest() + u",\"toolId\":\"" + std::u16string(tool_id) +
         u"\",\"invocationId\":\"inv-1\",\"capture\":" + std::u16string(capture) + u"}";
}

// The height is always 10, so only width, revision and format vary. The format is raw JSON, which
// is why the default carries its own quotes.
std::u16string capture(std::u16string_view width, std::u16string_view revision = u"0",
                       std::u16string_view format = u"\"png\"") {
  return u"{\"width\":" + std::u16string(width) + u",\"height\":10,\"format\":" + std::u16string(format) +
         u",\"revision\":" + std::u16string(revision) + u"}";
}

// Shows the limits at their edges. A width of 32768.0 is accepted and written back as 32768, and a
// revision of 9007199254740990 passes. The full tool id is cut down to the local "scan" in the
// prepared request. Cases below put the failures just past each edge: widths 0, 32769 and 12.5,
// and revision 9007199254740991.
TEST(FirstGeneration, RequestPrepare) {
  EXPECT_EQ(outcome(request_prepare(request(u"user.org.sample.v1/scan", capture(u"32768.0", u"9007199254740990")))),
            u"{\"ok\":true,\"request\":{\"apiVersion\":1,\"invocationId\":\"inv-1\",\"toolId\":\"scan\",\"capture\":"
            u"{\"width\":32768,\"height\":10,\"format\":\"png\",\"revision\":9007199254740990}}}");
  struct Case {
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {request(u"scan", capture(u"1")), u"unknown_tool: Tool does not belong to this package"},
      {request(u"user.org.sample.v1/scan", capture(u"32769")), u"invalid_request: Invalid capture width"},
      {request(u"user.org.sample.v1/scan", capture(u"0")), u"invalid_request: Invalid capture width"},
      {request(u"user.org.sample.v1/scan", capture(u"12.5")), u"invalid_request: Invalid capture width"},
      {request(u"user.org.sample.v1/scan", capture(u"1", u"9007199254740991")),
       u"invalid_request: Invalid capture revision"},
      {request(u"user.org.sample.v1/scan", capture(u"1", u"0", u"\"PNG\"")),
       u"invalid_request: Only PNG capture metadata is supported"},
      {request(u"user.org.sample.v1/scan", u"[]"), u"invalid_request: capture must be an object"},
      {request(u"user.org.sample.v1/scan", u"{\"width\":1}"), u"invalid_request: Missing field: height"},
      {u"{\"manifest\":{},\"toolId\":\"x\",\"invocationId\":\"i\",\"capture\":{}}",
       u"invalid_manifest: Missing field: apiVersion"},
      {u"{\"toolId\":1}", u"invalid_request: Missing field: manifest"},
  };
  // The manifest is checked before the tool id: a manifest of {} fails on apiVersion even though
  // "x" is not a tool. A missing manifest is reported before the numeric toolId is looked at.
  for (const Case &c : cases) EXPECT_EQ(outcome(request_prepare(c.text)), c.error) << utf8(c.text);
}

// The outer invocation id is always "inv-1". The inner one, kind, title and text are pasted
// unescaped into JSON strings, so callers can pass escapes such as \\t.
std::u16string output(std::u16string_view inner_id, std::u16string_view kind, std::u16string_view title,
                      std::u16string_view text) {
  return u"{\"invocationId\":\"inv-1\",\"output\":{\"apiVersion\":1,\"invocationId\":\"" + std::u16string(inner_id) +
         u"\",\"kind\":\"" + std::u16string(kind) + u"\",\"title\":\"" + std::u16string(title) + u"\",\"text\":\"" +
         std::u16string(text) + u"\"}}";
}

// U+0001 is accepted here, whereas read_call_output in messages.cpp refuses it. Exactly 32768
// ASCII characters also pass, meeting both the character and the byte limit.
TEST(FirstGeneration, OutputValidate) {
  EXPECT_TRUE(output_validate(output(u"inv-1", u"text", u"T", u"\\t\\u0001")).ok());
  EXPECT_TRUE(output_validate(output(u"inv-1", u"text", u"T", std::u16string(32768, u'a'))).ok());
  struct Case {
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {output(u"inv-2", u"text", u"T", u"x"), u"invocation_mismatch: Output belongs to a different invocation"},
      {output(u"inv-1", u"image", u"T", u"x"), u"invalid_output: Only text results are supported"},
      {output(u"inv-1", u"text", u"   ", u"x"), u"invalid_output: title cannot be blank"},
      {output(u"inv-1", u"text", u"T", u""), u"invalid_output: text must contain 1\u201332768 characters"},
      {output(u"inv-1", u"text", u"T", std::u16string(32769, u'a')),
       u"invalid_output: text must contain 1\u201332768 characters"},
      {output(u"inv-1", u"text", u"T", std::u16string(20000, u'中')),
       u"limit_exceeded: Result text exceeds 32 KiB UTF-8"},
      {u"{\"invocationId\":\"inv-1\",\"output\":[]}", u"invalid_output: Plugin output must be an object"},
      {u"{\"invocationId\":\"a b\",\"output\":{}}",
       u"invalid_request: invocationId must be printable ASCII without spaces"},
      {u"{\"output\":{}}", u"invalid_output: Missing field: invocationId"},
  };
  // Inputs are cut to 120 characters when printed because some cases are tens of thousands of
  // characters long. The 20000-character case fails on bytes, not characters: each CJK character
  // is 3 UTF-8 bytes, so 60000 bytes exceed the 32768 limit. An invalid outer invocation id
  // reports invalid_request, while a missing one reports invalid_output.
  for (const Case &c : cases) EXPECT_EQ(outcome(output_validate(c.text)), c.error) << utf8(c.text).substr(0, 120);
  // Only an oversized title can make the whole output too large, and that test comes first.
  EXPECT_EQ(outcome(output_validate(output(u"inv-1", u"text", std::u16string(262144, u't'), u"x"))),
            u"limit_exceeded: Result JSON exceeds 256 KiB UTF-8");
}

}  // namespace
}  // namespace qs::plugins::contracts
