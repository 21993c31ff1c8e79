// Inside the JSON layer: how values, string nodes and object blocks are laid out, for the
// reader and the writer, which build and walk them without the public interface's copies.
#pragma once

#include <cstring>

#include "shared/protocol/json.h"
#include "shared/protocol/json_scan.h"

namespace qs::shared::protocol::detail {

// A string of more than seven units: the header, then the units.
struct StringNode : Node {
  uint32_t length = 0;
  char16_t *units() { return reinterpret_cast<char16_t *>(this + 1); }
  const char16_t *units() const { return reinterpret_cast<const char16_t *>(this + 1); }
  static size_t bytes_for(size_t length) { return sizeof(StringNode) + length * sizeof(char16_t); }
};
static_assert(sizeof(StringNode) == 8);

// A number with the text it was read from.
struct NumberTextNode : Node {
  double number = 0;
  std::u16string text;
};

// A string whose std::u16string as_string() handed out.
struct MadeString : Node {
  std::u16string text;
};


static_assert(sizeof(ObjectBlock) == 16);

struct ValueAccess {
  static constexpr size_t kInlineUnits = Value::kInlineUnits;

  // Makes v (whose old content is not looked at) a string of the given units: inline up to
  // seven, boxed beyond.
  static void init_string(Value &v, const char16_t *units, size_t n) {
    if (n <= kInlineUnits) {
      set_inline(v, units, n);
    } else {
      StringNode *node = new_string(n);
      copy_units(node->units(), units, n);
      set_boxed(v, node);
    }
  }
  // The first two bytes of an inline string of n units.
  static uint16_t inline_head(size_t n) {
    return static_cast<uint16_t>(static_cast<uint16_t>(Value::Kind::String) | n << 8);
  }
  // The value's bytes are put together in registers and stored whole: a reader that loads
  // them right away (the repeated-key check) then gets them from the store, not after it.
  static void set_inline(Value &v, const char16_t *units, size_t n) {
    uint64_t words[2] = {inline_head(n), 0};
    for (size_t i = 0; i < n; ++i) words[(i + 1) / 4] |= uint64_t{units[i]} << (16 * ((i + 1) % 4));
    std::memcpy(static_cast<void *>(&v), words, sizeof(words));
  }
  // A node for a string of n units (n > 7) whose units the caller fills in.
  static StringNode *new_string(size_t n) {
    if (n > UINT32_MAX) throw std::bad_alloc();
    auto *node = ::new (pool_allocate(StringNode::bytes_for(n))) StringNode;
    node->length = static_cast<uint32_t>(n);
    return node;
  }
  static void set_boxed(Value &v, StringNode *node) {
    v.s_.boxed.kind = Value::Kind::String;
    v.s_.boxed.length = Value::kBoxed;
    v.s_.boxed.u.node = node;
  }
  // Make v (null) a number or a boolean.
  static void set_number(Value &v, double d) {
    v.s_.boxed.kind = Value::Kind::Number;
    v.s_.boxed.u.number = d;
  }
  static void set_bool(Value &v, bool b) {
    v.s_.boxed.kind = Value::Kind::Bool;
    v.s_.boxed.u.number = 0;
    v.s_.boxed.u.boolean = b;
  }
  static StringNode *string_node(const Value &boxed) { return static_cast<StringNode *>(boxed.s_.boxed.u.node); }
  static bool is_inline_string(const Value &v) {
    return v.kind() == Value::Kind::String && v.s_.small.length <= kInlineUnits;
  }
  static bool is_made_string(const Value &v) {
    return v.kind() == Value::Kind::String && v.s_.small.length == Value::kMade;
  }
  static const void *bytes_of(const Value &v) { return &v.s_; }
  static const Node *counted_node(const Value &v) { return v.counted_node(); }
  static const Value &key_value(const Object &o, size_t i) { return o.block_->cells()[2 * i]; }
  // The sixteen bytes of a value: equal inline strings have equal bytes.
  static void bytes(const Value &v, uint64_t out[2]) { std::memcpy(out, &v.s_, 16); }

  // Object blocks hold 2 * capacity values: each member's key (a string value), then its value.
  static Value *cells(ObjectBlock *block) { return block->cells(); }
  static const Value *cells(const ObjectBlock *block) { return block->cells(); }
  static size_t block_bytes(size_t capacity) { return sizeof(ObjectBlock) + capacity * 2 * sizeof(Value); }
  static ObjectBlock *new_block(size_t capacity) {
    if (capacity > UINT32_MAX / 2) throw std::bad_alloc();
    auto *block = ::new (pool_allocate(block_bytes(capacity))) ObjectBlock;
    block->capacity = static_cast<uint32_t>(capacity);
    return block;
  }
  static const ObjectBlock *block(const Object &o) { return o.block_; }

  // Make v (null) an array of the items, or an object of n members whose keys and values lie
  // in pairs at cells_in; those are moved into the object's block bit for bit, and the caller
  // forgets them without destroying them.
  // An array of the n values at cells, moved in bit for bit (the caller forgets them).
  static Array array_from_slots(Value *cells, size_t n);
  static void init_array(Value &v, Array &&items) {
    auto *node = new ArrayNode;
    node->items = std::move(items);
    v.s_.boxed.u.node = node;
    v.s_.boxed.kind = Value::Kind::Array;
  }
  static void init_object(Value &v, Value *cells_in, size_t n) {
    ObjectBlock *block = nullptr;
    if (n != 0) {
      block = new_block(n);
      std::memcpy(static_cast<void *>(block->cells()), static_cast<const void *>(cells_in), n * 2 * sizeof(Value));
      block->size = static_cast<uint32_t>(n);
    }
    new (&v.s_.boxed.u.object) Object(block);
    v.s_.boxed.kind = Value::Kind::Object;
  }

  // The cached text bound of a container value (see ArrayNode), 0 when unknown or empty.
  static uint32_t text_bound(const Value &v) {
    if (v.kind() == Value::Kind::Array) return static_cast<const ArrayNode *>(v.s_.boxed.u.node)->text_bound;
    const ObjectBlock *b = v.s_.boxed.u.object.block_;
    return b != nullptr ? b->text_bound : 0;
  }
  // Records a bound; one beyond 32 bits is not kept.
  static void set_text_bound(const Value &v, size_t bound) {
    const uint32_t kept = bound <= UINT32_MAX ? static_cast<uint32_t>(bound) : 0;
    if (v.kind() == Value::Kind::Array) {
      static_cast<ArrayNode *>(v.s_.boxed.u.node)->text_bound = kept;
    } else if (ObjectBlock *b = v.s_.boxed.u.object.block_) {
      b->text_bound = kept;
    }
  }
};

}  // namespace qs::shared::protocol::detail
