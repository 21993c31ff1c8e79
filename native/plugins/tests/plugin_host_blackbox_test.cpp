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
    CoreString request = ToCore(R"({"layout":null,"manifests":[)" + DemoManifest() + "]}");
    const std::string registry = TakeCore(tool_registry_resolve_packages(request));
    core_release(request);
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
  EXPECT_EQ(Field(published_[0], "ok", -1, "", 1), "true");
  EXPECT_EQ(preflights_, published_);
  EXPECT_FALSE(qs_desktop_plugins_busy(host_));
  EXPECT_TRUE(messages_.empty()) << Messages();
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

  std::filesystem::remove(root_ + "/packages/" + digest + ".zip");
  messages_.clear();
  published_.clear();
  EXPECT_EQ(Open(Worker("w", kSilentWorker)), nullptr);
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Installed plugin ZIP is missing.", true}}));
  EXPECT_TRUE(published_.empty());
}

}  // namespace
}  // namespace qs_test
