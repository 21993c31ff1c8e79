// Helpers shared by the runtime's tests: modules from WebAssembly text, manifests, fixtures.
#ifndef QUOBI_WASM_TEST_SUPPORT_H
#define QUOBI_WASM_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::wasm::test {

// Compiles WebAssembly text to a binary module; fails the running test on an error.
std::vector<uint8_t> Wat(std::string_view text);

std::string Base64(const std::vector<uint8_t>& bytes);

// A manifest as the worker writes it.
std::string ManifestFor(const std::vector<uint8_t>& module, uint32_t timeout_ms = 1000,
                        uint32_t max_pages = 16);

// A module built at build time (wat2wasm, clang and wasm-ld).
std::vector<uint8_t> Fixture(const std::string& name);

}  // namespace qs::wasm::test

#endif
