/*
 * Implements the protocol's JSON values. A Value is a small tagged cell that holds null, booleans
 * and numbers directly, keeps short strings inline and refers to counted nodes for long strings,
 * for numbers that keep their source text, and for arrays and objects. Copies share storage, and a
 * writer copies it only when it finds it shared, through mutable_array, mutable_object and own. An
 * Array is a window (begin_, size_) onto a pooled, counted ArrayBuffer whose cells past used are
 * unconstructed, and top_holders lets the last window ending at used destroy the top cell. An
 * Object is a counted block of key and value cells in insertion order, searched linearly, and
 * buffers and blocks go back to the pool with the byte size they were taken with.
 */
#include "shared/protocol/json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "shared/protocol/json_value.h"
#include "shared/protocol/utf.h"

namespace qs::shared::protocol {

using detail::ArrayNode;
using detail::ObjectBlock;
using detail::StringNode;
using detail::ValueAccess;

namespace {

// Returned by reference for values of another kind, so readers always get a valid empty object.
const std::u16string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;

// The pool needs the byte size back, so it is taken from the length before the node is destroyed.
void release_string(StringNode *node) noexcept {
  const size_t bytes = StringNode::bytes_for(node->length);
  node->~StringNode();
  detail::pool_release(node, bytes);
}

// Releasing a tree visits every node it holds alone, and those lie scattered: a container asks
// for all its children's nodes before releasing the first, so that the misses overlap.
void prefetch_nodes(const Value *values, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    if (const detail::Node *node = ValueAccess::counted_node(values[i])) __builtin_prefetch(node, 1);
  }
}

// Only the first 2 * size cells were ever constructed; the block is returned with the byte size of
// its whole capacity.
void release_block(ObjectBlock *block) noexcept {
  Value *cells = ValueAccess::cells(block);
  const size_t n = size_t{block->size} * 2;
  prefetch_nodes(cells, n);
  for (size_t i = 0; i < n; ++i) cells[i].~Value();
  const size_t bytes = ValueAccess::block_bytes(block->capacity);
  block->~ObjectBlock();
  detail::pool_release(block, bytes);
}

bool keys_equal(const Value &key, std::u16string_view text) { return key.text() == text; }

}  // namespace

// ---- values ----

Value::Value(std::u16string_view text) { ValueAccess::init_string(*this, text.data(), text.size()); }

// NaN and the infinities have no JSON number form, so they are stored as the strings NaN, Infinity
// and -Infinity.
void Value::init_non_finite(double number) {
  const std::u16string_view text = std::isnan(number) ? u"NaN" : (number > 0 ? u"Infinity" : u"-Infinity");
  ValueAccess::init_string(*this, text.data(), text.size());
}

Value::Value(Array items) {
  s_.boxed.kind = Kind::Array;
  auto *node = new ArrayNode;
  node->items = std::move(items);
  s_.boxed.u.node = node;
}

// One counted node holds both the parsed number and the text it was read from.
Value Value::number_with_text(double number, std::u16string text) {
  Value value;
  auto *node = new detail::NumberTextNode;
  node->number = number;
  node->text = std::move(text);
  value.s_.boxed.kind = kNumberText;
  value.s_.boxed.u.node = node;
  return value;
}

// Answers 0 for any value that did not keep its text.
double Value::kept_number() const {
  return tag() == kNumberText ? static_cast<const detail::NumberTextNode *>(s_.boxed.u.node)->number : 0;
}

// Reads the node without checking the tag, so it may only be called on a value built by
// number_with_text.
const std::u16string *Value::kept_text() const {
  return &static_cast<const detail::NumberTextNode *>(s_.boxed.u.node)->text;
}

// Drops this value's reference on its node and frees the node on the last one. An Object member
// runs its own destructor instead, which counts references on its block; kinds without a node do
// nothing.
void Value::release_node() noexcept {
  if (tag() == kNumberText) {
    auto *node = static_cast<detail::NumberTextNode *>(s_.boxed.u.node);
    if (--node->refs == 0) delete node;
    return;
  }
  switch (kind()) {
    case Kind::String: {
      // kMade in the length field marks a string already turned into a heap std::u16string by
      // as_string.
      if (s_.boxed.length == kMade) {
        auto *made = static_cast<detail::MadeString *>(s_.boxed.u.node);
        if (--made->refs == 0) delete made;
        break;
      }
      auto *node = static_cast<StringNode *>(s_.boxed.u.node);
      if (--node->refs == 0) release_string(node);
      break;
    }
    case Kind::Array: {
      auto *node = static_cast<ArrayNode *>(s_.boxed.u.node);
      if (--node->refs == 0) {
        delete node;
      }
      break;
    }
    case Kind::Object: s_.boxed.u.object.~Object(); break;
    default: break;
  }
}

