// Metering through the engine: what each construct costs, and that rewriting keeps every
// function reference pointing where it did.
#include "meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <pthread.h>

#include "engine.h"
#include "hostile_modules.h"
#include "quobi/wasm_runtime.h"
#include "test_support.h"

namespace qs::wasm {
namespace {

namespace interp = wabt::interp;
using test::Wat;

// One module in one engine without imports; calls exports by name.
class Harness {
 public:
  // Compiles through the engine, which applies metering, then instantiates with no imports; a
  // failure in either step is reported once and leaves ok_ false, so every test asserts ok()
  // before calling.
  explicit Harness(const std::string& wat, Limits limits = Limits()) : engine_(limits) {
    std::vector<uint8_t> bytes = Wat(wat);
    std::string error;
    ok_ = engine_.Compile(bytes.data(), bytes.size(), &module_, &error);
    EXPECT_TRUE(ok_) << error;
    if (!ok_) return;
    Status status = engine_.Instantiate(module_, {}, &instance_);
    EXPECT_TRUE(status.ok()) << status.message;
    ok_ = status.ok();
  }

  // Calls export `name` with i32 arguments; answers the status and the first i32 result.
  Status Call(const std::string& name, std::vector<uint32_t> args = {}, uint32_t* result = nullptr) {
    // Finds the export by position: the i-th entry of module_.exports is paired with the i-th
    // export of the instance. If two exports matched, the last would win; if none does, func stays
    // empty and the EXPECT below names the missing export.
    interp::Func::Ptr func;
    for (size_t i = 0; i < module_.exports.size(); ++i) {
      if (module_.exports[i].name == name) {
        func = engine_.store().UnsafeGet<interp::Func>(instance_->exports()[i]);
      }
    }
    EXPECT_TRUE(func) << name;
    interp::Values params, results;
    for (uint32_t a : args) params.push_back(interp::Value::Make(a));
    Status status = engine_.Call(func, params, &results);
    // The result is written only on success and only if the function returned something; otherwise
    // the caller's variable keeps its value, which is why the tests start it at 0.
    if (result != nullptr && status.ok() && !results.empty()) *result = results[0].Get<uint32_t>();
    return status;
  }

  // The fuel one call costs.
  uint64_t Cost(const std::string& name, std::vector<uint32_t> args = {}) {
    // fuel_used() keeps growing over the Harness's lifetime, so the cost of one call is the
    // difference across it; several Cost calls on one Harness do not disturb each other.
    uint64_t before = engine_.fuel_used();
    Status status = Call(name, args);
    EXPECT_TRUE(status.ok()) << status.message;
    return engine_.fuel_used() - before;
  }

  bool ok() const { return ok_; }
  Engine& engine() { return engine_; }

 private:
  Engine engine_;
  CompiledModule module_;
  interp::Instance::Ptr instance_;
  bool ok_ = false;
};

TEST(MeterTest, StraightLineRunsCostTheirInstructions) {
  Harness h(R"((module
    (func (export "three") (result i32) (i32.add (i32.const 1) (i32.const 2)))
    (func (export "branchy") (param i32) (result i32)
      (block $b                            ;; a block costs nothing
        (br_if $b (local.get 0))           ;; 2
        (nop) (nop))                       ;; 2 more when not taken
      (i32.const 5))                       ;; 1 after the block
    (func (export "caller") (result i32) (call 0)))   ;; 1 here + 3 in the callee
  )");
  ASSERT_TRUE(h.ok());
  // i32.const, i32.const, i32.add: 3. The function's end is not charged.
  EXPECT_EQ(h.Cost("three"), 3u);
  // With 1 the branch is taken: local.get and br_if (2) plus i32.const 5 (1) give 3; with 0 both
  // nops also run, giving 5.
  EXPECT_EQ(h.Cost("branchy", {1}), 3u);
  EXPECT_EQ(h.Cost("branchy", {0}), 5u);
  EXPECT_EQ(h.Cost("caller"), 4u);
}

TEST(MeterTest, BulkOperationsCostWhatTheyTouch) {
  Harness h(R"((module
    (memory 2)
    (table 100 funcref)
    (func (export "fill") (param i32)
      (memory.fill (i32.const 0) (i32.const 7) (local.get 0)))
    (func (export "copy") (param i32)
      (memory.copy (i32.const 0) (i32.const 100) (local.get 0)))
    (func (export "table_fill") (param i32)
      (table.fill 0 (i32.const 0) (ref.null func) (local.get 0)))
    (func (export "table_grow") (param i32) (result i32)
      (table.grow 0 (ref.null func) (local.get 0))))
  )");
  ASSERT_TRUE(h.ok());
  // 4 instructions, then one unit per 64 bytes (rounded up), or one per table entry.
  EXPECT_EQ(h.Cost("fill", {0}), 4u);
  EXPECT_EQ(h.Cost("fill", {1}), 5u);
  // 6400 bytes is exactly 100 units of 64, plus the 4 instructions; 6401 rounds up to 101 units,
  // giving 105.
  EXPECT_EQ(h.Cost("fill", {6400}), 104u);
  EXPECT_EQ(h.Cost("fill", {6401}), 105u);
  // 128 bytes copied is 2 units, plus the 4 instructions.
  EXPECT_EQ(h.Cost("copy", {128}), 6u);
  // table.fill is charged per entry: 4 instructions plus 50 entries is 54. table.grow has only 3
  // instructions (ref.null, local.get, table.grow), so growing by 10 costs 13.
  EXPECT_EQ(h.Cost("table_fill", {50}), 54u);
  EXPECT_EQ(h.Cost("table_grow", {10}), 13u);
}

