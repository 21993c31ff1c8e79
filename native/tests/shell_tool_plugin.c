/* A real plug-in for the shell's plug-in cases. Its health check names "run", "draw", "fail" and
 * "spin"; a call of "draw" answers one rectangle, "fail" ends with an error, "spin" runs until the
 * worker's limits stop it, any other tool answers a text naming the call's invocation id. */
#include "plugin_text.h"

int32_t quobi_run(void) {
  const int64_t length = read_input();
  if (length < 0) return 1;
  if (after(length, "\"operation\":\"health\"") >= 0) {
    put("{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"draw\",\"fail\",\"spin\"]}");
    qs_output_bytes(answer, answer_length);
    return 0;
  }
  if (after(length, "\"toolId\":\"spin\"") >= 0) {
    for (volatile int64_t i = 0;; ++i) {
    }
  }
  if (after(length, "\"toolId\":\"fail\"") >= 0) {
    qs_error_text("the tool failed on purpose");
    return 1;
  }
  char id[kMaxId + 1];
  if (!invocation_id(length, id)) {
    qs_error_text("no invocation id");
    return 1;
  }
  put("{\"apiVersion\":2,\"invocationId\":\"");
  put(id);
  if (after(length, "\"toolId\":\"draw\"") >= 0) {
    put("\",\"kind\":\"annotations\",\"annotations\":[{\"type\":\"rect\",\"x\":10,\"y\":20,\"width\":30,\"height\":15,"
        "\"color\":\"#A0B1C2\",\"stroke\":2}]}");
  } else {
    put("\",\"kind\":\"text\",\"title\":\"Echo\",\"text\":\"ran ");
    put(id);
    put("\"}");
  }
  qs_output_bytes(answer, answer_length);
  return 0;
}