std::u16string_view Value::boxed_text() const {
  if (s_.boxed.length == kMade) return static_cast<const detail::MadeString *>(s_.boxed.u.node)->text;
  const auto *node = static_cast<const StringNode *>(s_.boxed.u.node);
  return std::u16string_view(node->units(), node->length);
}

// Values of any other kind give the shared empty string.
const std::u16string &Value::as_string() const {
  if (kind() != Kind::String) return kEmptyString;
  if (s_.boxed.length != kMade) {
    // This value takes the made form where it lies, so that the std::u16string lives as long as
    // the value; other values that share the old node keep it.
    auto *made = new detail::MadeString;
    made->text = std::u16string(text());
    // old takes over the previous bits, so its destructor at the end of this block drops this
    // value's reference on the old node.
    Value old;
    old.s_ = s_;
    s_.boxed.length = kMade;
    s_.boxed.u.node = made;
  }
  return static_cast<const detail::MadeString *>(s_.boxed.u.node)->text;
}

const Array &Value::empty_array() { return kEmptyArray; }

const Object &Value::empty_object() { return kEmptyObject; }

// A non-array first becomes an empty array. A shared node is swapped for a private one whose Array
// copy still shares the buffer, so the items themselves are copied only when that Array is
// written.
Array &Value::mutable_array() {
  if (kind() != Kind::Array) *this = Value(Array{});
  auto *node = static_cast<ArrayNode *>(s_.boxed.u.node);
  if (node->refs > 1) {
    auto *copy = new ArrayNode;
    copy->items = node->items;
    --node->refs;
    s_.boxed.u.node = copy;
    node = copy;
  }
  node->text_bound = 0;  // about to change
  return node->items;
}

Object &Value::mutable_object() {
  if (kind() != Kind::Object) *this = Value(Object{});
  // Copies the block only when another object shares it, without growing it.
  s_.boxed.u.object.own(0, true);
  return s_.boxed.u.object;
}

void Value::set(std::u16string_view key, Value value) { mutable_object().set(key, std::move(value)); }

// Identity, not equality: equal long strings in different nodes are not the same, while short
// inline strings have no node and so compare by text.
bool Value::same_node(const Value &other) const {
  if (tag() != other.tag()) return false;
  if (tag() == kNumberText) return s_.boxed.u.node == other.s_.boxed.u.node;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return s_.boxed.u.boolean == other.s_.boxed.u.boolean;
    case Kind::Number: return s_.boxed.u.number == other.s_.boxed.u.number;
    case Kind::String:
      if (s_.small.length <= kInlineUnits || other.s_.small.length <= kInlineUnits) return text() == other.text();
      return s_.boxed.u.node == other.s_.boxed.u.node;
    // Arrays and objects are the same only when they refer to the same counted node.
    default: return counted_node() == other.counted_node();
  }
}

bool operator==(const Value &a, const Value &b) {
  // A number compares by its value, whether or not it kept its text.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Number: return a.as_number() == b.as_number();
    case Value::Kind::String: return a.text() == b.text();
    default: break;
  }
  // A node is equal to itself, which skips walking the items.
  if (a.counted_node() == b.counted_node()) return true;
  if (a.is_array()) return a.as_array() == b.as_array();
  const Object &x = a.as_object();
  const Object &y = b.as_object();
  if (x.size() != y.size()) return false;
  // Member order does not matter: each key of x is looked up in y, so {a: 1, b: 2} equals {b: 2,
  // a: 1}.
  for (size_t i = 0; i < x.size(); ++i) {
    const Value *other = y.find(x.key_at(i));
    if (other == nullptr || !(*other == x.value_at(i))) return false;
  }
  return true;
}

// ---- arrays ----

