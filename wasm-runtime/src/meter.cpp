#include "meter.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

#include "unroll.h"
#include "wasm_binary.h"

namespace qs::wasm {

namespace {

constexpr uint8_t kI32 = 0x7F;
constexpr uint8_t kFuncRef = 0x70;
constexpr uint8_t kExternRef = 0x6F;

struct MeterImportType {
  const char* field;
  std::initializer_list<uint8_t> params;
  std::initializer_list<uint8_t> results;
};

const MeterImportType kMeterImportTypes[kMeterImportCount] = {
    {"refill", {}, {}},
    {"charge_bytes", {kI32}, {kI32}},
    {"charge_entries", {kI32}, {kI32}},
    {"memory_grow", {kI32}, {kI32}},
    {"table_grow_funcref", {kFuncRef, kI32, kI32}, {kI32}},
    {"table_grow_externref", {kExternRef, kI32, kI32}, {kI32}},
};

// Bytes of unrolled copies that any module may add on top of a quarter of its code.
constexpr size_t kUnrollAllowance = 1024;

// What the transform refuses against the format although wabt's validator let it through.
constexpr char kMalformed[] = "malformed module: ";

// Sections by the place the format gives them: the data count section (12) comes before the
// code (10) and data (11) sections.
int Place(uint8_t id) { return id == 12 ? 10 : id == 10 ? 11 : id == 11 ? 12 : id; }

// Every function index moves up by the metering imports put in front of the module's own.
uint32_t Shifted(uint32_t function) { return function + kMeterImportCount; }

// Meters one function's (unrolled) code. Every straight-line run is charged at its start; code
// that runs exactly when a run runs (after a block, loop or if that nothing leaves early) joins
// it. The walk keeps its own stacks, so nesting costs heap in proportion, never stack.
class FunctionMeter {
 public:
  FunctionMeter(uint32_t fuel_global, const Bytes& table_types, bool charge)
      : fuel_(fuel_global), table_types_(table_types), charge_(charge) {}

  bool Meter(const uint8_t* begin, const uint8_t* end, Bytes* out) {
    FindBranchedLoops(begin, end);
    if (!Walk(begin, end)) return false;
    uint64_t total = 0;
    for (const Run& run : runs_) total += run.live ? run.cost : 0;
    Emit(begin, end, total > kMaxCharge, out);
    return true;
  }

 private:
  static constexpr size_t kNoRun = SIZE_MAX;
  static constexpr size_t kNoTarget = SIZE_MAX;

  struct Run {
    const uint8_t* pos;  // the instruction the charge goes in front of
    uint64_t cost;
    bool check;
    bool live;
  };
  struct State {
    size_t run = kNoRun;  // the open run, if any
    bool pending_check = false;
    bool dead = false;  // after an unconditional branch, up to the end of the body
  };
  // An open block, loop or if (the function at the bottom), with what its end restores.
  struct Frame {
    Op op;
    size_t state;  // the state walking its body (a block's is its parent's)
    size_t label;
    size_t outer_min = kNoTarget;
    bool outer_returns = false;
    size_t before = kNoRun;  // the run open where it began
    bool outer_dead = false;
    bool in_else = false;
    bool then_dead = false;
    // An if: where its arms' runs begin in runs_ (the first is the arm's first run, if the arm
    // holds any instruction).
    size_t then_runs = 0;
    size_t else_runs = 0;
  };
  struct Nested {
    bool escapes;   // something inside branches past the construct (or returns)
    bool targeted;  // something inside branches to the construct's own label
  };

