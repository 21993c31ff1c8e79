#include "shared/protocol/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qs::shared::protocol {
namespace {

const std::u16string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;

}  // namespace

void Value::init_non_finite(double number) {
  kind_ = Kind::String;
  auto *node = new detail::StringNode;
  node->text = std::isnan(number) ? u"NaN" : (number > 0 ? u"Infinity" : u"-Infinity");
  u_.node = node;
}

Value::Value(std::u16string text) : kind_(Kind::String) {
  auto *node = new detail::StringNode;
  node->text = std::move(text);
  u_.node = node;
}

Value::Value(Array items) : kind_(Kind::Array) {
  auto *node = new detail::ArrayNode;
  node->items = std::move(items);
  u_.node = node;
}

Value::Value(Object members) : kind_(Kind::Object) {
  auto *node = new detail::ObjectNode;
  node->members = std::move(members);
  u_.node = node;
}

Value Value::number_with_text(double number, std::u16string text) {
  Value value;
  auto *node = new detail::NumberTextNode;
  node->number = number;
  node->text = std::move(text);
  value.kind_ = kNumberText;
  value.u_.node = node;
  return value;
}

double Value::kept_number() const {
  return kind_ == kNumberText ? static_cast<const detail::NumberTextNode *>(u_.node)->number : 0;
}

const std::u16string *Value::number_text() const {
  return kind_ == kNumberText ? &static_cast<const detail::NumberTextNode *>(u_.node)->text : nullptr;
}

void Value::release_node(Kind kind, detail::Node *node) noexcept {
  if (--node->refs != 0) return;
  if (kind == kNumberText) {
    delete static_cast<detail::NumberTextNode *>(node);
    return;
  }
  switch (kind) {
    case Kind::String: delete static_cast<detail::StringNode *>(node); break;
    case Kind::Array: delete static_cast<detail::ArrayNode *>(node); break;
    case Kind::Object: delete static_cast<detail::ObjectNode *>(node); break;
    default: break;
  }
}

const std::u16string &Value::as_string() const {
  return kind_ == Kind::String ? static_cast<const detail::StringNode *>(u_.node)->text : kEmptyString;
}

const Array &Value::as_array() const {
  return kind_ == Kind::Array ? static_cast<const detail::ArrayNode *>(u_.node)->items : kEmptyArray;
}

const Object &Value::as_object() const {
  return kind_ == Kind::Object ? static_cast<const detail::ObjectNode *>(u_.node)->members : kEmptyObject;
}

const Value *Value::find(std::u16string_view key) const {
  return kind_ == Kind::Object ? static_cast<const detail::ObjectNode *>(u_.node)->members.find(key) : nullptr;
}

Array &Value::mutable_array() {
  if (kind_ != Kind::Array) *this = Value(Array{});
  auto *node = static_cast<detail::ArrayNode *>(u_.node);
  if (node->refs > 1) {
    auto *copy = new detail::ArrayNode;
    copy->items = node->items;
    --node->refs;
    u_.node = copy;
    node = copy;
  }
  return node->items;
}

Object &Value::mutable_object() {
  if (kind_ != Kind::Object) *this = Value(Object{});
  auto *node = static_cast<detail::ObjectNode *>(u_.node);
  if (node->refs > 1) {
    auto *copy = new detail::ObjectNode;
    copy->members = node->members;
    --node->refs;
    u_.node = copy;
    node = copy;
  }
  return node->members;
}

void Value::set(std::u16string_view key, Value value) { mutable_object().set(key, std::move(value)); }

bool Value::same_node(const Value &other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == kNumberText) return u_.node == other.u_.node;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return u_.boolean == other.u_.boolean;
    case Kind::Number: return u_.number == other.u_.number;
    default: return u_.node == other.u_.node;
  }
}

bool operator==(const Value &a, const Value &b) {
  if (a.kind_ != b.kind_) {
    // A number compares by its value, whether or not it kept its text.
    return a.is_number() && b.is_number() && a.as_number() == b.as_number();
  }
  if (a.kind_ == Value::kNumberText) return a.as_number() == b.as_number();
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.u_.boolean == b.u_.boolean;
    case Value::Kind::Number: return a.u_.number == b.u_.number;
    default: break;
  }
  if (a.u_.node == b.u_.node) return true;
  switch (a.kind_) {
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Array: return a.as_array() == b.as_array();
    case Value::Kind::Object: {
      const Object &x = a.as_object();
      const Object &y = b.as_object();
      if (x.size() != y.size()) return false;
      for (const Member &m : x) {
        const Value *other = y.find(m.first);
        if (other == nullptr || !(*other == m.second)) return false;
      }
      return true;
    }
    default: return false;
  }
}

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const Member &m : members) set(m.first, m.second);
}

const Value *Object::find(std::u16string_view key) const {
  for (const Member &m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value *Object::find(std::u16string_view key) {
  for (Member &m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Object::set(std::u16string_view key, Value value) {
  if (Value *existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::u16string(key), std::move(value));
}

bool Object::remove(std::u16string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member &m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

std::u16string utf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6) {
      len = 2;
    } else if ((c >> 4) == 0xE) {
      len = 3;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > in.size()) {
        len = 1;
      } else {
        char32_t v = c & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          unsigned char cc = static_cast<unsigned char>(in[i + k]);
          if ((cc & 0xC0) != 0x80) ok = false;
          v = (v << 6) | (cc & 0x3F);
        }
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
        } else {
          len = 1;
        }
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace qs::shared::protocol