namespace {

using detail::ArrayBuffer;

// Stored in top_holders when the number of arrays ending at used is not known.
constexpr uint32_t kUnknown = ArrayBuffer::kUnknown;

size_t buffer_bytes(size_t capacity) { return sizeof(ArrayBuffer) + capacity * sizeof(Value); }

ArrayBuffer *new_buffer(size_t capacity) {
  // Capacities above half of UINT32_MAX are refused with std::bad_alloc, which keeps capacity and
  // item positions within uint32_t.
  if (capacity > UINT32_MAX / 2) throw std::bad_alloc();
  auto *buffer = ::new (detail::pool_allocate(buffer_bytes(capacity))) ArrayBuffer;
  buffer->capacity = static_cast<uint32_t>(capacity);
  // The creating array is counted as the one window ending at used.
  buffer->top_holders = 1;
  return buffer;
}

// Frees a buffer that no array holds any more.
void free_buffer(ArrayBuffer *buffer) noexcept {
  Value *cells = buffer->cells();
  prefetch_nodes(cells, buffer->used);
  // Only the first used cells were constructed.
  for (uint32_t i = 0; i < buffer->used; ++i) cells[i].~Value();
  const size_t bytes = buffer_bytes(buffer->capacity);
  buffer->~ArrayBuffer();
  detail::pool_release(buffer, bytes);
}

}  // namespace

Array::Array(std::initializer_list<Value> items) {
  reserve(items.size());
  for (const Value &item : items) append(Value(item));
}

Array::Array(size_t n) { resize(n); }

Array::Array(size_t n, const Value &value) {
  reserve(n);
  for (size_t i = 0; i < n; ++i) append(Value(value));
}

// A copy is one more window on the same buffer; when it ends at used it also counts as a top
// holder, unless that count is unknown.
Array::Array(const Array &other) noexcept : buffer_(other.buffer_), begin_(other.begin_), size_(other.size_) {
  if (buffer_ == nullptr) return;
  ++buffer_->refs;
  if (begin_ + size_ == buffer_->used && buffer_->top_holders != kUnknown) ++buffer_->top_holders;
}

Array &Array::operator=(const Array &other) noexcept {
  Array copy(other);
  swap(copy);
  return *this;
}

Array &Array::operator=(Array &&other) noexcept {
  Array taken(std::move(other));
  swap(taken);
  return *this;
}

Array::~Array() { release(); }

// The fields are cleared first, so the array is empty whatever follows. Example: used 3, windows
// [0, 3) and [0, 2), top_holders 1; releasing [0, 3) destroys cell 2, leaves used 2 and marks the
// count unknown, since [0, 2) now ends at used without having been counted.
void Array::release() noexcept {
  ArrayBuffer *buffer = buffer_;
  if (buffer == nullptr) return;
  const uint32_t end = begin_ + size_;
  buffer_ = nullptr;
  begin_ = size_ = 0;
  if (--buffer->refs == 0) {
    free_buffer(buffer);
    return;
  }
  if (end == buffer->used && buffer->top_holders != kUnknown && --buffer->top_holders == 0) {
    // No array sees the top slot any more. How many see the one below is not known.
    buffer->cells()[--buffer->used].~Value();
    buffer->top_holders = kUnknown;
  }
}

// Counted from begin_, since cells before this window cannot be reused by it.
size_t Array::capacity() const { return buffer_ != nullptr ? buffer_->capacity - begin_ : 0; }

// Makes this array the buffer's only user and returns its first item, or null for an array with no
// buffer. A shared buffer is left to the others, and the items are copied into a new one of
// exactly size_ cells.
Value *Array::own() {
  if (buffer_ == nullptr) return nullptr;
  ArrayBuffer *buffer = buffer_;
  const uint32_t end = begin_ + size_;
  if (buffer->refs == 1) {
    // Alone in the buffer: what lies past the items goes, what lies before them is emptied.
    while (buffer->used > end) buffer->cells()[--buffer->used].~Value();
    // Cells before begin_ are reset to null rather than destroyed: they stay below used and are
    // destroyed when the buffer is freed.
    for (uint32_t i = 0; i < begin_; ++i) buffer->cells()[i] = Value();
    buffer->top_holders = 1;
    return buffer->cells() + begin_;
  }
  grow_to(size_);
  return buffer_->cells() + begin_;
}

