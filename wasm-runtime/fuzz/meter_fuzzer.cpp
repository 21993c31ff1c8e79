// Metering must turn every module the engine accepts into a module that is valid again: the
// engine compiles arbitrary bytes, and a refusal by the metered module's own validation (or a
// module the transform cannot read) is a fault of the transform. The transform may refuse, as
// a malformed module, what wabt's validator lets through against the format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qs::wasm::Engine engine{qs::wasm::Limits()};
  qs::wasm::CompiledModule module;
  std::string error;
  if (engine.Compile(data, size, &module, &error)) return 0;
  if (error.rfind("malformed module: ", 0) == 0) return 0;
  if (error.rfind("metering failed", 0) == 0 || error.rfind("cannot meter", 0) == 0 ||
      error == "unreadable module") {
    std::fprintf(stderr, "metering broke a valid module: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
