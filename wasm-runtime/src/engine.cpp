/*
 * Runs WebAssembly modules on wabt's interpreter under three budgets: fuel, wall-clock time and
 * pages of memory. Compile validates the raw module and refuses one whose locals, initial memories
 * or initial tables are too large. It then meters the module and loads the metered bytes into the
 * engine's store. Instantiate puts the host functions answering the metering imports ahead of the
 * caller's imports, and each Instantiate or Call opens a window with BeginWindow and closes it
 * with Finish, which turns a recorded breach or overspent fuel into the status. Fuel moves from
 * the budget into each instance's fuel global through Refill, and handed_ and fuel_globals_ let
 * fuel_used total what was spent.
 */
#include "engine.h"

#include <algorithm>

#include "meter.h"
#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"

namespace qs::wasm {

namespace interp = wabt::interp;

namespace {

// Cap on the locals one function declares, summed over all its local groups.
constexpr uint64_t kMaxLocals = 50000;

wabt::ReadBinaryOptions ReadOptions() {
  // wabt's default feature set is WebAssembly 2.0: sign extension, saturating float-to-int,
  // multi-value, bulk memory, reference types and SIMD; nothing beyond it.
  return wabt::ReadBinaryOptions(wabt::Features(), nullptr, false, true, true);
}

// Only the first wabt error reaches the caller; the fallback covers a failure that left no
// message.
std::string FirstError(const wabt::Errors& errors, const char* fallback) {
  return errors.empty() ? std::string(fallback) : errors.front().message;
}

}  // namespace

// Fail uses these texts as trap messages and Finish uses them as status messages; kNone yields an
// empty string.
const char* BreachText(Breach breach) {
  switch (breach) {
    case Breach::kFuel: return "Plugin fuel exhausted";
    case Breach::kTime: return "Plugin time limit exceeded";
    case Breach::kMemory: return "Plugin memory limit exceeded";
    case Breach::kNone: break;
  }
  return "";
}

// The store uses wabt's default features, as ReadOptions does, so modules read with those options
// load into it.
Engine::Engine(const Limits& limits) : limits_(limits), store_(wabt::Features()) {}

bool Engine::Compile(const uint8_t* data, size_t size, CompiledModule* out, std::string* error,
                     const MeterOptions& options) {
  // The module is validated as it came, before metering could hide a fault in it.
  interp::ModuleDesc original;
  wabt::Errors errors;
  // A module that fails here is never metered, so errors always describe the module as supplied.
  if (wabt::Failed(interp::ReadBinaryInterp("module", data, size, ReadOptions(), &errors, &original))) {
    *error = FirstError(errors, "invalid module");
    return false;
  }
  // wabt zero-fills every local on each call and bounds only the total, so a function with
  // millions of locals would cost gigabytes before its first instruction.
  size_t func_imports = 0;
  for (const interp::ImportDesc& import : original.imports) {
    if (import.type.type->kind == wabt::ExternalKind::Func) ++func_imports;
  }
  for (size_t i = 0; i < original.funcs.size(); ++i) {
    uint64_t locals = 0;
    // Summed in 64 bits: a function with one group of 30,000 i32 and one of 30,000 i64 has 60,000
    // locals and is refused.
    for (const interp::LocalDesc& local : original.funcs[i].locals) locals += local.count;
    if (locals > kMaxLocals) {
      *error = "function " + std::to_string(func_imports + i) + " declares more than " +
               std::to_string(kMaxLocals) + " locals";
      return false;
    }
  }
  // Each memory is checked on its own and only for its initial size; later growth goes through the
  // memory-grow import, which checks it again.
  for (const interp::MemoryDesc& memory : original.memories) {
    if (memory.type.limits.initial > limits_.max_pages) {
      *error = "initial memory of " + std::to_string(memory.type.limits.initial) +
               " pages exceeds the limit of " + std::to_string(limits_.max_pages);
      return false;
    }
  }
  // The limit holds for all tables together, or many tables would multiply it.
  uint64_t entries = 0;
  for (const interp::TableDesc& table : original.tables) entries += table.type.limits.initial;
  if (entries > limits_.max_table_entries) {
    *error = "initial tables of " + std::to_string(entries) + " entries exceed the limit of " +
             std::to_string(limits_.max_table_entries);
    return false;
  }

  MeteredModule metered;
  // The metered bytes are read again so a metering result that wabt rejects is reported rather
  // than loaded.
  if (!MeterModule(data, size, &metered, error, options)) return false;
  interp::ModuleDesc desc;
  errors.clear();
  if (wabt::Failed(interp::ReadBinaryInterp("metered", metered.bytes.data(), metered.bytes.size(),
                                            ReadOptions(), &errors, &desc))) {
    *error = "metering failed: " + FirstError(errors, "invalid result");
    return false;
  }
  // Imports and exports come from the original module, so the metering imports never show up in
  // them.
  out->imports.clear();
  for (const interp::ImportDesc& import : original.imports) out->imports.push_back(import.type);
  out->exports.clear();
  for (const interp::ExportDesc& exp : original.exports) out->exports.push_back(exp.type);
  out->fuel_global = metered.fuel_global;
  // The module lives in the engine's store, as every instance made from it will.
  out->module = interp::Module::New(store_, std::move(desc));
  return true;
}

// Builds one host function per metering import, in the slot order given by the kMeter indices.
// Each captures the fuel global index, so charges go to the counter of whichever instance calls
// it.
interp::RefVec Engine::MeterImports(const CompiledModule& module) {
  using interp::FuncType;
  using interp::HostFunc;
  using interp::Thread;
  using interp::Trap;
  using interp::Value;
  using interp::Values;
  using wabt::Type;

  const uint32_t fuel = module.fuel_global;
  interp::RefVec refs(kMeterImportCount);
  // Charges nothing; it reaches Refill, and with it the clock and the budget, only when the
  // counter is already negative.
  refs[kMeterRefill] =
      HostFunc::New(store_, FuncType({}, {}),
                    [this, fuel](Thread& thread, const Values&, Values&, Trap::Ptr* trap) {
                      return Charge(thread, fuel, 0, trap);
                    })
          .ref();
  // The returned function hands its argument back unchanged as its result; byte counts go through
  // BytesToUnits, while entry counts cost one unit each.
  auto charge = [this, fuel](bool bytes) {
    return [this, fuel, bytes](Thread& thread, const Values& params, Values& results, Trap::Ptr* trap) {
      uint32_t n = params[0].Get<uint32_t>();
      results.resize(1);
      results[0] = Value::Make(n);
      return Charge(thread, fuel, bytes ? BytesToUnits(n) : n, trap);
    };
  };
  FuncType charge_type({Type::I32}, {Type::I32});
  refs[kMeterChargeBytes] = HostFunc::New(store_, charge_type, charge(true)).ref();
  refs[kMeterChargeEntries] = HostFunc::New(store_, charge_type, charge(false)).ref();
  // Answers UINT32_MAX, which wasm reads as -1, the failure result of memory.grow, unless the
  // growth fits and is paid for.
  refs[kMeterMemoryGrow] =
      HostFunc::New(store_, FuncType({Type::I32}, {Type::I32}),
                    [this, fuel](Thread& thread, const Values& params, Values& results, Trap::Ptr* trap) {
                      uint32_t delta = params[0].Get<uint32_t>();
                      uint32_t answer = UINT32_MAX;
                      results.resize(1);
                      results[0] = Value::Make(answer);
                      interp::Instance* inst = thread.GetCallerInstance();
                      if (inst == nullptr || inst->memories().empty()) return wabt::Result::Ok;
                      auto memory = store_.UnsafeGet<interp::Memory>(inst->memories()[0]);
                      uint64_t old_pages = memory->PageSize();
                      // Growth that the host blocks leave no room for fails like any other.
                      if (old_pages + delta + HostPages() > limits_.max_pages) return wabt::Result::Ok;
                      // New pages are zero-filled: they cost what filling them would.
                      if (wabt::Failed(Charge(thread, fuel, BytesToUnits(uint64_t{delta} * kPageBytes), trap))) {
                        return wabt::Result::Error;
                      }
                      // If Grow itself fails, the answer stays -1 and the fuel remains charged.
                      if (wabt::Succeeded(memory->Grow(delta))) answer = static_cast<uint32_t>(old_pages);
                      results[0] = Value::Make(answer);
                      return wabt::Result::Ok;
                    })
          .ref();
  // Parameters arrive as (init, delta, table index). The limit covers all tables of the calling
  // instance together: with tables of 10 and 5 entries and a limit of 20, growing either by 6 is
  // refused. This function charges no fuel itself.
  auto table_grow = [this](Thread& thread, const Values& params, Values& results, Trap::Ptr*) {
    interp::Ref init = params[0].Get<interp::Ref>();
    uint32_t delta = params[1].Get<uint32_t>();
    uint32_t index = params[2].Get<uint32_t>();
    uint32_t answer = UINT32_MAX;
    interp::Instance* inst = thread.GetCallerInstance();
    if (inst != nullptr && index < inst->tables().size()) {
      uint64_t entries = 0;
      for (interp::Ref ref : inst->tables()) entries += store_.UnsafeGet<interp::Table>(ref)->size();
      auto table = store_.UnsafeGet<interp::Table>(inst->tables()[index]);
      uint64_t old_size = table->size();
      if (entries + delta <= limits_.max_table_entries &&
          wabt::Succeeded(table->Grow(store_, delta, init))) {
        answer = static_cast<uint32_t>(old_size);
      }
    }
    results.resize(1);
    results[0] = Value::Make(answer);
    return wabt::Result::Ok;
  };
  // Both reference types share table_grow; only the signature differs.
  refs[kMeterTableGrowFuncref] =
      HostFunc::New(store_, FuncType({Type::FuncRef, Type::I32, Type::I32}, {Type::I32}), table_grow)
          .ref();
  refs[kMeterTableGrowExternref] =
      HostFunc::New(store_, FuncType({Type::ExternRef, Type::I32, Type::I32}, {Type::I32}),
                    table_grow)
          .ref();
  return refs;
}

// A timeout_ms of 0 means the run has no deadline. host_bytes_ is not reset here; that is up to
// ReleaseHostBytes.
void Engine::BeginWindow() {
  breach_ = Breach::kNone;
  has_deadline_ = limits_.timeout_ms != 0;
  if (has_deadline_) {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.timeout_ms);
  }
}

