// The official WebAssembly test scripts, run through the metered engine. Each script is turned
// into a command list and modules by wast2json, then every command is checked here. The engine
// gets no limits that a script could reach, so metering must leave every result as it was.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "json_value.h"

// Runs every .wast script under the test-suite directory as its own parameterized gtest case. Each
// case spawns wast2json into a fresh temporary directory, parses the JSON command list it writes,
// and hands the commands in order to one ScriptRunner that owns one Engine. The runner keeps state
// across commands: registry_ resolves imports by module name, named_ and last_ pick the target of
// actions, and externs_ gives reference numbers stable identities. Each check is counted as
// passed, failed or skipped, and the case fails if any check failed.
extern char** environ;

namespace qs::wasm {
namespace {

namespace fs = std::filesystem;
namespace interp = wabt::interp;
using wabt::Type;

// Collects every .wast file below the suite directory, recursively, as a path relative to that
// directory. Sorting keeps the test order and the generated test names stable from run to run. The
// error_code overloads end the walk at the first error instead of throwing, so whatever was found
// before the error is still returned. A missing directory gives an empty list.
std::vector<std::string> Scripts() {
  std::vector<std::string> scripts;
  std::error_code ec;
  if (!fs::is_directory(QS_WASM_TESTSUITE_DIR, ec)) return scripts;
  for (auto it = fs::recursive_directory_iterator(QS_WASM_TESTSUITE_DIR, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".wast") {
      scripts.push_back(fs::relative(it->path(), QS_WASM_TESTSUITE_DIR).string());
    }
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

// Returns true only when the tool was started and then exited normally with status 0. posix_spawn
// does not search PATH, so QS_WAST2JSON must be a usable path.
bool RunWast2Json(const fs::path& script, const fs::path& json) {
  std::string tool = QS_WAST2JSON, in = script.string(), out = json.string(), flag = "-o";
  // argv needs mutable char*, so the strings are copied into locals that outlive the spawn call.
  char* argv[] = {tool.data(), in.data(), flag.data(), out.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which
// Compile then receives.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads unsigned decimal text, and float values are taken as raw bit patterns: "4294967295" gives
// 0xffffffff. Text that is not a number gives 0.
uint64_t ParseBits(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// What an instantiated module offers by export name.
using Exports = std::map<std::string, interp::Ref>;

struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

class ScriptRunner {
 public:
  // The spectest host module is registered before any command runs, so the first module command
  // can already import from it.
  ScriptRunner() : engine_(Limits()) { AddScriptHostModule(); }

  Counts Run(const JsonValue& commands, const fs::path& dir) {
    for (const JsonValue& command : commands.items) {
      // line_ is used only to label failure messages. It falls back to "?" when a command has no
      // line.
      line_ = command.Find("line") ? command.Find("line")->text : "?";
      const std::string type = command.Find("type") ? command.Find("type")->text : "";
      if (type == "module") {
        Expect(LoadModule(command, dir), "module failed to load: " + detail_);
      } else if (type == "register") {
        const JsonValue* name = command.Find("name");
        // A named register uses that named instance. Without a name, or with a name never loaded,
        // it uses the most recent one. The export map is copied, so later loads do not change what
        // was registered.
        auto it = name ? named_.find(name->text) : named_.end();
        registry_[command.Find("as")->text] = it != named_.end() ? it->second : last_;
      } else if (type == "action") {
        interp::Values results;
        Status status;
        Expect(Perform(*command.Find("action"), &results, &status) && status.ok(),
               "action failed: " + status.message + detail_);
      } else if (type == "assert_return") {
        interp::Values results;
        Status status;
        bool ok = Perform(*command.Find("action"), &results, &status) && status.ok();
        Expect(ok && Matches(*command.Find("expected"), results),
               ok ? "wrong result" : "action failed: " + status.message + detail_);
      } else if (type == "assert_trap" || type == "assert_exhaustion") {
        interp::Values results;
        Status status;
        // Exhaustion is checked the same way as a trap. An action that cannot start, such as one
        // with an unknown export, counts as a failure.
        bool done = Perform(*command.Find("action"), &results, &status);
        Expect(done && status.kind == Status::Kind::kTrap,
               "expected a trap: " + command.Find("text")->text + ", got: " + status.message + detail_);
      } else if (type == "assert_invalid" || type == "assert_malformed") {
        // Only binary modules are checked here.
        if (command.Find("module_type") && command.Find("module_type")->text == "text") {
          // Text that the text parser must refuse; nothing that reaches the engine.
          ++counts_.skipped;
          continue;
        }
        std::vector<uint8_t> bytes = ReadBytes(dir / command.Find("filename")->text);
        CompiledModule module;
        std::string error;
        // Passes only if Compile rejects the bytes. Instantiation is not attempted.
        Expect(!engine_.Compile(bytes.data(), bytes.size(), &module, &error),
               "module was accepted: " + command.Find("text")->text);
      } else if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
        // A failure at any stage counts as a pass: compile, import lookup or instantiation.
        Expect(!LoadModule(command, dir), "module was instantiated: " + command.Find("text")->text);
      } else {
        Expect(false, "unknown command " + type);
      }
    }
    return counts_;
  }

 private:
  // Every failure is counted, but only the first 20 are reported to gtest, which bounds the output
  // for a badly broken script.
  void Expect(bool ok, const std::string& what) {
    if (ok) {
      ++counts_.passed;
      return;
    }
    ++counts_.failed;
    if (counts_.failed <= 20) ADD_FAILURE() << "line " << line_ << ": " << what;
  }

  // The print functions are host functions that ignore their arguments and return nothing. The
  // globals are immutable, the table holds funcref with limits 10 to 20, and the memory has 1 to 2
  // pages.
  void AddScriptHostModule() {
    interp::Store& store = engine_.store();
    // The host module that the test scripts import from, under the name they use.
    Exports& host_module = registry_["spectest"];
    auto host = [&](const char* name, interp::ValueTypes params) {
      host_module[name] = interp::HostFunc::New(store, interp::FuncType(params, {}),
                                             [](interp::Thread&, const interp::Values&,
                                                interp::Values&, interp::Trap::Ptr*) {
                                               return wabt::Result::Ok;
                                             })
                           .ref();
    };
    host("print", {});
    host("print_i32", {Type::I32});
    host("print_i64", {Type::I64});
    host("print_f32", {Type::F32});
    host("print_f64", {Type::F64});
    host("print_i32_f32", {Type::I32, Type::F32});
    host("print_f64_f64", {Type::F64, Type::F64});
    auto global = [&](const char* name, Type type, interp::Value value) {
      host_module[name] =
          interp::Global::New(store, interp::GlobalType(type, interp::Mutability::Const), value).ref();
    };
    global("global_i32", Type::I32, interp::Value::Make(uint32_t{666}));
    global("global_i64", Type::I64, interp::Value::Make(uint64_t{666}));
    global("global_f32", Type::F32, interp::Value::Make(666.6f));
    global("global_f64", Type::F64, interp::Value::Make(666.6));
    host_module["table"] =
        interp::Table::New(store, interp::TableType(Type::FuncRef, wabt::Limits(10, 20))).ref();
    host_module["memory"] = interp::Memory::New(store, interp::MemoryType(wabt::Limits(1, 2))).ref();
  }

  // Compiles and instantiates the command's module; false (with detail_) when either fails.
  bool LoadModule(const JsonValue& command, const fs::path& dir) {
    detail_.clear();
    std::vector<uint8_t> bytes = ReadBytes(dir / command.Find("filename")->text);
    CompiledModule module;
    if (!engine_.Compile(bytes.data(), bytes.size(), &module, &detail_)) return false;
    interp::RefVec imports;
    for (const interp::ImportType& import : module.imports) {
      auto source = registry_.find(import.module);
      if (source == registry_.end() || source->second.count(import.name) == 0) {
        detail_ = "unknown import " + import.module + "." + import.name;
        return false;
      }
      // operator[] is reached only after count() confirmed the name, so it never inserts an empty
      // Ref.
      imports.push_back(source->second[import.name]);
    }
    interp::Instance::Ptr instance;
    Status status = engine_.Instantiate(module, imports, &instance);
    if (!status.ok()) {
      detail_ = status.message;
      return false;
    }
    // Holds a handle to every instance for the runner's lifetime.
    instances_.push_back(instance);
    Exports exports;
    for (size_t i = 0; i < module.exports.size(); ++i) {
      // Pairs names with refs by position, which relies on the instance listing its exports in the
      // module's order.
      exports[module.exports[i].name] = instance->exports()[i];
    }
    // last_ changes only on success, so after a failed load, actions still target the previous
    // module.
    last_ = exports;
    if (const JsonValue* name = command.Find("name")) named_[name->text] = exports;
    return true;
  }

  // The same number always maps to the same Foreign ref, created on first use with a null host
  // pointer. An extern passed in and later returned therefore compares equal in ValueMatches.
  interp::Ref Extern(uint64_t n) {
    auto it = externs_.find(n);
    if (it != externs_.end()) return it->second;
    interp::Ref ref = interp::Foreign::New(engine_.store(), nullptr).ref();
    externs_[n] = ref;
    return ref;
  }

  interp::Value ToValue(const JsonValue& v) {
    const std::string& type = v.Find("type")->text;
    const JsonValue* value = v.Find("value");
    // i32 and f32 are truncated to 32 bits. Floats travel as bit patterns.
    if (type == "i32" || type == "f32") return interp::Value::Make(static_cast<uint32_t>(ParseBits(value->text)));
    if (type == "i64" || type == "f64") return interp::Value::Make(ParseBits(value->text));
    if (type == "v128") {
      const std::string& lane = v.Find("lane_type")->text;
      // Lane i is set at the width named by lane_type. Any lane type other than i8, i16, i32 or
      // f32, such as i64 or f64, is set as 64 bits.
      v128 bits;
      bits.set_zero();
      for (size_t i = 0; i < value->items.size(); ++i) {
        uint64_t x = ParseBits(value->items[i].text);
        int lane_index = static_cast<int>(i);
        if (lane == "i8") bits.set_u8(lane_index, static_cast<uint8_t>(x));
        else if (lane == "i16") bits.set_u16(lane_index, static_cast<uint16_t>(x));
        else if (lane == "i32" || lane == "f32") bits.set_u32(lane_index, static_cast<uint32_t>(x));
        else bits.set_u64(lane_index, x);
      }
      return interp::Value::Make(bits);
    }
    // Every other type is treated as a reference: no value or "null" gives a null ref, and a
    // number gives that number's extern.
    if (value == nullptr || value->text == "null") return interp::Value::Make(interp::Ref::Null);
    return interp::Value::Make(Extern(ParseBits(value->text)));
  }

  static bool FloatMatches(const std::string& expected, uint64_t bits, bool is64) {
    uint64_t quiet = is64 ? 0x7ff8000000000000ull : 0x7fc00000ull;
    uint64_t sign = is64 ? 0x8000000000000000ull : 0x80000000ull;
    // A canonical NaN must equal the quiet pattern exactly, ignoring the sign. For f32, 0xffc00000
    // & ~0x80000000 gives 0x7fc00000, which matches. An arithmetic NaN only needs the exponent and
    // quiet bit set, so 0x7fc00001 passes that check but not the canonical one.
    if (expected == "nan:canonical") return (bits & ~sign) == quiet;
    if (expected == "nan:arithmetic") return (bits & quiet) == quiet;
    // Exact bit equality, so 0.0 and -0.0 differ.
    return bits == ParseBits(expected);
  }

  bool ValueMatches(const JsonValue& expected, const interp::Value& actual) {
    const std::string& type = expected.Find("type")->text;
    const JsonValue* value = expected.Find("value");
    // The result is read as the expected type, and its actual type is not checked.
    if (type == "i32") return actual.Get<uint32_t>() == static_cast<uint32_t>(ParseBits(value->text));
    if (type == "i64") return actual.Get<uint64_t>() == ParseBits(value->text);
    if (type == "f32") return FloatMatches(value->text, actual.Get<uint32_t>(), false);
    if (type == "f64") return FloatMatches(value->text, actual.Get<uint64_t>(), true);
    if (type == "v128") {
      const std::string& lane = expected.Find("lane_type")->text;
      v128 bits = actual.Get<v128>();
      for (size_t i = 0; i < value->items.size(); ++i) {
        const std::string& text = value->items[i].text;
        int n = static_cast<int>(i);
        bool ok = lane == "i8"    ? bits.u8(n) == static_cast<uint8_t>(ParseBits(text))
                  : lane == "i16" ? bits.u16(n) == static_cast<uint16_t>(ParseBits(text))
                  : lane == "i32" ? bits.u32(n) == static_cast<uint32_t>(ParseBits(text))
                  : lane == "i64" ? bits.u64(n) == ParseBits(text)
                  : lane == "f32" ? FloatMatches(text, bits.u32(n), false)
                                  : FloatMatches(text, bits.u64(n), true);
        if (!ok) return false;
      }
      return true;
    }
    interp::Ref ref = actual.Get<interp::Ref>();
    // An expected reference with no value accepts any non-null reference.
    if (value == nullptr) return ref != interp::Ref::Null;  // any function reference
    if (value->text == "null") return ref == interp::Ref::Null;
    // A number never seen before creates a new extern, which cannot equal the result.
    return ref == Extern(ParseBits(value->text));
  }

  bool Matches(const JsonValue& expected, const interp::Values& results) {
    // Extra or missing results fail before any value is compared.
    if (expected.items.size() != results.size()) return false;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!ValueMatches(expected.items[i], results[i])) return false;
    }
    return true;
  }

  // Runs an action; false when it cannot even start (unknown module or export).
  bool Perform(const JsonValue& action, interp::Values* results, Status* status) {
    detail_.clear();
    // Only names given to module commands are looked up. Names given by register live in registry_
    // and are not searched here.
    const Exports* exports = &last_;
    if (const JsonValue* module = action.Find("module")) {
      auto it = named_.find(module->text);
      if (it == named_.end()) {
        detail_ = " (unknown module)";
        return false;
      }
      exports = &it->second;
    }
    auto found = exports->find(action.Find("field")->text);
    if (found == exports->end()) {
      detail_ = " (unknown export)";
      return false;
    }
    if (action.Find("type")->text == "get") {
      // The export is assumed to be a global. Its kind is not checked.
      auto global = engine_.store().UnsafeGet<interp::Global>(found->second);
      results->assign(1, global->Get());
      *status = Status();
      return true;
    }
    interp::Values params;
    for (const JsonValue& arg : action.Find("args")->items) params.push_back(ToValue(arg));
    auto func = engine_.store().UnsafeGet<interp::Func>(found->second);
    *status = engine_.Call(func, params, results);
    return true;
  }

  Engine engine_;
  std::vector<interp::Instance::Ptr> instances_;
  // registry_ is the import namespace. named_ holds modules by their script name, and last_ holds
  // the most recently loaded module.
  std::map<std::string, Exports> registry_;
  std::map<std::string, Exports> named_;
  Exports last_;
  std::map<uint64_t, interp::Ref> externs_;
  Counts counts_;
  std::string line_;
  std::string detail_;
};

class ConformanceTest : public ::testing::TestWithParam<std::string> {};

// wast2json writes the module files next to the JSON in the temporary directory, so that directory
// is passed to Run to resolve filenames. An ASSERT failure returns early and leaves the directory
// behind.
TEST_P(ConformanceTest, Script) {
  const fs::path script = fs::path(QS_WASM_TESTSUITE_DIR) / GetParam();
  std::string pattern = (fs::temp_directory_path() / "quobi-wast-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path json = dir / (script.stem().string() + ".json");
  ASSERT_TRUE(RunWast2Json(script, json)) << "wast2json failed on " << script;

  std::ifstream in(json);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JsonValue root;
  std::string error;
  ASSERT_TRUE(ParseJson(text, &root, &error)) << error;
  ScriptRunner runner;
  // Assumes the JSON has a "commands" array.
  Counts counts = runner.Run(*root.Find("commands"), dir);
  std::printf("%s: %d passed, %d failed, %d skipped (text-format checks)\n", GetParam().c_str(),
              counts.passed, counts.failed, counts.skipped);
  RecordProperty("passed", counts.passed);
  RecordProperty("failed", counts.failed);
  std::error_code ec;
  // The directory is removed before the final check, so it is also removed when checks failed.
  fs::remove_all(dir, ec);
  EXPECT_EQ(counts.failed, 0);
}

// gtest names allow only letters, digits and underscores, so "simd/simd_lane.wast" becomes
// "simd_simd_lane_wast".
std::string ScriptName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Wast, ConformanceTest, ::testing::ValuesIn(Scripts()), ScriptName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConformanceTest);

// Without scripts, every parameterized case disappears silently. This test makes that visible: it
// fails when QS_WASM_TESTSUITE_REQUIRED is set and is skipped otherwise.
TEST(ConformanceSuite, ScriptsArePresent) {
  if (Scripts().empty()) {
    // Where the run is required (CI), missing scripts must not pass as skipped.
    if (QS_WASM_TESTSUITE_REQUIRED) {
      FAIL() << "no WebAssembly test scripts in " << QS_WASM_TESTSUITE_DIR << " (set QS_WASM_TESTSUITE_DIR)";
    }
    GTEST_SKIP() << "no WebAssembly test scripts in " << QS_WASM_TESTSUITE_DIR
                 << " (set QS_WASM_TESTSUITE_DIR)";
  }
  SUCCEED();
}

}  // namespace
}  // namespace qs::wasm
