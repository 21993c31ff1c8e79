/*
 * Creates the core's reference-counted boundary objects: UTF-16 text, bytes, double arrays and
 * int32 arrays. Each object is one block whose 16-byte header holds a reference count and an
 * element count, with the payload right after it. Callers hold payload pointers, and header_of
 * steps back to the header. Text and bytes get one zeroed terminator element beyond the counted
 * ones. New objects start with one reference and core_release frees the block at zero, while
 * permanent objects are never freed.
 */
#include "runtime/boundary.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qs::runtime {

// Every object starts with this header; the payload follows it at a 16-byte boundary so that
// double arrays are aligned. The count word sits immediately in front of the payload.
struct alignas(16) Header {
  // References held; kPermanent marks an object that core_release never frees.
  int32_t refs;
  int32_t reserved0;
  int32_t reserved1;
  // Elements in the payload, not counting the terminator; the view functions read lengths from
  // here.
  int32_t count;
};
static_assert(sizeof(Header) == 16);

constexpr int32_t kPermanent = INT32_MIN;

// Valid only for payload pointers produced here, where a header sits 16 bytes before the payload.
static Header *header_of(const void *payload) {
  return reinterpret_cast<Header *>(const_cast<char *>(static_cast<const char *>(payload)) - sizeof(Header));
}

static void *allocate(int32_t count, size_t element_size, size_t terminator) {
  if (count < 0) panic();
  size_t bytes = sizeof(Header) + static_cast<size_t>(count) * element_size + terminator;
  // The size is rounded up to a multiple of 16 for aligned_alloc. For example, 3 text units need
  // 16 + 6 + 2 = 24 bytes, which rounds up to 32.
  void *block = std::aligned_alloc(alignof(Header), (bytes + alignof(Header) - 1) / alignof(Header) * alignof(Header));
  if (block == nullptr) panic();
  auto *header = new (block) Header{1, 0, 0, count};
  char *payload = reinterpret_cast<char *>(header + 1);
  // Only the terminator is zeroed; the counted elements are left for the caller to fill.
  std::memset(payload + static_cast<size_t>(count) * element_size, 0, terminator);
  return payload;
}

// A static empty text with a permanent header; its zero units follow the header directly, so
// header_of and view work on it as on any text.
struct EmptyText {
  Header header{kPermanent, 0, 0, 0};
  uint16_t zero[4]{};
};
static EmptyText kEmptyText;

void panic() { std::abort(); }

CoreString make_text(std::u16string_view units) {
  // Element counts are limited to INT32_MAX because the header stores them as int32.
  if (units.size() > static_cast<size_t>(INT32_MAX)) panic();
  auto *payload = static_cast<uint16_t *>(allocate(static_cast<int32_t>(units.size()), 2, 2));
  if (!units.empty()) std::memcpy(payload, units.data(), units.size() * 2);
  return payload;
}

CoreBytes make_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) panic();
  auto *payload = static_cast<uint8_t *>(allocate(static_cast<int32_t>(bytes.size()), 1, 1));
  if (!bytes.empty()) std::memcpy(payload, bytes.data(), bytes.size());
  return payload;
}

CoreDoubleArray make_doubles(std::span<const double> values) {
  if (values.size() > static_cast<size_t>(INT32_MAX)) panic();
  auto *payload = static_cast<double *>(allocate(static_cast<int32_t>(values.size()), sizeof(double), 0));
  if (!values.empty()) std::memcpy(payload, values.data(), values.size() * sizeof(double));
  return payload;
}

CoreDoubleArray make_doubles(std::initializer_list<double> values) {
  return make_doubles(std::span<const double>(values.begin(), values.size()));
}

CoreInt32Array make_int32s(std::span<const int32_t> values) {
  if (values.size() > static_cast<size_t>(INT32_MAX)) panic();
  auto *payload = static_cast<int32_t *>(allocate(static_cast<int32_t>(values.size()), sizeof(int32_t), 0));
  if (!values.empty()) std::memcpy(payload, values.data(), values.size() * sizeof(int32_t));
  return payload;
}

// Always returns the same permanent object and allocates nothing.
CoreString empty_text() { return kEmptyText.zero; }

CoreString make_permanent_text(std::u16string_view units) {
  CoreString text = make_text(units);
  // Marked permanent after creation, so core_release leaves it alive.
  header_of(text)->refs = kPermanent;
  return text;
}

// A null pointer reads as empty.
std::u16string_view view(const uint16_t *text) {
  if (text == nullptr) return {};
  return {reinterpret_cast<const char16_t *>(text), static_cast<size_t>(header_of(text)->count)};
}

std::span<const uint8_t> view_bytes(const uint8_t *bytes) {
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(header_of(bytes)->count)};
}

std::span<const double> view_doubles(const double *values) {
  if (values == nullptr) return {};
  return {values, static_cast<size_t>(header_of(values)->count)};
}

bool is_permanent(const void *object) { return object != nullptr && header_of(object)->refs == kPermanent; }

}  // namespace qs::runtime

extern "C" {

// The units are left unfilled apart from the terminator; the caller writes them.
CoreString core_make_string(int32_t units) {
  if (units < 0) qs::runtime::panic();
  return static_cast<uint16_t *>(qs::runtime::allocate(units, 2, 2));
}

CoreBytes core_make_bytes(int32_t bytes) {
  if (bytes < 0) qs::runtime::panic();
  return static_cast<uint8_t *>(qs::runtime::allocate(bytes, 1, 1));
}

void core_release(void *object) {
  if (object == nullptr) return;
  auto *header = qs::runtime::header_of(object);
  if (header->refs == qs::runtime::kPermanent) return;
  // The block starts at the header, so that is the pointer freed.
  if (--header->refs == 0) std::free(header);
}

void core_panic(void) { qs::runtime::panic(); }

}  // extern "C"
