// Fuel metering: rewrites a module so that it pays for its own execution.
//
// Every straight-line run of instructions is charged at its start against a mutable i32 global
// that holds the fuel left in the current slice as its complement, -1 - fuel: it stays negative
// while fuel is left, so a charge is an i32.add and a check needs only i32.clz (non-zero once the
// slice is spent). Function entries, loop headers and bulk instructions are check points: when
// the slice is spent they call the refill import, which hands out the next slice, reads the
// clock, or traps. Everything else about the module is left as it was, so metering changes no
// result.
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
enum MeterImport : uint32_t {
  kMeterRefill,              // (i32 counter) -> i32 counter
  kMeterChargeBytes,         // (i32 n, i32 counter) -> (i32 n, i32 counter): memory bulk operations
  kMeterChargeEntries,       // (i32 n, i32 counter) -> (i32 n, i32 counter): table bulk operations
  kMeterMemoryGrow,          // (i32 delta) -> i32, stands in for memory.grow
  kMeterTableGrowFuncref,    // (funcref init, i32 delta, i32 table) -> i32, for table.grow
  kMeterTableGrowExternref,  // (externref init, i32 delta, i32 table) -> i32
  kMeterImportCount
};

// Bytes of a bulk memory operation that cost one unit of fuel (rounded up).
inline constexpr uint64_t kBytesPerUnit = 64;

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

// Block, loop and if nesting deeper than this is refused before the module is rewritten.
inline constexpr uint32_t kMaxNesting = 4096;

// Finds the deepest block nesting of any function body; false when the module cannot be read.
bool MaxNesting(const uint8_t* data, size_t size, uint32_t* depth);

// Rewrites a module that has already been validated. False (with a reason) when it cannot.
bool MeterModule(const uint8_t* data, size_t size, MeteredModule* out, std::string* error);

}  // namespace qs::wasm

#endif
