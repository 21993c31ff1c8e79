#include "meter.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "wabt/binary-reader-ir.h"
#include "wabt/binary-reader-nop.h"
#include "wabt/binary-reader.h"
#include "wabt/binary-writer.h"
#include "wabt/cast.h"
#include "wabt/ir.h"
#include "wabt/stream.h"

namespace qs::wasm {

namespace {

using wabt::Const;
using wabt::Expr;
using wabt::ExprList;
using wabt::ExprType;
using wabt::Opcode;
using wabt::Type;
using wabt::Var;

class NestingScan : public wabt::BinaryReaderNop {
 public:
  explicit NestingScan(uint32_t stop) : stop_(stop) {}

  // Faults are reported by the validating reader; this scan only stops.
  bool OnError(const wabt::Error&) override { return true; }

  wabt::Result BeginFunctionBody(wabt::Index, wabt::Offset) override {
    depth_ = 0;
    return wabt::Result::Ok;
  }
  wabt::Result OnBlockExpr(Type) override { return Enter(); }
  wabt::Result OnLoopExpr(Type) override { return Enter(); }
  wabt::Result OnIfExpr(Type) override { return Enter(); }
  wabt::Result OnTryExpr(Type) override { return Enter(); }
  wabt::Result OnEndExpr() override {
    if (depth_ > 0) --depth_;
    return wabt::Result::Ok;
  }

  uint32_t max() const { return max_; }

 private:
  wabt::Result Enter() {
    ++depth_;
    if (depth_ > max_) max_ = depth_;
    // Stop reading once the answer is known: nothing deeper matters.
    return max_ > stop_ ? wabt::Result::Error : wabt::Result::Ok;
  }

