// The native plug-in layer against its peers in the same run: one worker run through the
// launcher (spawn to final state), of a trivial program and of the real worker running a tiny
// plug-in, against a bare posix_spawn and waitpid of the trivial program,
// and reading a package with a 4 MiB deflated module against zlib inflating the same stream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "quobi/plugin_native.h"
#include "ratios.h"
#include "testing/test_zip.h"

namespace {

// Module-like bytes that deflate about as well as a compiled plug-in (roughly 3 to 1).
const std::string &Module() {
  static const std::string module = [] {
    static const char *const kWords[] = {"local.get ", "i32.const ", "call ", "i32.add ", "br_if ",
                                         "i64.load ", "end ", "block ", "memory.grow ", "drop "};
    std::string out;
    uint32_t state = 12345;
    while (out.size() < QS_PLUGIN_WIRE_MAX_MODULE_SIZE) {
      state = state * 1103515245u + 12345u;
      out += kWords[(state >> 16) % 10];
      out += static_cast<char>('0' + (state >> 8) % 64);
    }
    out.resize(QS_PLUGIN_WIRE_MAX_MODULE_SIZE);
    return out;
  }();
  return module;
}

// One run through the launcher with "{}" as input, which the program must answer with "{}".
void LauncherRun(benchmark::State &state, const char *worker, const std::string &module) {
  const std::string input = "{}";
  PluginProcessOptions options{};
  options.worker_path = worker;
  options.module_bytes = reinterpret_cast<const uint8_t *>(module.data());
  options.input_bytes = reinterpret_cast<const uint8_t *>(input.data());
  options.wire_request = {module.size(), input.size(), 262144, 50000000, 1000, 1024};
  options.stderr_limit = 4096;
  options.deadline_ms = 5000;
  for (auto _ : state) {
    QSPluginProcess *process = qs_plugin_process_start(&options);
    PluginProcessResult result;
    while (qs_plugin_process_poll(process, &result) == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (result.output_size != 2) {
      state.SkipWithError("the worker did not answer");
    }
    qs_plugin_process_close(process);
  }
}

void BM_LauncherRun(benchmark::State &state) { LauncherRun(state, QS_TRIVIAL_WORKER, std::string("\0asm", 4)); }
BENCHMARK(BM_LauncherRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole worker run of a plug-in that copies its input to its output: start, reading the
// request, preparing the module, the call and the exit.
void BM_WorkerRunTinyPlugin(benchmark::State &state) {
  std::ifstream in(QS_ECHO_PLUGIN, std::ios::binary);
  const std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LauncherRun(state, QS_PLUGIN_WORKER, module);
}
BENCHMARK(BM_WorkerRunTinyPlugin)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSpawnAndWait(benchmark::State &state) {
  char *argv[] = {const_cast<char *>(QS_TRIVIAL_WORKER), nullptr};
  char *envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, QS_TRIVIAL_WORKER, &actions, nullptr, argv, envp) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BareSpawnAndWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

const std::string &Package() {
  static const std::string zip = qs_test::BuildZip(qs_test::StandardEntries(Module()));
  return zip;
}

void BM_ZipReadPackage(benchmark::State &state) {
  const std::string &zip = Package();
  for (auto _ : state) {
    PluginZipPackage package{};
    int code;
    if (!qs_plugin_zip_read(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(),
                            qs_plugin_zip_raw_inflate, nullptr, &package, &code)) {
      state.SkipWithError(qs_plugin_zip_error_text(code));
      break;
    }
    benchmark::DoNotOptimize(package.module);
    qs_plugin_zip_clear(&package);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Module().size()));
}
BENCHMARK(BM_ZipReadPackage)->Unit(benchmark::kMillisecond);

// zlib alone on the same deflated module, into a fresh buffer as the reader's own block is.
void BM_ZlibInflateModule(benchmark::State &state) {
  const std::string stream = qs_test::RawDeflate(Module());
  for (auto _ : state) {
    auto *out = static_cast<uint8_t *>(std::malloc(Module().size() + 1));
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(Module().size() + 1);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
      state.SkipWithError("inflate failed");
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Module().size()));
}
BENCHMARK(BM_ZlibInflateModule)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return qs::bench::run_with_ratios(
      argc, argv,
      {{"worker run of a tiny plug-in over a bare spawn + wait", "BM_WorkerRunTinyPlugin/real_time",
        "BM_BareSpawnAndWait/real_time", 2.0, true, true},
       {"launcher run of a trivial program over a bare spawn + wait", "BM_LauncherRun/real_time",
        "BM_BareSpawnAndWait/real_time", 0, false, true}});
}