// Ensures room for n items from begin_ in a buffer this array uses alone. Example: a shared array
// of 3 asked for 8 gets a new buffer of capacity 8 holding copies of the 3, with begin_ 0 and used
// 3.
void Array::grow_to(size_t n) {
  ArrayBuffer *buffer = buffer_;
  if (buffer != nullptr && buffer->refs == 1 && n <= buffer->capacity - begin_) {
    own();
    return;
  }
  if (n == 0) return;
  // The larger of n and size_, so the items always fit.
  ArrayBuffer *next = new_buffer(std::max(n, size_t{size_}));
  Value *to = next->cells();
  if (buffer != nullptr) {
    Value *from = buffer->cells() + begin_;
    if (buffer->refs == 1) {
      // The items move bit for bit; the rest of the old buffer goes with it.
      std::memcpy(static_cast<void *>(to), static_cast<const void *>(from), size_t{size_} * sizeof(Value));
      Value *cells = buffer->cells();
      for (uint32_t i = 0; i < begin_; ++i) cells[i].~Value();
      for (uint32_t i = begin_ + size_; i < buffer->used; ++i) cells[i].~Value();
      const size_t bytes = buffer_bytes(buffer->capacity);
      buffer->~ArrayBuffer();
      detail::pool_release(buffer, bytes);
      // Cleared so that the release() below does not touch the freed buffer.
      buffer_ = nullptr;
    } else {
      for (uint32_t i = 0; i < size_; ++i) new (&to[i]) Value(from[i]);
    }
  }
  const uint32_t size = size_;
  // Drops this array's hold on a shared old buffer and does nothing after the freed path; size_ is
  // saved first because release() zeroes it.
  release();
  buffer_ = next;
  begin_ = 0;
  size_ = size;
  next->used = size;
}

void Array::append(Value &&value) {
  ArrayBuffer *buffer = buffer_;
  if (buffer != nullptr && begin_ + size_ == buffer->used && buffer->used < buffer->capacity) {
    // The slot past the items is free, whoever else holds the buffer: no one looks there.
    new (&buffer->cells()[buffer->used++]) Value(std::move(value));
    ++size_;
    // Only this array ends at the new used.
    buffer->top_holders = 1;
    return;
  }
  // Otherwise capacity doubles, with at least 4: five items in a private buffer of capacity 5 move
  // to one of 10.
  grow_to(std::max<size_t>(4, size_t{size_} * 2));
  new (&buffer_->cells()[buffer_->used++]) Value(std::move(value));
  ++size_;
}

void Array::push_back(const Value &value) { append(Value(value)); }

void Array::push_back(Value &&value) { append(std::move(value)); }

void Array::pop_back() {
  if (size_ == 0) return;
  // own() first trims cells past the items, so the last item sits at used - 1 and can be destroyed
  // in place.
  if (buffer_->refs == 1) {
    own();
    buffer_->cells()[--buffer_->used].~Value();
    --size_;
    return;
  }
  // Shared: this array only looks at one item less.
  Array shorter = slice(0, size_ - 1);
  swap(shorter);
}

void Array::reserve(size_t n) {
  if (n > capacity()) grow_to(std::max(n, size_t{size_}));
}

void Array::clear() noexcept { release(); }

// Shrinking pops one item at a time; growing reserves n first and then fills with null values.
void Array::resize(size_t n) {
  if (n <= size_) {
    while (size_ > n) pop_back();
    return;
  }
  grow_to(n);
  while (size_ < n) append(Value());
}

const Value &Array::at(size_t i) const {
  // Out-of-range indexes throw std::out_of_range.
  if (i >= size_) throw std::out_of_range("array index");
  return cbegin()[i];
}

Value &Array::at(size_t i) {
  if (i >= size_) throw std::out_of_range("array index");
  return begin()[i];
}

// Inserting at the end is an append. Elsewhere grow_to(size_ + 1) gives a private buffer whose
// used equals the items' end, so the tail moves up one cell bit for bit and used grows with size_.
Value *Array::insert(const Value *position, Value value) {
  const size_t at = static_cast<size_t>(position - cbegin());
  if (at == size_) {
    append(std::move(value));
    return buffer_->cells() + begin_ + at;  // the new item is this array's alone
  }
  grow_to(size_ + 1);
  Value *cells = buffer_->cells() + begin_;
  std::memmove(static_cast<void *>(cells + at + 1), static_cast<const void *>(cells + at), (size_ - at) * sizeof(Value));
  new (cells + at) Value(std::move(value));
  ++size_;
  ++buffer_->used;
  return cells + at;
}