  uint32_t stop_;
  uint32_t depth_ = 0;
  uint32_t max_ = 0;
};

struct MeterImportType {
  const char* field;
  std::vector<Type> params;
  std::vector<Type> results;
};

std::vector<MeterImportType> MeterMeterImportTypes() {
  return {
      {"refill", {Type::I32}, {Type::I32}},
      {"charge_bytes", {Type::I32, Type::I32}, {Type::I32, Type::I32}},
      {"charge_entries", {Type::I32, Type::I32}, {Type::I32, Type::I32}},
      {"memory_grow", {Type::I32}, {Type::I32}},
      {"table_grow_funcref", {Type::FuncRef, Type::I32, Type::I32}, {Type::I32}},
      {"table_grow_externref", {Type::ExternRef, Type::I32, Type::I32}, {Type::I32}},
  };
}

// Innermost loops of the usual shape, `loop ... br_if 0 end` without a loop inside, are unrolled
// before metering: the copies sit in nested ifs that replace the back edge, so the loop header
// (a check point) is passed once per group of copies while each copy is still charged exactly at
// its start. Bodies up to kUnrollSmallBody instructions get eight copies, up to half of
// kUnrollBody four, up to kUnrollBody two, while the module's code at most doubles.
constexpr size_t kUnrollBody = 64;
constexpr size_t kUnrollSmallBody = 16;

// Instructions in a list, nested ones included; kNoUnroll when it holds a loop.
constexpr size_t kNoUnroll = SIZE_MAX;

size_t CountInstructions(const ExprList& list, bool allow_loops) {
  size_t n = 0;
  for (const Expr& e : list) {
    ++n;
    size_t inner = 0;
    switch (e.type()) {
      case ExprType::Loop:
        if (!allow_loops) return kNoUnroll;
        inner = CountInstructions(wabt::cast<wabt::LoopExpr>(&e)->block.exprs, true);
        break;
      case ExprType::Block:
        inner = CountInstructions(wabt::cast<wabt::BlockExpr>(&e)->block.exprs, allow_loops);
        break;
      case ExprType::If: {
        auto* if_expr = wabt::cast<wabt::IfExpr>(&e);
        inner = CountInstructions(if_expr->true_.exprs, allow_loops);
        if (inner == kNoUnroll) return kNoUnroll;
        size_t other = CountInstructions(if_expr->false_, allow_loops);
        inner = other == kNoUnroll ? kNoUnroll : inner + other;
        break;
      }
      default:
        break;
    }
    if (inner == kNoUnroll) return kNoUnroll;
    n += inner;
  }
  return n;
}

// A label `nesting` or more levels out lies outside the copied code, which sits `shift` labels
// deeper than the original.
Var MoveLabel(const Var& label, size_t nesting, uint32_t shift) {
  Var moved = label;
  if (label.index() >= nesting) moved.set_index(label.index() + shift);
  return moved;
}

bool CloneList(const ExprList& src, size_t nesting, uint32_t shift, ExprList* out);

template <typename T>
std::unique_ptr<Expr> CloneVar(const Expr& e) {
  return std::make_unique<T>(wabt::cast<T>(&e)->var);
}

template <typename T>
std::unique_ptr<Expr> CloneOpcode(const Expr& e) {
  return std::make_unique<T>(wabt::cast<T>(&e)->opcode);
}

template <typename T>
std::unique_ptr<Expr> CloneMemoryAccess(const Expr& e) {
  auto* x = wabt::cast<T>(&e);
  return std::make_unique<T>(x->opcode, x->memidx, x->align, x->offset);
}

// A copy of one instruction; null for anything a loop worth unrolling rarely holds.
std::unique_ptr<Expr> CloneExpr(const Expr& e, size_t nesting, uint32_t shift) {
  switch (e.type()) {
    case ExprType::Binary: return CloneOpcode<wabt::BinaryExpr>(e);
    case ExprType::Compare: return CloneOpcode<wabt::CompareExpr>(e);
    case ExprType::Convert: return CloneOpcode<wabt::ConvertExpr>(e);
    case ExprType::Unary: return CloneOpcode<wabt::UnaryExpr>(e);
    case ExprType::Ternary: return CloneOpcode<wabt::TernaryExpr>(e);
    case ExprType::Const: return std::make_unique<wabt::ConstExpr>(wabt::cast<wabt::ConstExpr>(&e)->const_);
    case ExprType::Drop: return std::make_unique<wabt::DropExpr>();
    case ExprType::Nop: return std::make_unique<wabt::NopExpr>();
    case ExprType::Return: return std::make_unique<wabt::ReturnExpr>();
    case ExprType::Unreachable: return std::make_unique<wabt::UnreachableExpr>();
    case ExprType::LocalGet: return CloneVar<wabt::LocalGetExpr>(e);
    case ExprType::LocalSet: return CloneVar<wabt::LocalSetExpr>(e);
    case ExprType::LocalTee: return CloneVar<wabt::LocalTeeExpr>(e);
    case ExprType::GlobalGet: return CloneVar<wabt::GlobalGetExpr>(e);
    case ExprType::GlobalSet: return CloneVar<wabt::GlobalSetExpr>(e);
    case ExprType::Call: return CloneVar<wabt::CallExpr>(e);
    case ExprType::Load: return CloneMemoryAccess<wabt::LoadExpr>(e);
    case ExprType::Store: return CloneMemoryAccess<wabt::StoreExpr>(e);
    case ExprType::LoadSplat: return CloneMemoryAccess<wabt::LoadSplatExpr>(e);
    case ExprType::LoadZero: return CloneMemoryAccess<wabt::LoadZeroExpr>(e);
    case ExprType::SimdLaneOp: {
      auto* x = wabt::cast<wabt::SimdLaneOpExpr>(&e);
      return std::make_unique<wabt::SimdLaneOpExpr>(x->opcode, x->val);
    }
    case ExprType::SimdShuffleOp: {
      auto* x = wabt::cast<wabt::SimdShuffleOpExpr>(&e);
      return std::make_unique<wabt::SimdShuffleOpExpr>(x->opcode, x->val);
    }
    case ExprType::Select:
      return std::make_unique<wabt::SelectExpr>(wabt::cast<wabt::SelectExpr>(&e)->result_type);
    case ExprType::MemorySize:
      return std::make_unique<wabt::MemorySizeExpr>(wabt::cast<wabt::MemorySizeExpr>(&e)->memidx);
    case ExprType::CallIndirect: {
      auto* x = wabt::cast<wabt::CallIndirectExpr>(&e);
      auto copy = std::make_unique<wabt::CallIndirectExpr>();
      copy->decl = x->decl;
      copy->table = x->table;
      return copy;
    }
    case ExprType::Br:
      return std::make_unique<wabt::BrExpr>(
          MoveLabel(wabt::cast<wabt::BrExpr>(&e)->var, nesting, shift));
    case ExprType::BrIf:
      return std::make_unique<wabt::BrIfExpr>(
          MoveLabel(wabt::cast<wabt::BrIfExpr>(&e)->var, nesting, shift));
    case ExprType::BrTable: {
      auto* x = wabt::cast<wabt::BrTableExpr>(&e);
      auto copy = std::make_unique<wabt::BrTableExpr>();
      for (const Var& target : x->targets) copy->targets.push_back(MoveLabel(target, nesting, shift));
      copy->default_target = MoveLabel(x->default_target, nesting, shift);
      return copy;
    }
    case ExprType::Block: {
      auto* x = wabt::cast<wabt::BlockExpr>(&e);
      auto copy = std::make_unique<wabt::BlockExpr>();
      copy->block.decl = x->block.decl;
      if (!CloneList(x->block.exprs, nesting + 1, shift, &copy->block.exprs)) return nullptr;
      return copy;
    }
    case ExprType::If: {
      auto* x = wabt::cast<wabt::IfExpr>(&e);
      auto copy = std::make_unique<wabt::IfExpr>();
      copy->true_.decl = x->true_.decl;
      if (!CloneList(x->true_.exprs, nesting + 1, shift, &copy->true_.exprs) ||
          !CloneList(x->false_, nesting + 1, shift, &copy->false_)) {
        return nullptr;
      }
      return copy;
    }
    default:
      return nullptr;
  }
}

bool CloneList(const ExprList& src, size_t nesting, uint32_t shift, ExprList* out) {
  for (const Expr& e : src) {
    std::unique_ptr<Expr> copy = CloneExpr(e, nesting, shift);
    if (!copy) return false;
    out->push_back(std::move(copy));
  }
  return true;
}

class Unroller {
 public:
  // `budget`: instructions that copies may add to the module.
  explicit Unroller(size_t budget) : budget_(budget) {}

