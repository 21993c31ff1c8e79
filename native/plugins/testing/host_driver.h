// A driver for plug-in host tests: recording callbacks, a temporary store root, package ZIPs
// written by the test and worker stand-ins (small shell programs).
#ifndef QS_PLUGIN_HOST_DRIVER_H
#define QS_PLUGIN_HOST_DRIVER_H

#include <quobi/core.h>
#include <quobi/plugin_host.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_zip.h"

namespace qs_test {

// ---- core texts ----

inline int32_t CoreCount(const void *object) {
  // Reads the 32-bit value kept in the four bytes just before the object's address. FromCore takes
  // it as the byte length of an encoded buffer, so it only fits objects laid out with that header.
  int32_t count = 0;
  std::memcpy(&count, static_cast<const char *>(object) - 4, 4);
  return count;
}

// Copies the text into a new core byte buffer, decodes it as UTF-8 into a core string and then
// releases the buffer. The caller owns the returned string and must release it, as Field does.
inline CoreString ToCore(const std::string &text) {
  CoreBytes bytes = core_make_bytes(static_cast<int32_t>(text.size()));
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  CoreString out = plugin_application_decode_utf8(bytes);
  core_release(bytes);
  return out;
}

// A null string, or one that fails to encode, gives an empty result. The argument itself is not
// released; TakeCore adds that step.
inline std::string FromCore(CoreString text) {
  if (text == nullptr) return {};
  CoreBytes bytes = plugin_application_encode_utf8(text);
  if (bytes == nullptr) return {};
  std::string out(reinterpret_cast<const char *>(bytes), static_cast<size_t>(CoreCount(bytes)));
  core_release(bytes);
  return out;
}

// Releases the core text it is given.
inline std::string TakeCore(CoreString text) {
  std::string out = FromCore(text);
  if (text != nullptr) core_release(text);
  return out;
}

// One field of a JSON object text, as the host reads it.
inline std::string Field(const std::string &json, const char *key, int32_t index = -1, const char *subkey = "",
                         int32_t mode = 0) {
  // All three arguments become core strings first and are released after the call. The index picks
  // an array element and the subkey a field inside it, as in the ("packages", 0, "digest") lookup.
  // The tests pass mode 1 when they read booleans, numbers or the layout object.
  CoreString reply = ToCore(json), k = ToCore(key), s = ToCore(subkey);
  std::string out = TakeCore(plugin_application_reply_field(reply, k, index, s, mode));
  core_release(reply);
  core_release(k);
  core_release(s);
  return out;
}

// ---- packages ----

inline const std::string kLayout = R"({"version":1,"groups":{}})";
// The explicit length keeps exactly the eight PNG signature bytes in front of the marker text.
// Tests can then compare the icon the host returns byte for byte.
inline const std::string kIcon = std::string("\x89PNG\r\n\x1a\n", 8) + "icon-bytes";

struct Tool {
  std::string id;
  std::string gesture = "invoke";
  std::string effect = "result.text";
};

// Builds the manifest by plain concatenation with no escaping, so ids must not hold quotes or
// backslashes. Each tool's title is its id. A comma goes before every entry but the first, so
// {{"run"},{"draw"}} gives two tool objects separated by one comma.
inline std::string Manifest(const std::string &plugin_id, const std::vector<Tool> &tools) {
  std::string list;
  for (const Tool &t : tools) {
    list += (list.empty() ? "" : ",") + std::string(R"({"toolId":")") + t.id + R"(","title":")" + t.id +
            R"(","gesture":")" + t.gesture + R"(","effect":")" + t.effect + R"("})";
  }
  return R"({"apiVersion":2,"pluginId":")" + plugin_id +
         R"(","name":"N","version":"1.0.0","entry":"plugin.wasm","runtime":"quobi-wasm-v1","tools":[)" + list +
         "]}";
}

// The manifest is stored and the module deflated, as in the usual package. The icon entry is added
// only when asked.
inline std::string PackageZip(const std::string &manifest, const std::string &module, bool icon) {
  std::vector<ZipEntry> entries = {{.name = "manifest.json", .data = manifest},
                                   {.name = "plugin.wasm", .data = module, .deflate = true}};
  if (icon) entries.push_back({.name = "assets/icon.png", .data = kIcon});
  return BuildZip(entries);
}

// The default two-tool package "com.example.demo" with the tools "run" and "draw".
inline const std::string kPluginId = "com.example.demo";
inline std::string DemoManifest() { return Manifest(kPluginId, {{"run"}, {"draw"}}); }

inline std::string Sha256(const std::string &bytes) {
  char text[65] = {};
  // The zeroed 65-byte buffer has room for a 64-character digest and its terminator. A failure is
  // only recorded through EXPECT_TRUE, and the test carries on with whatever text is in the
  // buffer.
  EXPECT_TRUE(qs_linux_plugin_sha256(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), text));
  return text;
}

// ---- stand-in workers ----

// Answers a health request with the demo package's tools, and an invoke request with a text
// result that echoes the invocation id.
inline const char kAnsweringWorker[] = R"(words=$(tr -c 'a-zA-Z0-9-' '\n')
if printf '%s\n' "$words" | grep -qx health; then
  printf '%s' '{"apiVersion":2,"operation":"health","toolIds":["run","draw"]}'
  exit 0
fi
id=$(printf '%s\n' "$words" | grep -m1 -x 'capture-[0-9][0-9]*')
printf '{"apiVersion":2,"invocationId":"%s","kind":"text","title":"Echo","text":"ran %s"}' "$id" "$id"
)";
// Reads the whole request and exits 0 without printing, so the host sees a clean exit with empty
// output. The health check fails on that.
inline const char kSilentWorker[] = "cat >/dev/null\nexit 0\n";

// ---- the driver ----

