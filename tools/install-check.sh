#!/usr/bin/env bash
# Compiles and runs a small program against an installed tree: only DIR/include and DIR/lib.
set -euo pipefail
prefix=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/main.c" <<'C'
#include <quobi/core.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  core_init();
  const char *req = "{\"sourceWidth\":100,\"sourceHeight\":100,\"x\":-10,\"y\":-10,\"width\":20,\"height\":20}";
  int n = (int)strlen(req);
  CoreString text = core_make_string(n);
  for (int i = 0; i < n; ++i) text[i] = (uint16_t)req[i];
  CoreString reply = crop_rect(text);
  int32_t count;
  memcpy(&count, (const char *)reply - 4, 4);
  char out[256];
  for (int i = 0; i < count && i < 255; ++i) out[i] = (char)reply[i];
  out[count < 255 ? count : 255] = 0;
  core_release(reply);
  core_release(text);
  if (strcmp(out, "{\"ok\":true,\"rect\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10}}") != 0) {
    fprintf(stderr, "unexpected reply: %s\n", out);
    return 1;
  }
  printf("installed core answers: %s\n", out);
  return 0;
}
C
test -f "$prefix/include/quobi/core.h"
test -f "$prefix/lib/libquobi_core.a"
test -f "$prefix/lib/libquobi_core.so"
test -f "$prefix/include/quobi/wasm_runtime.h"
test -f "$prefix/lib/libquobi_wasm.a"
test -f "$prefix/include/quobi/plugin_wire.h"
test -x "$prefix/bin/QuobiPluginWorker"
# The recognition engine beside the application refuses input without a page.
if [ -x "$prefix/bin/quobi-snap" ]; then
  test -x "$prefix/bin/quobi-text-engine"
  if printf 'x\neng\n0 0 0\n' | "$prefix/bin/quobi-text-engine" >/dev/null 2>&1; then
    echo "the recognition engine accepted an empty page" >&2
    exit 1
  fi
fi
test -f "$prefix/include/quobi/plugin_native.h"
test -f "$prefix/lib/libquobi_plugin_native.a"
# The worker refuses a request that ends inside its header.
if printf 'QUOBIW1' | "$prefix/bin/QuobiPluginWorker" 2>"$work/err"; then
  echo "the worker accepted a truncated request" >&2
  exit 1
fi
grep -qx 'Invalid worker IPC header' "$work/err"
echo "installed worker refuses a truncated header"
cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/main.c" -L"$prefix/lib" -l:libquobi_core.a -lstdc++ -lm -o "$work/static"
"$work/static"
cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/main.c" -L"$prefix/lib" -lquobi_core -Wl,-rpath,"$prefix/lib" -o "$work/shared"
"$work/shared"

# The frame stitcher, when it was built: a C program against its installed header and library.
if [ -f "$prefix/include/quobi/scroll_stitcher.h" ]; then
  test -f "$prefix/lib/libquobi_scroll.a"
  cat > "$work/scroll.c" <<'C'
#include <quobi/scroll_stitcher.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  QSScrollStitcherRef stitcher = qs_scroll_stitcher_create();
  int32_t code = -1;
  char message[256];
  const uint8_t junk[4] = {1, 2, 3, 4};
  if (qs_scroll_stitcher_append_png(stitcher, junk, sizeof junk, &code, message) != 3 || code != 1) return 1;
  uint8_t *png = NULL;
  size_t size = 0;
  if (qs_scroll_stitcher_png(stitcher, &png, &size, &code, message) || code != 8 || png != NULL) return 1;
  qs_scroll_stitcher_free(stitcher);
  printf("installed stitcher refuses junk and has no image yet: %s\n", message);
  return 0;
}
C
  cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/scroll.c" -L"$prefix/lib" -lquobi_scroll -lpng -lz -lstdc++ -lm \
    -o "$work/scroll"
  "$work/scroll"
fi
# The native plug-in layer links as its users link it: C only, no C++ runtime.
cat > "$work/native.c" <<'C'
#include <quobi/plugin_native.h>
#include <stdio.h>
int main(void) {
  PluginZipPackage package = {0};
  int code = -1;
  const uint8_t bytes[22] = {0x50, 0x4B, 0x05, 0x06};
  if (qs_plugin_zip_read(bytes, sizeof bytes, qs_plugin_zip_raw_inflate, NULL, &package, &code) ||
      code != 2 || qs_plugin_process_poll(NULL, NULL) != 4) {
    fprintf(stderr, "unexpected answer from the native plug-in layer\n");
    return 1;
  }
  printf("installed native plug-in layer answers: %s\n", qs_plugin_zip_error_text(code));
  return 0;
}
C
cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/native.c" -L"$prefix/lib" \
  -lquobi_plugin_native -lquobi_plugin_wire -lz -lpthread -o "$work/native"
"$work/native"

# The native plug-in host, linked as its users link it (the core below it brings the C++
# runtime): a host on a fresh store root publishes its first tool configuration and closes.
test -f "$prefix/include/quobi/plugin_host.h"
test -f "$prefix/lib/libquobi_plugin_host.a"
cat > "$work/host.c" <<'C'
#define _POSIX_C_SOURCE 200809L
#include <quobi/core.h>
#include <quobi/plugin_host.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
static int published;
static bool allow(void *ctx, int32_t snapshot, const char *registry) {
  (void)ctx, (void)snapshot, (void)registry;
  return true;
}
static void publish(void *ctx, int32_t snapshot, const char *registry) {
  (void)ctx, (void)registry;
  published += tool_registry_snapshot_close(snapshot);
}
static void discard(void *ctx) { (void)ctx; }
int main(void) {
  core_init();
  char root[] = "/tmp/qs-host-check-XXXXXX";
  if (mkdtemp(root) == NULL) return 1;
  char store[64];
  snprintf(store, sizeof store, "%s/store", root);
  QSDesktopPluginsCallbacks callbacks = {NULL, allow, publish, discard, NULL, NULL, NULL};
  QSDesktopPlugins *host = qs_desktop_plugins_open_with_platform(
      store, "/bin/false", "{\"version\":1,\"groups\":{}}", 27, &callbacks, qs_desktop_plugins_linux_platform());
  const bool ok = host != NULL && published == 1 && !qs_desktop_plugins_busy(host) && qs_desktop_plugins_close(host);
  rmdir(root);
  if (!ok) {
    fprintf(stderr, "the installed plug-in host did not open and close on a fresh store root\n");
    return 1;
  }
  printf("installed plug-in host opens on a fresh store root and closes\n");
  return 0;
}
C
cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/host.c" -L"$prefix/lib" -lquobi_plugin_host \
  -lquobi_plugin_native -lquobi_plugin_wire -l:libquobi_core.a -lcrypto -lz -lpthread -lstdc++ -lm -o "$work/host"
"$work/host"