  void In(ExprList& list) {
    for (Expr& e : list) {
      switch (e.type()) {
        case ExprType::Loop: {
          wabt::Block& block = wabt::cast<wabt::LoopExpr>(&e)->block;
          if (!Unroll(block)) In(block.exprs);
          break;
        }
        case ExprType::Block:
          In(wabt::cast<wabt::BlockExpr>(&e)->block.exprs);
          break;
        case ExprType::If:
          In(wabt::cast<wabt::IfExpr>(&e)->true_.exprs);
          In(wabt::cast<wabt::IfExpr>(&e)->false_);
          break;
        default:
          break;
      }
    }
  }

 private:
  bool Unroll(wabt::Block& loop) {
    ExprList& body = loop.exprs;
    if (loop.decl.GetNumParams() != 0 || loop.decl.GetNumResults() != 0 || body.empty()) {
      return false;
    }
    const Expr& last = body.back();
    if (last.type() != ExprType::BrIf || wabt::cast<wabt::BrIfExpr>(&last)->var.index() != 0) {
      return false;
    }
    size_t size = CountInstructions(body, false);
    if (size == kNoUnroll || size > kUnrollBody) return false;
    uint32_t copies = size <= kUnrollSmallBody ? 8 : size <= kUnrollBody / 2 ? 4 : 2;
    while (copies > 1 && (copies - 1) * size > budget_) copies /= 2;
    if (copies < 2) return false;

    // Copy k sits in k nested ifs; its back edge reaches the loop k labels further out.
    std::vector<ExprList> lists(copies);
    for (uint32_t k = 1; k < copies; ++k) {
      if (!CloneList(body, 0, k, &lists[k])) return false;
    }
    for (uint32_t k = copies - 1; k > 0; --k) {
      ExprList& outer = k == 1 ? body : lists[k - 1];
      outer.pop_back();  // the back edge becomes: if taken, the next copy
      auto next = std::make_unique<wabt::IfExpr>();
      next->true_.exprs = std::move(lists[k]);
      outer.push_back(std::move(next));
    }
    budget_ -= (copies - 1) * size;
    return true;
  }

