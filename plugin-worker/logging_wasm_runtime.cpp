// A stand-in runtime for a test build of the worker program: it succeeds with no output and
// appends every call it receives to the file named by QS_FAKE_WASM_LOG, so tests can see
// whether the worker reached the runtime. QS_FAKE_WASM_VERSION replaces its version text;
// QS_FAKE_WASM_ALLOCATE makes creation allocate and touch that many bytes, as a runtime that
// outgrows the worker's memory bound would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "quobi/wasm_runtime.h"

struct QsWasmPlugin {
  int unused;
};

namespace {

void log_line(const char *what) {
  const char *path = std::getenv("QS_FAKE_WASM_LOG");
  if (path == nullptr) {
    return;
  }
  if (FILE *log = std::fopen(path, "a")) {
    std::fprintf(log, "%s\n", what);
    std::fclose(log);
  }
}

}  // namespace

extern "C" {

const char *qs_wasm_rt_version(void) {
  log_line("version");
  const char *version = std::getenv("QS_FAKE_WASM_VERSION");
  return version != nullptr ? version : "quobi-wasm 1.0";
}

QsWasmPlugin *qs_wasm_rt_create(const uint8_t *, size_t, uint64_t, char **) {
  log_line("create");
  if (const char *bytes = std::getenv("QS_FAKE_WASM_ALLOCATE")) {
    const size_t n = std::strtoull(bytes, nullptr, 10);
    std::unique_ptr<char[]> held(new char[n]);
    std::memset(held.get(), 1, n);
    log_line(held[n - 1] == 1 ? "allocated" : "?");
  }
  return new QsWasmPlugin{0};
}

void qs_wasm_rt_error_free(char *error) { std::free(error); }

int qs_wasm_rt_has_function(QsWasmPlugin *, const char *) { return 1; }

int32_t qs_wasm_rt_call(QsWasmPlugin *, const char *, const uint8_t *, size_t) {
  log_line("call");
  return 0;
}

const char *qs_wasm_rt_last_error(QsWasmPlugin *) { return nullptr; }

uint64_t qs_wasm_rt_output_length(QsWasmPlugin *) { return 0; }

const uint8_t *qs_wasm_rt_output_bytes(QsWasmPlugin *) { return nullptr; }

void qs_wasm_rt_release(QsWasmPlugin *plugin) {
  log_line("release");
  delete plugin;
}

}  // extern "C"
