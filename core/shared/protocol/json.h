// The core's JSON value: null, booleans, numbers (always doubles), strings of UTF-16 units
// (lone surrogates allowed), arrays and objects. Strings, arrays and objects are immutable
// shared nodes: copying a Value is cheap and shares them, and the mutators copy a node only
// when someone else still holds it. Objects keep their members in insertion order; setting an
// existing key replaces its value in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::shared::protocol {

class Value;

namespace detail {
// Blocks for nodes and container storage from a per-thread pool (json_pool.cpp).
void *pool_allocate(size_t bytes);
void pool_release(void *block, size_t bytes) noexcept;

template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U> &) noexcept {}
  T *allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(pool_allocate(n * sizeof(T)));
  }
  void deallocate(T *p, size_t n) noexcept { pool_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U> &) const noexcept {
    return true;
  }
};

struct Node {
  uint32_t refs = 1;
  static void *operator new(size_t bytes) { return pool_allocate(bytes); }
  static void operator delete(void *block, size_t bytes) noexcept { pool_release(block, bytes); }
};
}  // namespace detail

using Array = std::vector<Value, detail::PoolAllocator<Value>>;
using Member = std::pair<std::u16string, Value>;

namespace detail {
struct StringNode;
struct ArrayNode;
struct ObjectNode;
struct NumberTextNode;
}  // namespace detail

class Object;
namespace detail {
struct ObjectAccess;
}

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept : kind_(Kind::Null) { u_.number = 0; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool) {
    u_.number = 0;
    u_.boolean = b;
  }
  // Non-finite doubles become the strings "NaN", "Infinity" and "-Infinity".
  Value(double number) {
    if (number - number == 0) {  // finite (infinities and NaN give NaN)
      kind_ = Kind::Number;
      u_.number = number;
    } else {
      init_non_finite(number);
    }
  }
  Value(int number) noexcept : kind_(Kind::Number) { u_.number = number; }
  Value(int64_t number) noexcept : kind_(Kind::Number) { u_.number = static_cast<double>(number); }
  Value(std::u16string text);
  Value(std::u16string_view text) : Value(std::u16string(text)) {}
  Value(const char16_t *text) : Value(std::u16string(text)) {}
  Value(Array items);
  Value(Object members);
  // A number that remembers the text it was read from (see ParseOptions::keep_number_text).
  static Value number_with_text(double number, std::u16string text);
  template <class T>
  Value(T *) = delete;  // no accidental pointer-to-bool conversions

  // Copies share the node; moves hand it over and leave a moved-from node value null.
  // These are inline because containers of values copy and move them in bulk.
  Value(const Value &other) noexcept : kind_(other.kind_), u_(other.u_) {
    if (holds_node()) ++u_.node->refs;
  }
  Value(Value &&other) noexcept : kind_(other.kind_), u_(other.u_) {
    if (holds_node()) other.kind_ = Kind::Null;
  }
  Value &operator=(const Value &other) noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  // The old content is released only after the new one is taken, so assigning a value that
  // lives inside this one's own node is safe.
  Value &operator=(Value &&other) noexcept {
    Value taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Value() {
    if (holds_node()) release_node(kind_, u_.node);
  }

  Kind kind() const { return kind_ == kNumberText ? Kind::Number : kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number || kind_ == kNumberText; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Typed reads. Reading the wrong kind answers a neutral value (false, 0, empty).
  bool as_bool() const { return kind_ == Kind::Bool && u_.boolean; }
  double as_number() const { return kind_ == Kind::Number ? u_.number : kept_number(); }
  // The text a number was read from when the reader kept it; nullptr otherwise.
  const std::u16string *number_text() const;
  const std::u16string &as_string() const;
  const Array &as_array() const;
  const Object &as_object() const;

  // Object member lookup; nullptr when this is not an object or the key is absent.
  const Value *find(std::u16string_view key) const;

  // Copy-on-write access; the value must already be of that kind.
  Array &mutable_array();
  Object &mutable_object();
  // Sets an object member (replacing in place); the value must be an object.
  void set(std::u16string_view key, Value value);

  // True when both values share the same node (or are equal scalars); a cheap identity test.
  bool same_node(const Value &other) const;

  // Deep equality: numbers by ==, strings by units, arrays element-wise, objects as sets of
  // members (member order does not matter).
  friend bool operator==(const Value &a, const Value &b);

 private:
  union Payload {
    bool boolean;
    double number;
    detail::Node *node;
  };

  // A number with its text lives in a node; its tag sorts after the node kinds so that
  // holds_node() stays one comparison.
  static constexpr Kind kNumberText = static_cast<Kind>(6);

  bool holds_node() const { return kind_ >= Kind::String; }
  double kept_number() const;
  void swap(Value &other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(u_, other.u_);
  }
  void init_non_finite(double number);
  static void release_node(Kind kind, detail::Node *node) noexcept;

  Kind kind_;
  Payload u_;
};

// The members of an object, in insertion order.
class Object {
 public:
  Object() = default;
  Object(std::initializer_list<Member> members);

  const Value *find(std::u16string_view key) const;
  Value *find(std::u16string_view key);
  bool contains(std::u16string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, or appends a new member.
  void set(std::u16string_view key, Value value);
  // Appends without looking for an existing key; the caller knows the key is new.
  void append(std::u16string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }
  bool remove(std::u16string_view key);

  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  void reserve(size_t n) { members_.reserve(n); }
  const Member &at(size_t i) const { return members_[i]; }
  using Members = std::vector<Member, detail::PoolAllocator<Member>>;
  Members::const_iterator begin() const { return members_.begin(); }
  Members::const_iterator end() const { return members_.end(); }

 private:
  friend struct detail::ObjectAccess;
  Members members_;
};

namespace detail {
struct StringNode : Node {
  std::u16string text;
};
struct ArrayNode : Node {
  Array items;
};
struct ObjectNode : Node {
  Object members;
};
struct NumberTextNode : Node {
  double number = 0;
  std::u16string text;
};
}  // namespace detail

// Lenient forms of the strict converter in utf.h, for literals and texts from the shell's side:
// UTF-8 to UTF-16, each byte that cannot be read becomes U+FFFD.
std::u16string utf16(std::string_view utf8);
// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string utf8(std::u16string_view units);

}  // namespace qs::shared::protocol
