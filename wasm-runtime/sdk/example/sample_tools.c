/* The sample plug-in "org.example.sample": one tool of each kind.
 *
 * - "size" (gesture "invoke", effect "result.text") answers a text result naming the size of the
 *   captured region.
 * - "frame" (gesture "dragRect", effect "capture.annotations.add") answers two annotations on the
 *   rectangle the user dragged: a red frame and a label with its size.
 *
 * The input is one JSON request, the output one JSON answer (see ../../README.md). There is no C
 * library, so the file carries the little JSON reading it needs: it finds members by name and
 * copies their values into the answer exactly as they were written in the request, which keeps
 * numbers and texts valid JSON without converting them. */
#include "quobi_plugin.h"

enum { kMaxInput = 65536, kMaxAnswer = 4096 };

static unsigned char input[kMaxInput];
static int input_length;

/* A JSON value as written in the input: bytes [start, end). */
typedef struct {
  int start;
  int end;
} Span;

static int is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static int skip_space(int at) {
  while (at < input_length && is_space(input[at])) ++at;
  return at;
}

/* The end of the value that starts at `at`, or -1 when the text is not JSON there. The host
 * writes well-formed JSON; this checks only what is needed to walk it safely. */
static int value_end(int at, int depth) {
  at = skip_space(at);
  if (at >= input_length || depth > 16) return -1;
  unsigned char c = input[at];
  if (c == '"') {
    for (++at; at < input_length; ++at) {
      if (input[at] == '\\') {
        ++at;
      } else if (input[at] == '"') {
        return at + 1;
      }
    }
    return -1;
  }
  if (c == '{' || c == '[') {
    unsigned char close = c == '{' ? '}' : ']';
    at = skip_space(at + 1);
    if (at < input_length && input[at] == close) return at + 1;
    for (;;) {
      if (c == '{') {
        at = value_end(at, depth + 1); /* the member's name */
        if (at < 0) return -1;
        at = skip_space(at);
        if (at >= input_length || input[at] != ':') return -1;
        ++at;
      }
      at = value_end(at, depth + 1);
      if (at < 0) return -1;
      at = skip_space(at);
      if (at >= input_length) return -1;
      if (input[at] == close) return at + 1;
      if (input[at] != ',') return -1;
      ++at;
    }
  }
  /* A number, true, false or null. */
  int start = at;
  while (at < input_length && !is_space(input[at]) && input[at] != ',' && input[at] != '}' &&
         input[at] != ']')
    ++at;
  return at > start ? at : -1;
}

static int span_is(Span value, const char *text) {
  int i = 0;
  for (; text[i] != 0; ++i) {
    if (value.start + i >= value.end || input[value.start + i] != (unsigned char)text[i]) return 0;
  }
  return value.start + i == value.end;
}

/* The member `name` of the object `object`; found is 0 when it has none. Names are compared as
 * written, which suffices for the names the host writes (plain ASCII, no escapes). */
static int member(Span object, const char *name, Span *found) {
  int at = skip_space(object.start);
  if (at >= object.end || input[at] != '{') return 0;
  at = skip_space(at + 1);
  while (at < object.end && input[at] != '}') {
    int name_end = value_end(at, 1);
    if (name_end < 0) return 0;
    Span key = {at + 1, name_end - 1};
    at = skip_space(name_end);
    if (at >= object.end || input[at] != ':') return 0;
    int value_start = skip_space(at + 1);
    int end = value_end(value_start, 1);
    if (end < 0) return 0;
    if (span_is(key, name)) {
      *found = (Span){value_start, end};
      return 1;
    }
    at = skip_space(end);
    if (at < object.end && input[at] == ',') at = skip_space(at + 1);
  }
  return 0;
}

/* ---- the answer */

static char answer[kMaxAnswer];
static int answer_length;

static void put(const char *text) {
  while (*text != 0 && answer_length < kMaxAnswer) answer[answer_length++] = *text++;
}

static void put_span(Span value) {
  for (int i = value.start; i < value.end && answer_length < kMaxAnswer; ++i)
    answer[answer_length++] = (char)input[i];
}

static int32_t fail(const char *message) {
  qs_error_text(message);
  return 1;
}

static int32_t send_answer(void) {
  if (answer_length >= kMaxAnswer) return fail("answer too long");
  qs_output_bytes(answer, answer_length);
  return 0;
}

/* ---- the tools */

/* "size": a text result. */
static int32_t run_size(Span invocation, Span capture) {
  Span width, height;
  if (!member(capture, "width", &width) || !member(capture, "height", &height))
    return fail("the request has no capture size");
  put("{\"apiVersion\":2,\"invocationId\":");
  put_span(invocation);
  put(",\"kind\":\"text\",\"title\":\"Capture size\",\"text\":\"The capture is ");
  put_span(width);
  put(" \xC3\x97 "); /* U+00D7 MULTIPLICATION SIGN in UTF-8 */
  put_span(height);
  put(" pixels.\\nSample plug-in 1.0.0\"}");
  return send_answer();
}

/* "frame": two annotations on the dragged rectangle, in the capture's coordinates. */
static int32_t run_frame(Span invocation, Span selection) {
  Span x, y, width, height;
  if (!member(selection, "x", &x) || !member(selection, "y", &y) ||
      !member(selection, "width", &width) || !member(selection, "height", &height))
    return fail("the frame tool needs a selection");
  put("{\"apiVersion\":2,\"invocationId\":");
  put_span(invocation);
  put(",\"kind\":\"annotations\",\"annotations\":[");
  put("{\"type\":\"rect\",\"x\":");
  put_span(x);
  put(",\"y\":");
  put_span(y);
  put(",\"width\":");
  put_span(width);
  put(",\"height\":");
  put_span(height);
  put(",\"color\":\"#E5484D\",\"stroke\":3},");
  put("{\"type\":\"text\",\"x\":");
  put_span(x);
  put(",\"y\":");
  put_span(y);
  put(",\"width\":");
  put_span(width);
  put(",\"height\":");
  put_span(height);
  put(",\"color\":\"#E5484D\",\"fontSize\":14,\"text\":\"");
  put_span(width);
  put(" \xC3\x97 ");
  put_span(height);
  put("\"}]}");
  return send_answer();
}

int32_t quobi_run(void) {
  int64_t length = qs_input_length();
  if (length > kMaxInput) return fail("request too long");
  input_length = (int)length;
  for (int i = 0; i < input_length; ++i) input[i] = (unsigned char)qs_input_load_u8(i);

  Span request = {skip_space(0), input_length};
  Span version, operation;
  if (!member(request, "apiVersion", &version) || !span_is(version, "2"))
    return fail("expected API version 2");
  if (!member(request, "operation", &operation)) return fail("the request has no operation");

  if (span_is(operation, "\"health\"")) {
    /* Every tool of manifest.json, by its toolId. */
    put("{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"size\",\"frame\"]}");
    return send_answer();
  }
  if (!span_is(operation, "\"invoke\"")) return fail("unknown operation");

  Span invocation, tool, capture, selection;
  if (!member(request, "invocationId", &invocation) || !member(request, "toolId", &tool) ||
      !member(request, "capture", &capture) || !member(request, "selection", &selection))
    return fail("incomplete invoke request");
  if (span_is(tool, "\"size\"")) return run_size(invocation, capture);
  if (span_is(tool, "\"frame\"")) return run_frame(invocation, selection);
  return fail("unknown tool");
}