  // Which loops something branches back to, in the order they open. A loop that nothing
  // branches to runs its body once, like a block, and is metered as one: no check point.
  void FindBranchedLoops(const uint8_t* begin, const uint8_t* end) {
    constexpr size_t kNotLoop = SIZE_MAX;
    branched_.clear();
    std::vector<size_t>& labels = labels_;
    labels.assign(1, kNotLoop);
    auto branch = [&](uint32_t depth) {
      if (depth >= labels.size()) return;
      const size_t loop = labels[labels.size() - 1 - depth];
      if (loop != kNotLoop) branched_[loop] = true;
    };
    Reader r(begin, end);
    Instruction in;
    while (!r.at_end() && ReadInstruction(r, &in)) {
      switch (in.op) {
        case Op::kBlock:
        case Op::kIf:
          labels.push_back(kNotLoop);
          break;
        case Op::kLoop:
          labels.push_back(branched_.size());
          branched_.push_back(false);
          break;
        case Op::kEnd:
          if (labels.size() > 1) labels.pop_back();
          break;
        case Op::kBr:
        case Op::kBrIf:
          branch(in.index);
          break;
        case Op::kBrTable: {
          Reader targets(in.immediate, in.end);
          const uint32_t count = targets.U32();
          for (uint32_t i = 0; i <= count; ++i) branch(targets.U32());
          break;
        }
        default:
          break;
      }
    }
  }

  void Open(State& st, const uint8_t* pos) {
    if (st.run != kNoRun) return;
    runs_.push_back(Run{pos, 0, st.pending_check, !st.dead});
    st.run = runs_.size() - 1;
    st.pending_check = false;
  }

  static void Close(State& st) { st.run = kNoRun; }

  // Records a branch to the label `depth` levels out. A branch to the function's own label is
  // a return.
  void Branch(uint32_t depth) {
    if (depth >= targeted_.size()) return;  // refused by validation
    const size_t target = targeted_.size() - 1 - depth;
    targeted_[target] = true;
    min_target_ = std::min(min_target_, target);
  }

  void BeginConstruct(Op op, size_t state, size_t before, bool outer_dead) {
    Frame frame{op, state, targeted_.size()};
    frame.outer_min = min_target_;
    frame.outer_returns = returns_;
    frame.before = before;
    frame.outer_dead = outer_dead;
    targeted_.push_back(false);
    min_target_ = kNoTarget;
    returns_ = false;
    frames_.push_back(frame);
  }

  Nested EndConstruct(const Frame& frame) {
    Nested nested{returns_ || (min_target_ != kNoTarget && min_target_ < frame.label),
                  targeted_[frame.label]};
    targeted_.pop_back();
    min_target_ = std::min(frame.outer_min, min_target_);
    returns_ = returns_ || frame.outer_returns;
    return nested;
  }

  // After a construct: the code that follows runs exactly when `before` ran, unless something
  // inside left early; then it joins `before`, else it starts a run of its own.
  static void Continue(State& st, size_t before, const Nested& nested, bool reachable, bool outer_dead) {
    st.dead = outer_dead || !reachable;
    if (!nested.escapes && before != kNoRun && !st.dead) {
      st.run = before;
    } else {
      Close(st);
    }
  }

  void End() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frames_.empty()) return;  // the function's own end
    const Nested nested = EndConstruct(frame);
    const size_t parent = frames_.back().state;
    switch (frame.op) {
      case Op::kBlock: {
        State& st = states_[parent];
        Continue(st, frame.before, nested, !st.dead || nested.targeted, frame.outer_dead);
        break;
      }
      case Op::kLoop: {
        const bool body_dead = states_.back().dead;
        states_.pop_back();
        State& st = states_[parent];
        Continue(st, frame.before, nested, !body_dead, st.dead);
        break;
      }
      default: {  // if
        const bool last_dead = states_.back().dead;
        states_.pop_back();
        // Without an else, the empty else arm is as dead as the code before the if.
        const bool then_dead = frame.in_else ? frame.then_dead : last_dead;
        const bool else_dead = frame.in_else ? last_dead : frame.outer_dead;
        ShareArmCost(frame);
        State& st = states_[parent];
        Continue(st, frame.before, nested, !then_dead || !else_dead || nested.targeted, st.dead);
        break;
      }
    }
  }