// Takes a private copy first so other arrays keep their items; even an empty range unshares. The
// erased cells are destroyed and the tail moved down bit for bit.
Value *Array::erase(const Value *first, const Value *last) {
  const size_t from = static_cast<size_t>(first - cbegin());
  const size_t to = static_cast<size_t>(last - cbegin());
  Value *cells = own();
  if (from == to) return cells + from;
  for (size_t i = from; i < to; ++i) cells[i].~Value();
  std::memmove(static_cast<void *>(cells + from), static_cast<const void *>(cells + to), (size_ - to) * sizeof(Value));
  size_ -= static_cast<uint32_t>(to - from);
  buffer_->used -= static_cast<uint32_t>(to - from);
  return cells + from;
}

// Shares the buffer instead of copying; from >= to or to > size gives an empty array, as slice(2,
// 2) does.
Array Array::slice(size_t from, size_t to) const {
  Array part;
  if (from >= to || to > size_) return part;
  part.buffer_ = buffer_;
  part.begin_ = begin_ + static_cast<uint32_t>(from);
  part.size_ = static_cast<uint32_t>(to - from);
  ++buffer_->refs;
  if (part.begin_ + part.size_ == buffer_->used && buffer_->top_holders != kUnknown) ++buffer_->top_holders;
  return part;
}

// True when the first n items are the very same cells, which makes them equal without comparing; n
// 0 is always true.
bool Array::shares_items(const Array &other, size_t n) const {
  return n == 0 || (n <= size_ && n <= other.size_ && buffer_ == other.buffer_ && begin_ == other.begin_);
}

// The n cells are moved bit for bit into a new buffer, so the caller must not destroy them
// afterwards.
Array detail::ValueAccess::array_from_slots(Value *cells, size_t n) {
  Array items;
  if (n == 0) return items;
  ArrayBuffer *buffer = new_buffer(n);
  std::memcpy(static_cast<void *>(buffer->cells()), static_cast<const void *>(cells), n * sizeof(Value));
  buffer->used = static_cast<uint32_t>(n);
  items.buffer_ = buffer;
  items.size_ = static_cast<uint32_t>(n);
  return items;
}

bool operator==(const Array &a, const Array &b) {
  if (a.size_ != b.size_) return false;
  if (a.shares_items(b, a.size_)) return true;
  for (size_t i = 0; i < a.size_; ++i) {
    if (!(a.cbegin()[i] == b.cbegin()[i])) return false;
  }
  return true;
}

// ---- objects ----

Object::Object(std::initializer_list<Member> members) {
  // set is used, so a key given twice keeps its first position and its last value.
  reserve(members.size());
  for (const Member &m : members) set(m.first, m.second);
}

// Copies share the block; writers unshare it through own().
Object::Object(const Object &other) noexcept : block_(other.block_) {
  if (block_ != nullptr) ++block_->refs;
}

Object &Object::operator=(const Object &other) noexcept {
  Object copy(other);
  std::swap(block_, copy.block_);
  return *this;
}

Object &Object::operator=(Object &&other) noexcept {
  Object taken(std::move(other));
  std::swap(block_, taken.block_);
  return *this;
}

Object::~Object() {
  // The last owner destroys the members and frees the block.
  if (block_ != nullptr && --block_->refs == 0) release_block(block_);
}

// Builds a Member holding a copy of the key and of the value.
Member Object::at(size_t i) const { return Member(std::u16string(key_at(i)), value_at(i)); }

// A linear search in insertion order; an object with no block has no members.
const Value *Object::find(std::u16string_view key) const {
  if (block_ == nullptr) return nullptr;
  const Value *cells = ValueAccess::cells(block_);
  const size_t n = block_->size;
  if (key.size() <= ValueAccess::kInlineUnits) {
    // Short keys are inline: comparing their sixteen bytes compares their texts.
    uint64_t probe[2];
    // The probe is built once and compared with each key cell's bytes, with no text comparison.
    ValueAccess::bytes(Value(key), probe);
    for (size_t i = 0; i < n; ++i) {
      uint64_t bytes[2];
      ValueAccess::bytes(cells[2 * i], bytes);
      if (bytes[0] == probe[0] && bytes[1] == probe[1]) return &cells[2 * i + 1];
    }
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    if (keys_equal(cells[2 * i], key)) return &cells[2 * i + 1];
  }
  return nullptr;
}

