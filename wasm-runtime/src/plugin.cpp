/*
 * Builds one plug-in from a manifest and runs its exports. Create compiles the module under limits
 * taken from the manifest and the fuel argument, binds each import to a host callback checked
 * against a fixed signature table, and instantiates it, which runs the start function. Call finds
 * a named export of type () -> i32, points the callbacks at the caller's input, runs it through
 * the engine, and then turns the recorded output range or error offset into output() or
 * last_error(). The callbacks share per-call state with Call: the input view, the blocks made by
 * alloc, and the offsets set by output_set and error_set. All of it is cleared after instantiation
 * and after each call.
 */
#include "plugin.h"

#include <cstring>
#include <utility>

#include "meter.h"

namespace qs::wasm {

namespace interp = wabt::interp;
using interp::FuncType;
using interp::HostFunc;
using interp::Thread;
using interp::Trap;
using interp::Value;
using interp::Values;
using wabt::Type;

namespace {

// Tables beyond this many entries are refused at creation, and table.grow past it answers -1,
// so that a plug-in cannot make the worker allocate without bound.
constexpr uint32_t kMaxTableEntries = 1 << 20;

// One import the host module offers: its field name and the exact parameter and result types the
// guest must declare for it.
struct HostSignature {
  const char* field;
  std::vector<Type> params;
  std::vector<Type> results;
};

// Built once on first use; the names are distinct, so at most one entry matches any import.
const std::vector<HostSignature>& HostSignatures() {
  static const std::vector<HostSignature> signatures = {
      {"input_length", {}, {Type::I64}},
      {"input_load_u8", {Type::I64}, {Type::I32}},
      {"alloc", {Type::I64}, {Type::I64}},
      {"store_u8", {Type::I64, Type::I32}, {}},
      {"output_set", {Type::I64, Type::I64}, {}},
      {"error_set", {Type::I64}, {}},
  };
  return signatures;
}

// Stores the trap text and answers Error, so a callback can fail with a single return statement.
wabt::Result HostTrap(interp::Store& store, Trap::Ptr* out_trap, const char* text) {
  *out_trap = Trap::New(store, text);
  return wabt::Result::Error;
}

}  // namespace

Plugin::Plugin(const Limits& limits) : engine_(std::make_unique<Engine>(limits)) {}

std::unique_ptr<Plugin> Plugin::Create(const Manifest& manifest, uint64_t fuel, std::string* error) {
  Limits limits;
  limits.fuel = fuel;
  limits.timeout_ms = manifest.timeout_ms;
  limits.max_pages = manifest.max_pages;
  // The table cap is fixed here rather than read from the manifest.
  limits.max_table_entries = kMaxTableEntries;
  std::unique_ptr<Plugin> plugin(new Plugin(limits));

  CompiledModule module;
  std::string reason;
  if (!plugin->engine_->Compile(manifest.module.data(), manifest.module.size(), &module, &reason)) {
    *error = "Invalid plugin module: " + reason;
    return nullptr;
  }
  interp::RefVec imports = plugin->HostImports(module, error);
  // HostImports answers an empty vector after setting *error, so a size mismatch means failure; a
  // module with no imports gives zero on both sides and goes on.
  if (imports.size() != module.imports.size()) return nullptr;

  // The start function runs like a call without input; what it names is dropped afterwards.
  Status status = plugin->engine_->Instantiate(module, imports, &plugin->instance_);
  // The start function may have called alloc, output_set or error_set; clearing here means the
  // first Call starts with no blocks, no reserved host bytes and no stale offsets.
  plugin->blocks_.Clear();
  plugin->engine_->ReleaseHostBytes();
  plugin->output_range_.reset();
  plugin->error_offset_.reset();
  if (!status.ok()) {
    *error = status.kind == Status::Kind::kBreach ? status.message : "Plugin trap: " + status.message;
    return nullptr;
  }
  // Call pairs exports_[i] with instance_->exports()[i], so both must keep module order.
  plugin->exports_ = module.exports;
  return plugin;
}

interp::RefVec Plugin::HostImports(const CompiledModule& module, std::string* error) {
  interp::Store& store = engine_->store();
  // Host calls pay for the bytes they touch, like the instructions that would touch them.
  const uint32_t fuel = module.fuel_global;
  interp::RefVec refs;
  for (const interp::ImportType& import : module.imports) {
    const HostSignature* match = nullptr;
    for (const HostSignature& sig : HostSignatures()) {
      if (import.name == sig.field) match = &sig;
    }
    auto* func_type = wabt::dyn_cast<FuncType>(import.type.get());
    // An import is accepted only when it comes from kHostModule, names a listed field and is a
    // function.
    if (import.module != kHostModule || match == nullptr || func_type == nullptr) {
      *error = "Unsupported plugin import: " + import.module + "." + import.name;
      return {};
    }
    // Exact type equality lets every callback read params by position without checking their count
    // or kind.
    if (func_type->params != match->params || func_type->results != match->results) {
      *error = "Plugin import has the wrong signature: " + import.name;
      return {};
    }
    HostFunc::Callback callback;
    std::string field = import.name;
    if (field == "input_length") {
      callback = [this](Thread&, const Values&, Values& results, Trap::Ptr*) -> wabt::Result {
        results.resize(1);
        results[0] = Value::Make(static_cast<uint64_t>(input_len_));
        return wabt::Result::Ok;
      };
    } else if (field == "input_load_u8") {
      callback = [this, fuel](Thread& thread, const Values& params, Values& results, Trap::Ptr* trap) -> wabt::Result {
        uint64_t index = params[0].Get<uint64_t>();
        // Call sets input_len_ to 0 for a null input, so every index traps then.
        if (index >= input_len_) return HostTrap(engine_->store(), trap, "input index out of range");
        results.resize(1);
        results[0] = Value::Make(static_cast<uint32_t>(input_[index]));
        // One unit per byte read; a failed charge ends the call with Charge's trap.
        return engine_->Charge(thread, fuel, 1, trap);
      };
    } else if (field == "alloc") {
      callback = [this, fuel](Thread& thread, const Values& params, Values& results, Trap::Ptr* trap) -> wabt::Result {
        uint64_t size = params[0].Get<uint64_t>();
        // Saturates instead of wrapping: a size within kBlockOverhead of UINT64_MAX would
        // otherwise sum to a small number and reserve almost nothing.
        uint64_t cost = size > UINT64_MAX - HostBlocks::kBlockOverhead
                            ? UINT64_MAX
                            : size + HostBlocks::kBlockOverhead;
        // Host bytes are reserved before fuel is charged and before the block exists, so a refused
        // reservation allocates nothing.
        if (!engine_->ReserveHostBytes(thread.GetCallerInstance(), cost)) {
          return engine_->Fail(Breach::kMemory, trap);
        }
        // The block is zero-filled.
        if (wabt::Failed(engine_->Charge(thread, fuel, BytesToUnits(cost), trap))) return wabt::Result::Error;
        results.resize(1);
        // The value handed back is the address that store_u8, output_set and error_set later
        // resolve through blocks_.
        results[0] = Value::Make(blocks_.Add(size));
        return wabt::Result::Ok;
      };
    } else if (field == "store_u8") {
      callback = [this, fuel](Thread& thread, const Values& params, Values&, Trap::Ptr* trap) -> wabt::Result {
        // At answers null unless the address falls inside a block made by alloc in this call.
        uint8_t* byte = blocks_.At(params[0].Get<uint64_t>());
        if (byte == nullptr) return HostTrap(engine_->store(), trap, "store outside every host block");
        *byte = static_cast<uint8_t>(params[1].Get<uint32_t>());
        return engine_->Charge(thread, fuel, 1, trap);
      };
    } else if (field == "output_set") {
      callback = [this, fuel](Thread& thread, const Values& params, Values&, Trap::Ptr* trap) -> wabt::Result {
        uint64_t offset = params[0].Get<uint64_t>();
        uint64_t length = params[1].Get<uint64_t>();
        bool ok = false;
        // Only the range's validity is checked now; a later output_set replaces the earlier pair.
        blocks_.Range(offset, length, &ok);
        if (!ok) return HostTrap(engine_->store(), trap, "output outside every host block");
        output_range_ = std::make_pair(offset, length);
        // The output is copied once the call returns.
        return engine_->Charge(thread, fuel, BytesToUnits(length), trap);
      };
    } else {  // error_set
      // Unlike output_set this charges no fuel; the text is read in Call from the offset to the
      // first zero byte or the block's end.
      callback = [this](Thread&, const Values& params, Values&, Trap::Ptr* trap) -> wabt::Result {
        uint64_t offset = params[0].Get<uint64_t>();
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        if (!blocks_.Tail(offset, &data, &length)) {
          return HostTrap(engine_->store(), trap, "error text outside every host block");
        }
        error_offset_ = offset;
        return wabt::Result::Ok;
      };
    }
    refs.push_back(HostFunc::New(store, FuncType(match->params, match->results), callback).ref());
  }
  return refs;
}

bool Plugin::HasFunction(std::string_view name) const {
  for (const interp::ExportType& exp : exports_) {
    if (exp.name == name && exp.type->kind == wabt::ExternalKind::Func) return true;
  }
  return false;
}

// Clearing output_ means a failed call never leaves partial output behind.
void Plugin::Fail(std::string text) {
  output_.clear();
  error_ = std::move(text);
}

int32_t Plugin::Call(std::string_view name, const uint8_t* input, size_t input_len) {
  output_.clear();
  error_.reset();
  interp::Func::Ptr func;
  // There is no break, so if several func exports share the name, the last one is used.
  for (size_t i = 0; i < exports_.size(); ++i) {
    if (exports_[i].name == name && exports_[i].type->kind == wabt::ExternalKind::Func) {
      func = engine_->store().UnsafeGet<interp::Func>(instance_->exports()[i]);
    }
  }
  if (!func) {
    Fail("Plugin function not found: " + std::string(name));
    return -1;
  }
  const FuncType& type = func->type();
  if (!type.params.empty() || type.results.size() != 1 || type.results[0] != Type::I32) {
    Fail("Plugin function must take no arguments and return an i32: " + std::string(name));
    return -1;
  }

  input_ = input;
  // A null input gives length 0 whatever input_len says.
  input_len_ = input == nullptr ? 0 : input_len;
  Values results;
  Status status = engine_->Call(func, {}, &results);
  int32_t code = -1;
  if (!status.ok()) {
    Fail(status.kind == Status::Kind::kBreach ? status.message : "Plugin trap: " + status.message);
  } else {
    // The i32 is read as unsigned and cast back, so a guest answering 0xFFFFFFFF yields -1.
    code = static_cast<int32_t>(results[0].Get<uint32_t>());
    if (code == 0) {
      // Success without output_set leaves output_ empty.
      if (output_range_) {
        bool ok = false;
        const uint8_t* bytes = blocks_.Range(output_range_->first, output_range_->second, &ok);
        // The range is resolved again because the guest may have written the bytes after
        // output_set; a zero length leaves output_ empty.
        if (ok && output_range_->second != 0) output_.assign(bytes, bytes + output_range_->second);
      }
    } else {
      std::string text;
      const uint8_t* data = nullptr;
      uint64_t length = 0;
      if (error_offset_ && blocks_.Tail(*error_offset_, &data, &length)) {
        const void* zero = length == 0 ? nullptr : std::memchr(data, 0, length);
        // Example: a block of 8 bytes holding "bad", a zero, then four more bytes gives length 3
        // and the text "bad".
        if (zero != nullptr) length = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - data);
        text.assign(reinterpret_cast<const char*>(data), length);
      }
      // Empty text, from a missing error_set or a leading zero byte, falls back to the status
      // number.
      Fail(text.empty() ? "Plugin returned status " + std::to_string(code) : text);
    }
  }
  // Reset on every path, so nothing the guest made or named outlives this call.
  input_ = nullptr;
  input_len_ = 0;
  blocks_.Clear();
  engine_->ReleaseHostBytes();
  output_range_.reset();
  error_offset_.reset();
  return code;
}

}  // namespace qs::wasm
