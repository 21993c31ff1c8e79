/* What the test plug-ins share: the call's input read into a buffer, an answer built in another,
 * and a search of the input for a piece of text. One plug-in per translation unit. */
#pragma once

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

/* Reads the whole input; -1 (after naming the error) when it does not fit. */
static int64_t read_input(void) {
  const int64_t length = qs_input_length();
  if (length > kMaxInput) {
    qs_error_text("input is too long");
    return -1;
  }
  for (int64_t i = 0; i < length; ++i) input[i] = (unsigned char)qs_input_load_u8(i);
  return length;
}

/* Copies the invocation id of the input into `id` (at most kMaxId bytes); 0 when it has none. */
static int invocation_id(int64_t length, char id[kMaxId + 1]) {
  int64_t start = after(length, "\"invocationId\":\"");
  if (start < 0) return 0;
  int n = 0;
  while (start < length && input[start] != '"' && n < kMaxId) id[n++] = (char)input[start++];
  id[n] = 0;
  return 1;
}