  // A loop or an if: its body starts runs of its own. A loop header is a check point; the
  // arms of an if are not.
  void LoopOrIf(Op op, size_t current) {
    State& st = states_[current];
    const size_t before = st.run;
    const bool dead = st.dead;
    Close(st);
    states_.push_back(State{kNoRun, op == Op::kLoop, dead});
    BeginConstruct(op, states_.size() - 1, before, dead);
    frames_.back().then_runs = runs_.size();
  }

  // Whichever arm of an if runs, its first run runs whole (runs end only where control may
  // leave), right after the run that holds the if. What both first runs cost is charged with
  // that run instead, once: an if whose arms are short then costs no metering code in them.
  void ShareArmCost(const Frame& frame) {
    const size_t then_end = frame.in_else ? frame.else_runs : runs_.size();
    const size_t else_end = runs_.size();
    if (!frame.in_else || frame.then_runs == then_end || frame.else_runs == else_end) return;
    Run& before = runs_[frame.before];
    Run& then_first = runs_[frame.then_runs];
    Run& else_first = runs_[frame.else_runs];
    if (!before.live || !then_first.live || !else_first.live) return;
    const uint64_t shared = std::min(then_first.cost, else_first.cost);
    before.cost += shared;
    then_first.cost -= shared;
    else_first.cost -= shared;
  }

  bool Walk(const uint8_t* begin, const uint8_t* end) {
    runs_.clear();
    live_bulk_.clear();
    states_.assign(1, State{kNoRun, true, false});  // function entry is a check point
    targeted_.assign(1, false);
    min_target_ = kNoTarget;
    returns_ = false;
    frames_.assign(1, Frame{Op::kOther, 0, 0});
    size_t next_loop = 0;
    Reader r(begin, end);
    Instruction in;
    while (!frames_.empty()) {
      if (!ReadInstruction(r, &in)) return false;
      if (in.op == Op::kEnd) {
        End();
        continue;
      }
      if (in.op == Op::kElse) {
        Frame& frame = frames_.back();
        frame.then_dead = states_[frame.state].dead;
        states_[frame.state] = State{kNoRun, false, frame.outer_dead};
        frame.in_else = true;
        frame.else_runs = runs_.size();
        continue;
      }
      const size_t current = frames_.back().state;
      Open(states_[current], in.start);
      // A block or loop only names a label: the engine runs nothing for it. Every other
      // instruction costs one unit.
      if (in.op != Op::kBlock && in.op != Op::kLoop) runs_[states_[current].run].cost += 1;
      State& st = states_[current];
      switch (in.op) {
        case Op::kLoop:
          if (next_loop >= branched_.size() || branched_[next_loop++]) {
            LoopOrIf(in.op, current);
            break;
          }
          [[fallthrough]];
        case Op::kBlock:
          // A block is entered only from here, so its first run continues this one.
          BeginConstruct(Op::kBlock, current, st.run, st.dead);
          break;
        case Op::kIf:
          LoopOrIf(in.op, current);
          break;
        case Op::kBrIf:
          Branch(in.index);
          Close(st);
          break;
        case Op::kBr:
          Branch(in.index);
          Close(st);
          st.dead = true;
          break;
        case Op::kBrTable: {
          Reader targets(in.immediate, in.end);
          const uint32_t count = targets.U32();
          for (uint32_t i = 0; i <= count; ++i) Branch(targets.U32());
          Close(st);
          st.dead = true;
          break;
        }
        case Op::kReturn:
          returns_ = true;
          Close(st);
          st.dead = true;
          break;
        case Op::kUnreachable:
          Close(st);
          st.dead = true;
          break;
        case Op::kMemoryBulk:
        case Op::kTableBulk:
        case Op::kTableGrow:
          live_bulk_.push_back(!st.dead);
          break;
        default:
          break;
      }
    }
    return r.at_end();
  }

  // Metering code is built on the stack and appended at once.
  struct Piece {
    uint8_t bytes[48];
    size_t size = 0;