struct RecordedResult {
  int32_t capture;
  // The strings copy the callback's C texts, so a recorded result outlives the call that delivered
  // it.
  std::string tool, title, text;
  bool changed;
};

class HostDriver : public testing::Test {
 protected:
  void SetUp() override {
    // core_init runs before anything else touches the core, including the ToCore calls that tests
    // make.
    core_init();
    char pattern[] = "/tmp/qs-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The store folder is only named here, not created. OpensOnAFreshRootWithoutWriting relies on
    // it staying absent until something is written.
    root_ = dir_ + "/store";
  }

  void TearDown() override {
    // The host is closed before the folder is removed, because it may still be using workers and
    // store files. A test that already closed the host, or whose Open failed, has left host_ null.
    if (host_ != nullptr) {
      EXPECT_TRUE(CloseHost());
    }
    std::filesystem::remove_all(dir_);
  }

  std::string WriteFile(const std::string &name, const std::string &bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the path is returned. Binary mode keeps ZIP bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, which lets tests read snapshot.bin
    // before it exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string Worker(const std::string &name, const std::string &body) {
    const std::string path = WriteFile(name, "#!/bin/sh\n" + body);
    // Mode 0755 makes the script executable, so it can be launched by path through its shebang
    // line.
    chmod(path.c_str(), 0755);
    return path;
  }

  // Puts a package ZIP into the store as an import would; answers its digest.
  std::string StageZip(const std::string &zip) {
    // The digest is computed first because the store files the ZIP under it. On failure the
    // store's message is attached to the test failure, and the digest is still returned.
    const std::string digest = Sha256(zip);
    PluginStoreError error{};
    EXPECT_EQ(qs_plugin_store_stage_zip(root_.c_str(), digest.c_str(), reinterpret_cast<const uint8_t *>(zip.data()),
                                        zip.size(), &error),
              QS_PLUGIN_STORE_OK)
        << error.message;
    return digest;
  }

  QSDesktopPluginsCallbacks Callbacks() {
    QSDesktopPluginsCallbacks c{};
    // Every callback is a lambda that captures nothing, so it converts to a plain function
    // pointer. It finds the driver again through this context pointer.
    c.context = this;
    c.preflight = [](void *ctx, int32_t snapshot, const char *registry) {
      auto *self = static_cast<HostDriver *>(ctx);
      EXPECT_GT(snapshot, 0);
      self->preflights_.push_back(registry);
      // Returning allow_ lets a test refuse a registry before it is published.
      return self->allow_;
    };
    c.publish = [](void *ctx, int32_t snapshot, const char *registry) {
      auto *self = static_cast<HostDriver *>(ctx);
      self->published_.push_back(registry);
      // Each published snapshot is closed here exactly once, and the close is expected to report
      // 1.
      EXPECT_EQ(tool_registry_snapshot_close(snapshot), 1);
    };
    c.discard = [](void *ctx) { ++static_cast<HostDriver *>(ctx)->discards_; };
    c.message = [](void *ctx, const char *text, bool is_error) {
      static_cast<HostDriver *>(ctx)->messages_.emplace_back(text, is_error);
    };
    c.result = [](void *ctx, int32_t capture, const char *tool, const char *title, const char *text, bool changed) {
      static_cast<HostDriver *>(ctx)->results_.push_back({capture, tool, title, text, changed});
    };
    c.import_complete = [](void *ctx, bool ok) { static_cast<HostDriver *>(ctx)->completes_.push_back(ok); };
    return c;
  }

  QSDesktopPlugins *Open(const std::string &worker, const std::string &layout = kLayout) {
    const QSDesktopPluginsCallbacks callbacks = Callbacks();
    // The handle is kept in host_ so that TearDown closes it; a failed open stores null.
    host_ = qs_desktop_plugins_open_with_platform(root_.c_str(), worker.c_str(), layout.c_str(), 27, &callbacks,
                                                  qs_desktop_plugins_linux_platform());
    return host_;
  }

  // Pumps every 2 ms until the host has no job left (at most 10 s).
  void Settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each pass pumps the host once and then sleeps 2 ms. The loop ends when the host reports no
    // work or after 10 s, and the check below fails the test if work is still pending.
    while (qs_desktop_plugins_busy(host_) && std::chrono::steady_clock::now() < end) {
      qs_desktop_plugins_pump(host_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(qs_desktop_plugins_busy(host_));
  }

  bool CloseHost() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Close is retried every 2 ms for as long as it reports false, with no pumping in between. On
    // timeout host_ stays set and false is returned.
    while (!qs_desktop_plugins_close(host_)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Clearing host_ keeps TearDown from closing the host a second time.
    host_ = nullptr;
    return true;
  }

  bool HasMessage(const std::string &text, bool is_error = true) const {
    for (const auto &m : messages_) {
      // Both the text and the error flag must match exactly.
      if (m.first == text && m.second == is_error) return true;
    }
    return false;
  }

  std::string Messages() const {
    std::ostringstream out;
    // Writes one tagged line per message, used as the context printed with a failed assertion.
    for (const auto &m : messages_) out << (m.second ? "[error] " : "[info] ") << m.first << "\n";
    return out.str();
  }

  bool StoreHas(const std::string &name) const { return std::filesystem::exists(root_ + "/" + name); }

  std::string dir_, root_;
  QSDesktopPlugins *host_ = nullptr;
  // allow_ starts true, so preflight accepts every registry unless a test changes it.
  bool allow_ = true;
  int discards_ = 0;
  // Both lists hold registry JSON texts in the order the callbacks received them.
  std::vector<std::string> preflights_, published_;
  std::vector<std::pair<std::string, bool>> messages_;
  std::vector<RecordedResult> results_;
  std::vector<bool> completes_;
};

}  // namespace qs_test

#endif