// The imports that metering adds in front of the module's own move every function index. Each case
// reaches a function through a different place that holds an index: an active element segment, a
// direct call, a declared ref.func, a global's initializer and the start function.
TEST(MeterTest, FunctionReferencesSurviveTheNewImports) {
  Harness h(R"((module
    (type $t (func (result i32)))
    (global $g (mut i32) (i32.const 0))
    (global $r funcref (ref.func $eleven))
    (table $tab 4 funcref)
    (elem (table $tab) (i32.const 0) func $ten $eleven)
    (elem declare func $twelve)
    (func $ten (result i32) (i32.const 10))
    (func $eleven (result i32) (i32.const 11))
    (func $twelve (result i32) (i32.const 12))
    (func $init (global.set $g (i32.const 42)))
    (start $init)
    (func (export "indirect") (param i32) (result i32) (call_indirect (type $t) (local.get 0)))
    (func (export "direct") (result i32) (call $ten))
    (func (export "set_and_call") (result i32)
      (table.set $tab (i32.const 2) (ref.func $twelve))
      (call_indirect (type $t) (i32.const 2)))
    (func (export "from_global") (result i32)
      (table.set $tab (i32.const 3) (global.get $r))
      (call_indirect (type $t) (i32.const 3)))
    (func (export "started") (result i32) (global.get $g)))
  )");
  ASSERT_TRUE(h.ok());
  struct Case {
    const char* name;
    std::vector<uint32_t> args;
    uint32_t expected;
  };
  // Each expected value is the constant returned by the function that must be reached: $ten and
  // $eleven through the table at 0 and 1, $twelve stored at slot 2, the global's $eleven stored at
  // slot 3, and 42 set by the start function.
  const Case cases[] = {{"indirect", {0}, 10},    {"indirect", {1}, 11},   {"direct", {}, 10},
                        {"set_and_call", {}, 12}, {"from_global", {}, 11}, {"started", {}, 42}};
  for (const Case& c : cases) {
    uint32_t result = 0;
    Status status = h.Call(c.name, c.args, &result);
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.message;
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(MeterTest, DeepNestingIsRefusedBeforeRewriting) {
  auto nested = [](int depth) {
    std::string wat = "(module (func";
    for (int i = 0; i < depth; ++i) wat += " (block";
    wat += std::string(static_cast<size_t>(depth), ')') + "))";
    return Wat(wat);
  };
  Engine engine{Limits()};
  CompiledModule module;
  std::string error;
  // Exactly kMaxNesting nested blocks must still compile; one more must be refused, with the
  // message compared word for word.
  std::vector<uint8_t> ok = nested(static_cast<int>(kMaxNesting));
  EXPECT_TRUE(engine.Compile(ok.data(), ok.size(), &module, &error)) << error;
  std::vector<uint8_t> deep = nested(static_cast<int>(kMaxNesting) + 1);
  EXPECT_FALSE(engine.Compile(deep.data(), deep.size(), &module, &error));
  EXPECT_EQ(error, "blocks nested deeper than 4096");
}

TEST(MeterTest, MalformedCodeThatWabtLetsThroughIsRefused) {
  // A global whose constant expression runs to the end of its section.
  const std::vector<uint8_t> global = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,
                                       0x06, 0x07, 0x01, 0x7E, 0x00, 0x42, 0x80, 0xFD, 0x0B};
  Engine engine{Limits()};
  CompiledModule compiled;
  std::string error;
  // Engine::Compile runs metering, so refusals from the rewrite surface as Compile errors with the
  // reason string.
  EXPECT_FALSE(engine.Compile(global.data(), global.size(), &compiled, &error));
  EXPECT_EQ(error, "malformed module: a constant expression has no end");
  // wabt's validator lets both through: (func (result i32) (block (result i32) (i32.const 0)))
  // without the function's own end, whose block end is taken for it, and a body that goes on
  // in unreachable code after the function's end.
  const uint8_t kType[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01,
                           0x60, 0x00, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x0A};
  for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{0x00, 0x02, 0x7F, 0x41, 0x00, 0x0B},
                                           std::vector<uint8_t>{0x00, 0x00, 0x0B, 0x00, 0x0B}}) {
    std::vector<uint8_t> module(std::begin(kType), std::end(kType));
    // The section length counts the one-byte function count and the one-byte body length as well
    // as the body itself, hence body.size() + 2.
    module.insert(module.end(), {static_cast<uint8_t>(body.size() + 2), 0x01, static_cast<uint8_t>(body.size())});
    module.insert(module.end(), body.begin(), body.end());
    Engine engine{Limits()};
    CompiledModule compiled;
    std::string error;
    EXPECT_FALSE(engine.Compile(module.data(), module.size(), &compiled, &error));
    EXPECT_EQ(error, "malformed module: function body 0 does not end where its blocks end");
  }
}