    void Byte(uint8_t b) { bytes[size++] = b; }
    void U32(uint32_t v) {
      do {
        const uint8_t low = v & 0x7F;
        v >>= 7;
        Byte(v != 0 ? low | 0x80 : low);
      } while (v != 0);
    }
    void AppendTo(Bytes& out) const { out.insert(out.end(), bytes, bytes + size); }
  };

  void PutCall(Bytes& out, MeterImport which) const {
    Piece piece;
    piece.Byte(0x10);
    piece.U32(which);
    piece.AppendTo(out);
  }

  // The counter is the complement of the fuel: a charge adds, and the slice is spent once the
  // counter's sign bit is clear, which is when i32.clz answers non-zero.
  void PutCharge(Bytes& out, const Run& run, bool check_all) const {
    if (!charge_ || !run.live || run.cost == 0) return;
    for (uint64_t left = run.cost; left > 0;) {
      // At most 2^18: an i32.const of three bytes, all positive.
      const uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(left, kMaxCharge));
      left -= units;
      Piece piece;
      piece.Byte(0x23);  // global.get
      piece.U32(fuel_);
      piece.Byte(0x41);  // i32.const
      piece.U32(units);
      if ((piece.bytes[piece.size - 1] & 0x40) != 0) {
        // A signed number needs a clear sign bit in its last byte.
        piece.bytes[piece.size - 1] |= 0x80;
        piece.Byte(0x00);
      }
      piece.Byte(0x6A);  // i32.add
      piece.Byte(0x24);  // global.set
      piece.U32(fuel_);
      if (run.check || check_all) {
        piece.Byte(0x23);
        piece.U32(fuel_);
        piece.Byte(0x67);  // i32.clz
        piece.Byte(0x04);  // if
        piece.Byte(0x40);
        piece.Byte(0x10);  // call
        piece.U32(kMeterRefill);
        piece.Byte(0x0B);
      }
      piece.AppendTo(out);
    }
  }

  // Copies the code, putting each run's charge in front of its first instruction and the
  // metering calls in place. Unchanged stretches are copied whole.
  void Emit(const uint8_t* begin, const uint8_t* end, bool check_all, Bytes* out) const {
    Reader r(begin, end);
    Instruction in;
    const uint8_t* copied = begin;
    size_t next_run = 0;
    size_t next_bulk = 0;
    auto flush = [&](const uint8_t* to) {
      PutBytes(*out, copied, to);
      copied = to;
    };
    while (!r.at_end() && ReadInstruction(r, &in)) {
      if (next_run < runs_.size() && runs_[next_run].pos == in.start) {
        flush(in.start);
        PutCharge(*out, runs_[next_run++], check_all);
      }
      switch (in.op) {
        case Op::kCall:
        case Op::kRefFunc:
          flush(in.start);
          out->push_back(*in.start);
          PutU32(*out, Shifted(in.index));
          copied = in.end;
          break;
        case Op::kMemoryGrow:
          flush(in.start);
          PutCall(*out, kMeterMemoryGrow);
          copied = in.end;
          break;
        case Op::kMemoryBulk:
        case Op::kTableBulk:
          // The count on top of the stack is charged and left there.
          if (live_bulk_[next_bulk++] && charge_) {
            flush(in.start);
            PutCall(*out, in.op == Op::kMemoryBulk ? kMeterChargeBytes : kMeterChargeEntries);
          }
          break;
        case Op::kTableGrow: {
          flush(in.start);
          if (live_bulk_[next_bulk++] && charge_) PutCall(*out, kMeterChargeEntries);
          out->push_back(0x41);  // i32.const
          PutS32(*out, static_cast<int32_t>(in.index));
          const bool funcref = in.index < table_types_.size() && table_types_[in.index] == kFuncRef;
          PutCall(*out, funcref ? kMeterTableGrowFuncref : kMeterTableGrowExternref);
          copied = in.end;
          break;
        }
        default:
          break;
      }
    }
    flush(end);
  }

  uint32_t fuel_;
  const Bytes& table_types_;
  bool charge_;
  std::vector<Run> runs_;
  std::vector<bool> live_bulk_;  // per bulk instruction and table.grow, in order: charged?
  std::vector<bool> branched_;   // per loop, in order: branched back to?
  std::vector<size_t> labels_;
  std::vector<State> states_;
  std::vector<Frame> frames_;
  std::vector<bool> targeted_;      // per enclosing label, outermost first: branched to?
  size_t min_target_ = kNoTarget;   // outermost label branched to in the current construct
  bool returns_ = false;            // a return in the current construct
};

