// quobi-core-call: calls one JSON operation of the core with a request and prints the reply.
//   quobi-core-call crop_rect '{"sourceWidth":100,"sourceHeight":100,"x":0,"y":0,"width":5,"height":5}'
// The request may also come from standard input when it is "-". It must be UTF-8; the reply is
// printed as UTF-8 followed by a line feed. Exit status: 0 when the reply was written, 1 when
// the request was refused here or the reply could not be written, 2 for a usage error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "features/capture/core/annotation.h"
#include "quobi/core.h"
#include "shared/protocol/utf.h"

namespace {

using qs::shared::protocol::UtfError;
using qs::shared::protocol::UtfResult;

using JsonOperation = CoreString (*)(CoreString);

struct Operation {
  const char *name;
  JsonOperation call;
};

const Operation kOperations[] = {
    {"crop_rect", crop_rect},
    {"image_apply", image_apply},
    {"image_create", image_create},
    {"image_finalize", image_finalize},
    {"image_selection", image_selection},
    {"export_profile", export_profile},
    {"edit_plan", edit_plan},
    {"shortcut_bindings_resolve", shortcut_bindings_resolve},
};

// No operation reads a longer request (whole annotation documents), so nothing longer is read.
constexpr size_t kMaxRequestUnits = qs::features::capture::core::kMaxImageRequestUnits;

int usage() {
  std::fprintf(stderr, "usage: quobi-core-call OPERATION REQUEST|-\noperations:");
  for (const Operation &op : kOperations) std::fprintf(stderr, " %s", op.name);
  std::fprintf(stderr, "\n");
  return 2;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "quobi-core-call: %s\n", message.c_str());
  return 1;
}

std::string utf8_refusal(const UtfResult &result, size_t base) {
  const size_t at = base + result.offset;
  return result.error == UtfError::kTruncated
             ? "the request ends inside a UTF-8 character (byte " + std::to_string(at) + ")"
             : "the request is not valid UTF-8 (byte " + std::to_string(at) + ")";
}

std::string too_long() {
  return "the request is longer than " + std::to_string(kMaxRequestUnits) + " UTF-16 units";
}

// Converts standard input piece by piece and stops reading once the request is too long, so a
// huge input costs no more than the longest request. False with `error` set on a refusal.
bool read_request(std::u16string &units, std::string &error) {
  std::string pending;  // bytes of a character that the next piece completes
  size_t consumed = 0;  // bytes converted so far
  char buffer[65536];
  for (;;) {
    // Each byte gives at most one unit: reading more than the units still allowed (plus the one
    // that shows the request is too long) cannot be needed.
    const size_t allowed = kMaxRequestUnits + 1 - units.size();
    const size_t want = allowed < sizeof buffer ? allowed : sizeof buffer;
    const ssize_t got = read(STDIN_FILENO, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot read the request: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    const UtfResult result = qs::shared::protocol::utf8_to_utf16(pending, units);
    if (!result.ok() && result.error != UtfError::kTruncated) {
      error = utf8_refusal(result, consumed);
      return false;
    }
    const size_t converted = result.ok() ? pending.size() : result.offset;
    consumed += converted;
    pending.erase(0, converted);
    if (units.size() > kMaxRequestUnits) {
      error = too_long();
      return false;
    }
  }
  if (!pending.empty()) {
    error = utf8_refusal({UtfError::kTruncated, 0}, consumed);
    return false;
  }
  return true;
}

// The reply is JSON, where a lone surrogate can only stand inside a string: it is written as
// its escape, which reads back as the same text.
std::string reply_text(const uint16_t *units, int32_t count) {
  std::u16string_view rest(reinterpret_cast<const char16_t *>(units), static_cast<size_t>(count));
  std::string out;
  for (;;) {
    const UtfResult result = qs::shared::protocol::utf16_to_utf8(rest, out);
    if (result.ok()) return out;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(rest[result.offset]));
    out += escape;
    rest.remove_prefix(result.offset + 1);
  }
}

bool write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return usage();
  const Operation *operation = nullptr;
  for (const Operation &op : kOperations) {
    if (std::strcmp(op.name, argv[1]) == 0) operation = &op;
  }
  if (operation == nullptr) return usage();

  std::u16string units;
  std::string error;
  if (std::strcmp(argv[2], "-") == 0) {
    if (!read_request(units, error)) return fail(error);
  } else {
    const UtfResult result = qs::shared::protocol::utf8_to_utf16(argv[2], units);
    if (!result.ok()) return fail(utf8_refusal(result, 0));
    if (units.size() > kMaxRequestUnits) return fail(too_long());
  }

  core_init();
  CoreString text = core_make_string(static_cast<int32_t>(units.size()));
  std::copy(units.begin(), units.end(), text);
  CoreString reply = operation->call(text);
  core_release(text);
  int32_t count;
  std::memcpy(&count, reinterpret_cast<const char *>(reply) - 4, 4);
  const std::string out = reply_text(reply, count) + "\n";
  core_release(reply);
  if (!write_all(STDOUT_FILENO, out)) {
    return fail(std::string("cannot write the reply: ") + std::strerror(errno));
  }
  return 0;
}
