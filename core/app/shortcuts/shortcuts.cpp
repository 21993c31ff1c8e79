/*
 * Resolves the final binding of each action in a shortcut set from request JSON. resolve checks
 * the order and global action lists, then reads the defaults and saved objects. It builds one
 * result entry per action, in order: the action's default, replaced by a valid saved binding or by
 * a saved null. A binding already taken by an earlier action becomes null. It then applies at most
 * one command to that result. Bindings are kept in a canonical form with only keyCode, modifiers
 * and keyLabel, and two bindings count as the same when keyCode and modifiers match.
 * modifiers_allowed and validate are standalone integer checks for the C interface.
 */
#include "app/shortcuts/shortcuts.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/request.h"

namespace qs::app::shortcuts {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// Limits in the request: at most 32 actions per list, identifiers of at most 80 UTF-16 units, and
// labels of 1 to 16 units.
constexpr size_t kMaxActions = 32;
constexpr size_t kMaxIdentifierUnits = 80;
constexpr size_t kMaxLabelUnits = 16;

// The members of a binding that decide whether two bindings are the same; labels do not.
bool same_member(const Value &a, const Value &b, std::u16string_view key) {
  const Value *x = a.find(key);
  const Value *y = b.find(key);
  // Two missing members count as equal; one missing member and one present member do not.
  if (x == nullptr || y == nullptr) return x == y;
  return *x == *y;
}

bool same_binding(const Value &a, const Value &b) {
  // A null or other non-object binding never matches anything, so unset actions cannot collide.
  return a.is_object() && b.is_object() && same_member(a, b, u"keyCode") && same_member(a, b, u"modifiers");
}

// The canonical form of a valid binding for the action, or nothing when the binding is not one.
std::optional<Value> canonical_binding(const Value &binding, bool global) {
  if (!binding.is_object()) return std::nullopt;
  // integer_field gives nothing for a value that is missing, out of range or not a whole number,
  // for example a keyCode of 3.5 or 65536.
  auto key = shared::protocol::integer_field(binding, u"keyCode", 0, 65535);
  auto modifiers = shared::protocol::integer_field(binding, u"modifiers", 0, 15);
  const Value *label = binding.find(u"keyLabel");
  if (!key || !modifiers || label == nullptr || !label->is_string()) return std::nullopt;
  size_t units = label->as_string().size();
  if (units < 1 || units > kMaxLabelUnits) return std::nullopt;
  // kPrimary is 11 (1|2|8). Modifiers 4 (Shift only) gives 4&11=0 and is refused for a global
  // action, while 12 gives 8 and is kept.
  if (global && (static_cast<int32_t>(*modifiers) & kPrimary) == 0) return std::nullopt;
  Object out;
  out.append(u"keyCode", Value(*key));
  out.append(u"modifiers", Value(*modifiers));
  // Any other members of the binding, such as "extra", are dropped, and the members always come
  // out in this order.
  out.append(u"keyLabel", *label);
  return Value(std::move(out));
}

bool contains(const std::vector<std::u16string> &list, std::u16string_view id) {
  for (const auto &entry : list)
    if (entry == id) return true;
  return false;
}

Result<std::vector<std::u16string>> action_list(const Value &request, std::u16string_view key) {
  const Value *list = request.find(key);
  // A missing list, one that is not an array, and one with more than 32 entries all get the same
  // error.
  if (list == nullptr || !list->is_array() || list->as_array().size() > kMaxActions)
    return invalid_input(u"Expected a bounded action list");
  std::vector<std::u16string> out;
  for (const Value &entry : list->as_array()) {
    // Because of the || below, as_string is reached only once the entry is known to be a string.
    bool fits = entry.is_string() && !entry.as_string().empty() && entry.as_string().size() <= kMaxIdentifierUnits;
    if (!fits || contains(out, entry.as_string())) return invalid_input(u"Expected unique action identifiers");
    out.push_back(entry.as_string());
  }
  return out;
}

// Applies the one requested change to the resolved bindings.
Result<bool> apply_command(const Value &command, const Value &request, const std::vector<std::u16string> &order,
                           const std::vector<std::u16string> &global, Object &result) {
  if (!command.is_object()) return invalid_input(u"Invalid shortcut command");
  const Value *action = command.find(u"action");
  // Only actions named in order can be changed.
  if (action == nullptr || !action->is_string() || !contains(order, action->as_string()))
    return CoreError{u"unknown_action", u"Unknown shortcut action"};
  const std::u16string &id = action->as_string();
  const Value *binding = command.find(u"binding");
  // The binding member must be present; an explicit null is allowed and clears the action.
  if (binding == nullptr) return CoreError{u"invalid_shortcut", u"Missing shortcut"};
  bool is_global = contains(global, id);
  Value chosen;  // null unsets the action
  if (!binding->is_null()) {
    std::optional<Value> valid = canonical_binding(*binding, is_global);
    if (!valid) return CoreError{u"invalid_shortcut", u"Invalid shortcut"};
    chosen = std::move(*valid);
    for (const auto &other : order) {
      // resolve appended an entry for every action in order, so find never returns null here. The
      // action's own entry is skipped, so rebinding to the combination it already has is allowed;
      // the error message is the other action's identifier.
      if (other != id && same_binding(chosen, *result.find(other))) return CoreError{u"duplicate", other};
    }
    if (is_global) {
      // External bindings are consulted only for a global action getting a non-null binding, and
      // only then must external be an object. The first matching key in object order is reported.
      if (const Value *external = request.find(u"external")) {
        if (!external->is_object()) return invalid_input(u"Invalid external bindings");
        for (const auto &[key, value] : external->as_object()) {
          if (same_binding(chosen, value)) return CoreError{u"external_duplicate", key};
        }
      }
    }
  }
  // This replaces the entry that resolve already appended, so the action keeps its place in order.
  result.set(id, std::move(chosen));
  return true;
}

}  // namespace