// A breach outranks a trap, so a run stopped by Fail reports the breach text and not the trap it
// raised.
Status Engine::Finish(wabt::Result result, const interp::Trap::Ptr& trap) {
  Status status;
  Breach breach = breach_;
  // Fuel is checked at check points only, so a run can end (or trap) a little past its budget;
  // the exact count decides.
  if (breach == Breach::kNone && fuel_used() > limits_.fuel) breach = Breach::kFuel;
  if (breach != Breach::kNone) {
    status.kind = Status::Kind::kBreach;
    status.breach = breach;
    status.message = BreachText(breach);
  } else if (wabt::Failed(result)) {
    status.kind = Status::Kind::kTrap;
    status.message = trap ? trap->message() : std::string("trap");
  }
  // Cleared so a breach from this run does not carry into the next one.
  breach_ = Breach::kNone;
  return status;
}

Status Engine::Instantiate(const CompiledModule& module, const interp::RefVec& imports,
                           interp::Instance::Ptr* out) {
  // Metering imports come first, then the module's own imports, matching the order in the metered
  // module.
  interp::RefVec all = MeterImports(module);
  all.insert(all.end(), imports.begin(), imports.end());
  BeginWindow();
  interp::Trap::Ptr trap;
  interp::Instance::Ptr instance = interp::Instance::Instantiate(store_, module.module.ref(), all, &trap);
  // The fuel global is recorded whenever an instance exists, even if the run then reports a trap
  // or breach, so its balance keeps counting in fuel_used.
  if (instance) {
    fuel_globals_.push_back(store_.UnsafeGet<interp::Global>(instance->globals()[module.fuel_global]));
  }
  Status status = Finish(instance && !trap ? wabt::Result::Ok : wabt::Result::Error, trap);
  if (status.ok()) *out = instance;
  return status;
}

