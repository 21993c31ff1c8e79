// One plug-in: a module instantiated under the manifest's limits, with the host module
// "quobi:plugin/v1" as its only import source, called through its exports.
#ifndef QUOBI_WASM_PLUGIN_H
#define QUOBI_WASM_PLUGIN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "host_blocks.h"
#include "manifest.h"

namespace qs::wasm {

// The module plug-ins import from; the worker's validator compares it byte for byte.
inline constexpr char kHostModule[] = "quobi:plugin/v1";

class Plugin {
 public:
  // Compiles and instantiates the manifest's module (its start function runs here, under
  // the limits). On failure answers nullptr and an error text.
  static std::unique_ptr<Plugin> Create(const Manifest& manifest, uint64_t fuel, std::string* error);

  bool HasFunction(std::string_view name) const;

  // Calls an export of type () -> i32 with `input`; 0 is success. Any other answer leaves
  // the reason in last_error().
  int32_t Call(std::string_view name, const uint8_t* input, size_t input_len);

  // The last call's error text, or nullptr after a success.
  const char* last_error() const { return error_ ? error_->c_str() : nullptr; }
  const std::vector<uint8_t>& output() const { return output_; }
  Engine& engine() { return *engine_; }

 private:
  explicit Plugin(const Limits& limits);
  wabt::interp::RefVec HostImports(const CompiledModule& module, std::string* error);
  void Fail(std::string text);

  std::unique_ptr<Engine> engine_;
  wabt::interp::Instance::Ptr instance_;
  std::vector<wabt::interp::ExportType> exports_;

  // The current call's state.
  const uint8_t* input_ = nullptr;
  size_t input_len_ = 0;
  HostBlocks blocks_;
  std::optional<std::pair<uint64_t, uint64_t>> output_range_;
  std::optional<uint64_t> error_offset_;

  std::vector<uint8_t> output_;
  std::optional<std::string> error_;
};

}  // namespace qs::wasm

#endif