Result<Value> resolve(const Value &request) {
  QS_TRY(order, action_list(request, u"order"));
  QS_TRY(global, action_list(request, u"global"));
  // Every global action must also appear in order.
  for (const auto &id : global) {
    if (!contains(order, id)) return invalid_input(u"Unknown global action");
  }
  // The steps run in the order order, global, defaults, saved, and the first failing step is the
  // one reported.
  QS_TRY(defaults, shared::protocol::object_field(request, u"defaults"));
  QS_TRY(saved, shared::protocol::object_field(request, u"saved"));

  Object result;
  result.reserve(order.size());
  // Holds the bindings of the actions already placed, so an earlier action keeps a contested
  // combination.
  std::vector<Value> accepted;
  for (const auto &id : order) {
    bool is_global = contains(global, id);
    const Value *fallback = defaults.find(id);
    // Every action needs a valid default, even if a saved binding would replace it; one bad
    // default fails the whole request.
    if (fallback == nullptr) return invalid_input(u"Missing platform default");
    std::optional<Value> effective = canonical_binding(*fallback, is_global);
    if (!effective) return invalid_input(u"Invalid platform default");
    if (const Value *stored = saved.find(id)) {
      // A saved null unsets the action; a saved binding that is not valid is ignored.
      if (stored->is_null()) {
        // A saved binding that is not valid falls through both branches and leaves the default in
        // place.
        effective = Value();
      } else if (std::optional<Value> valid = canonical_binding(*stored, is_global)) {
        effective = std::move(valid);
      }
    }
    if (!effective->is_null()) {
      bool taken = false;
      // For example, a saved stop of keyCode 0 with modifiers 12 equals capture's default, so stop
      // becomes null.
      for (const Value &earlier : accepted) taken = taken || same_binding(*effective, earlier);
      if (taken) {
        effective = Value();
      } else {
        accepted.push_back(*effective);
      }
    }
    result.append(id, std::move(*effective));
  }

  // The command is read only after every action has resolved, so a resolution error is reported
  // before any problem with the command.
  if (const Value *command = request.find(u"command")) {
    QS_TRY(applied, apply_command(*command, request, order, global, result));
    (void)applied;
  }

  Object reply = shared::protocol::ok_object();
  reply.append(u"bindings", Value(std::move(result)));
  return Value(std::move(reply));
}

int32_t modifiers_allowed(int32_t mask, int32_t global) {
  // Masks outside 0 to 15, including negative ones, are never allowed.
  if (mask < 0 || mask > 15) return 0;
  // Any nonzero global counts as global; for example, a global of 7 with mask 1 (Control) gives 1.
  return (global == 0 || (mask & kPrimary) != 0) ? 1 : 0;
}

int32_t validate(int32_t key, int32_t modifiers, int32_t key1, int32_t modifiers1, int32_t key2,
                 int32_t modifiers2) {
  // A mask is 0 to 15; a negative one is as invalid as one above 15.
  if (modifiers < 0 || modifiers > 15) return 3;
  // Key 0 means no key, which is valid only with no modifiers.
  if (key == 0) return modifiers == 0 ? 0 : 3;
  bool function_key = key >= 256 && key <= 279;
  bool character = (key >= 48 && key <= 57) || (key >= 65 && key <= 90);
  if (!function_key && !character) return 3;
  // Function keys need no modifier, but a letter or digit does; for example, key 65 with modifiers
  // 4 gives 1.
  if (character && (modifiers & kPrimary) == 0) return 1;
  // This comparison runs only after the validity checks, so an invalid binding returns 1 or 3 even
  // when it equals key1 or key2.
  bool same = (key == key1 && modifiers == modifiers1) || (key == key2 && modifiers == modifiers2);
  return same ? 2 : 0;
}

}  // namespace qs::app::shortcuts
