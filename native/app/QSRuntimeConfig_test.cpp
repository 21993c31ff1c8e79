/*
 * Checks the suite-name rules, the folders derived from them and launch-flag parsing. bundle()
 * parses an Info JSON literal under a fixed prefix, and env() starts from HOME=/home/u and adds
 * the listed variables.
 */
#include <gtest/gtest.h>

#include "native/app/QSRuntimeConfig.h"

using namespace qs::platform;

namespace {

BundleFacts bundle(const char *info) {
  BundleFacts b;
  b.prefix = QStringLiteral("/opt/qs");
  // The parse result is dereferenced unchecked, so every literal passed in must be valid JSON.
  b.info = *parseJson(QString::fromUtf8(info));
  return b;
}

Environment env(std::initializer_list<std::pair<const char *, const char *>> values) {
  Environment e;
  e.set(QStringLiteral("HOME"), QStringLiteral("/home/u"));
  for (auto [k, v] : values) e.set(QString::fromUtf8(k), QString::fromUtf8(v));
  return e;
}

}  // namespace

TEST(RuntimeDefaultsDomain, FollowsTheProfileRules) {
  struct Case {
    const char *info;
    std::initializer_list<std::pair<const char *, const char *>> env;
    const char *suite;
  };
  // An Info without QuobiSnapBuildProfile counts as released, as the first rows show. The row with
  // the test profile and the variable "x" shows that the environment is ignored outside the
  // released profile.
  const Case cases[] = {
      {R"({})", {}, "dev.tarvex.native.preferences"},
      {R"({"QuobiSnapDefaultsDomain": "from.info"})", {}, "from.info"},
      {R"({"QuobiSnapDefaultsDomain": "from.info"})", {{"QUOBISNAP_NATIVE_DEFAULTS_DOMAIN", "x"}}, "x"},
      {R"({"QuobiSnapBuildProfile": "production", "QuobiSnapDefaultsDomain": ""})",
       {{"QUOBISNAP_NATIVE_DEFAULTS_DOMAIN", ""}}, "dev.tarvex.native.preferences"},
      {R"({"bundleIdentifier": "id.t", "QuobiSnapBuildProfile": "test"})", {{"QUOBISNAP_NATIVE_DEFAULTS_DOMAIN", "x"}},
       "id.t.preferences"},
      {R"({"bundleIdentifier": "id.t", "QuobiSnapBuildProfile": "test", "QuobiSnapDefaultsDomain": "dev.tarvex.native.preferences"})",
       {}, "id.t.preferences"},
      {R"({"bundleIdentifier": "id.t", "QuobiSnapBuildProfile": "test", "QuobiSnapDefaultsDomain": "mine"})", {}, "mine"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(QSRuntimeDefaultsDomain(bundle(c.info), env(c.env)).toStdString(), c.suite);
  }
}

TEST(RuntimeDefaultsDomain, PluginRootAndDraftsFolder) {
  // With XDG_DATA_HOME set and the default suite, the plug-in root sits inside the profile folder
  // while drafts use their own sibling folder.
  Environment e = env({{"XDG_DATA_HOME", "/d"}});
  EXPECT_EQ(QSPluginRoot(bundle("{}"), e), QStringLiteral("/d/Quobi Snap/plugins-v2"));
  EXPECT_EQ(QSDraftsRoot(bundle("{}"), e), QStringLiteral("/d/QuobiSnap/Drafts"));
  // Without XDG_DATA_HOME the data home falls back to HOME/.local/share, and the suite chosen by
  // the environment puts both stores under its Test Profiles token folder.
  Environment x = env({{"QUOBISNAP_NATIVE_DEFAULTS_DOMAIN", "x"}});
  EXPECT_EQ(QSPluginRoot(bundle("{}"), x), QStringLiteral("/home/u/.local/share/Quobi Snap/Test Profiles/eA==/plugins-v2"));
  EXPECT_EQ(QSDraftsRoot(bundle("{}"), x), QStringLiteral("/home/u/.local/share/Quobi Snap/Test Profiles/eA==/Drafts"));
  // The relative XDG_DATA_HOME is not used: the test-profile expectation below resolves under the
  // HOME-based fallback instead.
  Environment root = env({{"QUOBISNAP_PLUGIN_V2_DIRECTORY", "/store"}, {"XDG_DATA_HOME", "relative/ignored"}});
  EXPECT_EQ(QSPluginRoot(bundle("{}"), root), QStringLiteral("/store"));
  // The plug-in override applies only in the released profile, so here the root falls back to the
  // profile folder of the suite the test profile derives.
  EXPECT_EQ(QSPluginRoot(bundle(R"({"QuobiSnapBuildProfile": "test"})"), root),
            QStringLiteral("/home/u/.local/share/Quobi Snap/Test Profiles/ZGV2LnF1b2Jpc25hcC5uYXRpdmUucHJlZmVyZW5jZXM=/plugins-v2"));
}

TEST(LaunchFlags, OpenImageTakesTheNextArgumentOfItsFirstOccurrence) {
  // The second --open-image is only seen as a flag already set, so b.png is dropped.
  QSLaunchFlags f = QSLaunchFlags::parse({"--capture", "--open-image", "a.png", "--open-image", "b.png"});
  EXPECT_TRUE(f.openImage && f.capture);
  EXPECT_EQ(f.openImagePath, QStringLiteral("a.png"));
  QSLaunchFlags last = QSLaunchFlags::parse({"--capture", "--open-image"});
  EXPECT_TRUE(last.openImage);
  EXPECT_TRUE(last.openImagePath.isNull());
  // A bare extra argument such as "x" sets no flag.
  QSLaunchFlags smoke = QSLaunchFlags::parse({"--recording-smoke", "x"});
  EXPECT_TRUE(smoke.anySelfTest());
  EXPECT_FALSE(smoke.anyLaunchAction());
}
