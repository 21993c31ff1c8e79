/* A C module for the runtime's own tests, not an application plug-in (it answers no health
 * request): reads its input as UTF-8 text and answers a JSON object with a few counts, for example
 * {"bytes":11,"chars":11,"words":2,"lines":1,"longest":5,"mean":5.50}. Input that is not UTF-8
 * fails with an error text. */
#include "quobi_plugin.h"

enum { kMaxInput = 65536 };

static unsigned char input[kMaxInput];
static char answer[256];
static int answer_length;

static void put_text(const char *text) {
  while (*text != 0 && answer_length < (int)sizeof answer) answer[answer_length++] = *text++;
}

static void put_number(int64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0 && answer_length < (int)sizeof answer) answer[answer_length++] = digits[--n];
}

/* Length of the UTF-8 sequence at p (at most `left` bytes), or 0 when it is not valid. */
static int utf8_length(const unsigned char *p, int64_t left) {
  unsigned char b = p[0];
  int n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
        : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if (n == 3 && ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0))) return 0;
  if (n == 4 && ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90))) return 0;
  return n;
}

static int is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int32_t quobi_run(void) {
  int64_t length = qs_input_length();
  if (length > kMaxInput) {
    qs_error_text("input is too long");
    return 1;
  }
  for (int64_t i = 0; i < length; ++i) input[i] = (unsigned char)qs_input_load_u8(i);

  int64_t chars = 0, words = 0, lines = 0, longest = 0, word = 0, letters = 0;
  for (int64_t i = 0; i < length;) {
    int n = utf8_length(input + i, length - i);
    if (n == 0) {
      qs_error_text("input is not UTF-8");
      return 2;
    }
    if (n == 1 && is_space(input[i])) {
      if (input[i] == '\n') ++lines;
      word = 0;
    } else {
      if (word == 0) ++words;
      ++word;
      ++letters;
      if (word > longest) longest = word;
    }
    ++chars;
    i += n;
  }
  if (length > 0 && input[length - 1] != '\n') ++lines;

  /* The mean word length with two decimals, rounded. */
  double mean = words == 0 ? 0.0 : (double)letters / (double)words;
  int64_t hundredths = (int64_t)(mean * 100.0 + 0.5);

  answer_length = 0;
  put_text("{\"bytes\":");
  put_number(length);
  put_text(",\"chars\":");
  put_number(chars);
  put_text(",\"words\":");
  put_number(words);
  put_text(",\"lines\":");
  put_number(lines);
  put_text(",\"longest\":");
  put_number(longest);
  put_text(",\"mean\":");
  put_number(hundredths / 100);
  put_text(".");
  if (hundredths % 100 < 10) put_text("0");
  put_number(hundredths % 100);
  put_text("}");
  qs_output_bytes(answer, answer_length);
  return 0;
}
