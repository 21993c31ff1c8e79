// Plug-in modules of the shapes a hostile author would send, generated at run time for the
// tests, benchmarks and fuzz seeds: one function `quobi_run` of type () -> i32 whose body repeats
// one pattern up to a given module size. Header only, no dependencies.
#ifndef QUOBI_WASM_TESTDATA_HOSTILE_MODULES_H
#define QUOBI_WASM_TESTDATA_HOSTILE_MODULES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qs::wasm::testdata {

enum class Shape {
  kNops,          // nop, nop, ...
  kTinyLoops,     // loop (br_if 0 (i32.const 0)) end, again and again
  kLoopNests,     // loops nested 4,000 deep, one nest after the other
  kDeepBlocks,    // blocks nested 4,095 deep, one nest after the other
  kBranches,      // block (br_if 0 (local.get 0)) end, again and again
  kBranchChain,   // one block of br_if 0 (local.get 0), ...: a straight-line run per branch
  kMemoryFills,   // memory.fill of nothing, again and again
};

inline const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::kNops: return "nops";
    case Shape::kTinyLoops: return "tiny_loops";
    case Shape::kLoopNests: return "loop_nests";
    case Shape::kDeepBlocks: return "deep_blocks";
    case Shape::kBranches: return "branches";
    case Shape::kBranchChain: return "branch_chain";
    case Shape::kMemoryFills: return "memory_fills";
  }
  return "";
}

inline const Shape kAllShapes[] = {Shape::kNops,     Shape::kTinyLoops,   Shape::kLoopNests,
                                   Shape::kDeepBlocks, Shape::kBranches, Shape::kBranchChain,
                                   Shape::kMemoryFills};

namespace detail {

inline void Leb(std::vector<uint8_t>& out, uint32_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    out.push_back(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
}

// Five bytes whatever the value, so that sizes can be written before what they measure.
inline void PaddedLeb(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 5; ++i) out.push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | (i < 4 ? 0x80 : 0)));
}

inline void Section(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& content) {
  out.push_back(id);
  Leb(out, static_cast<uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

inline void Name(std::vector<uint8_t>& out, const std::string& name) {
  Leb(out, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

inline std::vector<uint8_t> Nest(uint8_t opcode, size_t depth) {
  std::vector<uint8_t> unit;
  for (size_t i = 0; i < depth; ++i) unit.insert(unit.end(), {opcode, 0x40});
  unit.insert(unit.end(), depth, 0x0B);
  return unit;
}

inline std::vector<uint8_t> Unit(Shape shape) {
  switch (shape) {
    case Shape::kNops: return {0x01};
    case Shape::kTinyLoops: return {0x03, 0x40, 0x41, 0x00, 0x0D, 0x00, 0x0B};
    case Shape::kLoopNests: return Nest(0x03, 4000);
    case Shape::kDeepBlocks: return Nest(0x02, 4095);
    case Shape::kBranches: return {0x02, 0x40, 0x20, 0x00, 0x0D, 0x00, 0x0B};
    case Shape::kBranchChain: return {0x20, 0x00, 0x0D, 0x00};
    case Shape::kMemoryFills: return {0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xFC, 0x0B, 0x00};
  }
  return {};
}

}  // namespace detail

// A module of at most `size` bytes. It imports "input_length" from the plug-in host module,
// has one page of memory and a local i32 (0), and ends in an endless loop of host calls when
// `spin` is set, else returns 0.
inline std::vector<uint8_t> HostileModule(Shape shape, size_t size, bool spin = false) {
  using namespace detail;
  std::vector<uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  Section(m, 1, {0x02, 0x60, 0x00, 0x01, 0x7F, 0x60, 0x00, 0x01, 0x7E});  // () -> i32, () -> i64
  std::vector<uint8_t> imports = {0x01};
  Name(imports, "quobi:plugin/v1");
  Name(imports, "input_length");
  imports.insert(imports.end(), {0x00, 0x01});
  Section(m, 2, imports);
  Section(m, 3, {0x01, 0x00});
  Section(m, 5, {0x01, 0x00, 0x01});
  std::vector<uint8_t> exports = {0x01};
  Name(exports, "quobi_run");
  exports.insert(exports.end(), {0x00, 0x01});
  Section(m, 7, exports);

  // A chain of branches sits in one block that they all leave.
  const bool chain = shape == Shape::kBranchChain;
  const std::vector<uint8_t> head = chain ? std::vector<uint8_t>{0x02, 0x40} : std::vector<uint8_t>{};
  std::vector<uint8_t> tail = chain ? std::vector<uint8_t>{0x0B} : std::vector<uint8_t>{};
  if (spin) tail.insert(tail.end(), {0x03, 0x40, 0x10, 0x00, 0x1A, 0x0C, 0x00, 0x0B});
  tail.insert(tail.end(), {0x41, 0x00, 0x0B});
  const std::vector<uint8_t> unit = Unit(shape);
  // Section id and size, count, body size, one local group of one i32.
  const size_t fixed = m.size() + 1 + 5 + 1 + 5 + 3 + head.size() + tail.size();
  const size_t repeats = size > fixed ? (size - fixed) / unit.size() : 0;
  const size_t body = 3 + head.size() + repeats * unit.size() + tail.size();
  m.push_back(10);
  PaddedLeb(m, static_cast<uint32_t>(1 + 5 + body));
  m.push_back(0x01);
  PaddedLeb(m, static_cast<uint32_t>(body));
  m.insert(m.end(), {0x01, 0x01, 0x7F});
  m.insert(m.end(), head.begin(), head.end());
  // The body is filled by doubling what is there, which keeps even unoptimised builds quick.
  const size_t body_start = m.size();
  m.resize(body_start + repeats * unit.size());
  if (repeats > 0) std::copy(unit.begin(), unit.end(), m.begin() + static_cast<std::ptrdiff_t>(body_start));
  for (size_t done = unit.size(); done < repeats * unit.size();) {
    const size_t n = std::min(done, repeats * unit.size() - done);
    std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(body_start), n,
                m.begin() + static_cast<std::ptrdiff_t>(body_start + done));
    done += n;
  }
  m.insert(m.end(), tail.begin(), tail.end());
  return m;
}

}  // namespace qs::wasm::testdata

#endif
