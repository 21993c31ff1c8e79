// The plug-in runtime: creating and calling a small C plug-in, the cost of fuel metering (against
// the same rewritten module without charges, and against wabt running the module as it came), how closely the time limit stops an endless loop, and
// what preparing 4 MiB modules of hostile shapes costs next to wabt reading and validating them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine.h"
#include "hostile_modules.h"
#include "quobi/wasm_runtime.h"
#include "ratios.h"
#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"

namespace {

namespace interp = wabt::interp;

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(QS_WASM_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Base64(const std::vector<uint8_t>& b) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t g = uint32_t{b[i]} << 16;
    if (i + 1 < b.size()) g |= uint32_t{b[i + 1]} << 8;
    if (i + 2 < b.size()) g |= b[i + 2];
    out += kDigits[g >> 18];
    out += kDigits[(g >> 12) & 63];
    out += i + 1 < b.size() ? kDigits[(g >> 6) & 63] : '=';
    out += i + 2 < b.size() ? kDigits[g & 63] : '=';
  }
  return out;
}

std::string Manifest(const std::vector<uint8_t>& module, int timeout_ms) {
  return "{\"wasm\":[{\"data\":\"" + Base64(module) + "\"}],\"timeout_ms\":" +
         std::to_string(timeout_ms) +
         ",\"memory\":{\"max_pages\":1024,\"max_http_response_bytes\":0,\"max_var_bytes\":0},"
         "\"allowed_hosts\":[],\"allowed_paths\":{}}";
}

QsWasmPlugin* Create(const std::string& manifest, uint64_t fuel) {
  char* error = nullptr;
  QsWasmPlugin* p = qs_wasm_rt_create(reinterpret_cast<const uint8_t*>(manifest.data()),
                                      manifest.size(), fuel, &error);
  qs_wasm_rt_error_free(error);
  return p;
}

// Creation from the manifest plus one call of a 3.6 KB C plug-in that parses its input.
void BM_CreateAndCallSmallPlugin(benchmark::State& state) {
  std::string manifest = Manifest(Fixture("text_stats.wasm"), 1000);
  const std::string input = "The quick brown fox jumps over the lazy dog.\nZw\xC3\xB6lf Boxk\xC3\xA4mpfer.\n";
  for (auto _ : state) {
    QsWasmPlugin* p = Create(manifest, 50'000'000);
    int32_t code = qs_wasm_rt_call(p, "quobi_run", reinterpret_cast<const uint8_t*>(input.data()),
                                   input.size());
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(qs_wasm_rt_output_bytes(p));
    qs_wasm_rt_release(p);
  }
}
BENCHMARK(BM_CreateAndCallSmallPlugin)->Unit(benchmark::kMillisecond);

