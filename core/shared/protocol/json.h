// The core's JSON value: null, booleans, numbers (always doubles), strings of UTF-16 units
// (lone surrogates allowed), arrays and objects. Copying a value is cheap: strings of more than
// seven units, arrays and objects are immutable shared nodes, and the mutators copy a node only
// when someone else still holds it. Strings of up to seven units live in the value itself.
// Objects keep their members in insertion order; setting an existing key replaces its value in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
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

struct Node {
  uint32_t refs = 1;
  static void *operator new(size_t bytes) { return pool_allocate(bytes); }
  static void operator delete(void *block, size_t bytes) noexcept { pool_release(block, bytes); }
};

struct StringNode;
struct ArrayNode;
struct ArrayBuffer;
struct ObjectBlock;
struct ValueAccess;
}  // namespace detail

// The items of an array, with the interface of a std::vector. Copies share one buffer: a copy
// costs no more than a value, and appending to a copy whose items end where the buffer's end
// writes into the buffer's spare room, where no other copy looks. Any other change, and any
// writing access (the non-const operator[], front, back, data, begin and end), makes the items
// the array's own first: read a shared array through a const reference. So an undo history
// that keeps the list before each addition shares it with the list after.
class Array {
 public:
  using value_type = Value;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value &;
  using const_reference = const Value &;
  using pointer = Value *;
  using const_pointer = const Value *;
  using iterator = Value *;
  using const_iterator = const Value *;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Array() noexcept = default;
  Array(std::initializer_list<Value> items);
  template <class It, class = decltype(*std::declval<It &>()), class = std::enable_if_t<!std::is_integral_v<It>>>
  Array(It first, It last);
  explicit Array(size_t n);  // n nulls
  Array(size_t n, const Value &value);
  Array(const Array &other) noexcept;
  Array(Array &&other) noexcept : buffer_(other.buffer_), begin_(other.begin_), size_(other.size_) {
    other.buffer_ = nullptr;
    other.begin_ = other.size_ = 0;
  }
  Array &operator=(const Array &other) noexcept;
  Array &operator=(Array &&other) noexcept;
  ~Array();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const;
  void reserve(size_t n);
  void clear() noexcept;
  void resize(size_t n);

  const Value &operator[](size_t i) const;
  Value &operator[](size_t i);
  const Value &at(size_t i) const;
  Value &at(size_t i);
  const Value &front() const;
  Value &front();
  const Value &back() const;
  Value &back();
  const Value *data() const { return cbegin(); }
  Value *data() { return begin(); }

  const Value *begin() const { return cbegin(); }
  const Value *end() const;
  const Value *cbegin() const;
  const Value *cend() const;
  Value *begin() { return own(); }
  Value *end();
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }

  void push_back(const Value &value);
  void push_back(Value &&value);
  template <class... Args>
  Value &emplace_back(Args &&...args);
  void pop_back();
  Value *insert(const Value *position, Value value);
  template <class It>
  Value *insert(const Value *position, It first, It last);
  Value *erase(const Value *position);
  Value *erase(const Value *first, const Value *last);
  void swap(Array &other) noexcept {
    std::swap(buffer_, other.buffer_);
    std::swap(begin_, other.begin_);
    std::swap(size_, other.size_);
  }

  // Items from..to of this array, sharing its buffer.
  Array slice(size_t from, size_t to) const;
  // True when the first n items of both are the very same items (one shared buffer).
  bool shares_items(const Array &other, size_t n) const;

  friend bool operator==(const Array &a, const Array &b);

 private:
  friend struct detail::ValueAccess;
  // Makes the items this array's own, with no other copy looking at the buffer; answers them.
  Value *own();
  // Room for n items in an own buffer; keeps the items.
  void grow_to(size_t n);
  void append(Value &&value);
  void release() noexcept;

  detail::ArrayBuffer *buffer_ = nullptr;
  uint32_t begin_ = 0;  // the first item's slot in the buffer
  uint32_t size_ = 0;
};
// One member of an object as its readers see it: the key and the value.
using Member = std::pair<std::u16string, Value>;

