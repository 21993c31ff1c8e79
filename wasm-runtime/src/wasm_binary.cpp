#include "wasm_binary.h"

namespace qs::wasm {

uint32_t Reader::LongU32() {
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos_ >= end_) {
      Fail();
      return 0;
    }
    const uint8_t byte = *pos_++;
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  Fail();
  return 0;
}

void Reader::LongSkipLeb(int max_bytes) {
  for (int i = 0; i < max_bytes; ++i) {
    if (pos_ >= end_) {
      Fail();
      return;
    }
    if ((*pos_++ & 0x80) == 0) return;
  }
  Fail();
}

const uint8_t* Reader::Take(size_t n) {
  const uint8_t* at = pos_;
  Skip(n);
  return ok_ ? at : nullptr;
}

void PutS32(Bytes& out, int32_t value) {
  for (;;) {
    const uint8_t byte = value & 0x7F;
    value >>= 7;
    const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
    out.push_back(done ? byte : byte | 0x80);
    if (done) return;
  }
}

void PutPaddedU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 5; ++i) {
    at[i] = static_cast<uint8_t>((value >> (7 * i)) & 0x7F) | (i < 4 ? 0x80 : 0);
  }
}

namespace {

void SkipMemoryAccess(Reader& r) {
  r.SkipLeb(5);  // alignment
  r.SkipLeb(5);  // offset
}

// The block type: empty (0x40), one value type, or a type index (a positive s33).
bool ReadBlockType(Reader& r) {
  const uint8_t first = r.Byte();
  if (first == 0x40) return true;
  // A value type is one byte; a type index may go on.
  if ((first & 0x80) != 0) r.SkipLeb(4);
  return false;
}

// The instructions behind the 0xFC prefix: what each is to the transform and how many
// LEB128 immediates it has.
struct PrefixedInstruction {
  Op op;
  int immediates;
};
constexpr PrefixedInstruction kPrefixFC[] = {
    {Op::kOther, 0}, {Op::kOther, 0}, {Op::kOther, 0}, {Op::kOther, 0},  // saturating conversions
    {Op::kOther, 0}, {Op::kOther, 0}, {Op::kOther, 0}, {Op::kOther, 0},
    {Op::kMemoryBulk, 2},  // memory.init data memory
    {Op::kOther, 1},       // data.drop
    {Op::kMemoryBulk, 2},  // memory.copy memory memory
    {Op::kMemoryBulk, 1},  // memory.fill memory
    {Op::kTableBulk, 2},   // table.init elem table
    {Op::kOther, 1},       // elem.drop
    {Op::kTableBulk, 2},   // table.copy table table
    {Op::kTableGrow, 1},   // table.grow table
    {Op::kOther, 1},       // table.size
    {Op::kTableBulk, 1},   // table.fill table
};

bool ReadPrefixFC(Reader& r, Instruction* in) {
  const uint32_t sub = r.U32();
  if (sub >= sizeof kPrefixFC / sizeof kPrefixFC[0]) return false;
  in->op = kPrefixFC[sub].op;
  if (in->op == Op::kTableGrow) {
    in->index = r.U32();
    return true;
  }
  for (int i = 0; i < kPrefixFC[sub].immediates; ++i) r.SkipLeb(5);
  return true;
}

bool ReadPrefixFD(Reader& r) {
  const uint32_t sub = r.U32();
  if (sub <= 11 || sub == 92 || sub == 93) {  // loads, splat loads, store, zero-extending loads
    SkipMemoryAccess(r);
  } else if (sub == 12 || sub == 13) {  // v128.const, i8x16.shuffle
    r.Skip(16);
  } else if (sub >= 21 && sub <= 34) {  // extract and replace lane
    r.Skip(1);
  } else if (sub >= 84 && sub <= 91) {  // lane loads and stores
    SkipMemoryAccess(r);
    r.Skip(1);
  } else if (sub > 255) {
    return false;
  }
  return true;
}

}  // namespace

bool ReadInstructionWithImmediates(Reader& r, Instruction* in) {
  in->op = Op::kOther;
  in->start = r.pos();
  const uint8_t opcode = r.Byte();
  in->immediate = r.pos();
  in->index = 0;
  in->empty_block_type = false;
  bool known = true;
  switch (opcode) {
    case 0x00: in->op = Op::kUnreachable; break;
    case 0x01: break;  // nop
    case 0x02: in->op = Op::kBlock; in->empty_block_type = ReadBlockType(r); break;
    case 0x03: in->op = Op::kLoop; in->empty_block_type = ReadBlockType(r); break;
    case 0x04: in->op = Op::kIf; in->empty_block_type = ReadBlockType(r); break;
    case 0x05: in->op = Op::kElse; break;
    case 0x0B: in->op = Op::kEnd; break;
    case 0x0C: in->op = Op::kBr; in->index = r.U32(); break;
    case 0x0D: in->op = Op::kBrIf; in->index = r.U32(); break;
    case 0x0E: {
      in->op = Op::kBrTable;
      const uint32_t count = r.U32();
      // The targets and the default, each at least one byte.
      if (count >= r.left()) return false;
      for (uint32_t i = 0; i <= count && r.ok(); ++i) r.SkipLeb(5);
      break;
    }
    case 0x0F: in->op = Op::kReturn; break;
    case 0x10: in->op = Op::kCall; in->index = r.U32(); break;
    case 0x11: r.SkipLeb(5); r.SkipLeb(5); break;  // call_indirect type table
    case 0x1A: case 0x1B: break;  // drop, select
    case 0x1C: {  // select with its value types
      const uint32_t count = r.U32();
      r.Skip(count);
      break;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals and globals
    case 0x25: case 0x26:  // table.get, table.set
    case 0x3F:  // memory.size
      r.SkipLeb(5);
      break;
    case 0x40: in->op = Op::kMemoryGrow; r.SkipLeb(5); break;
    case 0x41: r.SkipLeb(5); break;
    case 0x42: r.SkipLeb(10); break;
    case 0x43: r.Skip(4); break;
    case 0x44: r.Skip(8); break;
    case 0xD0: r.Skip(1); break;  // ref.null type
    case 0xD1: break;             // ref.is_null
    case 0xD2: in->op = Op::kRefFunc; in->index = r.U32(); break;
    case 0xFC: known = ReadPrefixFC(r, in); break;
    case 0xFD: known = ReadPrefixFD(r); break;
    default:
      if (opcode >= 0x28 && opcode <= 0x3E) {
        SkipMemoryAccess(r);  // loads and stores
      } else if (!(opcode >= 0x45 && opcode <= 0xC4)) {  // numeric instructions
        known = false;
      }
      break;
  }
  in->end = r.pos();
  return known && r.ok();
}

}  // namespace qs::wasm
