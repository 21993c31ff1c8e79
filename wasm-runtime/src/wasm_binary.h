// Reading and writing the WebAssembly binary format at the level the fuel transform needs:
// LEB128 numbers and one instruction at a time. Every read is bounded by the end of its input;
// nothing here allocates per instruction or recurses, so a module's shape cannot drive the
// stack or the heap.
#ifndef QUOBI_WASM_WASM_BINARY_H
#define QUOBI_WASM_WASM_BINARY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs::wasm {

class Reader {
 public:
  Reader(const uint8_t* begin, const uint8_t* end) : pos_(begin), end_(end) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= end_; }
  const uint8_t* pos() const { return pos_; }
  const uint8_t* end() const { return end_; }
  size_t left() const { return static_cast<size_t>(end_ - pos_); }

  uint8_t Byte() {
    if (pos_ >= end_) return Fail(), 0;
    return *pos_++;
  }
  uint32_t U32() {
    // Most numbers are one byte.
    if (pos_ < end_ && *pos_ < 0x80) return *pos_++;
    return LongU32();
  }
  // Skips a LEB128 number of at most `max_bytes` bytes (signed or unsigned alike).
  void SkipLeb(int max_bytes) {
    if (pos_ < end_ && *pos_ < 0x80) {
      ++pos_;
      return;
    }
    LongSkipLeb(max_bytes);
  }
  void Skip(size_t n) {
    if (n > left()) {
      Fail();
      return;
    }
    pos_ += n;
  }
  // A view of the next n bytes, which are skipped.
  const uint8_t* Take(size_t n);

 private:
  bool Fail() {
    ok_ = false;
    pos_ = end_;
    return false;
  }
  uint32_t LongU32();
  void LongSkipLeb(int max_bytes);

  const uint8_t* pos_;
  const uint8_t* end_;
  bool ok_ = true;
};

using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& out, uint32_t value) {
  do {
    const uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(value != 0 ? byte | 0x80 : byte);
  } while (value != 0);
}
void PutS32(Bytes& out, int32_t value);
// Five bytes whatever the value, for a size that is known only once what it measures is written.
void PutPaddedU32(uint8_t* at, uint32_t value);
inline void PutBytes(Bytes& out, const uint8_t* begin, const uint8_t* end) {
  out.insert(out.end(), begin, end);
}

// What the transform needs to know of an instruction; everything else is kOther.
enum class Op : uint8_t {
  kOther,
  kBlock,
  kLoop,
  kIf,
  kElse,
  kEnd,
  kBr,
  kBrIf,
  kBrTable,
  kReturn,
  kUnreachable,
  kCall,
  kRefFunc,
  kMemoryGrow,
  kMemoryBulk,  // memory.fill, memory.copy, memory.init: charged by the bytes they touch
  kTableBulk,   // table.fill, table.copy, table.init: charged by the entries they touch
  kTableGrow,
};

struct Instruction {
  Op op = Op::kOther;
  const uint8_t* start = nullptr;  // the opcode
  const uint8_t* immediate = nullptr;  // the first immediate
  const uint8_t* end = nullptr;  // one past the instruction
  // br, br_if: the label; call, ref.func: the function; table.grow: the table.
  uint32_t index = 0;
  bool empty_block_type = false;  // block, loop, if: takes and leaves nothing
};

bool ReadInstructionWithImmediates(Reader& reader, Instruction* out);

// Reads the instruction at the reader's position. False for an opcode outside the features
// the engine accepts, or bytes that end inside the instruction.
inline bool ReadInstruction(Reader& reader, Instruction* out) {
  // Instructions of one byte (nop, drop, select, the numeric ones, end) are most of any code.
  const uint8_t* at = reader.pos();
  if (at < reader.end()) {
    const uint8_t opcode = *at;
    if (opcode == 0x01 || opcode == 0x0B || opcode == 0x1A || opcode == 0x1B ||
        (opcode >= 0x45 && opcode <= 0xC4)) {
      reader.Skip(1);
      out->op = opcode == 0x0B ? Op::kEnd : Op::kOther;
      out->start = at;
      out->immediate = out->end = at + 1;
      out->index = 0;
      out->empty_block_type = false;
      return true;
    }
  }
  return ReadInstructionWithImmediates(reader, out);
}

}  // namespace qs::wasm

#endif