Status Engine::Call(const interp::Func::Ptr& func, const interp::Values& params,
                    interp::Values* results) {
  BeginWindow();
  interp::Trap::Ptr trap;
  wabt::Result result = func->Call(store_, params, *results, &trap);
  // wabt answers Ok with a trap set when call_indirect runs out of call stack.
  if (trap) result = wabt::Result::Error;
  return Finish(result, trap);
}

// Example: handed_ 131,072 and one instance holding 1,000 gives 130,072; a balance of -5 instead
// adds a debt of 5, giving 131,077.
uint64_t Engine::fuel_used() const {
  // Fuel handed out minus what the instances still hold; a negative balance is fuel spent on
  // credit since the last check point.
  uint64_t used = handed_;
  for (const interp::Global::Ptr& global : fuel_globals_) {
    int64_t balance = FuelOfCounter(global->Get().Get<int32_t>());
    if (balance >= 0) {
      // Clamped with min so the total never wraps below zero.
      used -= std::min(used, static_cast<uint64_t>(balance));
    } else {
      // Written as -(balance + 1) + 1 so that negating INT64_MIN cannot overflow; the sum
      // saturates at UINT64_MAX.
      uint64_t debt = static_cast<uint64_t>(-(balance + 1)) + 1;
      used = used > UINT64_MAX - debt ? UINT64_MAX : used + debt;
    }
  }
  return used;
}

