/* Checks shared by the launcher and the store on the paths they are given. */
#ifndef QS_PLUGIN_NATIVE_UTF8_TEXT_H
#define QS_PLUGIN_NATIVE_UTF8_TEXT_H

#include <stdbool.h>
#include <stddef.h>

/* Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, no
 * truncated sequence. */
bool qs_plugin_native_utf8_valid(const char *text, size_t length);

#endif
