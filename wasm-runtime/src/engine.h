// The engine below the plug-in interface: wabt's interpreter with fuel, a clock and a memory
// budget. The plug-in runtime and the conformance runner both go through it, so the limits
// are exercised by the official test scripts too. Internal to the library and its tests.
#ifndef QUOBI_WASM_ENGINE_H
#define QUOBI_WASM_ENGINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meter.h"
#include "wabt/interp/interp.h"

namespace qs::wasm {

struct Limits {
  uint64_t fuel = UINT64_MAX;
  uint32_t timeout_ms = 0;  // 0: no deadline
  uint32_t max_pages = 65536;
  uint32_t max_table_entries = UINT32_MAX;
};

// The limit a run broke, if any.
enum class Breach { kNone, kFuel, kTime, kMemory };

const char* BreachText(Breach breach);

struct Status {
  enum class Kind { kOk, kTrap, kBreach };
  Kind kind = Kind::kOk;
  Breach breach = Breach::kNone;
  std::string message;  // the trap text, or the breach text

  bool ok() const { return kind == Kind::kOk; }
};

struct CompiledModule {
  wabt::interp::Module::Ptr module;
  uint32_t fuel_global = 0;
  // The module's own imports, in order (the metering imports come before them).
  std::vector<wabt::interp::ImportType> imports;
  std::vector<wabt::interp::ExportType> exports;
};

class Engine {
 public:
  // Fuel handed out per refill; it also bounds the time between two looks at the clock.
  static constexpr uint64_t kSlice = 1 << 16;
  static constexpr uint64_t kPageBytes = 65536;

  explicit Engine(const Limits& limits);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  wabt::interp::Store& store() { return store_; }
  const Limits& limits() const { return limits_; }

  // Validates, meters and compiles a module. On failure `error` says why.
  bool Compile(const uint8_t* data, size_t size, CompiledModule* out, std::string* error,
               const MeterOptions& options = {});

  // Instantiates a compiled module in a fresh time window; `imports` answers the module's own
  // imports in order. A link failure is reported as a trap with wabt's text.
  Status Instantiate(const CompiledModule& module, const wabt::interp::RefVec& imports,
                     wabt::interp::Instance::Ptr* out);

  // Calls a function in a fresh time window.
  Status Call(const wabt::interp::Func::Ptr& func, const wabt::interp::Values& params,
              wabt::interp::Values* results);

  // Fuel spent so far by every run of this engine.
  uint64_t fuel_used() const;

  // Host-side memory (the plug-in's blocks) counts against the page budget with the linear
  // memory of `caller`. False, with the memory breach recorded, when it does not fit.
  bool ReserveHostBytes(wabt::interp::Instance* caller, uint64_t bytes);
  void ReleaseHostBytes() { host_bytes_ = 0; }

  // Records a breach from a host function that is about to trap, so that the run reports
  // the breach rather than the trap.
  wabt::Result Fail(Breach breach, wabt::interp::Trap::Ptr* out_trap);

  // Charges the calling instance's fuel counter (global `fuel_global` of its metered module)
  // from a host function, refilling it, reading the clock or recording a breach as a check
  // point would. Host work is charged like the instructions that would do it.
  wabt::Result Charge(wabt::interp::Thread& thread, uint32_t fuel_global, uint64_t units,
                      wabt::interp::Trap::Ptr* out_trap);

 private:
  void BeginWindow();
  Status Finish(wabt::Result result, const wabt::interp::Trap::Ptr& trap);
  wabt::interp::RefVec MeterImports(const CompiledModule& module);
  uint64_t LinearPages(wabt::interp::Instance* instance);
  uint64_t HostPages() const;

  wabt::Result Refill(int64_t fuel, int64_t* out, wabt::interp::Trap::Ptr* out_trap);

  Limits limits_;
  wabt::interp::Store store_;
  uint64_t handed_ = 0;  // fuel moved into the instances' fuel globals so far
  std::vector<wabt::interp::Global::Ptr> fuel_globals_;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  uint64_t host_bytes_ = 0;
  Breach breach_ = Breach::kNone;
};

}  // namespace qs::wasm

#endif
