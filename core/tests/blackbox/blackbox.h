// Helpers for tests that reach the core only through its public header.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "quobi/core.h"

namespace blackbox {

inline int32_t count_of(const void *object) {
  int32_t n;
  std::memcpy(&n, static_cast<const char *>(object) - 4, 4);
  return n;
}

// A caller-owned text holding the given units.
inline CoreString text(std::u16string_view units) {
  CoreString s = core_make_string(static_cast<int32_t>(units.size()));
  if (!units.empty()) std::memcpy(s, units.data(), units.size() * 2);
  return s;
}

// Copies a returned text and releases it.
inline std::u16string take(CoreString s) {
  std::u16string out(reinterpret_cast<const char16_t *>(s), static_cast<size_t>(count_of(s)));
  EXPECT_EQ(s[out.size()], 0) << "missing terminator";
  core_release(s);
  return out;
}

// A borrowed text argument that releases itself.
class Arg {
 public:
  explicit Arg(std::u16string_view units) : text_(text(units)) {}
  ~Arg() { core_release(text_); }
  Arg(const Arg &) = delete;
  Arg &operator=(const Arg &) = delete;
  operator CoreString() const { return text_; }

 private:
  CoreString text_;
};

// Calls a JSON operation with a request text and answers its reply.
inline std::u16string call(CoreString (*operation)(CoreString), std::u16string_view request) {
  CoreString in = text(request);
  std::u16string reply = take(operation(in));
  core_release(in);
  return reply;
}

// The reply envelope of a refusal.
inline std::u16string error_reply(std::u16string_view code, std::u16string_view message) {
  return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
         std::u16string(message) + u"\"}}";
}

// A JSON string holding the text (quotes and backslashes escaped; nothing else needs it here).
inline std::u16string json_string(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') out.push_back(u'\\');
    out.push_back(c);
  }
  return out + u"\"";
}

inline std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace blackbox
