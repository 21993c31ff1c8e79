/* Texts of the worker: reading UTF-8 one character at a time, and making a plug-in's error text
 * safe for the one line the worker writes on standard error. */
#ifndef QUOBI_WORKER_TEXT_H
#define QUOBI_WORKER_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The length of the well-formed UTF-8 character at the start of the bytes, or 0 when there is
 * none: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short. */
size_t qs_utf8_character_length(const uint8_t *bytes, size_t size);

/* Copies a zero-terminated text into out (at most limit bytes, then a zero) as one line of
 * UTF-8: line feeds, tabs, carriage returns and backslashes become \n, \t, \r and \\, other
 * control characters (C0, DEL, C1) \u followed by four hex digits, and each byte that does not
 * belong to a well-formed character U+FFFD. The cut keeps characters and escapes whole. Answers
 * the bytes written. */
size_t qs_worker_line_text(const char *text, char *out, size_t limit);

#ifdef __cplusplus
}
#endif

#endif
