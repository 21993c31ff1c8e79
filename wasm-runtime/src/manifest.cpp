/*
 * Turns the runtime manifest's JSON text into a Manifest. ParseJson builds the tree, then
 * ParseManifest walks the top-level members in document order and hands "wasm" to ReadModule and
 * "memory" to ReadMemory. ReadUnsigned checks every integer, and DecodeBase64 turns the module
 * text into bytes. Each helper reports its first fault through Refuse, which stores the text and
 * answers false, so the first offending member in document order decides the error. Members that
 * would grant something unsupported are accepted only at a zero or empty value.
 */
#include "manifest.h"

#include <charconv>

#include "json_value.h"

namespace qs::wasm {

namespace {

// Maps one character of the standard alphabet to its 6-bit value. Any other character, including
// "=" and line breaks, gives -1 so that the caller refuses it.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// An unsigned decimal integer literal (no sign, fraction or exponent) up to `max`.
bool ReadUnsigned(const JsonValue& value, uint64_t max, uint64_t* out) {
  if (value.kind != JsonValue::Kind::Number) return false;
  const std::string& text = value.text;
  // Refuses a sign, fraction or exponent before conversion, so "-1", "1.5" and "1e3" all fail
  // here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A value past uint64_t makes from_chars report a range error. A value within range but above
  // max, such as 65537 for max_pages, is refused by the comparison.
  if (ec != std::errc() || end != text.data() + text.size() || n > max) return false;
  *out = n;
  return true;
}

bool Refuse(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

bool ReadModule(const JsonValue& wasm, Manifest* out, std::string* error) {
  if (wasm.kind != JsonValue::Kind::Array || wasm.items.size() != 1 ||
      wasm.items[0].kind != JsonValue::Kind::Object) {
    return Refuse(error, "Runtime manifest \"wasm\" must hold exactly one module");
  }
  const JsonValue& entry = wasm.items[0];
  // Every member is checked before "data" is looked up, so {"path": ...} names the unsupported
  // source instead of reporting missing data.
  for (const auto& [name, value] : entry.members) {
    if (name != "data") return Refuse(error, "Unsupported module source in runtime manifest: " + name);
  }
  const JsonValue* data = entry.Find("data");
  if (data == nullptr || data->kind != JsonValue::Kind::String) {
    return Refuse(error, "Runtime manifest module has no \"data\" text");
  }
  // An empty string decodes to an empty module and is accepted here.
  if (!DecodeBase64(data->text, &out->module)) {
    return Refuse(error, "Runtime manifest module data is not valid base64");
  }
  return true;
}

bool ReadMemory(const JsonValue& memory, Manifest* out, std::string* error) {
  if (memory.kind != JsonValue::Kind::Object) {
    return Refuse(error, "Runtime manifest \"memory\" must be an object");
  }
  // Only max_pages is required. The other two budgets may be absent, but when present they must be
  // exactly 0, and a non-integer value gets the same "not supported" text.
  bool have_pages = false;
  for (const auto& [name, value] : memory.members) {
    uint64_t n = 0;
    if (name == "max_pages") {
      if (!ReadUnsigned(value, 65536, &n)) {
        return Refuse(error, "Runtime manifest \"max_pages\" must be an integer from 0 to 65536");
      }
      // The cast cannot lose bits because ReadUnsigned already bounded n to 65536.
      out->max_pages = static_cast<uint32_t>(n);
      have_pages = true;
    } else if (name == "max_http_response_bytes") {
      if (!ReadUnsigned(value, UINT64_MAX, &n) || n != 0) {
        return Refuse(error, "Plugin HTTP responses are not supported");
      }
    } else if (name == "max_var_bytes") {
      if (!ReadUnsigned(value, UINT64_MAX, &n) || n != 0) {
        return Refuse(error, "Plugin variables are not supported");
      }
    } else {
      return Refuse(error, "Unsupported runtime manifest member: memory." + name);
    }
  }
  if (!have_pages) return Refuse(error, "Runtime manifest is missing \"max_pages\"");
  return true;
}

}  // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  // Only whole four-character groups are accepted, so "AAE" fails here. An empty text passes and
  // yields no bytes.
  if (text.size() % 4 != 0) return false;
  // Three bytes per group is the most the text can hold. The final resize drops one byte per
  // padding character.
  out->resize(text.size() / 4 * 3);
  const char* in = text.data();
  uint8_t* bytes = out->data();
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only in the last group: "=" at position 3 gives 1, and "==" at positions 2
    // and 3 gives 2. An "=" anywhere else reaches Base64Digit and fails, as in "AA==AAAA", or in
    // "A===" where the second character is still a digit position.
    if (last) pad = (in[i + 3] == '=') + (in[i + 3] == '=' && in[i + 2] == '=');
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded positions contribute zero bits, and four 6-bit digits fill 24 bits. For example,
      // "AAE=" gives 0x000100, which yields bytes 0 and 1.
      int d = k < 4 - static_cast<size_t>(pad) ? Base64Digit(in[i + k]) : 0;
      if (d < 0) return false;
      group = (group << 6) | static_cast<uint32_t>(d);
    }
    bytes[written++] = static_cast<uint8_t>(group >> 16);
    if (pad < 2) bytes[written++] = static_cast<uint8_t>(group >> 8);
    if (pad < 1) bytes[written++] = static_cast<uint8_t>(group);
    // Bits that the padding drops must be zero, so that every module has one encoding.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return false;
  }
  out->resize(written);
  return true;
}

