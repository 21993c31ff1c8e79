// Objects that cross the C boundary: reference-counted texts, bytes, double and int32 arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quobi/core.h"

namespace qs::runtime {

// Stops the process on a broken invariant of the core. Prints nothing.
[[noreturn]] void panic();

// New objects, each carrying one reference owned by the caller.
CoreString make_text(std::u16string_view units);
CoreBytes make_bytes(std::span<const uint8_t> bytes);
CoreDoubleArray make_doubles(std::span<const double> values);
CoreDoubleArray make_doubles(std::initializer_list<double> values);
CoreInt32Array make_int32s(std::span<const int32_t> values);

// The permanent empty text; releasing it is harmless.
CoreString empty_text();
// A text that lives for the rest of the process; releasing it is harmless.
CoreString make_permanent_text(std::u16string_view units);

// Borrowed views of arguments. A null pointer reads as empty.
std::u16string_view view(const uint16_t *text);
std::span<const uint8_t> view_bytes(const uint8_t *bytes);
std::span<const double> view_doubles(const double *values);

// True for objects made permanent (constants).
bool is_permanent(const void *object);

}  // namespace qs::runtime
