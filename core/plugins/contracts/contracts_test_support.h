// Shorthands for the contract readers' tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qs::plugins::contracts::testing {

using MemberText = std::pair<std::u16string_view, std::u16string>;

// An object text of the members (values as raw JSON text), in order, with the named member's
// value replaced by `json`, or left out when `json` is empty.
inline std::u16string object_text(std::initializer_list<MemberText> members, std::u16string_view member,
                                   std::u16string_view json) {
  std::u16string text = u"{";
  for (const auto &[name, value] : members) {
    std::u16string v = name == member ? std::u16string(json) : value;
    if (v.empty()) continue;
    if (text.size() > 1) text += u",";
    text += u"\"" + std::u16string(name) + u"\":" + v;
  }
  return text + u"}";
}

}  // namespace qs::plugins::contracts::testing