wabt::Result Engine::Fail(Breach breach, interp::Trap::Ptr* out_trap) {
  breach_ = breach;
  *out_trap = interp::Trap::New(store_, BreachText(breach));
  return wabt::Result::Error;
}

// `fuel` is the counter after a charge. Charge calls this only when that counter is negative, so
// the clock is read only at refills.
wabt::Result Engine::Refill(int64_t fuel, int64_t* out, interp::Trap::Ptr* out_trap) {
  *out = fuel;
  if (has_deadline_ && std::chrono::steady_clock::now() >= deadline_) {
    return Fail(Breach::kTime, out_trap);
  }
  if (fuel >= 0) return wabt::Result::Ok;
  // Example: fuel -10, budget 1,000,000, nothing handed out: deficit 10, left 1,000,000, top =
  // min(1,000,000, max(65,536, 10)) = 65,536, and the counter becomes 65,526. With only 30 left,
  // top is 30 and the counter 20; with a deficit of 40 and 30 left, it is a fuel breach.
  uint64_t deficit = static_cast<uint64_t>(-(fuel + 1)) + 1;
  uint64_t left = limits_.fuel - std::min(limits_.fuel, handed_);
  if (deficit > left) return Fail(Breach::kFuel, out_trap);
  uint64_t top = std::min(left, std::max(kSlice, deficit));
  handed_ += top;
  *out = static_cast<int64_t>(static_cast<uint64_t>(fuel) + top);
  return wabt::Result::Ok;
}

wabt::Result Engine::Charge(interp::Thread& thread, uint32_t fuel_global, uint64_t units,
                           interp::Trap::Ptr* out_trap) {
  interp::Instance* caller = thread.GetCallerInstance();
  // A caller with no instance, or without that global, is not charged.
  if (caller == nullptr || fuel_global >= caller->globals().size()) return wabt::Result::Ok;
  interp::Global::Ptr counter = store_.UnsafeGet<interp::Global>(caller->globals()[fuel_global]);
  // No charge comes near the i64 range: at most 65,536 pages, or 2^32 bytes or entries.
  int64_t fuel = FuelOfCounter(counter->Get().Get<int32_t>()) - static_cast<int64_t>(units);
  if (fuel >= 0) {
    counter->UnsafeSet(interp::Value::Make(CounterOfFuel(fuel)));
    return wabt::Result::Ok;
  }
  int64_t refilled = 0;
  wabt::Result result = Refill(fuel, &refilled, out_trap);
  // On a refused refill the counter keeps the value it had before this charge.
  if (wabt::Succeeded(result)) counter->UnsafeSet(interp::Value::Make(CounterOfFuel(refilled)));
  return result;
}

// Only memory 0 counts toward the page budget.
uint64_t Engine::LinearPages(interp::Instance* instance) {
  if (instance == nullptr || instance->memories().empty()) return 0;
  return store_.UnsafeGet<interp::Memory>(instance->memories()[0])->PageSize();
}

// Rounds up: 65,537 host bytes count as 2 pages.
uint64_t Engine::HostPages() const { return (host_bytes_ + kPageBytes - 1) / kPageBytes; }

bool Engine::ReserveHostBytes(interp::Instance* caller, uint64_t bytes) {
  uint64_t max_bytes = uint64_t{limits_.max_pages} * kPageBytes;
  // Written as a subtraction so host_bytes_ + bytes cannot overflow.
  if (bytes > max_bytes || host_bytes_ > max_bytes - bytes) {
    breach_ = Breach::kMemory;
    return false;
  }
  // Example: max_pages 10, 8 linear pages, 65,536 host bytes and a request of 65,537: 131,073
  // bytes round up to 3 pages, 11 in all, so it is refused. A refusal leaves host_bytes_
  // unchanged.
  uint64_t pages = LinearPages(caller) + (host_bytes_ + bytes + kPageBytes - 1) / kPageBytes;
  if (pages > limits_.max_pages) {
    breach_ = Breach::kMemory;
    return false;
  }
  host_bytes_ += bytes;
  return true;
}

}  // namespace qs::wasm