struct Section {
  uint8_t id;
  const uint8_t* begin;
  const uint8_t* end;
};

class ModuleRewriter {
 public:
  explicit ModuleRewriter(const MeterOptions& options) : options_(options) {}

  bool Rewrite(const uint8_t* data, size_t size, MeteredModule* out, std::string* error) {
    if (!ReadSections(data, size) || !ReadTablesAndGlobals()) return Fail(error, "unreadable module");
    out_.assign(data, data + 8);
    size_t code_bytes = 0;
    for (const Section& s : sections_) {
      if (s.id == 10) code_bytes = static_cast<size_t>(s.end - s.begin);
    }
    // Unrolled copies add at most a quarter of the module's code and 1 KiB: plenty for the
    // hot loops of a real plug-in (a small one would otherwise run out after its first loops),
    // and a module of nothing but small loops stays within a small factor.
    unroll_budget_ = code_bytes / 4 + kUnrollAllowance;
    // The sections metering needs are written even where the module has none.
    const Section none{0, nullptr, nullptr};
    const uint8_t required[] = {1, 2, 6};
    size_t next_required = 0;
    for (const Section& s : sections_) {
      while (next_required < 3 && Place(required[next_required]) < Place(s.id)) {
        WriteSection(required[next_required++], none);
      }
      if (next_required < 3 && required[next_required] == s.id) ++next_required;
      if (!WriteSection(s.id, s)) return Fail(error, failure_);
    }
    while (next_required < 3) WriteSection(required[next_required++], none);
    out->bytes = std::move(out_);
    out->fuel_global = fuel_;
    return true;
  }

