/* QuobiPluginWorker: reads one request (header, module, input) on standard input, runs one
 * plug-in call and writes the output on standard output. Every failure ends the process with
 * one line on standard error and exit status 1. The request's time limit holds for the whole
 * run from the moment the header is read, and its memory limit bounds the whole process. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quobi/plugin_wire.h"
#include "wasm_run.h"
#include "worker_limits.h"

enum { kMaxTransfer = 65536 };

/* Reads up to n bytes, stopping early only at end of file or an error; answers the bytes
 * read. Either early stop means the request is incomplete. */
static size_t read_fully(int fd, uint8_t *buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    ssize_t got = read(fd, buffer + done, chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (got == 0) {
      break;
    }
    done += (size_t)got;
  }
  return done;
}

static bool write_fully(int fd, const uint8_t *bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    ssize_t put = write(fd, bytes + done, chunk);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += (size_t)put;
  }
  return true;
}

/* The one report of a failure; a broken standard error is given up on silently. */
static int report_failure(const char *message) {
  /* Nothing may end the run once its result is being told. */
  qs_worker_set_deadline(0, "");
  char line[QS_WASM_MESSAGE_LIMIT + 1];
  size_t n = strnlen(message, QS_WASM_MESSAGE_LIMIT);
  memcpy(line, message, n);
  line[n] = '\n';
  (void)write_fully(STDERR_FILENO, (const uint8_t *)line, n + 1);
  return 1;
}

static bool at_end_of_input(void) {
  for (;;) {
    uint8_t extra;
    ssize_t got = read(STDIN_FILENO, &extra, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return got == 0;
  }
}

int main(void) {
  /* A reader that went away must turn into a failed write, not a death by signal. */
  signal(SIGPIPE, SIG_IGN);

  /* The header's own limit is unknown until it is read: it must come within the largest. */
  qs_worker_set_deadline(QS_PLUGIN_WIRE_MAX_TIMEOUT_MS, "Invalid worker IPC header");
  uint8_t header[QS_PLUGIN_WIRE_HEADER_SIZE];
  if (read_fully(STDIN_FILENO, header, sizeof header) != sizeof header) {
    return report_failure("Invalid worker IPC header");
  }
  PluginWireRequest wire;
  switch (qs_plugin_wire_decode(header, sizeof header, &wire)) {
    case QS_PLUGIN_WIRE_OK:
      break;
    case QS_PLUGIN_WIRE_BAD_LIMIT:
      return report_failure("Worker IPC limit exceeded");
    default:
      return report_failure("Invalid worker IPC header");
  }

  /* Reading the rest, preparing the module and the call all count against the time limit. */
  qs_worker_set_deadline(wire.timeout_ms, "Plugin time limit exceeded");
  qs_worker_bound_memory(wire.max_pages);

  /* Both sizes are bounded by the decoder, so this sum is small. */
  size_t request_size = (size_t)(wire.module_size + wire.input_size);
  uint8_t *request_bytes = malloc(request_size);
  if (request_bytes == NULL) {
    return report_failure("Cannot allocate worker request");
  }
  if (read_fully(STDIN_FILENO, request_bytes, request_size) != request_size) {
    free(request_bytes);
    return report_failure("Truncated worker request");
  }
  if (!at_end_of_input()) {
    free(request_bytes);
    return report_failure("Unexpected trailing worker input");
  }

  WasmRunRequest run = {
      .module = request_bytes,
      .module_size = (size_t)wire.module_size,
      .input = request_bytes + wire.module_size,
      .input_size = (size_t)wire.input_size,
      .fuel = wire.fuel,
      .timeout_ms = wire.timeout_ms,
      .max_pages = wire.max_pages,
      .output_limit = wire.output_limit,
  };
  WasmRunResult result;
  memset(&result, 0, sizeof result);
  int code = qs_wasm_run(&run, &result);
  qs_worker_set_deadline(0, "");
  free(request_bytes);

  int status = 0;
  if (code != QS_WASM_RUN_OK) {
    status = report_failure(result.message);
  } else if (!write_fully(STDOUT_FILENO, result.output, result.output_size)) {
    status = report_failure("Cannot write plugin output");
  }
  qs_wasm_result_clear(&result);
  return status;
}
