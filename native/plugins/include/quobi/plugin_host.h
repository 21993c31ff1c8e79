/* The native plug-in host: the layer between the desktop shell and the core's plug-in
 * application. It holds one application, turns shell requests (import a package, call a tool,
 * change a tool, uninstall, close a capture, close) into the application's JSON operations, does
 * the platform work the core cannot do (package reads, SHA-256, unpacking, the on-disk store, the
 * worker program) and reports back through callbacks.
 *
 * It has no run loop of its own: every function is called on one thread (the caller's main
 * thread), and the caller drives progress with qs_desktop_plugins_pump, every 20 ms and after each
 * of its own operations. Texts are zero-terminated UTF-8; the core must have been initialised
 * with core_init.
 *
 * Link with -lquobi_plugin_host -lquobi_plugin_native -lquobi_plugin_wire -lquobi_core -lcrypto
 * -lz -lpthread (and the C++ runtime). */
#ifndef QUOBI_PLUGIN_HOST_H
#define QUOBI_PLUGIN_HOST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <quobi/plugin_native.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every callback receives `context` first. preflight, publish and discard are required. */
typedef struct QSDesktopPluginsCallbacks {
  void *context;
  /* May the tool configuration of this registry snapshot be published now? */
  bool (*preflight)(void *ctx, int32_t snapshot, const char *registry);
  /* Publishes it; the callee owns the snapshot handle from here on. */
  void (*publish)(void *ctx, int32_t snapshot, const char *registry);
  /* The configuration that preflight saw is not published. */
  void (*discard)(void *ctx);
  void (*message)(void *ctx, const char *text, bool is_error);
  /* A text result (title and text set, changed false) or a changed capture document (empty
   * title and text, changed true). */
  void (*result)(void *ctx, int32_t capture, const char *tool_id, const char *title, const char *text,
                 bool changed);
  void (*import_complete)(void *ctx, bool succeeded);
} QSDesktopPluginsCallbacks;

/* The platform work the host hands out. All three are required. read_zip and sha256 run on
 * package-read threads as well as on the caller's thread. */
typedef struct QSDesktopPluginsPlatform {
  void *context;
  /* The whole file in *bytes (for free()), or false with a message. */
  bool (*read_zip)(void *ctx, const char *path, uint8_t **bytes, size_t *size, char message[256]);
  /* 64 lower-case hexadecimal characters and a zero. */
  bool (*sha256)(void *ctx, const uint8_t *bytes, size_t size, char text[65]);
  PluginZipInflate inflate;
} QSDesktopPluginsPlatform;

typedef struct QSDesktopPlugins QSDesktopPlugins;

/* The Linux platform table: the two functions below and qs_plugin_zip_raw_inflate. */
const QSDesktopPluginsPlatform *qs_desktop_plugins_linux_platform(void);
/* A regular file of 1 to 8,388,608 bytes, opened without following a link. */
bool qs_linux_plugin_read_zip(void *ctx, const char *path, uint8_t **bytes, size_t *size, char message[256]);
/* SHA-256 of at most 8,388,608 bytes. */
bool qs_linux_plugin_sha256(void *ctx, const uint8_t *bytes, size_t size, char text[65]);

/* Opens the store under `root`, restores the installed packages and publishes the first tool
 * configuration; none (after a message) when that fails. `layout` is the tool layout used while
 * the store holds no index; `flags` are the capability bits of the tool registry (bit 16, user
 * plug-ins, is always added). */
QSDesktopPlugins *qs_desktop_plugins_open_with_platform(const char *root, const char *worker, const char *layout,
                                                        int32_t flags, const QSDesktopPluginsCallbacks *callbacks,
                                                        const QSDesktopPluginsPlatform *platform);
/* Advances every job; no effect while the host is absent or inside another of its calls. */
void qs_desktop_plugins_pump(QSDesktopPlugins *host);
/* True when the import of the package ZIP at `path` started. */
bool qs_desktop_plugins_import(QSDesktopPlugins *host, const char *path);
/* True when the call of `tool` on `capture` started; `payload` is the editor's JSON payload. */
bool qs_desktop_plugins_invoke(QSDesktopPlugins *host, int32_t capture, const char *tool, const char *payload);
/* Stops the calls of a capture whose editor closed. */
void qs_desktop_plugins_close_capture(QSDesktopPlugins *host, int32_t capture);
/* True when the change was published. */
bool qs_desktop_plugins_enabled(QSDesktopPlugins *host, const char *tool, bool enabled);
/* Moves a tool before `before` (the empty text for the end); true when published. */
bool qs_desktop_plugins_move(QSDesktopPlugins *host, const char *tool, const char *before);
/* True when the removal was published. */
bool qs_desktop_plugins_uninstall(QSDesktopPlugins *host, const char *plugin_id);
/* True while a job exists or a call of the host runs; false for an absent host. */
bool qs_desktop_plugins_busy(QSDesktopPlugins *host);
/* The plug-in's icon PNG bytes, owned by the host and valid until its icon changes; none with
 * *size 0 when it has none. */
const uint8_t *qs_desktop_plugins_icon(QSDesktopPlugins *host, const char *plugin_id, size_t *size);
/* True when the host is closed and freed (also for an absent host). False while jobs, threads or
 * worker runs remain or the core cannot close yet: pump and try again. */
bool qs_desktop_plugins_close(QSDesktopPlugins *host);

#ifdef __cplusplus
}
#endif

#endif
