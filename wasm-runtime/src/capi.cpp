// The C interface: thin wrappers that keep every exception on this side of the boundary.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "manifest.h"
#include "plugin.h"
#include "quobi/wasm_runtime.h"

// The opaque handle the C interface hands out; release deletes it, and the Plugin with it.
struct QsWasmPlugin {
  std::unique_ptr<qs::wasm::Plugin> plugin;
  // Set when the runtime itself failed (out of memory) in a call; the plug-in is then unusable.
  std::string broken;
};

namespace {

// The process's memory is bounded from the call's page limit, so running out of it is that
// limit's breach.
constexpr char kOutOfMemory[] = "Plugin memory limit exceeded";

// The copy is allocated with malloc so that qs_wasm_rt_error_free can free it. If malloc fails it
// returns null, so a failed create may leave error_out null.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

extern "C" {

const char* qs_wasm_rt_version(void) { return "quobi-wasm 1.0"; }

QsWasmPlugin* qs_wasm_rt_create(const uint8_t* manifest, size_t manifest_len, uint64_t fuel_limit,
                                char** error_out) {
  // Cleared first so that a successful create always leaves null in error_out.
  if (error_out != nullptr) *error_out = nullptr;
  std::string error;
  try {
    qs::wasm::Manifest parsed;
    // A null manifest is read as empty text, which the parser refuses like any other invalid JSON.
    std::string_view text(reinterpret_cast<const char*>(manifest), manifest == nullptr ? 0 : manifest_len);
    if (qs::wasm::ParseManifest(text, &parsed, &error)) {
      auto plugin = qs::wasm::Plugin::Create(parsed, fuel_limit, &error);
      if (plugin) {
        auto* handle = new QsWasmPlugin;
        handle->plugin = std::move(plugin);
        return handle;
      }
    }
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
  } catch (...) {
    error = "Plugin runtime failed";
  }
  // Reached after a parse failure, a creation failure or a caught exception; each one leaves its
  // text in error.
  if (error_out != nullptr) *error_out = CopyText(error);
  return nullptr;
}

void qs_wasm_rt_error_free(char* error) { std::free(error); }

int qs_wasm_rt_has_function(QsWasmPlugin* plugin, const char* name) {
  if (plugin == nullptr || name == nullptr) return 0;
  return plugin->plugin->HasFunction(name) ? 1 : 0;
}

int32_t qs_wasm_rt_call(QsWasmPlugin* plugin, const char* name, const uint8_t* input, size_t input_len) {
  if (plugin == nullptr) return -1;
  // Once broken, every call returns -1 without entering the plug-in, and last_error keeps
  // returning the broken text.
  if (!plugin->broken.empty()) return -1;
  try {
    return plugin->plugin->Call(name == nullptr ? "" : name, input, input_len);
  } catch (const std::bad_alloc&) {
    plugin->broken = kOutOfMemory;
  } catch (...) {
    plugin->broken = "Plugin runtime failed";
  }
  return -1;
}

const char* qs_wasm_rt_last_error(QsWasmPlugin* plugin) {
  if (plugin == nullptr) return nullptr;
  if (!plugin->broken.empty()) return plugin->broken.c_str();
  return plugin->plugin->last_error();
}

uint64_t qs_wasm_rt_output_length(QsWasmPlugin* plugin) {
  if (plugin == nullptr || !plugin->broken.empty()) return 0;
  return plugin->plugin->output().size();
}

const uint8_t* qs_wasm_rt_output_bytes(QsWasmPlugin* plugin) {
  // Empty output gives null rather than a pointer, so callers must go by output_length.
  if (plugin == nullptr || !plugin->broken.empty() || plugin->plugin->output().empty()) return nullptr;
  return plugin->plugin->output().data();
}

void qs_wasm_rt_release(QsWasmPlugin* plugin) { delete plugin; }

}  // extern "C"
