// Reads arbitrary bytes as a plug-in package through the zlib adapter. Whatever is accepted
// must be within the package limits, point into its one block and end in zero bytes.
#include <cstdint>
#include <cstdlib>

#include "quobi/plugin_native.h"

static void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

static void check_entry(const PluginZipPackage &p, const uint8_t *bytes, size_t size, size_t limit) {
  check(bytes != nullptr && size <= limit && bytes[size] == 0);
  check(bytes >= p.storage);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PluginZipPackage package{};
  int code = -1;
  const bool ok = qs_plugin_zip_read(data, size, qs_plugin_zip_raw_inflate, nullptr, &package, &code);
  check(ok == (code == 0));
  check(code >= 0 && code <= 7);
  if (!ok) {
    check(package.storage == nullptr && package.manifest == nullptr && package.module == nullptr);
    return 0;
  }
  check_entry(package, package.manifest, package.manifest_size, 65536);
  check_entry(package, package.module, package.module_size, 4194304);
  if (package.has_icon) {
    check_entry(package, package.icon, package.icon_size, 262144);
  } else {
    check(package.icon == nullptr && package.icon_size == 0);
  }
  // Reading into a result still in use is refused and leaves it alone.
  const uint8_t *storage = package.storage;
  check(!qs_plugin_zip_read(data, size, qs_plugin_zip_raw_inflate, nullptr, &package, &code));
  check(code == 1 && package.storage == storage);
  qs_plugin_zip_clear(&package);
  return 0;
}
