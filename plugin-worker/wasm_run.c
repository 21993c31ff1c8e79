/*
 * Runs one plug-in call from start to end. qs_wasm_run clears the result, checks the request, the
 * module bytes and the runtime version, builds a manifest from the module, timeout and page limit,
 * creates the plug-in with the request's fuel, then passes it to call_plugin and releases it. Each
 * failure leaves its text in result->message through fail. Only a successful call with a non-empty
 * output leaves result->output owned by the caller, who frees it with qs_wasm_result_clear.
 */
#include "wasm_run.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "quobi/plugin_wire.h"
#include "quobi/wasm_runtime.h"
#include "runtime_manifest.h"
#include "wasm_module_validator.h"
#include "worker_text.h"

/* The only export called; call_plugin looks it up before calling it, so a module without it fails
   with its own message. */
static const char kEntry[] = "quobi_run";

/* The memset leaves output NULL, output_size 0 and message an empty string, so a cleared record
   reads as an empty success. */
void qs_wasm_result_clear(WasmRunResult *result) {
  if (result == NULL) {
    return;
  }
  free(result->output);
  memset(result, 0, sizeof *result);
}

/* Copies a text up to its zero as one line of well-formed UTF-8, never more than the message
 * limit: a plug-in's error text may hold anything. */
static void set_message(WasmRunResult *result, const char *text) {
  qs_worker_line_text(text, result->message, QS_WASM_MESSAGE_LIMIT);
}

static int fail(WasmRunResult *result, int code, const char *text) {
  set_message(result, text);
  return code;
}

/* The pointers are checked here; the sizes and budgets are judged by the wire check, which sees
   only the numbers copied into limits. */
static bool request_valid(const WasmRunRequest *request) {
  if (request == NULL || request->module == NULL || request->input == NULL) {
    return false;
  }
  PluginWireRequest limits = {
      .module_size = request->module_size,
      .input_size = request->input_size,
      .output_limit = request->output_limit,
      .fuel = request->fuel,
      .timeout_ms = request->timeout_ms,
      .max_pages = request->max_pages,
  };
  return qs_plugin_wire_request_valid(&limits);
}

/* Everything after the plug-in exists; the caller releases it on every path. */
static int call_plugin(QsWasmPlugin *plugin, const WasmRunRequest *request,
                       WasmRunResult *result) {
  if (!qs_wasm_rt_has_function(plugin, kEntry)) {
    return fail(result, QS_WASM_RUN_PLUGIN_FAILED, "Missing quobi_run export");
  }
  if (qs_wasm_rt_call(plugin, kEntry, request->input, request->input_size) != 0) {
    const char *error = qs_wasm_rt_last_error(plugin);
    return fail(result, QS_WASM_RUN_PLUGIN_FAILED,
                error != NULL ? error : "Plugin execution failed");
  }
  uint64_t length = qs_wasm_rt_output_length(plugin);
  const uint8_t *bytes = qs_wasm_rt_output_bytes(plugin);
  /* The length is compared before the bytes are looked at, so an oversized output is refused even
     when the runtime gives no bytes. */
  if (length > request->output_limit) {
    return fail(result, QS_WASM_RUN_OUTPUT_TOO_LARGE, "Plugin output limit exceeded");
  }
  /* An empty output succeeds with output still NULL from the clear, and nothing is allocated. */
  if (length == 0) {
    return QS_WASM_RUN_OK;
  }
  if (bytes == NULL) {
    return fail(result, QS_WASM_RUN_PLUGIN_FAILED, "Missing plugin output bytes");
  }
  /* The caller owns this copy; the plug-in is released as soon as call_plugin returns. */
  uint8_t *copy = malloc((size_t)length);
  if (copy == NULL) {
    return fail(result, QS_WASM_RUN_NO_MEMORY, "Cannot allocate plugin output");
  }
  memcpy(copy, bytes, (size_t)length);
  result->output = copy;
  result->output_size = (size_t)length;
  return QS_WASM_RUN_OK;
}

int qs_wasm_run(const WasmRunRequest *request, WasmRunResult *result) {
  if (result == NULL) {
    return QS_WASM_RUN_BAD_REQUEST;
  }
  /* Clearing first frees any output a previous run left in the same record, so result must be
     zeroed or hold an earlier result before the first call. */
  qs_wasm_result_clear(result);
  if (!request_valid(request)) {
    return fail(result, QS_WASM_RUN_BAD_REQUEST, "Worker IPC limit exceeded");
  }
  /* A refused module costs no compilation: the runtime never sees it. */
  if (!qs_wasm_validate_module(request->module, request->module_size)) {
    return fail(result, QS_WASM_RUN_BAD_MODULE,
                "Unsupported Wasm imports, sections or quobi_run signature");
  }
  const char *version = qs_wasm_rt_version();
  if (version == NULL || strcmp(version, QS_WASM_REQUIRED_RUNTIME_VERSION) != 0) {
    return fail(result, QS_WASM_RUN_BAD_RUNTIME, "Unsupported quobi-wasm runtime version");
  }
  size_t manifest_length = 0;
  char *manifest = qs_runtime_manifest_build(request->module, request->module_size,
                                             request->timeout_ms, request->max_pages,
                                             &manifest_length);
  if (manifest == NULL) {
    return fail(result, QS_WASM_RUN_NO_MEMORY, "Cannot allocate runtime manifest");
  }
  char *create_error = NULL;
  QsWasmPlugin *plugin = qs_wasm_rt_create((const uint8_t *)manifest, manifest_length,
                                           request->fuel, &create_error);
  free(manifest);
  /* The message is copied before create_error is freed below, because it may point at that text. */
  if (plugin == NULL) {
    fail(result, QS_WASM_RUN_PLUGIN_FAILED,
         create_error != NULL ? create_error : "Plugin execution failed");
  }
  if (create_error != NULL) {
    qs_wasm_rt_error_free(create_error);
  }
  if (plugin == NULL) {
    return QS_WASM_RUN_PLUGIN_FAILED;
  }
  int code = call_plugin(plugin, request, result);
  qs_wasm_rt_release(plugin);
  return code;
}
