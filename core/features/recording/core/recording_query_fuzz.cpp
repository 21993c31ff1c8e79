// Fuzzes the recording plan requests with request texts and the named queries with names:
// every reply must be a well-formed envelope, and every plan it grants must be one a backend
// can record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quobi/core.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

namespace {

CoreString make(const std::u16string &units) {
  CoreString s = core_make_string(static_cast<int32_t>(units.size()));
  if (!units.empty()) std::memcpy(s, units.data(), units.size() * 2);
  return s;
}

std::u16string take(CoreString s) {
  int32_t n;
  std::memcpy(&n, reinterpret_cast<const char *>(s) - 4, 4);
  if (n < 0 || s[n] != 0) std::abort();
  std::u16string out(reinterpret_cast<const char16_t *>(s), static_cast<size_t>(n));
  core_release(s);
  return out;
}

void check_number(const Value &reply, std::u16string_view key, double min, double max, bool even) {
  const Value *v = reply.find(key);
  if (v == nullptr || !v->is_number()) std::abort();
  double n = v->as_number();
  if (!(n >= min && n <= max) || (even && static_cast<int64_t>(n) % 2 != 0)) std::abort();
}

// Answers the reply's "ok" after checking the envelope.
bool check_envelope(const std::u16string &text) {
  auto reply = parse_json(text, ParseOptions{text.size() + 1, 16, true});
  if (!reply || !reply->is_object() || reply->as_object().empty()) std::abort();
  const Member &first = reply->as_object().at(0);
  if (first.first != u"ok" || !first.second.is_bool()) std::abort();
  if (first.second.as_bool()) return true;
  const Value *error = reply->find(u"error");
  if (reply->as_object().size() != 2 || error == nullptr || !error->is_object() || error->as_object().size() != 2) {
    std::abort();
  }
  const Value *code = error->find(u"code");
  const Value *message = error->find(u"message");
  if (code == nullptr || !code->is_string() || code->as_string().empty() || message == nullptr ||
      !message->is_string() || message->as_string().empty()) {
    std::abort();
  }
  return false;
}

void check_plan(const std::u16string &text) {
  if (!check_envelope(text)) return;
  auto reply = parse_json(text, ParseOptions{text.size() + 1, 16, true});
  check_number(*reply, u"width", 2, 3840, true);
  check_number(*reply, u"height", 2, 3840, true);
  check_number(*reply, u"framesPerSecond", 15, 30, false);
  if (!reply->find(u"systemAudio")->is_bool() || reply->find(u"microphone")->as_bool()) std::abort();
}

}  // namespace

// The first byte picks the operation (low 3 bits) and whether the rest is read as 8-bit text
// (which reaches the JSON grammar easily) or as UTF-16 units (which reaches lone surrogates).
// A transition's state and event are split at the first zero unit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::u16string input;
  if (data[0] & 8) {
    input.resize((size - 1) / 2);
    if (!input.empty()) std::memcpy(input.data(), data + 1, input.size() * 2);
  } else {
    input.assign(data + 1, data + size);
  }
  CoreString in = make(input);
  switch (data[0] % 8) {
    case 0: check_plan(take(recording_plan(in))); break;
    case 1: check_plan(take(recording_request_plan(in))); break;
    case 2: check_envelope(take(recording_capabilities(in))); break;
    case 3: check_envelope(take(recording_status(in))); break;
    default: {
      size_t split = input.find(u'\0');
      std::u16string state = input.substr(0, split);
      std::u16string event = split == std::u16string::npos ? std::u16string() : input.substr(split + 1);
      CoreString s = make(state);
      CoreString e = make(event);
      check_envelope(take(recording_transition(s, e)));
      core_release(e);
      core_release(s);
      break;
    }
  }
  core_release(in);
  return 0;
}
