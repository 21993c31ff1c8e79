#include "shared/protocol/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "shared/protocol/utf.h"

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
