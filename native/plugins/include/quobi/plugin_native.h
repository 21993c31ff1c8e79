/* The application's native plug-in layer: runs the plug-in worker under a host deadline and
 * output caps, reads plug-in package ZIPs, and keeps the private on-disk plug-in store.
 *
 * Link with -lquobi_plugin_native -lquobi_plugin_wire -lz -lpthread. Every buffer this layer
 * returns stays owned by it until the matching close, clear or free call. */
#ifndef QUOBI_PLUGIN_NATIVE_H
#define QUOBI_PLUGIN_NATIVE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <quobi/plugin_wire.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- worker launcher ---- */

/* Run states reported by qs_plugin_process_poll. */
#define QS_PLUGIN_PROCESS_RUNNING 0u
#define QS_PLUGIN_PROCESS_SUCCEEDED 1u   /* exit status 0, nothing went wrong */
#define QS_PLUGIN_PROCESS_CANCELLED 2u
#define QS_PLUGIN_PROCESS_TIMED_OUT 3u   /* the host deadline passed */
#define QS_PLUGIN_PROCESS_NOT_STARTED 4u /* also the answer for an absent handle */
#define QS_PLUGIN_PROCESS_SYSTEM_ERROR 5u
#define QS_PLUGIN_PROCESS_OVER_LIMIT 6u  /* output or standard error passed its cap */
#define QS_PLUGIN_PROCESS_FAILED 7u      /* non-zero exit status or ended by a signal */

/* Largest host deadline and standard-error cap a run accepts. */
#define QS_PLUGIN_PROCESS_MAX_DEADLINE_MS 30000u
#define QS_PLUGIN_PROCESS_MAX_STDERR_LIMIT 16384u

typedef struct PluginProcessOptions {
  const char *worker_path;     /* absolute UTF-8 path of the worker program */
  const uint8_t *module_bytes; /* wire_request.module_size bytes */
  const uint8_t *input_bytes;  /* wire_request.input_size bytes */
  PluginWireRequest wire_request;
  uint64_t stderr_limit; /* 1 to 16,384 bytes of standard error kept */
  uint32_t deadline_ms;  /* 1 to 30,000, counted from the start call */
} PluginProcessOptions;

typedef struct PluginProcessResult {
  const uint8_t *output; /* standard output, for state 1 only */
  uint64_t output_size;
  const uint8_t *diagnostics; /* standard error, for every final state */
  uint64_t diagnostics_size;
  int32_t exit_status;  /* exit code, 128 + signal number, or -1 when no exit was seen */
  int32_t error_number; /* errno of the failure that set the state, else 0 */
} PluginProcessResult;

typedef struct QSPluginProcess QSPluginProcess;

/* The worker's whole standard input (header, module, input) in one buffer for free(). */
bool qs_plugin_process_prepare(const PluginProcessOptions *options, uint8_t **out, size_t *out_len);

/* Starts one run on a thread of its own; none when the options or the process cannot run it. */
QSPluginProcess *qs_plugin_process_start(const PluginProcessOptions *options);

/* Never blocks. Answers the state; the result is filled once the state is final. */
uint32_t qs_plugin_process_poll(QSPluginProcess *process, PluginProcessResult *result);

/* Asks a running run to stop; no effect once the state is final. */
void qs_plugin_process_cancel(QSPluginProcess *process);

/* Frees a finished run. False, and nothing freed, while the run is still going. */
bool qs_plugin_process_close(QSPluginProcess *process);

/* ---- package ZIP reader ---- */

/* Error codes of qs_plugin_zip_read. */
#define QS_PLUGIN_ZIP_OK 0
#define QS_PLUGIN_ZIP_BAD_ARGUMENT 1
#define QS_PLUGIN_ZIP_INVALID 2
#define QS_PLUGIN_ZIP_TOO_LARGE 3
#define QS_PLUGIN_ZIP_NO_MEMORY 4
#define QS_PLUGIN_ZIP_NO_INFLATE 5
#define QS_PLUGIN_ZIP_BAD_DEFLATE 6
#define QS_PLUGIN_ZIP_BAD_CRC 7