// The members of an object, in insertion order. Copies share the members until one of them is
// changed.
class Object {
 public:
  Object() noexcept = default;
  Object(std::initializer_list<Member> members);
  Object(const Object &other) noexcept;
  Object(Object &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Object &operator=(const Object &other) noexcept;
  Object &operator=(Object &&other) noexcept;
  ~Object();

  const Value *find(std::u16string_view key) const;
  Value *find(std::u16string_view key);
  bool contains(std::u16string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, or appends a new member.
  void set(std::u16string_view key, Value value);
  // Appends without looking for an existing key; the caller knows the key is new.
  void append(std::u16string_view key, Value value);
  bool remove(std::u16string_view key);

  size_t size() const;
  bool empty() const { return size() == 0; }
  void reserve(size_t n);

  // The key and the value of the member at an index, without copying either.
  std::u16string_view key_at(size_t i) const;
  const Value &value_at(size_t i) const;
  // A copy of the member at an index.
  Member at(size_t i) const;

  // Iteration hands out copies of the members (key text and a shared value).
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using reference = Member;
    struct pointer;
    const_iterator() = default;
    const_iterator(const Object *object, size_t index) : object_(object), index_(index) {}
    Member operator*() const;
    pointer operator->() const;
    const_iterator &operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator &other) const { return index_ == other.index_; }

   private:
    const Object *object_ = nullptr;
    size_t index_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  friend class Value;
  friend struct detail::ValueAccess;
  explicit Object(detail::ObjectBlock *block) noexcept : block_(block) {}
  // Makes the members this object's own before a change, with room for at least n of them
  // (exactly n when growing, or room to spare for appending one by one).
  void own(size_t n, bool exact);

  detail::ObjectBlock *block_ = nullptr;  // nullptr when empty
};

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept { s_.boxed.kind = Kind::Null; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept {
    s_.boxed.kind = Kind::Bool;
    s_.boxed.u.number = 0;
    s_.boxed.u.boolean = b;
  }
  // Non-finite doubles become the strings "NaN", "Infinity" and "-Infinity".
  Value(double number) {
    if (number - number == 0) {  // finite (infinities and NaN give NaN)
      s_.boxed.kind = Kind::Number;
      s_.boxed.u.number = number;
    } else {
      init_non_finite(number);
    }
  }
  Value(int number) noexcept : Value(static_cast<int64_t>(number)) {}
  Value(int64_t number) noexcept {
    s_.boxed.kind = Kind::Number;
    s_.boxed.u.number = static_cast<double>(number);
  }
  Value(std::u16string_view text);
  Value(const std::u16string &text) : Value(std::u16string_view(text)) {}
  Value(const char16_t *text) : Value(std::u16string_view(text)) {}
  Value(Array items);
  Value(Object members) noexcept {
    s_.boxed.kind = Kind::Object;
    new (&s_.boxed.u.object) Object(std::move(members));
  }
  // A number that remembers the text it was read from (see ParseOptions::keep_number_text).
  static Value number_with_text(double number, std::u16string text);
  template <class T>
  Value(T *) = delete;  // no accidental pointer-to-bool conversions

  // Copies share the node; moves hand it over and leave the moved-from value null.
  // These are inline because containers of values copy and move them in bulk.
  Value(const Value &other) noexcept : s_(other.s_) {
    if (detail::Node *node = counted_node()) ++node->refs;
  }
  Value(Value &&other) noexcept : s_(other.s_) {
    if (other.tag() >= Kind::String) other.s_.boxed.kind = Kind::Null;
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
    if (counted_node() != nullptr) release_node();
  }

  Kind kind() const { return tag() == kNumberText ? Kind::Number : tag(); }
  bool is_null() const { return tag() == Kind::Null; }
  bool is_bool() const { return tag() == Kind::Bool; }
  bool is_number() const { return tag() == Kind::Number || tag() == kNumberText; }
  bool is_string() const { return tag() == Kind::String; }
  bool is_array() const { return tag() == Kind::Array; }
  bool is_object() const { return tag() == Kind::Object; }

  // Typed reads. Reading the wrong kind answers a neutral value (false, 0, empty).
  bool as_bool() const { return tag() == Kind::Bool && s_.boxed.u.boolean; }
  double as_number() const { return tag() == Kind::Number ? s_.boxed.u.number : kept_number(); }
  // The text a number was read from when the reader kept it; nullptr otherwise.
  const std::u16string *number_text() const { return tag() == kNumberText ? kept_text() : nullptr; }
  // The units of a string, valid while this value (or a copy sharing its node) lives.
  std::u16string_view text() const {
    if (kind() != Kind::String) return {};
    if (s_.small.length <= kInlineUnits) return std::u16string_view(s_.small.units, s_.small.length);
    return boxed_text();
  }
  // The same units as a std::u16string, made on the first call and kept by this value (and
  // its copies) from then on.
  const std::u16string &as_string() const;
  const Array &as_array() const;
  const Object &as_object() const {
    return kind() == Kind::Object ? std::as_const(s_.boxed.u.object) : empty_object();
  }

  // Object member lookup; nullptr when this is not an object or the key is absent.
  const Value *find(std::u16string_view key) const {
    // (s_ is mutable: the object's const lookup must be asked for by name.)
    return kind() == Kind::Object ? std::as_const(s_.boxed.u.object).find(key) : nullptr;
  }

  // Copy-on-write access; a value of another kind becomes an empty one of that kind first.
  Array &mutable_array();
  Object &mutable_object();
  // Sets an object member (replacing in place); a value of another kind becomes an object.
  void set(std::u16string_view key, Value value);

  // True when both values share the same node (or are equal scalars or short strings); a cheap
  // identity test.
  bool same_node(const Value &other) const;

  // Deep equality: numbers by ==, strings by units, arrays element-wise, objects as sets of
  // members (member order does not matter).
  friend bool operator==(const Value &a, const Value &b);

 private:
  friend class Object;
  friend struct detail::ValueAccess;

  // A number with its text lives in a node; its tag sorts after the node kinds, so that every
  // tag from String on holds a node (or, for strings, may).
  static constexpr Kind kNumberText = static_cast<Kind>(6);
  static constexpr uint8_t kBoxed = 0xFF;  // the units in a string node
  static constexpr uint8_t kMade = 0xFE;   // a std::u16string that as_string() made
  static constexpr size_t kInlineUnits = 7;

  union Payload {
    Payload() noexcept {}
    ~Payload() {}
    bool boolean;
    double number;
    detail::Node *node;  // a boxed string or an array; an object's block is counted alike
    Object object;
  };
  // Byte 0 holds the kind in both forms, byte 1 a string's inline length, kBoxed or kMade.
  struct Boxed {
    Kind kind;
    uint8_t length;
    Payload u;
  };
  struct Inline {
    Kind kind;
    uint8_t length;
    char16_t units[kInlineUnits];  // unused units stay zero, so equal texts have equal bytes
  };
  // A string takes its made form in place the first time as_string() is asked for, hence
  // mutable.
  union Storage {
    Storage() noexcept {}
    Storage(const Storage &other) noexcept { copy_bytes(other); }
    Storage &operator=(const Storage &other) noexcept {
      copy_bytes(other);
      return *this;
    }
    ~Storage() {}
    void copy_bytes(const Storage &other) noexcept;
    Boxed boxed;
    Inline small;
  };

  // The shared node this value counts a reference to, if any (an empty object has none).
  detail::Node *counted_node() const;
  void swap(Value &other) noexcept {
    Storage held(s_);
    s_ = other.s_;
    other.s_ = held;
  }
  // The kind as stored (kNumberText included).
  Kind tag() const { return s_.boxed.kind; }
  // The number and the text of a number that kept its text (kNumberText only, out of line).
  double kept_number() const;
  const std::u16string *kept_text() const;
  std::u16string_view boxed_text() const;
  static const Array &empty_array();
  static const Object &empty_object();
  void init_non_finite(double number);
  void release_node() noexcept;

  mutable Storage s_;
};
static_assert(sizeof(Value) == 16);

namespace detail {
struct ObjectBlock : Node {
  uint32_t size = 0;
  uint32_t capacity = 0;
  uint32_t text_bound = 0;  // as in ArrayNode
  // Followed by capacity entries {key, value}; keys are string values.
  Value *cells() { return reinterpret_cast<Value *>(this + 1); }
  const Value *cells() const { return reinterpret_cast<const Value *>(this + 1); }
};

struct ArrayBuffer : Node {
  uint32_t used = 0;      // cells 0 to used - 1 hold values
  uint32_t capacity = 0;
  // How many arrays end at used, or kUnknown. When the last of them goes, no array sees the
  // top slot any more and it is freed, so that an earlier array can append there again.
  uint32_t top_holders = 0;
  static constexpr uint32_t kUnknown = UINT32_MAX;
  Value *cells() { return reinterpret_cast<Value *>(this + 1); }
  const Value *cells() const { return reinterpret_cast<const Value *>(this + 1); }
};

struct ArrayNode : Node {
  // At least the length of the container's text, 0 when not known: the reader sets it from
  // the text it read, the writer from its own count, and every change clears it. Containers
  // only change while no one else holds them, so a shared one keeps its bound (and a bound
  // that falls short only costs the writer a second growth).
  uint32_t text_bound = 0;
  Array items;
};
static_assert(sizeof(ArrayNode) == 24);
}  // namespace detail

inline detail::Node *Value::counted_node() const {
  if (tag() == kNumberText) return s_.boxed.u.node;
  switch (tag()) {
    case Kind::String: return s_.small.length > kInlineUnits ? s_.boxed.u.node : nullptr;
    case Kind::Array: return s_.boxed.u.node;
    case Kind::Object: return s_.boxed.u.object.block_;
    default: return nullptr;
  }
}

inline const Array &Value::as_array() const {
  return kind() == Kind::Array ? static_cast<const detail::ArrayNode *>(s_.boxed.u.node)->items : empty_array();
}

inline const Value *Array::cbegin() const { return buffer_ != nullptr ? buffer_->cells() + begin_ : nullptr; }
inline Value *Array::erase(const Value *position) { return erase(position, position + 1); }
inline const Value *Array::cend() const { return cbegin() + size_; }
inline const Value *Array::end() const { return cbegin() + size_; }
inline Value *Array::end() { return own() + size_; }
inline const Value &Array::operator[](size_t i) const { return cbegin()[i]; }
inline Value &Array::operator[](size_t i) { return begin()[i]; }
inline const Value &Array::front() const { return cbegin()[0]; }
inline Value &Array::front() { return begin()[0]; }
inline const Value &Array::back() const { return cbegin()[size_ - 1]; }
inline Value &Array::back() { return begin()[size_ - 1]; }

template <class It, class, class>
Array::Array(It first, It last) {
  if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
    reserve(static_cast<size_t>(std::distance(first, last)));
  }
  for (; first != last; ++first) append(Value(*first));
}

