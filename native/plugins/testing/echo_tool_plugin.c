/* A real plug-in for the host's tests: answers the health check with its two tools "run" and
 * "draw", and a tool call with a text result naming the call's invocation id. */
#include "plugin_text.h"

int32_t quobi_run(void) {
  const int64_t length = read_input();
  if (length < 0) return 1;
  if (after(length, "\"operation\":\"health\"") >= 0) {
    put("{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"draw\"]}");
  } else {
    char id[kMaxId + 1];
    if (!invocation_id(length, id)) {
      qs_error_text("no invocation id");
      return 1;
    }
    put("{\"apiVersion\":2,\"invocationId\":\"");
    put(id);
    put("\",\"kind\":\"text\",\"title\":\"Echo\",\"text\":\"ran ");
    put(id);
    put("\"}");
  }
  qs_output_bytes(answer, answer_length);
  return 0;
}