  size_t budget_;
};

class Rewriter {
 public:
  explicit Rewriter(wabt::Module& module) : m_(module) {}

  // Puts the metering imports in front of the module's own, so that every function index
  // moves up by kMeterImportCount; the references are moved here and in Walk().
  void AddImports() {
    std::vector<MeterImportType> types = MeterMeterImportTypes();
    std::vector<wabt::Func*> added;
    std::vector<wabt::Import*> added_imports;
    std::vector<std::unique_ptr<wabt::ImportModuleField>> fields;
    for (const MeterImportType& wanted : types) {
      auto type_field = std::make_unique<wabt::TypeModuleField>();
      auto func_type = std::make_unique<wabt::FuncType>();
      func_type->sig.param_types = wanted.params;
      func_type->sig.result_types = wanted.results;
      wabt::FuncSignature sig = func_type->sig;
      auto type_index = static_cast<wabt::Index>(m_.types.size());
      type_field->type = std::move(func_type);
      m_.AppendField(std::move(type_field));

      auto import = std::make_unique<wabt::FuncImport>();
      import->module_name = kMeterModule;
      import->field_name = wanted.field;
      import->func.decl.has_func_type = true;
      import->func.decl.type_var = Var(type_index, wabt::Location());
      import->func.decl.sig = sig;
      added.push_back(&import->func);
      added_imports.push_back(import.get());
      fields.push_back(std::make_unique<wabt::ImportModuleField>(std::move(import)));
    }
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) m_.fields.push_front(std::move(*it));
    m_.imports.insert(m_.imports.begin(), added_imports.begin(), added_imports.end());
    m_.funcs.insert(m_.funcs.begin(), added.begin(), added.end());
    m_.num_func_imports += kMeterImportCount;
    m_.func_bindings.clear();

    for (wabt::Export* exp : m_.exports) {
      if (exp->kind == wabt::ExternalKind::Func) Shift(exp->var);
    }
    for (Var* start : m_.starts) Shift(*start);
    for (wabt::Global* global : m_.globals) ShiftConstant(global->init_expr);
    for (wabt::ElemSegment* segment : m_.elem_segments) {
      for (ExprList& expr : segment->elem_exprs) ShiftConstant(expr);
    }
  }

  uint32_t AddFuelGlobal() {
    auto field = std::make_unique<wabt::GlobalModuleField>();
    field->global.type = Type::I32;
    field->global.mutable_ = true;
    field->global.init_expr.push_back(
        std::make_unique<wabt::ConstExpr>(Const::I32(static_cast<uint32_t>(CounterOfFuel(0)))));
    fuel_ = static_cast<uint32_t>(m_.globals.size());
    m_.AppendField(std::move(field));
    return fuel_;
  }