 private:
  bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }

  bool ReadSections(const uint8_t* data, size_t size) {
    if (size < 8) return false;
    Reader r(data + 8, data + size);
    while (!r.at_end()) {
      const uint8_t id = r.Byte();
      const uint32_t length = r.U32();
      const uint8_t* begin = r.Take(length);
      if (!r.ok()) return false;
      if (id != 0) sections_.push_back(Section{id, begin, begin + length});
    }
    return true;
  }

  const Section* Find(uint8_t id) const {
    for (const Section& s : sections_) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  static void SkipLimits(Reader& r) {
    const uint32_t flags = r.U32();
    r.SkipLeb(5);
    if ((flags & 1) != 0) r.SkipLeb(5);
  }

  // The fuel counter goes after every global; table.grow needs each table's element type.
  bool ReadTablesAndGlobals() {
    uint32_t globals = 0;
    if (const Section* imports = Find(2)) {
      Reader r(imports->begin, imports->end);
      const uint32_t count = r.U32();
      for (uint32_t i = 0; i < count && r.ok(); ++i) {
        r.Skip(r.U32());  // module name
        r.Skip(r.U32());  // field name
        switch (r.Byte()) {
          case 0: r.SkipLeb(5); break;
          case 1: table_types_.push_back(r.Byte()); SkipLimits(r); break;
          case 2: SkipLimits(r); break;
          case 3: r.Skip(2); ++globals; break;
          default: return false;
        }
      }
      if (!r.ok()) return false;
    }
    if (const Section* tables = Find(4)) {
      Reader r(tables->begin, tables->end);
      const uint32_t count = r.U32();
      for (uint32_t i = 0; i < count && r.ok(); ++i) {
        table_types_.push_back(r.Byte());
        SkipLimits(r);
      }
      if (!r.ok()) return false;
    }
    if (const Section* defined = Find(6)) {
      Reader r(defined->begin, defined->end);
      globals += r.U32();
      if (!r.ok()) return false;
    }
    fuel_ = globals;
    return true;
  }

  // A constant expression up to its end, with function references moved.
  bool CopyConstant(Reader& r, Bytes& out) {
    Instruction in;
    do {
      if (r.at_end()) {
        // wabt's validator lets a section end the expression.
        failure_ = std::string(kMalformed) + "a constant expression has no end";
        return false;
      }
      if (!ReadInstruction(r, &in)) return false;
      if (in.op == Op::kRefFunc) {
        out.push_back(*in.start);
        PutU32(out, Shifted(in.index));
      } else {
        PutBytes(out, in.start, in.end);
      }
    } while (in.op != Op::kEnd);
    return true;
  }

  static void CopyName(Reader& r, Bytes& out) {
    const uint32_t length = r.U32();
    const uint8_t* name = r.Take(length);
    if (!r.ok()) return;
    PutU32(out, length);
    PutBytes(out, name, name + length);
  }

  bool WriteTypes(Reader& r, Bytes& content) {
    const uint32_t count = r.at_end() ? 0 : r.U32();
    PutU32(content, count + kMeterImportCount);
    PutBytes(content, r.pos(), r.end());
    for (const MeterImportType& type : kMeterImportTypes) {
      content.push_back(0x60);
      PutU32(content, static_cast<uint32_t>(type.params.size()));
      content.insert(content.end(), type.params.begin(), type.params.end());
      PutU32(content, static_cast<uint32_t>(type.results.size()));
      content.insert(content.end(), type.results.begin(), type.results.end());
    }
    meter_types_ = count;
    return r.ok();
  }

  bool WriteImports(Reader& r, Bytes& content) {
    const uint32_t count = r.at_end() ? 0 : r.U32();
    PutU32(content, count + kMeterImportCount);
    for (uint32_t i = 0; i < kMeterImportCount; ++i) {
      const std::string module = kMeterModule;
      const std::string field = kMeterImportTypes[i].field;
      PutU32(content, static_cast<uint32_t>(module.size()));
      content.insert(content.end(), module.begin(), module.end());
      PutU32(content, static_cast<uint32_t>(field.size()));
      content.insert(content.end(), field.begin(), field.end());
      content.push_back(0x00);
      PutU32(content, meter_types_ + i);
    }
    PutBytes(content, r.pos(), r.end());
    return r.ok();
  }

  bool WriteGlobals(Reader& r, Bytes& content) {
    const uint32_t count = r.at_end() ? 0 : r.U32();
    PutU32(content, count + 1);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const uint8_t* type = r.Take(2);  // value type, mutability
      if (type == nullptr) return false;
      PutBytes(content, type, type + 2);
      if (!CopyConstant(r, content)) return false;
    }
    // The counter starts as an empty slice: the first check point refills it.
    const uint8_t counter[] = {kI32, 0x01, 0x41, 0x7F, 0x0B};  // mut i32, i32.const -1
    content.insert(content.end(), std::begin(counter), std::end(counter));
    return r.ok();
  }

  static bool WriteExports(Reader& r, Bytes& content) {
    const uint32_t count = r.U32();
    PutU32(content, count);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      CopyName(r, content);
      const uint8_t kind = r.Byte();
      const uint32_t index = r.U32();
      content.push_back(kind);
      PutU32(content, kind == 0 ? Shifted(index) : index);
    }
    return r.ok();
  }

  bool WriteElements(Reader& r, Bytes& content) {
    const uint32_t count = r.U32();
    PutU32(content, count);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const uint32_t flags = r.U32();
      if (flags > 7) return false;
      PutU32(content, flags);
      if ((flags & 3) == 2) PutU32(content, r.U32());  // an explicit table
      if ((flags & 1) == 0 && !CopyConstant(r, content)) return false;  // an active offset
      if ((flags & 3) != 0) content.push_back(r.Byte());  // element kind or reference type
      const uint32_t items = r.U32();
      PutU32(content, items);
      for (uint32_t k = 0; k < items && r.ok(); ++k) {
        if ((flags & 4) != 0) {
          if (!CopyConstant(r, content)) return false;
        } else {
          PutU32(content, Shifted(r.U32()));
        }
      }
    }
    return r.ok();
  }

  bool WriteCode(Reader& r, Bytes& content) {
    const uint32_t count = r.U32();
    PutU32(content, count);
    FunctionMeter meter(fuel_, table_types_, options_.charge);
    Bytes unrolled;
    Bytes metered;
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const uint32_t size = r.U32();
      const uint8_t* body = r.Take(size);
      if (body == nullptr) return false;
      Reader locals(body, body + size);
      const uint32_t groups = locals.U32();
      for (uint32_t g = 0; g < groups && locals.ok(); ++g) {
        locals.SkipLeb(5);
        locals.Skip(1);
      }
      if (!locals.ok()) return false;
      unrolled.clear();
      switch (UnrollLoops(locals.pos(), locals.end(), kMaxNesting, &unroll_budget_, &unrolled)) {
        case UnrollResult::kOk: break;
        case UnrollResult::kTooDeep:
          failure_ = "blocks nested deeper than " + std::to_string(kMaxNesting);
          return false;
        case UnrollResult::kUnbalanced:
          failure_ = std::string(kMalformed) + "function body " + std::to_string(i) +
                     " does not end where its blocks end";
          return false;
        case UnrollResult::kUnreadable: return false;
      }
      metered.clear();
      metered.reserve(2 * unrolled.size());
      if (!meter.Meter(unrolled.data(), unrolled.data() + unrolled.size(), &metered)) return false;
      PutU32(content, static_cast<uint32_t>((locals.pos() - body) + metered.size()));
      PutBytes(content, body, locals.pos());
      PutBytes(content, metered.data(), metered.data() + metered.size());
    }
    return r.ok();
  }

  // Writes a section, rewritten where metering needs it; `s` is empty for a section the module
  // lacks.
  bool WriteSection(uint8_t id, const Section& s) {
    Reader r(s.begin, s.end);
    const size_t header = out_.size();
    out_.push_back(id);
    out_.resize(out_.size() + 5);  // the size, padded, once known
    const size_t start = out_.size();
    bool ok = true;
    switch (id) {
      case 1: ok = WriteTypes(r, out_); break;
      case 2: ok = WriteImports(r, out_); break;
      case 6: ok = WriteGlobals(r, out_); break;
      case 7: ok = WriteExports(r, out_); break;
      case 8: PutU32(out_, Shifted(r.U32())); break;  // start
      case 9: ok = WriteElements(r, out_); break;
      case 10: ok = WriteCode(r, out_); break;
      default: PutBytes(out_, s.begin, s.end); break;
    }
    ok = ok && r.ok();
    PutPaddedU32(out_.data() + header + 1, static_cast<uint32_t>(out_.size() - start));
    return ok;
  }

  MeterOptions options_;
  std::vector<Section> sections_;
  Bytes table_types_;
  uint32_t fuel_ = 0;
  uint32_t meter_types_ = 0;  // the type index of the first metering import
  size_t unroll_budget_ = 0;
  Bytes out_;
  std::string failure_ = "cannot meter the module";
};

}  // namespace

bool MeterModule(const uint8_t* data, size_t size, MeteredModule* out, std::string* error,
                 const MeterOptions& options) {
  ModuleRewriter rewriter(options);
  return rewriter.Rewrite(data, size, out, error);
}

}  // namespace qs::wasm