// pairs is 2^17 + 10 = 131082, so the run is 1 + 2 * 131082 = 262165 instructions, just over
// kMaxCharge = 262144. The result is pairs because each pair adds 1 to the initial 0.
TEST(MeterTest, FunctionsLargerThanOneChargeCountExactly) {
  // One straight-line run longer than a single charge may be: it is charged in pieces.
  const uint64_t pairs = kMaxCharge / 2 + 10;
  std::string body;
  body.reserve(pairs * 20);
  for (uint64_t i = 0; i < pairs; ++i) body += "i32.const 1 i32.add ";
  const std::string wat =
      "(module (func (export \"big\") (result i32) i32.const 0 " + body + "))";
  const uint64_t needed = 1 + 2 * pairs;
  ASSERT_GT(needed, kMaxCharge);
  {
    Harness h(wat);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.Cost("big"), needed);
  }
  // With exactly the needed fuel the call must finish; one unit less must end in a fuel breach.
  // This shows that splitting the charge neither loses nor adds a unit.
  for (uint64_t fuel : {needed, needed - 1}) {
    Limits limits;
    limits.fuel = fuel;
    Harness h(wat, limits);
    ASSERT_TRUE(h.ok());
    uint32_t result = 0;
    Status status = h.Call("big", {}, &result);
    if (fuel == needed) {
      EXPECT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(result, pairs);
    } else {
      EXPECT_EQ(status.breach, Breach::kFuel);
    }
  }
}

// Each pass of this loop costs 1 (the br), and the loop header is a check point because the br
// branches back to it.
TEST(MeterTest, FuelBreachStopsAtACheckPoint) {
  Limits limits;
  limits.fuel = 1000;
  Harness h(R"((module (func (export "spin") (loop $l (br $l)))))", limits);
  ASSERT_TRUE(h.ok());
  Status status = h.Call("spin");
  EXPECT_EQ(status.kind, Status::Kind::kBreach);
  EXPECT_EQ(status.breach, Breach::kFuel);
  // The run that overdraws is charged before the next check point sees that the slice is spent, so
  // the recorded use ends up above the limit.
  EXPECT_GT(h.engine().fuel_used(), 1000u);
}

// A counting loop of the usual compiled shape, padded with `pad` nops: 8 + pad instructions a
// pass, and 1 after the loop (the loop itself costs nothing). The smaller the body, the more copies; the largest gets none.
std::string CountingLoop(size_t pad) {
  std::string nops;
  for (size_t i = 0; i < pad; ++i) nops += "(nop) ";
  return R"((module
    (func (export "count") (param $n i32) (result i32) (local $i i32)
      (loop $l
        )" + nops + R"(
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
      (local.get $i))))";
}