  void MeterFunctions() {
    size_t code = 0;
    for (size_t i = m_.num_func_imports; i < m_.funcs.size(); ++i) {
      code += CountInstructions(m_.funcs[i]->exprs, true);
    }
    Unroller unroller(code);
    for (size_t i = m_.num_func_imports; i < m_.funcs.size(); ++i) {
      unroller.In(m_.funcs[i]->exprs);
      runs_.clear();
      targeted_.assign(1, false);
      min_target_ = kNoTarget;
      State state;
      state.pending_check = true;  // function entry
      Walk(m_.funcs[i]->exprs, state);
      uint64_t total = 0;
      for (const Run& run : runs_) total += run.live ? run.cost : 0;
      bool check_all = total > kMaxCharge;
      for (const Run& run : runs_) InsertCharge(run, check_all);
    }
  }

 private:
  static constexpr size_t kNoRun = SIZE_MAX;
  static constexpr size_t kNoTarget = SIZE_MAX;

  // One straight-line run: where its charge goes and what it costs. Code that runs exactly
  // when the run runs (after a block, loop or if that nothing leaves early) joins it.
  struct Run {
    ExprList* list;
    ExprList::iterator pos;
    uint64_t cost;
    bool check;
    bool live;
  };
  struct State {
    size_t run = kNoRun;  // the open run, if any
    bool pending_check = false;
    bool dead = false;  // after an unconditional branch, up to the end of the list
  };

  Var FuelVar() const { return Var(fuel_, wabt::Location()); }
  static Var ImportVar(MeterImport which) { return Var(which, wabt::Location()); }

  static void Shift(Var& var) { var.set_index(var.index() + kMeterImportCount); }

  // Constant expressions name functions only through ref.func.
  static void ShiftConstant(ExprList& exprs) {
    for (Expr& e : exprs) {
      if (e.type() == ExprType::RefFunc) Shift(wabt::cast<wabt::RefFuncExpr>(&e)->var);
    }
  }

  void Open(State& st, ExprList& list, ExprList::iterator it) {
    if (st.run != kNoRun) return;
    runs_.push_back(Run{&list, it, 0, st.pending_check, !st.dead});
    st.run = runs_.size() - 1;
    st.pending_check = false;
  }

  static void Close(State& st) { st.run = kNoRun; }

  // The counter is the complement of the fuel: a charge adds, and the slice is spent once the
  // counter's sign bit is clear, which is when i32.clz answers non-zero.
  void InsertCharge(const Run& r, bool check_all) {
    if (!r.live || r.cost == 0) return;
    ExprList& list = *r.list;
    auto at = r.pos;
    for (uint64_t left = r.cost; left > 0;) {
      uint64_t piece = std::min<uint64_t>(left, kMaxCharge);
      left -= piece;
      list.insert(at, std::make_unique<wabt::GlobalGetExpr>(FuelVar()));
      list.insert(at, std::make_unique<wabt::ConstExpr>(Const::I32(static_cast<uint32_t>(piece))));
      list.insert(at, std::make_unique<wabt::BinaryExpr>(Opcode::I32Add));
      list.insert(at, std::make_unique<wabt::GlobalSetExpr>(FuelVar()));
      if (!r.check && !check_all) continue;
      list.insert(at, std::make_unique<wabt::GlobalGetExpr>(FuelVar()));
      list.insert(at, std::make_unique<wabt::UnaryExpr>(Opcode::I32Clz));
      auto refill = std::make_unique<wabt::IfExpr>();
      refill->true_.exprs.push_back(std::make_unique<wabt::GlobalGetExpr>(FuelVar()));
      refill->true_.exprs.push_back(std::make_unique<wabt::CallExpr>(ImportVar(kMeterRefill)));
      refill->true_.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(FuelVar()));
      list.insert(at, std::move(refill));
    }
  }

  // Charges the count on top of the stack (left there) before a bulk instruction.
  void InsertDynamicCharge(ExprList& list, ExprList::iterator at, MeterImport which) {
    list.insert(at, std::make_unique<wabt::GlobalGetExpr>(FuelVar()));
    list.insert(at, std::make_unique<wabt::CallExpr>(ImportVar(which)));
    list.insert(at, std::make_unique<wabt::GlobalSetExpr>(FuelVar()));
  }