/* Inflates raw DEFLATE bytes into dst; answers non-zero on success. */
typedef int (*PluginZipInflate)(void *ctx, const uint8_t *src, size_t src_size, uint8_t *dst,
                                size_t dst_capacity, size_t *consumed, size_t *produced);

typedef struct PluginZipPackage {
  const uint8_t *manifest; /* "manifest.json", followed by a zero byte */
  size_t manifest_size;
  const uint8_t *module; /* "plugin.wasm" */
  size_t module_size;
  const uint8_t *icon; /* "assets/icon.png", when has_icon is 1 */
  size_t icon_size;
  uint8_t has_icon;
  uint8_t *storage; /* the one block the three pointers point into */
} PluginZipPackage;

/* Reads a package into an empty result. On failure answers false, sets *error_code and leaves
 * the result as it was. */
bool qs_plugin_zip_read(const uint8_t *bytes, size_t size, PluginZipInflate inflate, void *ctx,
                        PluginZipPackage *out, int *error_code);
void qs_plugin_zip_clear(PluginZipPackage *package);
const char *qs_plugin_zip_error_text(int code);

/* The raw-DEFLATE callback over zlib: one call, whole stream, sizes up to 32 bits. */
int qs_plugin_zip_raw_inflate(void *ctx, const uint8_t *src, size_t src_size, uint8_t *dst,
                              size_t dst_capacity, size_t *consumed, size_t *produced);

/* ---- on-disk plug-in store ---- */

/* Result codes of the store operations. */
#define QS_PLUGIN_STORE_OK 0
#define QS_PLUGIN_STORE_ABSENT 1
#define QS_PLUGIN_STORE_CHANGED 2
#define QS_PLUGIN_STORE_DIGEST_CONFLICT 3
#define QS_PLUGIN_STORE_INVALID 4
#define QS_PLUGIN_STORE_LOCKED 5
#define QS_PLUGIN_STORE_SYSTEM 6
#define QS_PLUGIN_STORE_UNSYNCED 7 /* published and visible, but the directory sync failed */

#define QS_PLUGIN_STORE_MAX_SNAPSHOT 1048576u
#define QS_PLUGIN_STORE_MAX_ZIP 8388608u

/* Owned bytes with one zero byte after them (not counted). */
typedef struct PluginStoreBytes {
  uint8_t *data;
  size_t length;
} PluginStoreBytes;

typedef struct PluginStoreError {
  int32_t error_number;
  char message[256]; /* "text" or "text (errno N)" */
} PluginStoreError;

int qs_plugin_store_read_snapshot(const char *root, PluginStoreBytes *out, PluginStoreError *error);
int qs_plugin_store_read_zip(const char *root, const char *digest, PluginStoreBytes *out,
                             PluginStoreError *error);
/* Compare-and-swap of "snapshot.bin": replaces it only while it is absent and absence is
 * expected, or present and equal to the expected bytes. */
int qs_plugin_store_replace_snapshot(const char *root, bool expect_present, const uint8_t *expected,
                                     size_t expected_len, const uint8_t *next, size_t next_len,
                                     PluginStoreError *error);
/* Publishes a package under its SHA-256 digest (64 lower-case hexadecimal characters), which
 * the caller computed. */
int qs_plugin_store_stage_zip(const char *root, const char *digest, const uint8_t *zip, size_t len,
                              PluginStoreError *error);
void qs_plugin_store_bytes_free(PluginStoreBytes *bytes);
/* Removes the staging files of writers that ended without cleaning up (every writer does this
 * too once it holds the lock). Creates nothing: 1 when there is no store; 5 while another
 * writer holds the lock, whose staging files stay. */
int qs_plugin_store_sweep(const char *root, PluginStoreError *error);

#ifdef __cplusplus
}
#endif

#endif
