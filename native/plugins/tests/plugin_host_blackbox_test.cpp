// The plug-in host through its public header, the real core and the real store: the cases a
// user of the library relies on first.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/host_driver.h"

namespace qs_test {
namespace {

class PluginHostBlackBox : public HostDriver {
 protected:
  // Puts a package and an index naming it into the store, as an earlier session left them.
  std::string Install(const std::string &zip) {
    const std::string digest = StageZip(zip);
    PluginStoreError error{};
    // The demo manifest is resolved on its own to get the layout the index needs. Field with mode
    // 1 then splices that layout value into the index text without quotes.
    CoreString request = ToCore(R"({"layout":null,"manifests":[)" + DemoManifest() + "]}");
    const std::string registry = TakeCore(tool_registry_resolve_packages(request));
    core_release(request);
    // Revision 1, enabled and both tools granted make the package look fully installed when the
    // host opens.
    const std::string index =
        R"({"schemaVersion":2,"revision":1,"packages":[{"pluginId":")" + kPluginId + R"(","digest":")" + digest +
        R"(","enabled":true,"granted":["user.com.example.demo/run","user.com.example.demo/draw"]}],"layout":)" +
        Field(registry, "layout", -1, "", 1) + "}";
    EXPECT_EQ(qs_plugin_store_replace_snapshot(root_.c_str(), false, nullptr, 0,
                                               reinterpret_cast<const uint8_t *>(index.data()), index.size(), &error),
              QS_PLUGIN_STORE_OK)
        << error.message;
    return digest;
  }
};

TEST_F(PluginHostBlackBox, OpensOnAFreshRootWithoutWriting) {
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
  ASSERT_EQ(published_.size(), 1u);
  // Opening publishes one registry at once, even with nothing installed. Preflight saw the same
  // text that was then published.
  EXPECT_EQ(Field(published_[0], "ok", -1, "", 1), "true");
  EXPECT_EQ(preflights_, published_);
  EXPECT_FALSE(qs_desktop_plugins_busy(host_));
  EXPECT_TRUE(messages_.empty()) << Messages();
  // Neither opening nor closing creates the store folder on a fresh root.
  EXPECT_FALSE(std::filesystem::exists(root_));
  EXPECT_TRUE(CloseHost());
  EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST_F(PluginHostBlackBox, RestoresInstalledPackagesAndRefusesAMissingZip) {
  const std::string digest = Install(PackageZip(DemoManifest(), "m", true));
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr) << Messages();
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_NE(published_[0].find("user.com.example.demo/run"), std::string::npos);
  size_t size = 0;
  const uint8_t *icon = qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(icon), size), kIcon);
  EXPECT_TRUE(CloseHost());

  // Deleting the ZIP while the index still names it makes the next open fail. Messages and
  // registries are cleared first, so only that open's output is checked.
  std::filesystem::remove(root_ + "/packages/" + digest + ".zip");
  messages_.clear();
  published_.clear();
  // The failed open leaves host_ null, so TearDown has nothing to close.
  EXPECT_EQ(Open(Worker("w", kSilentWorker)), nullptr);
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Installed plugin ZIP is missing.", true}}));
  EXPECT_TRUE(published_.empty());
}

TEST_F(PluginHostBlackBox, ImportsAHealthyPackageAndUninstallsIt) {
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr);
  const std::string zip = PackageZip(DemoManifest(), "m", true);
  const std::string digest = Sha256(zip);
  const std::string path = WriteFile("demo.zip", zip);
  ASSERT_TRUE(qs_desktop_plugins_import(host_, path.c_str()));
  // A second import is refused while the first is still in progress.
  EXPECT_FALSE(qs_desktop_plugins_import(host_, path.c_str()));
  Settle();
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Plugin installed.", false}}));
  EXPECT_EQ(completes_, std::vector<bool>{true});
  const std::string index = ReadFile(root_ + "/snapshot.bin");
  EXPECT_EQ(Field(index, "schemaVersion", -1, "", 1), "2");
  EXPECT_EQ(Field(index, "revision", -1, "", 1), "1");
  EXPECT_EQ(Field(index, "packages", 0, "digest"), digest);
  struct stat info {};
  ASSERT_EQ(stat((root_ + "/packages/" + digest + ".zip").c_str(), &info), 0);
  // The installed ZIP is read-only for every user class.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  // One registry comes from opening and one from the import.
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_NE(published_[1].find("user.com.example.demo/draw"), std::string::npos);
  size_t size = 0;
  const uint8_t *icon = qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(icon), size), kIcon);

  // Uninstall takes effect without a Settle: the icon is gone and its size reset to 0, the index
  // revision moves to 2 and a third registry is published.
  EXPECT_TRUE(qs_desktop_plugins_uninstall(host_, kPluginId.c_str()));
  EXPECT_EQ(qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Field(ReadFile(root_ + "/snapshot.bin"), "revision", -1, "", 1), "2");
  EXPECT_EQ(published_.size(), 3u);
}