bool ParseManifest(std::string_view text, Manifest* out, std::string* error) {
  *out = Manifest{};
  JsonValue root;
  std::string json_error;
  if (!ParseJson(text, &root, &json_error)) {
    return Refuse(error, "Runtime manifest is not valid JSON: " + json_error);
  }
  if (root.kind != JsonValue::Kind::Object) {
    return Refuse(error, "Runtime manifest must be a JSON object");
  }
  bool have_wasm = false, have_timeout = false, have_memory = false;
  // ParseJson refuses repeated keys, so each branch runs at most once. The first refused member in
  // document order ends the walk.
  for (const auto& [name, value] : root.members) {
    if (name == "wasm") {
      if (!ReadModule(value, out, error)) return false;
      have_wasm = true;
    } else if (name == "timeout_ms") {
      uint64_t n = 0;
      // Zero is refused separately because ReadUnsigned allows it. The UINT32_MAX bound keeps the
      // cast below lossless.
      if (!ReadUnsigned(value, UINT32_MAX, &n) || n == 0) {
        return Refuse(error,
                      "Runtime manifest \"timeout_ms\" must be an integer from 1 to 4294967295");
      }
      out->timeout_ms = static_cast<uint32_t>(n);
      have_timeout = true;
    } else if (name == "memory") {
      if (!ReadMemory(value, out, error)) return false;
      have_memory = true;
    } else if (name == "allowed_hosts") {
      // The lists are accepted only when present and empty: [] for hosts and {} for paths. Any
      // other kind, even an empty array for paths, is refused.
      if (value.kind != JsonValue::Kind::Array || !value.items.empty()) {
        return Refuse(error, "Plugin network hosts are not supported");
      }
    } else if (name == "allowed_paths") {
      if (value.kind != JsonValue::Kind::Object || !value.members.empty()) {
        return Refuse(error, "Plugin file paths are not supported");
      }
    } else {
      return Refuse(error, "Unsupported runtime manifest member: " + name);
    }
  }
  // Missing members are reported only after every present member has passed, in the fixed order
  // wasm, timeout_ms, memory.
  if (!have_wasm) return Refuse(error, "Runtime manifest is missing \"wasm\"");
  if (!have_timeout) return Refuse(error, "Runtime manifest is missing \"timeout_ms\"");
  if (!have_memory) return Refuse(error, "Runtime manifest is missing \"memory\"");
  return true;
}

}  // namespace qs::wasm