  // Replaces `*it`, keeping a run that starts there pointing at its replacement.
  ExprList::iterator Replace(ExprList& list, ExprList::iterator it, ExprList::iterator first_new) {
    for (Run& run : runs_) {
      if (run.list == &list && run.pos == it) run.pos = first_new;
    }
    return list.erase(it);
  }

  // Records a branch to the label `depth` levels out (kNoTarget: out of the function).
  // A branch to the function's own label is a return.
  void Branch(const Var& label) {
    size_t depth = label.index();
    if (depth >= targeted_.size()) return;  // refused by validation
    size_t target = targeted_.size() - 1 - depth;
    targeted_[target] = true;
    min_target_ = std::min(min_target_, target);
  }

  struct Nested {
    bool escapes;   // something inside branches past the construct (or returns)
    bool targeted;  // something inside branches to the construct's own label
  };

  // Walks the bodies of a construct (both arms of an if) under its label.
  Nested WalkNested(std::initializer_list<std::pair<ExprList*, State*>> bodies) {
    size_t label = targeted_.size();
    targeted_.push_back(false);
    size_t outer_min = min_target_;
    bool outer_returns = returns_;
    min_target_ = kNoTarget;
    returns_ = false;
    for (const auto& [list, state] : bodies) Walk(*list, *state);
    Nested nested{returns_ || (min_target_ != kNoTarget && min_target_ < label), targeted_[label]};
    targeted_.pop_back();
    min_target_ = std::min(outer_min, min_target_);
    returns_ = returns_ || outer_returns;
    return nested;
  }

  // After a construct: the code that follows runs exactly when `before` ran, unless something
  // inside left early; then it joins `before`, else it starts a run of its own.
  void Continue(State& st, size_t before, const Nested& nested, bool reachable, bool outer_dead) {
    st.dead = outer_dead || !reachable;
    if (!nested.escapes && before != kNoRun && !st.dead) {
      st.run = before;
    } else {
      Close(st);
    }
  }

