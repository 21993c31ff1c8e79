// The runtime manifest: the JSON text that hands one plug-in module and its limits to the
// runtime. Only what the runtime supports is accepted; everything else is refused by name.
#ifndef QUOBI_WASM_MANIFEST_H
#define QUOBI_WASM_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::wasm {

struct Manifest {
  std::vector<uint8_t> module;
  uint32_t timeout_ms = 0;
  uint32_t max_pages = 0;
};

// Decodes standard base64 ("=" padding, no line breaks); false on any other text.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

// Reads a manifest; on failure answers false with an error text meant for the plug-in's caller.
bool ParseManifest(std::string_view text, Manifest* out, std::string* error);

}  // namespace qs::wasm

#endif
