/* A real plug-in for the host's tests: answers the health check with its two tools "run" and
 * "draw", and a tool call with a text result naming the call's invocation id. */
#include "quobi_plugin.h"

enum { kMaxInput = 65536, kMaxId = 128 };

static unsigned char input[kMaxInput];
static char answer[512];
static int answer_length;

static void put(const char *text) {
  while (*text != 0 && answer_length < (int)sizeof answer) answer[answer_length++] = *text++;
}

/* The position after `needle` in the input, or -1. */
static int64_t after(int64_t length, const char *needle) {
  int64_t n = 0;
  while (needle[n] != 0) ++n;
  for (int64_t i = 0; i + n <= length; ++i) {
    int64_t k = 0;
    while (k < n && input[i + k] == (unsigned char)needle[k]) ++k;
    if (k == n) return i + n;
  }
  return -1;
}

int32_t quobi_run(void) {
  const int64_t length = qs_input_length();
  if (length > kMaxInput) {
    qs_error_text("input is too long");
    return 1;
  }
  for (int64_t i = 0; i < length; ++i) input[i] = (unsigned char)qs_input_load_u8(i);
  if (after(length, "\"operation\":\"health\"") >= 0) {
    put("{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"draw\"]}");
  } else {
    int64_t start = after(length, "\"invocationId\":\"");
    if (start < 0) {
      qs_error_text("no invocation id");
      return 1;
    }
    char id[kMaxId + 1];
    int n = 0;
    while (start < length && input[start] != '"' && n < kMaxId) id[n++] = (char)input[start++];
    id[n] = 0;
    put("{\"apiVersion\":2,\"invocationId\":\"");
    put(id);
    put("\",\"kind\":\"text\",\"title\":\"Echo\",\"text\":\"ran ");
    put(id);
    put("\"}");
  }
  qs_output_bytes(answer, answer_length);
  return 0;
}