// Unshares the block before searching, so writing through the result leaves other copies alone;
// the pointer stays valid only until the object next grows.
Value *Object::find(std::u16string_view key) {
  if (block_ == nullptr) return nullptr;
  own(0, true);
  return const_cast<Value *>(std::as_const(*this).find(key));
}

// Makes the block private with room for n members. exact keeps the larger of n and the current
// capacity; otherwise growth doubles with at least 4, so appending to a full block of capacity 4
// gives 8. A private block that already fits is kept, with text_bound cleared.
void Object::own(size_t n, bool exact) {
  const size_t size = this->size();
  const size_t capacity = block_ != nullptr ? block_->capacity : 0;
  const bool shared = block_ != nullptr && block_->refs > 1;
  if (!shared && n <= capacity) {
    if (block_ != nullptr) block_->text_bound = 0;  // about to change
    return;
  }
  size_t wanted = std::max(n, capacity);
  if (!exact && n > capacity) wanted = std::max({n, size_t{4}, capacity * 2});
  ObjectBlock *next = ValueAccess::new_block(wanted);
  Value *to = ValueAccess::cells(next);
  if (block_ != nullptr) {
    Value *from = ValueAccess::cells(block_);
    if (shared) {
      // Shared: the members are copied and this object drops its hold on the old block.
      for (size_t i = 0; i < size * 2; ++i) new (&to[i]) Value(from[i]);
      --block_->refs;
    } else {
      // The block is ours alone: its members move bit for bit and the old block goes.
      std::memcpy(static_cast<void *>(to), static_cast<const void *>(from), size * 2 * sizeof(Value));
      const size_t bytes = ValueAccess::block_bytes(block_->capacity);
      block_->~ObjectBlock();
      detail::pool_release(block_, bytes);
    }
  }
  next->size = static_cast<uint32_t>(size);
  block_ = next;
}

// An existing key keeps its position and takes the new value; a new key goes to the end, so
// members stay in insertion order.
void Object::set(std::u16string_view key, Value value) {
  if (Value *existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  append(key, std::move(value));
}

// Adds the pair at the end without checking whether the key is already present; set does that
// check.
void Object::append(std::u16string_view key, Value value) {
  const size_t size = this->size();
  own(size + 1, false);
  Value *cells = ValueAccess::cells(block_);
  new (&cells[2 * size]) Value(key);
  new (&cells[2 * size + 1]) Value(std::move(value));
  ++block_->size;
}

bool Object::remove(std::u16string_view key) {
  // The const search first avoids copying a shared block when the key is absent; once the key is
  // known to be present, the loop below is sure to stop.
  if (std::as_const(*this).find(key) == nullptr) return false;
  own(0, true);
  Value *cells = ValueAccess::cells(block_);
  const size_t n = block_->size;
  size_t i = 0;
  while (!keys_equal(cells[2 * i], key)) ++i;
  cells[2 * i].~Value();
  cells[2 * i + 1].~Value();
  std::memmove(static_cast<void *>(&cells[2 * i]), static_cast<const void *>(&cells[2 * i + 2]),
               (n - i - 1) * 2 * sizeof(Value));
  --block_->size;
  return true;
}

// Reserves exactly; asking for no more than the current size does nothing.
void Object::reserve(size_t n) {
  if (n > size()) own(n, true);
}

// ---- text conversions ----

// The lenient forms put U+FFFD where the strict converter stops and go on one byte or unit
// later.
std::u16string utf16(std::string_view in) {
  std::u16string out;
  for (;;) {
    UtfResult result = utf8_to_utf16(in, out);
    if (result.ok()) return out;
    out.push_back(u'\uFFFD');
    in.remove_prefix(result.offset + 1);
  }
}

std::string utf8(std::u16string_view in) {
  std::string out;
  for (;;) {
    UtfResult result = utf16_to_utf8(in, out);
    if (result.ok()) return out;
    out += "\xEF\xBF\xBD";
    in.remove_prefix(result.offset + 1);
  }
}

}  // namespace qs::shared::protocol