// The pads give bodies of 8, 28, 48 and 78 instructions a pass. The comment on CountingLoop says
// smaller bodies get more copies, so these sizes cover several amounts of unrolling.
TEST(MeterTest, UnrolledLoopsCostEveryPassExactly) {
  for (size_t pad : {0u, 20u, 40u, 70u}) {
    const std::string wat = CountingLoop(pad);
    Harness h(wat);
    ASSERT_TRUE(h.ok());
    for (uint32_t n = 0; n < 10; ++n) {
      // The loop body always runs once before br_if tests i < n, so n = 0 still makes one pass and
      // returns 1.
      const uint32_t passes = std::max(n, 1u);
      uint64_t before = h.engine().fuel_used();
      uint32_t result = 0;
      Status status = h.Call("count", {n}, &result);
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(result, passes) << "pad " << pad << ", n " << n;
      // Example: pad 20 and n 3 cost 1 + 28 * 3 = 85.
      EXPECT_EQ(h.engine().fuel_used() - before, 1 + (8 + pad) * passes) << "pad " << pad << ", n " << n;
    }
    // Odd and even trip counts end in every copy: the exact need succeeds, one less fails.
    for (uint32_t n : {4u, 5u, 6u, 7u}) {
      // Example: pad 0 and n 5 need 1 + 8 * 5 = 41, so the call succeeds with 41 and breaches with
      // 40.
      const uint64_t needed = 1 + (8 + pad) * n;
      for (uint64_t fuel : {needed, needed - 1}) {
        Limits limits;
        limits.fuel = fuel;
        Harness limited(wat, limits);
        ASSERT_TRUE(limited.ok());
        Status status = limited.Call("count", {n});
        if (fuel == needed) {
          EXPECT_TRUE(status.ok()) << "pad " << pad << ", n " << n << ": " << status.message;
        } else {
          EXPECT_EQ(status.breach, Breach::kFuel) << "pad " << pad << ", n " << n;
        }
      }
    }
  }
}

// exit_at leaves the loop through an outer block; multiples_of_4 branches back to the loop from
// inside a nested block, through both br_if and br_table. Both exits and both ways back must work
// whichever copy is running.
TEST(MeterTest, UnrolledLoopsLeaveOrContinueFromAnyCopy) {
  Harness h(R"((module
    (func (export "exit_at") (param $n i32) (result i32) (local $i i32)
      (block $out
        (loop $l
          (local.set $i (i32.add (local.get $i) (i32.const 1)))   ;; 4
          (br_if $out (i32.eq (local.get $i) (local.get $n)))      ;; 4, ends a run
          (br_if $l (i32.lt_u (local.get $i) (i32.const 100)))))   ;; 4
      (local.get $i))
    (func (export "multiples_of_4") (param $n i32) (result i32) (local $i i32) (local $sum i32)
      (loop $l
        (block $next
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br_if $l (i32.and (local.get $i) (i32.const 1)))           ;; continue from inside
          (br_table $next $l (i32.eq (i32.and (local.get $i) (i32.const 3)) (i32.const 2))))
        (local.set $sum (i32.add (local.get $sum) (local.get $i)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
      (local.get $sum)))
  )");
  ASSERT_TRUE(h.ok());
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 9u, 100u, 101u}) {
    uint64_t before = h.engine().fuel_used();
    uint32_t result = 0;
    Status status = h.Call("exit_at", {n}, &result);
    ASSERT_TRUE(status.ok()) << status.message;
    // For n above 100 the exit never fires: the loop stops after 100 full passes of 12, at 1 +
    // 1200. For n = 3 the cost is 1 + 12 * 2 + 8 = 33.
    const uint32_t passes = std::min(n, 100u);
    EXPECT_EQ(result, passes) << n;
    // local.get; full passes of 12; the last pass stops after 8 when it exits.
    const uint64_t expected = n <= 100 ? 1 + 12 * (n - 1) + 8 : 1 + 12 * 100;
    EXPECT_EQ(h.engine().fuel_used() - before, expected) << n;
  }
  // Odd i continues at the br_if. When i % 4 is 2, br_table takes index 1 and continues too. Only
  // multiples of 4 leave the block through index 0, get added, and reach the final br_if. Example:
  // n 5 gives 4 + 8 = 12; n 0 still adds 4, because the test runs after the add.
  for (uint32_t n : {0u, 1u, 2u, 5u, 8u, 11u}) {
    uint32_t result = 0;
    Status status = h.Call("multiples_of_4", {n}, &result);
    ASSERT_TRUE(status.ok()) << status.message;
    // The multiples of 4 up to the first one that reaches n; the other passes continue early.
    uint32_t expected = 0;
    for (uint32_t i = 1;; ++i) {
      // This mirrors the two ways of continuing, so expected grows only by the multiples of 4 that
      // the function adds.
      if (i % 2 == 1 || i % 4 == 2) continue;
      expected += i;
      if (i >= n) break;
    }
    EXPECT_EQ(result, expected) << n;
  }
}