// The compute kernel through the engine, metered (as every plug-in runs) or as the same
// rewritten module with its charges and checks left out (loops unrolled alike): the baseline that
// shows what metering costs.
void BM_Compute(benchmark::State& state, bool charge) {
  std::vector<uint8_t> module = Fixture("compute.wasm");
  qs::wasm::Engine engine{qs::wasm::Limits()};
  qs::wasm::CompiledModule compiled;
  std::string error;
  qs::wasm::MeterOptions options;
  options.charge = charge;
  if (!engine.Compile(module.data(), module.size(), &compiled, &error, options)) {
    state.SkipWithError(error.c_str());
    return;
  }
  interp::Instance::Ptr instance;
  engine.Instantiate(compiled, {}, &instance);
  auto run = engine.store().UnsafeGet<interp::Func>(instance->exports()[1]);
  uint64_t fuel_before = engine.fuel_used();
  uint32_t answer = 0;
  for (auto _ : state) {
    interp::Values results;
    engine.Call(run, {}, &results);
    answer = results.empty() ? 0 : results[0].Get<uint32_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer"] = answer;
  state.counters["fuel_per_call"] =
      static_cast<double>(engine.fuel_used() - fuel_before) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_Compute, Metered, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compute, Unmetered, false)->Unit(benchmark::kMillisecond);

// The same kernel run by wabt's interpreter as it comes, without metering.
void BM_ComputeUnmeteredWabt(benchmark::State& state) {
  std::vector<uint8_t> module = Fixture("compute.wasm");
  interp::Store store;
  interp::ModuleDesc desc;
  wabt::Errors errors;
  wabt::ReadBinaryOptions options(wabt::Features(), nullptr, false, true, true);
  if (wabt::Failed(interp::ReadBinaryInterp("compute", module.data(), module.size(), options, &errors,
                                            &desc))) {
    state.SkipWithError("unreadable module");
    return;
  }
  auto mod = interp::Module::New(store, std::move(desc));
  interp::Trap::Ptr trap;
  auto instance = interp::Instance::Instantiate(store, mod.ref(), {}, &trap);
  auto run = store.UnsafeGet<interp::Func>(instance->exports()[1]);
  uint32_t answer = 0;
  for (auto _ : state) {
    interp::Values results;
    run->Call(store, {}, results, &trap);
    answer = results.empty() ? 0 : results[0].Get<uint32_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer"] = answer;
}
BENCHMARK(BM_ComputeUnmeteredWabt)->Unit(benchmark::kMillisecond);

// An endless loop under "timeout_ms" 50: the measured time is when the call gives up.
void BM_EndlessLoopTimeout50ms(benchmark::State& state) {
  std::vector<uint8_t> module = Fixture("contract.wasm");
  std::string manifest = Manifest(module, 50);
  double worst_ms = 0;
  for (auto _ : state) {
    QsWasmPlugin* p = Create(manifest, UINT64_MAX);
    auto start = std::chrono::steady_clock::now();
    qs_wasm_rt_call(p, "spin", nullptr, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > worst_ms) worst_ms = ms;
    state.SetIterationTime(ms / 1000.0);
    qs_wasm_rt_release(p);
  }
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_EndlessLoopTimeout50ms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// wabt alone reading and validating a 4 MiB module into its interpreter's form: the yardstick.
void BM_WabtReadValidate(benchmark::State& state, qs::wasm::testdata::Shape shape) {
  const std::vector<uint8_t> module = qs::wasm::testdata::HostileModule(shape, 4194304);
  wabt::ReadBinaryOptions options(wabt::Features(), nullptr, false, true, true);
  for (auto _ : state) {
    interp::ModuleDesc desc;
    wabt::Errors errors;
    bool ok = wabt::Succeeded(
        interp::ReadBinaryInterp("module", module.data(), module.size(), options, &errors, &desc));
    if (!ok) state.SkipWithError("wabt refused the module");
    benchmark::DoNotOptimize(desc);
  }
}

// The runtime preparing the same module: manifest, validation, unrolling, metering, compiling and
// instantiating, as the worker does before the call.
void BM_Prepare(benchmark::State& state, qs::wasm::testdata::Shape shape) {
  const std::string manifest = Manifest(qs::wasm::testdata::HostileModule(shape, 4194304), 1000);
  for (auto _ : state) {
    QsWasmPlugin* p = Create(manifest, 50'000'000);
    if (p == nullptr) state.SkipWithError("the runtime refused the module");
    qs_wasm_rt_release(p);
  }
}

#define QS_SHAPE_BENCHMARKS(shape)                                                       \
  BENCHMARK_CAPTURE(BM_WabtReadValidate, shape, qs::wasm::testdata::Shape::k##shape)   \
      ->Unit(benchmark::kMillisecond);                                                  \
  BENCHMARK_CAPTURE(BM_Prepare, shape, qs::wasm::testdata::Shape::k##shape)->Unit(benchmark::kMillisecond)
QS_SHAPE_BENCHMARKS(Nops);
QS_SHAPE_BENCHMARKS(TinyLoops);
QS_SHAPE_BENCHMARKS(LoopNests);
QS_SHAPE_BENCHMARKS(DeepBlocks);
QS_SHAPE_BENCHMARKS(Branches);
QS_SHAPE_BENCHMARKS(BranchChain);
QS_SHAPE_BENCHMARKS(MemoryFills);

}  // namespace

int main(int argc, char** argv) {
  return qs::bench::run_with_ratios(
      argc, argv,
      {{"metering: metered kernel over the same module unmetered", "BM_Compute/Metered",
        "BM_Compute/Unmetered", 1.25, true},
       {"metering: metered kernel over wabt on the module as it came", "BM_Compute/Metered",
        "BM_ComputeUnmeteredWabt"}});
}
