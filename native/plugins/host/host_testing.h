/* Test seams of the plug-in host: the store operations and the core operation function it calls,
 * and the creation of its package-read threads. Never used by the application. */
#ifndef QS_PLUGIN_HOST_TESTING_H
#define QS_PLUGIN_HOST_TESTING_H

#include <stdbool.h>
#include <stdint.h>

#include "quobi/plugin_native.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PluginHostStore {
  int (*read_snapshot)(const char *root, PluginStoreBytes *out, PluginStoreError *error);
  int (*read_zip)(const char *root, const char *digest, PluginStoreBytes *out, PluginStoreError *error);
  int (*replace_snapshot)(const char *root, bool expect_present, const uint8_t *expected, size_t expected_len,
                          const uint8_t *next, size_t next_len, PluginStoreError *error);
  int (*stage_zip)(const char *root, const char *digest, const uint8_t *zip, size_t len, PluginStoreError *error);
} PluginHostStore;

/* The store of hosts opened from now on; NULL returns to the on-disk store. */
void qs_desktop_plugins_store_for_testing(const PluginHostStore *store);
/* The operation function of hosts opened from now on (it receives the application handle and the
 * request); NULL returns to plugin_application_request. */
typedef uint16_t *(*PluginHostRequest)(int32_t application, uint16_t *request);
void qs_desktop_plugins_requests_for_testing(PluginHostRequest request);
/* While set, package-read threads cannot be created. */
void qs_desktop_plugins_refuse_threads_for_testing(bool refuse);

#ifdef __cplusplus
}
#endif

#endif