TEST(MeterTest, TrapInsideAnUnrolledLoopIsChargedUpToItsRun) {
  const std::string wat = R"((module
    (memory 1)
    (func (export "trap_at") (param $n i32) (result i32) (local $i i32)
      (loop $l
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (drop (i32.load (select (i32.const 0) (i32.const 65536)
                                (i32.lt_u (local.get $i) (local.get $n)))))
        (br_if $l (i32.const 1)))
      (local.get $i)))
  )";
  // Each pass has 14 instructions: 4 for the increment, 8 for the select and the load with its
  // drop, and 2 for the br_if. On pass n the condition i < n turns false, so select yields 65536,
  // past the end of the one-page memory, and the load traps.
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 8u}) {
    // The pass that traps was charged whole when it began: 14 a pass, and 1 for the run around
    // the loop (charged at its start, though its end is never reached).
    const uint64_t needed = 1 + 14 * n;
    {
      Harness h(wat);
      ASSERT_TRUE(h.ok());
      uint64_t before = h.engine().fuel_used();
      Status status = h.Call("trap_at", {n});
      EXPECT_EQ(status.kind, Status::Kind::kTrap) << n;
      EXPECT_EQ(status.message.rfind("out of bounds memory access", 0), 0u) << status.message;
      EXPECT_EQ(h.engine().fuel_used() - before, needed) << n;
    }
    // With exactly the needed fuel the trap is reached; one unit less breaches first, because the
    // trapping pass is charged whole before it runs.
    for (uint64_t fuel : {needed, needed - 1}) {
      Limits limits;
      limits.fuel = fuel;
      Harness h(wat, limits);
      ASSERT_TRUE(h.ok());
      Status status = h.Call("trap_at", {n});
      EXPECT_EQ(status.kind, fuel == needed ? Status::Kind::kTrap : Status::Kind::kBreach) << n;
    }
  }
}

// br_if with a constant 1 never falls through, so the loop runs until a limit stops it.
TEST(MeterTest, EndlessUnrolledLoopStopsAtBothLimits) {
  const std::string wat = R"((module (func (export "spin") (loop $l (br_if $l (i32.const 1))))))";
  {
    Limits limits;
    limits.fuel = 1000;
    Harness h(wat, limits);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.Call("spin").breach, Breach::kFuel);
  }
  {
    Limits limits;
    // The refill call at the loop's check point reads the clock as well, which is how a time limit
    // ends a loop that only charges fuel.
    limits.timeout_ms = 20;
    Harness h(wat, limits);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.Call("spin").breach, Breach::kTime);
  }
}

// 500 small loops one after another. The metered module must stay below four times the original's
// size, and the cost confirms that the unrolled copies still charge 8 a pass.
TEST(MeterTest, UnrollingKeepsModulesSmall) {
  // Nothing but small loops: the metered module stays within a small factor of the original.
  std::string wat = "(module (func (export \"f\") (local $i i32)";
  for (int i = 0; i < 500; ++i) {
    wat += " (loop $l (local.set $i (i32.add (local.get $i) (i32.const 1)))"
           " (br_if $l (i32.lt_u (local.get $i) (i32.const 3))))";
  }
  wat += "))";
  std::vector<uint8_t> bytes = Wat(wat);
  MeteredModule metered;
  std::string error;
  ASSERT_TRUE(MeterModule(bytes.data(), bytes.size(), &metered, &error)) << error;
  EXPECT_LT(metered.bytes.size(), 4 * bytes.size());
  Harness h(wat);
  ASSERT_TRUE(h.ok());
  // $i is shared: the first loop makes 3 passes, every later one a single pass.
  EXPECT_EQ(h.Cost("f"), 8u * (3 + 499));
}

