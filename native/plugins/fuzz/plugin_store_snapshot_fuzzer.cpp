// Reads "snapshot.bin" of a private store after writing it from the input. The first byte
// picks what sits under the name (the file, a second link to it, a link, a folder, a pipe,
// nothing, or a file past the size limit); the rest is the file's content. Only a plain file within the limit reads back,
// byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "quobi/plugin_native.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::string g_parent;

void RemoveParent() { std::filesystem::remove_all(g_parent); }

const std::string &Root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/qs-store-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    g_parent = pattern;
    std::atexit(RemoveParent);
    const std::string path = g_parent + "/plugins-v2";
    check(mkdir(path.c_str(), 0700) == 0);
    return path;
  }();
  return root;
}

enum Shape { kFile, kSecondLink, kSymlink, kFolder, kPipe, kNothing, kOversized, kShapes };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &root = Root();
  const std::string snapshot = root + "/snapshot.bin";
  const std::string aside = root + "/aside";
  std::filesystem::remove_all(snapshot);
  std::filesystem::remove_all(aside);

  const Shape shape = size == 0 ? kNothing : static_cast<Shape>(data[0] % kShapes);
  const std::string content = size == 0 ? "" : std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::string &file = shape == kSymlink ? aside : snapshot;
  if (shape == kFile || shape == kSecondLink || shape == kSymlink || shape == kOversized) {
    std::ofstream(file, std::ios::binary) << content;
  }
  if (shape == kOversized) {
    check(truncate(snapshot.c_str(), QS_PLUGIN_STORE_MAX_SNAPSHOT + 1 + content.size() % 4096) == 0);
  }
  if (shape == kSecondLink) {
    check(link(snapshot.c_str(), aside.c_str()) == 0);
  } else if (shape == kSymlink) {
    check(symlink(aside.c_str(), snapshot.c_str()) == 0);
  } else if (shape == kFolder) {
    check(mkdir(snapshot.c_str(), 0700) == 0);
  } else if (shape == kPipe) {
    check(mkfifo(snapshot.c_str(), 0600) == 0);
  }

  PluginStoreBytes bytes{};
  PluginStoreError error;
  std::memset(&error, 0x5A, sizeof error);
  const int code = qs_plugin_store_read_snapshot(root.c_str(), &bytes, &error);
  check(std::memchr(error.message, 0, sizeof error.message) != nullptr);
  switch (shape) {
    case kFile:
      check(code == 0 && bytes.length == content.size() && bytes.data[bytes.length] == 0 &&
            std::memcmp(bytes.data, content.data(), content.size()) == 0 && error.message[0] == 0);
      break;
    case kNothing:
      check(code == 1 && bytes.data == nullptr);
      break;
    case kSymlink:
      check(code == 6 && bytes.data == nullptr);
      break;
    default:
      check(code == 4 && bytes.data == nullptr &&
            std::strcmp(error.message, "Store file is not independent, regular and bounded") == 0);
      break;
  }
  qs_plugin_store_bytes_free(&bytes);
  return 0;
}
