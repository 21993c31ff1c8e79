/*
 * Helpers for the runtime's tests. Wat turns WebAssembly text into a binary module through wabt's
 * lexer, parser, name resolution, validator and binary writer. Base64 and ManifestFor wrap such a
 * module into manifest JSON. Fixture reads a prebuilt module from the QS_WASM_FIXTURES directory.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "wabt/binary-writer.h"
#include "wabt/resolve-names.h"
#include "wabt/stream.h"
#include "wabt/validator.h"
#include "wabt/wast-lexer.h"
#include "wabt/wast-parser.h"

namespace qs::wasm::test {

std::vector<uint8_t> Wat(std::string_view text) {
  wabt::Errors errors;
  auto lexer = wabt::WastLexer::CreateBufferLexer("test.wat", text.data(), text.size(), &errors);
  std::unique_ptr<wabt::Module> module;
  wabt::WastParseOptions options{wabt::Features()};
  // The stages short-circuit, so the first failing one stops the rest and leaves its message first
  // in errors.
  bool ok = wabt::Succeeded(wabt::ParseWatModule(lexer.get(), &module, &errors, &options)) &&
            wabt::Succeeded(wabt::ResolveNamesModule(module.get(), &errors)) &&
            wabt::Succeeded(wabt::ValidateModule(module.get(), &errors, wabt::ValidateOptions()));
  wabt::MemoryStream stream;
  // Writing is skipped when an earlier stage failed, since module may then be null or invalid.
  ok = ok && wabt::Succeeded(wabt::WriteBinaryModule(&stream, module.get(), wabt::WriteBinaryOptions()));
  if (!ok) {
    // Only the first error is reported, or "?" when none was recorded; the empty result lets the
    // test go on.
    ADD_FAILURE() << "cannot compile test module: "
                  << (errors.empty() ? std::string("?") : errors.front().message);
    return {};
  }
  return stream.output_buffer().data;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each group of three bytes becomes four digits; one or two leftover bytes are handled below.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t g = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += {kDigits[g >> 18], kDigits[(g >> 12) & 63], kDigits[(g >> 6) & 63], kDigits[g & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t g = uint32_t{bytes[i]} << 16;
    // Example: a single leftover byte 0xFF gives g = 0xFF0000, digit indices 63 and 48, and the
    // text "/w==".
    out += {kDigits[g >> 18], kDigits[(g >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t g = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += {kDigits[g >> 18], kDigits[(g >> 12) & 63], kDigits[(g >> 6) & 63], '='};
  }
  return out;
}

std::string ManifestFor(const std::vector<uint8_t>& module, uint32_t timeout_ms, uint32_t max_pages) {
  // The module goes in as base64 in the first wasm entry's data; the timeout and page cap come
  // from the arguments, and every other field is fixed.
  return "{\"wasm\":[{\"data\":\"" + Base64(module) + "\"}],\"timeout_ms\":" +
         std::to_string(timeout_ms) + ",\"memory\":{\"max_pages\":" + std::to_string(max_pages) +
         ",\"max_http_response_bytes\":0,\"max_var_bytes\":0},\"allowed_hosts\":[],"
         "\"allowed_paths\":{}}";
}

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(QS_WASM_FIXTURES) + "/" + name, std::ios::binary);
  // EXPECT rather than ASSERT, so a missing file fails the test but still answers an empty vector.
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qs::wasm::test