  void Walk(ExprList& list, State& st) {
    for (auto it = list.begin(); it != list.end();) {
      Open(st, list, it);
      Expr& e = *it;
      runs_[st.run].cost += 1;
      switch (e.type()) {
        case ExprType::Block: {
          // A block is entered only from here, so its first run continues this one.
          size_t before = st.run;
          bool outer_dead = st.dead;
          Nested nested = WalkNested({{&wabt::cast<wabt::BlockExpr>(&e)->block.exprs, &st}});
          bool reachable = !st.dead || nested.targeted;
          Continue(st, before, nested, reachable, outer_dead);
          ++it;
          break;
        }
        case ExprType::Loop: {
          size_t before = st.run;
          Close(st);
          State body;
          body.pending_check = true;  // loop header
          body.dead = st.dead;
          Nested nested = WalkNested({{&wabt::cast<wabt::LoopExpr>(&e)->block.exprs, &body}});
          Continue(st, before, nested, !body.dead, st.dead);
          ++it;
          break;
        }
        case ExprType::If: {
          size_t before = st.run;
          Close(st);
          auto* if_expr = wabt::cast<wabt::IfExpr>(&e);
          State then_body, else_body;
          then_body.dead = else_body.dead = st.dead;
          Nested nested =
              WalkNested({{&if_expr->true_.exprs, &then_body}, {&if_expr->false_, &else_body}});
          bool reachable = !then_body.dead || !else_body.dead || nested.targeted;
          Continue(st, before, nested, reachable, st.dead);
          ++it;
          break;
        }
        case ExprType::Call:
          Shift(wabt::cast<wabt::CallExpr>(&e)->var);
          ++it;
          break;
        case ExprType::RefFunc:
          Shift(wabt::cast<wabt::RefFuncExpr>(&e)->var);
          ++it;
          break;
        case ExprType::BrIf:
          Branch(wabt::cast<wabt::BrIfExpr>(&e)->var);
          ++it;
          Close(st);
          break;
        case ExprType::Br:
          Branch(wabt::cast<wabt::BrExpr>(&e)->var);
          ++it;
          Close(st);
          st.dead = true;
          break;
        case ExprType::BrTable: {
          auto* table = wabt::cast<wabt::BrTableExpr>(&e);
          for (const Var& target : table->targets) Branch(target);
          Branch(table->default_target);
          ++it;
          Close(st);
          st.dead = true;
          break;
        }
        case ExprType::Return:
          returns_ = true;
          ++it;
          Close(st);
          st.dead = true;
          break;
        case ExprType::Unreachable:
          ++it;
          Close(st);
          st.dead = true;
          break;
        case ExprType::MemoryFill:
        case ExprType::MemoryCopy:
        case ExprType::MemoryInit:
          if (!st.dead) InsertDynamicCharge(list, it, kMeterChargeBytes);
          ++it;
          break;
        case ExprType::TableFill:
        case ExprType::TableCopy:
        case ExprType::TableInit:
          if (!st.dead) InsertDynamicCharge(list, it, kMeterChargeEntries);
          ++it;
          break;
        case ExprType::MemoryGrow: {
          auto first = list.insert(it, std::make_unique<wabt::CallExpr>(ImportVar(kMeterMemoryGrow)));
          it = Replace(list, it, first);
          break;
        }
        case ExprType::TableGrow: {
          const Var& table = wabt::cast<wabt::TableGrowExpr>(&e)->var;
          wabt::Index index = m_.GetTableIndex(table);
          bool funcref = m_.tables[index]->elem_type == Type::FuncRef;
          auto first = it;
          if (!st.dead) {
            InsertDynamicCharge(list, it, kMeterChargeEntries);
            first = std::prev(it, 3);
          }
          auto konst = list.insert(it, std::make_unique<wabt::ConstExpr>(Const::I32(index)));
          if (st.dead) first = konst;
          list.insert(it, std::make_unique<wabt::CallExpr>(
                              ImportVar(funcref ? kMeterTableGrowFuncref : kMeterTableGrowExternref)));
          it = Replace(list, it, first);
          break;
        }
        default:
          ++it;
          break;
      }
    }
  }

  wabt::Module& m_;
  uint32_t fuel_ = 0;
  std::vector<Run> runs_;        // of the function being metered
  std::vector<bool> targeted_;   // per enclosing label, outermost first: branched to?
  size_t min_target_ = kNoTarget;  // outermost label branched to in the current construct
  bool returns_ = false;           // a return in the current construct
};

}  // namespace

bool MaxNesting(const uint8_t* data, size_t size, uint32_t* depth) {
  NestingScan scan(kMaxNesting);
  wabt::ReadBinaryOptions options(wabt::Features(), nullptr, false, true, false);
  wabt::Result result = wabt::ReadBinary(data, size, &scan, options);
  *depth = scan.max();
  return wabt::Succeeded(result) || scan.max() > kMaxNesting;
}

bool MeterModule(const uint8_t* data, size_t size, MeteredModule* out, std::string* error) {
  wabt::Module module;
  wabt::Errors errors;
  wabt::ReadBinaryOptions options(wabt::Features(), nullptr, false, true, false);
  if (wabt::Failed(wabt::ReadBinaryIr("plugin", data, size, options, &errors, &module))) {
    *error = errors.empty() ? "unreadable module" : errors.front().message;
    return false;
  }
  Rewriter rewriter(module);
  rewriter.AddImports();
  out->fuel_global = rewriter.AddFuelGlobal();
  rewriter.MeterFunctions();
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(wabt::Features(), true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
    *error = "cannot write the metered module";
    return false;
  }
  out->bytes = std::move(stream.output_buffer().data);
  return true;
}

}  // namespace qs::wasm
