#include "unroll.h"

#include <vector>

namespace qs::wasm {

namespace {

constexpr size_t kUnrollBody = 64;
constexpr size_t kUnrollSmallBody = 16;
constexpr size_t kNoLoop = SIZE_MAX;

// An open block, loop or if (or the function itself, at the bottom).
struct Frame {
  Frame(Op op, const uint8_t* start, size_t outer_loop) : op(op), start(start), outer_loop(outer_loop) {}

  Op op;
  const uint8_t* start;  // the construct's opcode
  size_t outer_loop;     // the frame of the loop around it, if any
  // Loops only: whether it may be unrolled, how many instructions its body holds (nested ones
  // included) and its last instruction at its own level.
  bool candidate = false;
  size_t instructions = 0;
  Instruction last;
};

// Writes a label that reaches `shift` constructs further out when it leaves the copied body.
void PutLabel(Bytes& out, uint32_t label, uint32_t nesting, uint32_t shift) {
  PutU32(out, label >= nesting ? label + shift : label);
}

// Appends a copy of validated body code whose labels out of the body reach `shift` levels
// further. The body holds no loop.
void AppendCopy(const uint8_t* begin, const uint8_t* end, uint32_t shift, Bytes* out) {
  Reader r(begin, end);
  uint32_t nesting = 0;
  Instruction in;
  while (!r.at_end() && ReadInstruction(r, &in)) {
    switch (in.op) {
      case Op::kBlock:
      case Op::kIf:
        ++nesting;
        PutBytes(*out, in.start, in.end);
        break;
      case Op::kEnd:
        --nesting;
        PutBytes(*out, in.start, in.end);
        break;
      case Op::kBr:
      case Op::kBrIf:
        out->push_back(*in.start);
        PutLabel(*out, in.index, nesting, shift);
        break;
      case Op::kBrTable: {
        out->push_back(*in.start);
        Reader targets(in.immediate, in.end);
        const uint32_t count = targets.U32();
        PutU32(*out, count);
        for (uint32_t i = 0; i <= count; ++i) PutLabel(*out, targets.U32(), nesting, shift);
        break;
      }
      default:
        PutBytes(*out, in.start, in.end);
        break;
    }
  }
}

// Unrolls the loop that ends at `loop_end` when it has the shape, and answers whether it did.
// The source up to `*copied` is in `out`; the loop holds no loop, so nothing in it has changed.
bool Unroll(const Frame& loop, const Instruction& loop_end, size_t* budget, const uint8_t** copied,
            Bytes* out) {
  const Instruction& back_edge = loop.last;
  if (!loop.candidate || back_edge.op != Op::kBrIf || back_edge.index != 0 ||
      loop.instructions > kUnrollBody) {
    return false;
  }
  Reader header(loop.start, loop_end.start);
  Instruction loop_instruction;
  ReadInstruction(header, &loop_instruction);
  const uint8_t* body = loop_instruction.end;
  // What one more copy adds: the body and the if around it.
  const size_t copy_bytes = static_cast<size_t>(back_edge.end - body) + 3;
  uint32_t copies = loop.instructions <= kUnrollSmallBody ? 8 : loop.instructions <= kUnrollBody / 2 ? 4 : 2;
  while (copies > 1 && (copies - 1) * copy_bytes > *budget) copies /= 2;
  if (copies < 2) return false;
  *budget -= (copies - 1) * copy_bytes;

  // Copy k sits in k nested ifs, each taking the condition of the back edge before it; the
  // last copy keeps its back edge, which now reaches the loop k labels further out.
  PutBytes(*out, *copied, back_edge.start);
  *copied = back_edge.end;
  for (uint32_t k = 1; k < copies; ++k) {
    out->push_back(0x04);
    out->push_back(0x40);
    AppendCopy(body, k + 1 < copies ? back_edge.start : back_edge.end, k, out);
  }
  out->insert(out->end(), copies - 1, 0x0B);
  return true;
}

}  // namespace

UnrollResult UnrollLoops(const uint8_t* expr, const uint8_t* end, uint32_t max_depth, size_t* budget,
                         Bytes* out) {
  Reader r(expr, end);
  std::vector<Frame> frames;
  frames.emplace_back(Op::kOther, expr, kNoLoop);
  size_t innermost_loop = kNoLoop;
  // The output is the source but for the unrolled loops: it is copied in stretches.
  const uint8_t* copied = expr;
  Instruction in;
  while (!frames.empty()) {
    if (r.at_end()) return UnrollResult::kUnbalanced;
    if (!ReadInstruction(r, &in)) return UnrollResult::kUnreadable;
    if (in.op == Op::kEnd) {
      const Frame frame = frames.back();
      frames.pop_back();
      if (frame.op == Op::kLoop) {
        Unroll(frame, in, budget, &copied, out);
        innermost_loop = frame.outer_loop;
      }
      continue;
    }
    if (in.op == Op::kElse) continue;
    if (innermost_loop != kNoLoop) ++frames[innermost_loop].instructions;
    if (frames.back().op == Op::kLoop) frames.back().last = in;
    if (in.op == Op::kBlock || in.op == Op::kLoop || in.op == Op::kIf) {
      if (frames.size() > max_depth) return UnrollResult::kTooDeep;
      Frame frame(in.op, in.start, innermost_loop);
      if (in.op == Op::kLoop) {
        if (innermost_loop != kNoLoop) frames[innermost_loop].candidate = false;
        frame.candidate = in.empty_block_type;
        innermost_loop = frames.size();
      }
      frames.push_back(frame);
    }
  }
  PutBytes(*out, copied, r.pos());
  return r.at_end() ? UnrollResult::kOk : UnrollResult::kUnbalanced;
}

}  // namespace qs::wasm
