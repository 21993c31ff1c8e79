// Loop unrolling ahead of metering. Innermost loops of the usual compiled shape,
// `loop ... br_if 0 end` that take and leave nothing and hold no loop, get copies of their body
// in nested ifs that replace the back edge: the loop header (a fuel check point) is then passed
// once per group of copies, while each copy is still charged exactly at its start. Bodies of up
// to 16 instructions get eight copies, up to 32 four, up to 64 two.
#ifndef QUOBI_WASM_UNROLL_H
#define QUOBI_WASM_UNROLL_H

#include <cstddef>
#include <cstdint>

#include "wasm_binary.h"

namespace qs::wasm {

enum class UnrollResult { kOk, kUnreadable, kTooDeep, kUnbalanced };

// Appends the unrolled form of one function's expression (its code after the locals, up to and
// including the final end) to `out`. Copies may add at most `*budget` bytes, which they use up.
// kTooDeep when blocks nest deeper than `max_depth`; kUnbalanced when the code ends inside a
// block or goes on after the function's own end (wabt's validator lets both through when an
// end is the last byte or unreachable code follows).
UnrollResult UnrollLoops(const uint8_t* expr, const uint8_t* end, uint32_t max_depth, size_t* budget,
                         Bytes* out);

}  // namespace qs::wasm

#endif
