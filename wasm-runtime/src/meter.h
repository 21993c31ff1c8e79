// Fuel metering: rewrites a module so that it pays for its own execution.
//
// Every instruction costs one unit but block and loop, which only name a label. Every
// straight-line run of instructions is charged at its start against a mutable i32 global
// that holds the fuel left in the current slice as its complement, -1 - fuel: it stays negative
// while fuel is left, so a charge is an i32.add and a check needs only i32.clz (non-zero once the
// slice is spent). Function entries, the headers of loops that something branches back to, and
// bulk instructions are check points: when the slice is spent they call the refill import, which
// hands out the next slice, reads the clock, or traps. The host reaches the same global when
// growth or a host call charges for the bytes it touches. Everything else about the module is
// left as it was, so metering changes no result.
#ifndef QUOBI_WASM_METER_H
#define QUOBI_WASM_METER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qs::wasm {

// The module name of the imports that metering adds.
inline constexpr char kMeterModule[] = "quobi:meter";

// The imports that metering adds in front of the module's own, in this order.
// Each reaches the caller's counter itself.
enum MeterImport : uint32_t {
  kMeterRefill,              // () -> ()
  kMeterChargeBytes,         // (i32 n) -> i32 n: memory bulk operations
  kMeterChargeEntries,       // (i32 n) -> i32 n: table bulk operations
  kMeterMemoryGrow,          // (i32 delta) -> i32, stands in for memory.grow and pays for the pages
  kMeterTableGrowFuncref,    // (funcref init, i32 delta, i32 table) -> i32, for table.grow
  kMeterTableGrowExternref,  // (externref init, i32 delta, i32 table) -> i32
  kMeterImportCount
};

// Bytes of a bulk memory operation (or of host work) that cost one unit of fuel, rounded up.
inline constexpr uint64_t kBytesPerUnit = 64;
inline uint64_t BytesToUnits(uint64_t bytes) { return bytes / kBytesPerUnit + (bytes % kBytesPerUnit != 0); }

// The fuel left that a counter value stands for, and back. Fuel held in a counter stays far
// inside the i32 range: a slice at most, less whatever was charged since the last check point.
inline int64_t FuelOfCounter(int32_t counter) { return -1 - int64_t{counter}; }
inline int32_t CounterOfFuel(int64_t fuel) { return static_cast<int32_t>(-1 - fuel); }

// No single charge is larger; a function whose code adds up to more is checked at every run.
// What a frame charges between two check points stays below this, so even thousands of frames
// returning in a row keep the counter inside the i32 range.
inline constexpr uint32_t kMaxCharge = 1u << 18;

struct MeteredModule {
  std::vector<uint8_t> bytes;
  uint32_t fuel_global = 0;  // index of the fuel counter global in the metered module
};

// Block, loop and if nesting deeper than this is refused.
inline constexpr uint32_t kMaxNesting = 4096;

struct MeterOptions {
  // False leaves out every charge and check (and the charges of bulk instructions) but rewrites
  // the module otherwise alike, loops unrolled the same way: the baseline that shows what
  // metering costs. Never for running plug-ins.
  bool charge = true;
};

// Rewrites a module that has already been validated, in one pass over its sections and three
// over each function's code, without recursion and without a tree of the module: the cost and
// the memory of the rewrite grow with the module's size, whatever its shape. Custom sections
// are left out. False (with a reason) when it cannot.
bool MeterModule(const uint8_t* data, size_t size, MeteredModule* out, std::string* error,
                 const MeterOptions& options = {});

}  // namespace qs::wasm

#endif