TEST(MeterTest, BothArmsOfAnIfCostExactlyTheirInstructions) {
  // The arms' first runs are charged together before the if; each path still pays exactly
  // what it runs, and one unit less is not enough for it.
  const std::string wat = R"((module
    (func (export "pick") (param i32) (result i32)
      (if (result i32) (local.get 0)                                  ;; 2
        (then (br_if 0 (i32.const 9) (i32.const 0)) (drop) (i32.const 1))  ;; 3, then 2
        (else (i32.const 7)))))                                       ;; 1
  )";
  struct Case {
    uint32_t arg;
    uint64_t cost;
  };
  for (const Case& c : {Case{1, 7}, Case{0, 3}}) {
    Harness h(wat);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.Cost("pick", {c.arg}), c.cost) << c.arg;
    for (uint64_t fuel : {c.cost, c.cost - 1}) {
      Limits limits;
      limits.fuel = fuel;
      Harness limited(wat, limits);
      ASSERT_TRUE(limited.ok());
      Status status = limited.Call("pick", {c.arg});
      EXPECT_EQ(status.ok(), fuel == c.cost) << c.arg << ": " << status.message;
    }
  }
}

// Each of the 1000 constructs holds one nop, and i32.const 0 follows, so the cost is 1001 whether
// the nest is made of loops or blocks.
TEST(MeterTest, ALoopNothingBranchesBackToIsMeteredAsABlock) {
  auto nest = [](const char* construct) {
    std::string wat = "(module (func (export \"f\") (result i32)";
    for (int i = 0; i < 1000; ++i) wat += std::string(" (") + construct + " (nop)";
    return wat + std::string(1000, ')') + " (i32.const 0)))";
  };
  std::vector<uint8_t> loops = Wat(nest("loop"));
  std::vector<uint8_t> blocks = Wat(nest("block"));
  MeteredModule metered_loops, metered_blocks;
  std::string error;
  ASSERT_TRUE(MeterModule(loops.data(), loops.size(), &metered_loops, &error)) << error;
  ASSERT_TRUE(MeterModule(blocks.data(), blocks.size(), &metered_blocks, &error)) << error;
  // No check point in any of them: the same code but for the construct's opcode.
  EXPECT_EQ(metered_loops.bytes.size(), metered_blocks.bytes.size());
  Harness h(nest("loop"));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.Cost("f"), 1001u);
}

TEST(MeterTest, HostileShapesGrowByASmallFactor) {
  for (testdata::Shape shape : testdata::kAllShapes) {
    const std::vector<uint8_t> module = testdata::HostileModule(shape, 1 << 18);
    MeteredModule metered;
    std::string error;
    ASSERT_TRUE(MeterModule(module.data(), module.size(), &metered, &error)) << error;
    // No shape may make the metered module reach five times the size of its input.
    EXPECT_LT(metered.bytes.size(), 5 * module.size()) << testdata::ShapeName(shape);
  }
}

// Creating and calling a plug-in of 4,095 nested blocks (and of loop nests) needs no deeper stack
// than a small module: nothing walks the nesting recursively.
void* CreateAndCallEveryNestingShape(void* failures) {
  // Both shapes nest deeply. Creation meters the module and the call runs it, all on the small
  // stack of the calling thread.
  for (testdata::Shape shape : {testdata::Shape::kDeepBlocks, testdata::Shape::kLoopNests}) {
    const std::string manifest = test::ManifestFor(testdata::HostileModule(shape, 1 << 20));
    char* error = nullptr;
    QsWasmPlugin* plugin = qs_wasm_rt_create(reinterpret_cast<const uint8_t*>(manifest.data()),
                                             manifest.size(), 50'000'000, &error);
    qs_wasm_rt_error_free(error);
    // Either a refused creation or a non-zero result from quobi_run counts as one failure, written
    // through the pointer handed to the thread.
    if (plugin == nullptr || qs_wasm_rt_call(plugin, "quobi_run", nullptr, 0) != 0) {
      ++*static_cast<int*>(failures);
    }
    qs_wasm_rt_release(plugin);
  }
  return nullptr;
}

TEST(MeterTest, DeepNestingNeedsNoDeepStack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KiB is far below a usual thread stack, so any rewrite or run that recursed once per
  // nesting level would overflow it instead of finishing.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  int failures = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, CreateAndCallEveryNestingShape, &failures), 0);
  // Joining before reading failures ensures the thread's writes to the counter are complete and
  // visible.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qs::wasm