template <class... Args>
Value &Array::emplace_back(Args &&...args) {
  append(Value(std::forward<Args>(args)...));
  // The new last item is this array's alone, whoever else shares the buffer.
  return buffer_->cells()[begin_ + size_ - 1];
}

template <class It>
Value *Array::insert(const Value *position, It first, It last) {
  const size_t at = static_cast<size_t>(position - cbegin());
  Array items(first, last);
  const size_t n = items.size();
  if (n == 0) return begin() + at;
  grow_to(size_ + n);
  Value *cells = buffer_->cells() + begin_;
  // The items from at on move up bit for bit; the new ones are copied into the gap.
  __builtin_memmove(static_cast<void *>(cells + at + n), static_cast<const void *>(cells + at), (size_ - at) * sizeof(Value));
  for (size_t i = 0; i < n; ++i) new (cells + at + i) Value(items.cbegin()[i]);
  size_ += static_cast<uint32_t>(n);
  buffer_->used += static_cast<uint32_t>(n);
  return cells + at;
}

inline size_t Object::size() const { return block_ != nullptr ? block_->size : 0; }
inline std::u16string_view Object::key_at(size_t i) const { return block_->cells()[2 * i].text(); }
inline const Value &Object::value_at(size_t i) const { return block_->cells()[2 * i + 1]; }

inline void Value::Storage::copy_bytes(const Storage &other) noexcept {
  // Both forms are plain bytes underneath: a raw copy moves either one.
  __builtin_memcpy(static_cast<void *>(this), static_cast<const void *>(&other), sizeof(Storage));
}

struct Object::const_iterator::pointer {
  Member member;
  const Member *operator->() const { return &member; }
};

inline Member Object::const_iterator::operator*() const { return object_->at(index_); }
inline Object::const_iterator::pointer Object::const_iterator::operator->() const {
  return pointer{object_->at(index_)};
}

// Lenient forms of the strict converter in utf.h, for literals and texts from the shell's side:
// UTF-8 to UTF-16, each byte that cannot be read becomes U+FFFD.
std::u16string utf16(std::string_view utf8);
// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string utf8(std::u16string_view units);

}  // namespace qs::shared::protocol