TEST_F(PluginHostBlackBox, AWorkerWithoutOutputFailsTheHealthCheck) {
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
  ASSERT_TRUE(qs_desktop_plugins_import(host_, WriteFile("demo.zip", PackageZip(DemoManifest(), "m", true)).c_str()));
  Settle();
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{
                           {"The plugin worker could not complete its health check.", true}}));
  EXPECT_EQ(completes_, std::vector<bool>{false});
  // A failed health check leaves the store index unwritten and publishes nothing beyond the
  // registry from opening.
  EXPECT_FALSE(StoreHas("snapshot.bin"));
  EXPECT_EQ(published_.size(), 1u);
}

TEST_F(PluginHostBlackBox, ATextToolAnswersThroughTheResultCallback) {
  Install(PackageZip(DemoManifest(), "m", false));
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr) << Messages();
  // The session id is the capture that the invoke runs against. The answering worker finds it in
  // the request as a capture-N word and echoes it.
  const int32_t capture = image_session_create(64, 48);
  ASSERT_GT(capture, 0);
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, capture, "user.com.example.demo/run", "{}")) << Messages();
  Settle();
  ASSERT_EQ(results_.size(), 1u) << Messages();
  EXPECT_EQ(results_[0].capture, capture);
  EXPECT_EQ(results_[0].tool, "user.com.example.demo/run");
  EXPECT_EQ(results_[0].title, "Echo");
  // rfind at position 0 checks that the text starts with "ran capture-".
  EXPECT_EQ(results_[0].text.rfind("ran capture-", 0), 0u);
  EXPECT_FALSE(results_[0].changed);
  EXPECT_TRUE(messages_.empty()) << Messages();
  image_session_dispose(capture);
}

TEST_F(PluginHostBlackBox, RealWorkerAndRealPluginFromImportToResult) {
  // QS_PLUGIN_WORKER and QS_HOST_TEST_PLUGIN name the worker program and the plug-in module file
  // run for real here. The module file's bytes become plugin.wasm in the package.
  ASSERT_NE(Open(QS_PLUGIN_WORKER), nullptr);
  const std::string zip = PackageZip(DemoManifest(), ReadFile(QS_HOST_TEST_PLUGIN), false);
  ASSERT_TRUE(qs_desktop_plugins_import(host_, WriteFile("demo.zip", zip).c_str()));
  Settle();
  ASSERT_EQ(completes_, std::vector<bool>{true}) << Messages();
  const int32_t capture = image_session_create(32, 32);
  // The call passes null arguments to the draw tool and still expects a result.
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, capture, "user.com.example.demo/draw", nullptr)) << Messages();
  Settle();
  ASSERT_EQ(results_.size(), 1u) << Messages();
  EXPECT_EQ(results_[0].tool, "user.com.example.demo/draw");
  EXPECT_EQ(results_[0].text.rfind("ran capture-", 0), 0u);
  image_session_dispose(capture);
}

TEST_F(PluginHostBlackBox, CloseWaitsWhileACallRuns) {
  Install(PackageZip(DemoManifest(), "m", false));
  // The worker ignores the stop request, so its run outlasts the first close calls.
  ASSERT_NE(Open(Worker("w", "trap '' TERM\ncat >/dev/null\nsleep 0.3\n")), nullptr) << Messages();
  const int32_t capture = image_session_create(64, 48);
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, capture, "user.com.example.demo/run", "{}")) << Messages();
  const auto start = std::chrono::steady_clock::now();
  // Pumping for 100 ms gets the call under way before close is tried.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    qs_desktop_plugins_pump(host_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The first close reports false while the worker still runs. CloseHost then retries until close
  // succeeds.
  EXPECT_FALSE(qs_desktop_plugins_close(host_));
  EXPECT_TRUE(CloseHost());
  // Closing during the call delivers neither a result nor a message.
  EXPECT_TRUE(messages_.empty()) << Messages();
  EXPECT_TRUE(results_.empty());
  image_session_dispose(capture);
}

}  // namespace
}  // namespace qs_test
