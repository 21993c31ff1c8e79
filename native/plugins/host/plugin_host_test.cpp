// The plug-in host's roads against a scripted plug-in application: every operation the test
// names is answered by the script, the others by the real core. The script also records every
// request, so the request texts themselves are checked here.
#include "host/host_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <optional>
#include <regex>

#include "testing/host_driver.h"

namespace qs_test {
namespace {

// ---- the scripted application ----

using Answer = std::function<std::string(const std::string &request)>;

// The scripted application. Requests are recorded in arrival order, and any op that has an answer
// here is answered by it instead of by the real application.
struct Script {
  // Holds every request text, including those the real core answered. Tests clear it between cases
  // so that Sent and the exact comparisons see only the current case.
  std::vector<std::string> requests;
  // Each answer receives the full request text, so it can look inside it; publishComplete, for
  // example, checks "saved". Erasing an entry hands that op back to the real core.
  std::map<std::string, Answer> answers;  // by "op"
};
// This is a global because the host takes a plain function pointer that cannot capture anything.
// SetUp points it at the fixture's script before any host opens, and TearDown sets it back to null
// only after the hooks are removed.
Script *g_script = nullptr;

// Returns the "op" value found by the regex, or an empty string when there is no match. For
// example, {"op":"startCall","capture":3} gives "startCall". The pattern needs letters only and no
// space after the colon, so "op": "x" does not match.
std::string OpOf(const std::string &request) {
  // The regex is static, so it is compiled once and reused by every call, including each call from
  // Sent.
  static const std::regex op(R"re("op":"([A-Za-z]+)")re");
  std::smatch m;
  return std::regex_search(request, m, op) ? m[1].str() : std::string();
}

// This is the request hook given to the host. It records the text before dispatch, so requests the
// real core answers are still listed. With no scripted answer, it passes the same application id
// and request to the real application.
CoreString ScriptedRequest(int32_t application, CoreString request) {
  const std::string text = FromCore(request);
  g_script->requests.push_back(text);
  auto answer = g_script->answers.find(OpOf(text));
  if (answer == g_script->answers.end()) return plugin_application_request(application, request);
  // The scripted reply text becomes the core string the host reads, exactly as a real reply would.
  return ToCore(answer->second(text));
}

// Builds an ok:false reply with code "busy". The message is spliced in without escaping, so it
// must contain no quote or backslash. The host reports this message, as shown by the "no call" and
// "no change" entries in the first test.
std::string Refusal(const std::string &message) {
  return R"({"ok":false,"error":{"code":"busy","message":")" + message + R"("}})";
}

// The registry document of a layout and package manifests, as the core resolves it.
std::string Registry(const std::vector<std::string> &manifests) {
  // The layout is null and the manifests are joined with commas. For {A,B} the request is
  // {"layout":null,"manifests":[A,B]}, and an empty list gives "manifests":[].
  std::string request = R"({"layout":null,"manifests":[)";
  // A comma goes before every manifest except the first. The conversion to std::string comes from
  // manifests[i].
  for (size_t i = 0; i < manifests.size(); ++i) request += (i ? "," : "") + manifests[i];
  CoreString core = ToCore(request + "]}");
  // The real core resolves the document. Tests compare the result verbatim with what the host
  // publishes.
  std::string document = TakeCore(tool_registry_resolve_packages(core));
  // The request handle made here is released here, after the resolve call.
  core_release(core);
  return document;
}

// A reserve reply: "ticket", "expected", "next", "registry", "ok".
std::string Reserved(int32_t ticket, const std::string &expected_json, const std::string &next_json,
                     const std::string &registry) {
  // expected_json and next_json are spliced in as raw JSON. Callers therefore pass null or an
  // already-quoted string: R"("{\"revision\":1}")" yields "next":"{\"revision\":1}".
  return R"({"ticket":)" + std::to_string(ticket) + R"(,"expected":)" + expected_json + R"(,"next":)" + next_json +
         R"(,"registry":)" + registry + R"(,"ok":true})";
}

// ---- the store seam ----

struct StoreScript {
  // When set, this code replaces the real replacement's result, and replace_message becomes the
  // error text. When empty, the real code is returned.
  std::optional<int> replace_code;       // answered after the real replacement
  // When set, every snapshot read returns these bytes instead of the file on disk. This lets a
  // test make the read-back differ from what was written.
  std::optional<std::string> read_back;  // what snapshot reads answer from now on
  std::string replace_message;
};
// Reset to {} in SetUp and per case, so a scripted store outcome never carries into the next open.
StoreScript g_store_script;

// Delegates to the real read unless read_back is set. Otherwise it copies read_back into a new
// buffer one byte longer, with a trailing NUL that length leaves out. For example, "{}" allocates
// 3 bytes and reports length 2.
int ScriptedReadSnapshot(const char *root, PluginStoreBytes *out, PluginStoreError *error) {
  if (!g_store_script.read_back) return qs_plugin_store_read_snapshot(root, out, error);
  const std::string &bytes = *g_store_script.read_back;
  out->data = static_cast<uint8_t *>(std::malloc(bytes.size() + 1));
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->data[bytes.size()] = 0;
  out->length = bytes.size();
  return QS_PLUGIN_STORE_OK;
}

// The real replacement always runs first, so the disk holds next even when a failure code is
// reported. An UNSYNCED case thus has the write on disk, while the host's check reads whatever
// read_back says.
int ScriptedReplace(const char *root, bool expect_present, const uint8_t *expected, size_t expected_len,
                    const uint8_t *next, size_t next_len, PluginStoreError *error) {
  const int code = qs_plugin_store_replace_snapshot(root, expect_present, expected, expected_len, next, next_len, error);
  if (!g_store_script.replace_code) return code;
  // snprintf cuts the message to the error buffer's size and always ends it with a NUL.
  std::snprintf(error->message, sizeof error->message, "%s", g_store_script.replace_message.c_str());
  return *g_store_script.replace_code;
}

// Aggregate initialization is positional, so this order must match PluginHostStore's members.
// Snapshot read and replace are scripted; ZIP read and staging are the real store functions.
const PluginHostStore kScriptedStore = {ScriptedReadSnapshot, qs_plugin_store_read_zip, ScriptedReplace,
                                        qs_plugin_store_stage_zip};

class PluginHost : public HostDriver {
 protected:
  // The base state comes first. The hooks are installed before any test calls Open, so even the
  // first registry request of an open is recorded and the scripted store is used.
  void SetUp() override {
    HostDriver::SetUp();
    g_script = &script_;
    g_store_script = {};
    qs_desktop_plugins_requests_for_testing(ScriptedRequest);
    qs_desktop_plugins_store_for_testing(&kScriptedStore);
  }
  // Answers are cleared before the base teardown. Requests sent while closing (status, beginClose)
  // therefore reach the real core, not lambdas that capture a finished test's locals by reference.
  // The hooks are removed only after the base teardown, because closing may still send requests.
  void TearDown() override {
    script_.answers.clear();
    HostDriver::TearDown();
    qs_desktop_plugins_requests_for_testing(nullptr);
    qs_desktop_plugins_store_for_testing(nullptr);
    qs_desktop_plugins_refuse_threads_for_testing(false);
    g_script = nullptr;
  }

  // Keeps only the recorded requests whose op matches, in their original order, so tests can
  // assert exact texts and counts per op.
  std::vector<std::string> Sent(const std::string &op) const {
    std::vector<std::string> out;
    for (const auto &r : script_.requests) {
      if (OpOf(r) == op) out.push_back(r);
    }
    return out;
  }

  // startCall answers with a new ticket for the staged package and a fixed invoke request.
  void ScriptCalls(const std::string &digest) {
    // Each startCall pre-increments the shared tickets_ counter, so the fixture hands out tickets
    // 1, 2, 3 and so on. The invocation id repeats the ticket: the first call gets ticket 1 and
    // "capture-1", which the answering worker echoes in its output.
    script_.answers["startCall"] = [this, digest](const std::string &) {
      const int32_t ticket = ++tickets_;
      return R"({"ticket":)" + std::to_string(ticket) + R"(,"digest":")" + digest +
             R"(","request":"{\"apiVersion\":2,\"operation\":\"invoke\",\"invocationId\":\"capture-)" +
             std::to_string(ticket) + R"(\"}","ok":true})";
    };
  }

  // Every tool change reserves a publication of the demo package's registry.
  void ScriptToolChanges(const std::string &next = R"("{\"revision\":1}")") {
    // The registry is resolved once, when the answers are scripted, from the demo manifest alone.
    // Every reservation then carries that same document.
    const std::string registry = Registry({DemoManifest()});
    // [=, this] copies registry and next into the lambda; this gives access to tickets_, root_ and
    // StoreHas at answer time.
    script_.answers["reserveToolChange"] = [=, this](const std::string &) {
      // "expected" is what the store holds now.
      std::string expected = "null";
      // "expected" must equal the stored snapshot for the store's compare-and-replace to succeed,
      // so it is read at each reservation. With no file it stays null, meaning "expect absent".
      if (StoreHas("snapshot.bin")) {
        std::ifstream stored(root_ + "/snapshot.bin");
        expected = "\"";
        // Only double quotes are escaped, which is enough for snapshots such as {"revision":1}:
        // that becomes "{\"revision\":1}". A snapshot holding backslashes or control bytes would
        // not round-trip.
        for (char c : std::string(std::istreambuf_iterator<char>(stored), {})) {
          expected += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        expected += "\"";
      }
      return Reserved(++tickets_, expected, next, registry);
    };
    // Uninstall reserves the same way. The std::function is copied, so both answers share tickets_
    // and the same expected and next logic.
    script_.answers["reserveUninstall"] = script_.answers["reserveToolChange"];
    // Reports published:true only when the host says it saved. A host reporting saved:false gets
    // published:false back.
    script_.answers["publishComplete"] = [](const std::string &request) {
      const bool saved = request.find(R"("saved":true)") != std::string::npos;
      return std::string(R"({"published":)") + (saved ? "true" : "false") + R"(,"revision":1,"ok":true})";
    };
  }

  Script script_;
  // Shared by ScriptCalls and ScriptToolChanges, so tickets keep rising across calls and tool
  // changes within one fixture.
  int32_t tickets_ = 0;
};

// ---- requests ----

TEST_F(PluginHost, RequestTextsKeepTheirMemberOrderAndEscaping) {
  // The successful open sends only the registry request, as the one-element comparison below
  // shows.
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
  EXPECT_EQ(script_.requests, std::vector<std::string>{R"({"op":"registry"})"});
  // Scripted refusals keep every call and change from going further, so only the request texts are
  // exercised. The uninstall reply carries no error, which brings out the host's own message.
  script_.answers["startCall"] = [](const std::string &) { return Refusal("no call"); };
  script_.answers["reserveToolChange"] = [](const std::string &) { return Refusal("no change"); };
  script_.answers["reserveUninstall"] = [](const std::string &) { return R"({"ok":false})"; };

  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 3, "user.a.b/q\"b\\c\x01\x1f\x7f", nullptr));
  // A non-null payload is sent as a JSON string holding the payload text, not as an embedded
  // object.
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 4, "user.a.b/run", R"({"selection":null})"));
  EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "user.a.b/run", false));
  EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "builtin.image.pin", true));
  // An empty before-id is sent as "beforeId":null, while a non-empty one is sent as a string. Both
  // moves carry the group "screenshot", which the caller never passes.
  EXPECT_FALSE(qs_desktop_plugins_move(host_, "user.a.b/run", ""));
  EXPECT_FALSE(qs_desktop_plugins_move(host_, "user.a.b/run", "builtin.image.pin"));
  EXPECT_FALSE(qs_desktop_plugins_uninstall(host_, "a.b"));
  // Closing a capture sends closeCapture, and pump sends a status request. Closing the host then
  // adds beginClose and another status, as the expected list ends.
  qs_desktop_plugins_close_capture(host_, 4);
  qs_desktop_plugins_pump(host_);
  EXPECT_TRUE(CloseHost());

  const std::vector<std::string> expected = {
      R"({"op":"registry"})",
      R"({"op":"startCall","capture":3,"tool":"user.a.b/q\"b\\c\u0001\u001f)" "\x7f" R"(","payload":null})",
      R"({"op":"startCall","capture":4,"tool":"user.a.b/run","payload":"{\"selection\":null}"})",
      R"({"op":"reserveToolChange","command":{"id":"user.a.b/run","type":"enabled","enabled":false}})",
      R"({"op":"reserveToolChange","command":{"id":"builtin.image.pin","type":"enabled","enabled":true}})",
      R"({"op":"reserveToolChange","command":{"id":"user.a.b/run","type":"move","group":"screenshot","beforeId":null}})",
      R"({"op":"reserveToolChange","command":{"id":"user.a.b/run","type":"move","group":"screenshot","beforeId":"builtin.image.pin"}})",
      R"({"op":"reserveUninstall","pluginId":"a.b"})",
      R"({"op":"closeCapture","capture":4})",
      R"({"op":"status"})",
      R"({"op":"beginClose"})",
      R"({"op":"status"})",
  };
  // Whole-vector equality checks order and count as well as texts, so an extra or reordered
  // request fails the test.
  EXPECT_EQ(script_.requests, expected);
  // Refusals show the core's message, or the host's own when the reply has none.
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"no call", true},
                                                                  {"no call", true},
                                                                  {"no change", true},
                                                                  {"no change", true},
                                                                  {"no change", true},
                                                                  {"no change", true},
                                                                  {"Plugin operation failed.", true}}));
}

// Each case here is refused before anything reaches the application, as the empty request lists
// afterwards confirm.
TEST_F(PluginHost, RefusesMissingTextsAndRequiredCallbacks) {
  const std::string worker = Worker("w", kSilentWorker);
  QSDesktopPluginsCallbacks callbacks = Callbacks();
  // A null discard callback makes open fail and return nullptr.
  callbacks.discard = nullptr;
  EXPECT_EQ(qs_desktop_plugins_open_with_platform(root_.c_str(), worker.c_str(), kLayout.c_str(), 27, &callbacks,
                                                  qs_desktop_plugins_linux_platform()),
            nullptr);
  QSDesktopPluginsPlatform platform = *qs_desktop_plugins_linux_platform();
  // A platform table without inflate is refused the same way.
  platform.inflate = nullptr;
  callbacks = Callbacks();
  EXPECT_EQ(qs_desktop_plugins_open_with_platform(root_.c_str(), worker.c_str(), kLayout.c_str(), 27, &callbacks,
                                                  &platform),
            nullptr);
  // A null worker path is refused the same way.
  EXPECT_EQ(qs_desktop_plugins_open_with_platform(root_.c_str(), nullptr, kLayout.c_str(), 27, &callbacks,
                                                  qs_desktop_plugins_linux_platform()),
            nullptr);
  EXPECT_TRUE(script_.requests.empty());

  ASSERT_NE(Open(worker), nullptr);
  // Drops the registry request from the successful open, so the emptiness check afterwards covers
  // only the refused calls below.
  script_.requests.clear();
  // Starts at 7 so that the size check proves a failed icon lookup writes 0 back.
  size_t size = 7;
  EXPECT_FALSE(qs_desktop_plugins_import(host_, ""));
  EXPECT_FALSE(qs_desktop_plugins_import(host_, nullptr));
  // Capture 0 is refused, and so is an empty tool id on capture 1.
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 0, "user.a.b/run", "{}"));
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 1, "", "{}"));
  EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "", true));
  EXPECT_FALSE(qs_desktop_plugins_move(host_, "", ""));
  EXPECT_FALSE(qs_desktop_plugins_uninstall(host_, nullptr));
  EXPECT_EQ(qs_desktop_plugins_icon(host_, "a.b", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(script_.requests.empty());
  // An absent host.
  EXPECT_FALSE(qs_desktop_plugins_busy(nullptr));
  EXPECT_FALSE(qs_desktop_plugins_import(nullptr, "/x.zip"));
  EXPECT_TRUE(qs_desktop_plugins_close(nullptr));
  qs_desktop_plugins_pump(nullptr);
}

// ---- the import road ----

TEST_F(PluginHost, ImportRoadStagesChecksPublishesAndKeepsTheIcon) {
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr);
  const std::string manifest = DemoManifest();
  // The true flag gives the package the icon that is checked at the end against kIcon.
  const std::string zip = PackageZip(manifest, "module-bytes", true);
  // The SHA-256 of the ZIP bytes names the staged file packages/<digest>.zip. That name is checked
  // in prepareInstall and again by stat below.
  const std::string digest = Sha256(zip);
  const std::string registry = Registry({manifest});
  const std::string next = R"({"schemaVersion":2,"revision":1})";
  // Capturing by reference is valid because Settle runs these answers while the test body is still
  // alive, and TearDown clears them.
  script_.answers["prepareInstall"] = [&](const std::string &) {
    // The ZIP is in the store before the core sees the package.
    EXPECT_TRUE(StoreHas("packages/" + digest + ".zip"));
    // The request in this reply is what the host passes to the worker for the health check; the
    // worker's output then goes back in healthComplete.
    return R"({"ticket":5,"digest":")" + digest +
           R"(","request":"{\"apiVersion\":2,\"operation\":\"health\"}","ok":true})";
  };
  script_.answers["healthComplete"] = [](const std::string &) { return R"({"ready":true,"ok":true})"; };
  script_.answers["reserveInstall"] = [&](const std::string &) {
    // expected is null because the store holds no snapshot before this first install.
    return Reserved(6, "null", R"("{\"schemaVersion\":2,\"revision\":1}")", registry);
  };
  script_.answers["publishComplete"] = [](const std::string &) { return R"({"published":true,"revision":1,"ok":true})"; };

  // Import returns true once the import is accepted. The work goes on asynchronously, so busy
  // stays true until Settle drives it to the end.
  ASSERT_TRUE(qs_desktop_plugins_import(host_, WriteFile("demo.zip", zip).c_str()));
  EXPECT_TRUE(qs_desktop_plugins_busy(host_));
  Settle();

  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Plugin installed.", false}}));
  EXPECT_EQ(completes_, std::vector<bool>{true});
  // Two publications are expected: the first is from opening, and the second is the registry
  // reserved for the install.
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_EQ(published_[1], registry);
  std::string escaped;
  // The manifest is sent as a JSON string, so its quotes are escaped the same way
  // ScriptToolChanges escapes the snapshot.
  for (char c : manifest) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_EQ(Sent("prepareInstall"),
            std::vector<std::string>{R"({"op":"prepareInstall","importApproved":true,"manifest":")" + escaped +
                                     R"(","digest":")" + digest + R"("})"});
  // The worker's health output reaches the core as a string. The tool ids in it are the ones the
  // answering worker prints.
  EXPECT_EQ(Sent("healthComplete"),
            std::vector<std::string>{
                R"({"op":"healthComplete","ticket":5,"output":"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"draw\"]}"})"});
  EXPECT_EQ(Sent("reserveInstall"), std::vector<std::string>{R"({"op":"reserveInstall","ticket":5})"});
  EXPECT_EQ(Sent("publishComplete"), std::vector<std::string>{R"({"op":"publishComplete","ticket":6,"saved":true})"});

  // After a saved publication, the snapshot file holds exactly the next text, without the JSON
  // quoting it had in the reply.
  std::ifstream stored(root_ + "/snapshot.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), next);
  struct stat info {};
  ASSERT_EQ(stat((root_ + "/packages/" + digest + ".zip").c_str(), &info), 0);
  // Staged packages are left read-only: the mode is 0444 with no other permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  size_t size = 0;
  const uint8_t *icon = qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(icon), size), kIcon);
}

// Each case opens a fresh host, runs one import to the end and closes. Every failure must complete
// false exactly once and must neither reserve nor write a snapshot.
TEST_F(PluginHost, ImportFailuresReportOnceAndCompleteFalse) {
  const std::string manifest = DemoManifest();
  const std::string good = PackageZip(manifest, "m", false);
  std::string nul_manifest = manifest;
  // Puts a NUL byte at position 1 of the manifest text, which the host rejects before any request.
  nul_manifest.insert(1, 1, '\0');
  struct Case {
    const char *name;
    std::string worker;
    std::string zip;  // empty: no file
    std::string health;  // healthComplete answer
    std::string message;
    // True when the import got as far as the worker's health check, so that exactly one
    // healthComplete was sent.
    bool health_sent;
  } cases[] = {
      {"silent worker", kSilentWorker, good, R"({"ready":false,"ok":true})",
       "The plugin worker could not complete its health check.", true},
      {"refused health", kAnsweringWorker, good, Refusal("Health tools must match the package declaration"),
       "Health tools must match the package declaration", true},
      {"not ready with output", kAnsweringWorker, good, R"({"ready":false,"ok":true})", "", true},
      {"no file", kSilentWorker, "", "", "Cannot open plugin ZIP: No such file or directory", false},
      {"not a ZIP", kSilentWorker, "PK-not-a-zip", "", qs_plugin_zip_error_text(QS_PLUGIN_ZIP_INVALID), false},
      {"NUL in manifest", kSilentWorker, PackageZip(nul_manifest, "m", false), "",
       "Plugin manifest contains a NUL byte.", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    completes_.clear();
    script_.requests.clear();
    // The worker name comes from the case index, so the fourth case, at index 3, gets "w-3".
    ASSERT_NE(Open(Worker(std::string("w-") + std::to_string(&c - cases), c.worker)), nullptr);
    // prepareInstall gives the digest "d", which names no staged ZIP; each case fails before that
    // digest would be used.
    script_.answers["prepareInstall"] = [](const std::string &) {
      return std::string(R"({"ticket":2,"digest":"d","request":"{\"apiVersion\":2,\"operation\":\"health\"}","ok":true})");
    };
    const std::string health = c.health;
    script_.answers["healthComplete"] = [health](const std::string &) { return health; };
    // The no-file case points at a path under dir_ that is never written.
    const std::string path = c.zip.empty() ? dir_ + "/absent.zip" : WriteFile("p.zip", c.zip);
    ASSERT_TRUE(qs_desktop_plugins_import(host_, path.c_str()));
    Settle();
    // Whether or not a message is shown, each failure reports exactly one completion, with false.
    EXPECT_EQ(completes_, std::vector<bool>{false});
    if (c.message.empty()) {
      EXPECT_TRUE(messages_.empty()) << Messages();
    } else {
      EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{c.message, true}}));
    }
    // The ZIP, file and manifest cases fail before any core request, so healthComplete is never
    // sent for them.
    EXPECT_EQ(Sent("healthComplete").size(), c.health_sent ? 1u : 0u);
    EXPECT_TRUE(Sent("reserveInstall").empty());
    EXPECT_FALSE(StoreHas("snapshot.bin"));
    // Closing in each round lets the next round's Open start a new host with its own worker.
    EXPECT_TRUE(CloseHost());
  }
}

TEST_F(PluginHost, SecondImportAndFailedReservation) {
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr);
  const std::string zip = WriteFile("p.zip", PackageZip(DemoManifest(), "m", false));
  script_.answers["prepareInstall"] = [](const std::string &) {
    return std::string(R"({"ticket":2,"digest":"d","request":"{\"apiVersion\":2,\"operation\":\"health\"}","ok":true})");
  };
  script_.answers["healthComplete"] = [](const std::string &) { return R"({"ready":true,"ok":true})"; };
  // The refused reservation must lead the host to cancel the prepared install with the ticket from
  // prepareInstall, which is 2.
  script_.answers["reserveInstall"] = [](const std::string &) { return Refusal("Another plugin publication is pending"); };
  script_.answers["cancelInstall"] = [](const std::string &) { return R"({"cancel":[],"quiescent":true,"revision":0,"ok":true})"; };
  ASSERT_TRUE(qs_desktop_plugins_import(host_, zip.c_str()));
  // A second import is refused while the first is still in progress.
  EXPECT_FALSE(qs_desktop_plugins_import(host_, zip.c_str()));
  Settle();
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Another plugin publication is pending", true}}));
  EXPECT_EQ(Sent("cancelInstall"), std::vector<std::string>{R"({"op":"cancelInstall","ticket":2})"});
  EXPECT_EQ(completes_, std::vector<bool>{false});
  // A refused reservation discards nothing, unlike the publication failures in the next test.
  EXPECT_EQ(discards_, 0);
  // Once the first import is over, a new one may start.
  EXPECT_TRUE(qs_desktop_plugins_import(host_, zip.c_str()));
  Settle();
}

// ---- publications ----

TEST_F(PluginHost, PublicationFailuresDiscardAndOnlyAnUnconfirmedSavePoisons) {
  struct Case {
    const char *name;
    bool allow;
    std::optional<int> store_code;
    std::optional<std::string> read_back;
    std::string published;  // publishComplete's "published"
    std::string next;       // JSON of "next"
    std::string message;
    std::string saved;  // "true", "false" or "" when publishComplete is not sent
    bool poisoned;
    bool result;
  } cases[] = {
      {"published", true, {}, {}, "true", R"("{\"revision\":1}")", "", "true", false, true},
      {"unsynced but read back", true, QS_PLUGIN_STORE_UNSYNCED, R"({"revision":1})", "true",
       R"("{\"revision\":1}")", "", "true", false, true},
      {"preflight refused", false, {}, {}, "true", R"("{\"revision\":1}")",
       "Finish the active screenshot edit before changing tools.", "false", false, false},
      {"no next", true, {}, {}, "true", "null", "Cannot prepare the tool configuration.", "false", false, false},
      {"store refused", true, QS_PLUGIN_STORE_CHANGED, {}, "true", R"("{\"revision\":1}")",
       "Store snapshot changed (test)", "false", false, false},
      {"unsynced, read back differs", true, QS_PLUGIN_STORE_UNSYNCED, R"({"revision":9})", "true",
       R"("{\"revision\":1}")", "The plugin index changed during publication. Reopen Quobi Snap to reload it.",
       "true", true, false},
      {"saved but not published", true, {}, {}, "false", R"("{\"revision\":1}")",
       "The plugin index changed during publication. Reopen Quobi Snap to reload it.", "true", true, false},
  };
  // The registry of no manifests is resolved once and reused by every case's reservation.
  const std::string registry = Registry({});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the root gives every case an empty store, matching the expected null in each
    // reservation.
    std::filesystem::remove_all(root_);
    messages_.clear();
    script_.requests.clear();
    published_.clear();
    discards_ = 0;
    g_store_script = {};
    // Open also asks the preflight, as the last test shows, so it is allowed for opening. The
    // case's own value applies only to the tool change.
    allow_ = true;
    ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
    allow_ = c.allow;
    // The store outcome is scripted after Open, so opening reads and writes the real store.
    g_store_script.replace_code = c.store_code;
    g_store_script.read_back = c.read_back;
    g_store_script.replace_message = "Store snapshot changed (test)";
    // The lambdas capture these copies and registry by reference. They stay valid because the
    // answers are cleared before the iteration ends.
    const std::string next = c.next, published = c.published;
    script_.answers["reserveToolChange"] = [&](const std::string &) { return Reserved(7, "null", next, registry); };
    script_.answers["publishComplete"] = [&](const std::string &) {
      return R"({"published":)" + published + R"(,"revision":1,"ok":true})";
    };
    // Outcomes: a plain publish succeeds. UNSYNCED succeeds only when the read-back equals the
    // written {"revision":1}. A differing read-back, or saved without published, fails and poisons
    // the host. A preflight refusal or a null next reports saved:false. A CHANGED store reports
    // its error text and saved:false.
    EXPECT_EQ(qs_desktop_plugins_enabled(host_, "builtin.image.pin", false), c.result);
    if (c.message.empty()) {
      EXPECT_TRUE(messages_.empty()) << Messages();
    } else {
      EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{c.message, true}}));
    }
    const std::vector<std::string> completes = Sent("publishComplete");
    if (c.saved.empty()) {
      EXPECT_TRUE(completes.empty());
    } else {
      EXPECT_EQ(completes, std::vector<std::string>{R"({"op":"publishComplete","ticket":7,"saved":)" + c.saved + "}"});
    }
    // Success adds a second publication after the one from opening; every failure keeps only the
    // opening one and discards once.
    EXPECT_EQ(published_.size(), c.result ? 2u : 1u);
    EXPECT_EQ(discards_, c.result ? 0 : 1);

    // A poisoned host accepts nothing new; the others go on.
    g_store_script = {};
    script_.answers["startCall"] = [](const std::string &) { return Refusal("x"); };
    // Marks where the follow-up requests start, so only those are checked for a poisoned host.
    const size_t sent = script_.requests.size();
    const std::string zip = WriteFile("p.zip", PackageZip(DemoManifest(), "m", false));
    // A poisoned host refuses the import at once, while the others accept it.
    const bool imported = qs_desktop_plugins_import(host_, zip.c_str());
    EXPECT_EQ(imported, !c.poisoned);
    Settle();
    if (c.poisoned) {
      EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 1, "user.a.b/run", "{}"));
      EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "builtin.image.pin", true));
      EXPECT_FALSE(qs_desktop_plugins_move(host_, "builtin.image.pin", ""));
      EXPECT_FALSE(qs_desktop_plugins_uninstall(host_, "a.b"));
      // After poisoning, the refused calls send nothing but status requests to the application.
      for (size_t i = sent; i < script_.requests.size(); ++i) EXPECT_EQ(OpOf(script_.requests[i]), "status");
    }
    // Cleared before CloseHost, because the answers reference this iteration's locals.
    script_.answers.clear();
    EXPECT_TRUE(CloseHost());
  }
}

TEST_F(PluginHost, UninstallEmptiesTheIconSlot) {
  // An installed package with an icon, restored at open.
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
  ScriptToolChanges();
  const std::string zip = PackageZip(DemoManifest(), "m", true);
  // The ZIP is staged ahead, so its digest names a package already in the store when
  // prepareInstall returns it.
  const std::string digest = StageZip(zip);
  script_.answers["prepareInstall"] = [&](const std::string &) {
    return R"({"ticket":1,"digest":")" + digest + R"(","request":"r","ok":true})";
  };
  script_.answers["healthComplete"] = [](const std::string &) { return R"({"ready":true,"ok":true})"; };
  // The install reserves like a tool change, so it publishes the demo registry and writes next,
  // {"revision":1}.
  script_.answers["reserveInstall"] = script_.answers["reserveToolChange"];
  ASSERT_TRUE(qs_desktop_plugins_import(host_, WriteFile("p.zip", zip).c_str()));
  Settle();
  ASSERT_TRUE(HasMessage("Plugin installed.", false)) << Messages();
  size_t size = 0;
  ASSERT_NE(qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size), nullptr);

  // A tool change leaves the icon; the removal empties it.
  EXPECT_TRUE(qs_desktop_plugins_move(host_, "builtin.image.pin", ""));
  EXPECT_NE(qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size), nullptr);
  EXPECT_TRUE(qs_desktop_plugins_uninstall(host_, kPluginId.c_str()));
  // After the uninstall, the icon lookup gives nullptr and sets size to 0.
  EXPECT_EQ(qs_desktop_plugins_icon(host_, kPluginId.c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
}

// ---- the call road ----

TEST_F(PluginHost, CallResultsReachTheResultCallback) {
  const std::string digest = StageZip(PackageZip(DemoManifest(), "m", false));
  struct Case {
    const char *name;
    std::string finish;  // finishCall's answer
    std::optional<RecordedResult> result;
    std::string message;
  } cases[] = {
      {"text", R"({"result":"text","title":"T \"1\"","text":"line\nnext","ok":true})",
       RecordedResult{9, "user.com.example.demo/run", "T \"1\"", "line\nnext", false}, ""},
      {"document changed", R"({"result":"documentChanged","ok":true})",
       RecordedResult{9, "user.com.example.demo/run", "", "", true}, ""},
      {"discarded", R"({"result":"discarded","ok":true})", {}, ""},
      {"refused", Refusal("Output belongs to a different invocation"), {}, "Output belongs to a different invocation"},
  };
  // One host serves all four cases, so startCall tickets run 1 to 4 across them.
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr);
  ScriptCalls(digest);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    messages_.clear();
    const std::string finish = c.finish;
    script_.answers["finishCall"] = [finish](const std::string &) { return finish; };
    ASSERT_TRUE(qs_desktop_plugins_invoke(host_, 9, "user.com.example.demo/run", "{}"));
    Settle();
    // Only the text and documentChanged results reach the result callback. Discarded and refused
    // results produce none.
    ASSERT_EQ(results_.size(), c.result ? 1u : 0u);
    if (c.result) {
      EXPECT_EQ(results_[0].capture, c.result->capture);
      EXPECT_EQ(results_[0].tool, c.result->tool);
      EXPECT_EQ(results_[0].title, c.result->title);
      EXPECT_EQ(results_[0].text, c.result->text);
      EXPECT_EQ(results_[0].changed, c.result->changed);
    }
    // Only the refused case shows a message, and it is the core's error text.
    EXPECT_EQ(messages_.empty(), c.message.empty()) << Messages();
    if (!c.message.empty()) {
      EXPECT_TRUE(HasMessage(c.message));
    }
  }
  // The worker received the invoke request and echoed its invocation id.
  const std::vector<std::string> finished = Sent("finishCall");
  // There is one finishCall per case. The first carries ticket 1 and the output with capture-1
  // echoed by the worker.
  ASSERT_EQ(finished.size(), 4u);
  EXPECT_EQ(finished[0],
            R"({"op":"finishCall","ticket":1,"output":"{\"apiVersion\":2,\"invocationId\":\"capture-1\",\"kind\":\"text\",\"title\":\"Echo\",\"text\":\"ran capture-1\"}"})");
}

TEST_F(PluginHost, FailedCallsStillFinishWithNullOutput) {
  const std::string good = PackageZip(DemoManifest(), "m", false);
  const std::string digest = StageZip(good);
  struct Case {
    const char *name;
    std::string worker;  // shell body; empty: a relative path that cannot start
    std::string digest;
    std::string message;
  } cases[] = {
      {"empty output", kSilentWorker, digest, "Plugin execution failed."},
      {"zero byte in output", "cat >/dev/null\nprintf 'a\\000b'\n", digest, "Plugin execution failed."},
      {"exit 1", "cat >/dev/null\necho oops >&2\nexit 1\n", digest, "Plugin execution failed."},
      {"missing ZIP", kSilentWorker, std::string(64, 'b'), "Installed plugin ZIP is missing."},
      {"worker cannot start", "", digest, "Cannot start the plugin worker."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    script_.requests.clear();
    // The relative path still opens a host; the failure only appears when a call tries to start
    // the worker.
    const std::string worker = c.worker.empty() ? "relative-worker" : Worker("w", c.worker);
    ASSERT_NE(Open(worker), nullptr);
    ScriptCalls(c.digest);
    script_.answers["finishCall"] = [](const std::string &) { return R"({"result":"discarded","ok":true})"; };
    // A null payload is accepted for the invoke itself.
    ASSERT_TRUE(qs_desktop_plugins_invoke(host_, 2, "user.com.example.demo/run", nullptr));
    Settle();
    EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{c.message, true}}));
    const std::vector<std::string> finished = Sent("finishCall");
    ASSERT_EQ(finished.size(), 1u);
    // Every failure still finishes its ticket, with "output":null.
    EXPECT_NE(finished[0].find(R"(,"output":null})"), std::string::npos) << finished[0];
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(CloseHost());
    // Resetting the counter lets each round's startCall hand out ticket 1 again.
    tickets_ = 0;
  }
}

TEST_F(PluginHost, RefusedStartsSettleTheirTicket) {
  ASSERT_NE(Open(Worker("w", kSilentWorker)), nullptr);
  // A reply without a digest: the ticket is finished at once.
  script_.answers["startCall"] = [](const std::string &) { return R"({"ticket":4,"request":"r","ok":true})"; };
  script_.answers["finishCall"] = [](const std::string &) { return R"({"result":"discarded","ok":true})"; };
  // A start reply without a digest makes invoke return false and finish ticket 4 at once with null
  // output, leaving the host idle.
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 1, "user.a.b/run", "{}"));
  EXPECT_EQ(Sent("finishCall"), std::vector<std::string>{R"({"op":"finishCall","ticket":4,"output":null})"});
  EXPECT_FALSE(qs_desktop_plugins_busy(host_));

  // A package-read thread that cannot be created counts as a failed read.
  qs_desktop_plugins_refuse_threads_for_testing(true);
  ScriptCalls(std::string(64, 'c'));
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 1, "user.a.b/run", "{}"));
  // The refused call still finishes its ticket, which makes two finishCalls in all.
  EXPECT_EQ(Sent("finishCall").size(), 2u);
  EXPECT_FALSE(qs_desktop_plugins_import(host_, WriteFile("p.zip", "x").c_str()));
  EXPECT_FALSE(qs_desktop_plugins_busy(host_));
  // The refused import reports no completion.
  EXPECT_TRUE(completes_.empty());
}

TEST_F(PluginHost, NinthCallIsRefusedAndCancelledRunsStopQuietly) {
  const std::string digest = StageZip(PackageZip(DemoManifest(), "m", false));
  // The worker sleeps for 3 seconds before printing, so every call is still running when the
  // captures are closed.
  ASSERT_NE(Open(Worker("w", "cat >/dev/null\nsleep 3\nprintf x\n")), nullptr);
  ScriptCalls(digest);
  script_.answers["finishCall"] = [](const std::string &) { return Refusal("not read"); };
  // Calls alternate captures: even i uses capture 1 (tickets 1, 3, 5, 7) and odd i uses capture 2
  // (tickets 2, 4, 6, 8). The ninth call and an import are then refused.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(qs_desktop_plugins_invoke(host_, 1 + i % 2, "user.a.b/run", "{}"));
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, 1, "user.a.b/run", "{}"));
  EXPECT_FALSE(qs_desktop_plugins_import(host_, "/tmp/x.zip"));

  // The core lists tickets 1 and 2 for cancelling; closing capture 2 cancels 4, 6 and 8 too.
  script_.answers["status"] = [](const std::string &) {
    return R"({"cancel":[1,2,"x",3],"quiescent":false,"revision":0,"ok":true})";
  };
  const auto start = std::chrono::steady_clock::now();
  qs_desktop_plugins_close_capture(host_, 2);
  // Pumps until five calls have finished, or until 2 seconds have passed, well under the worker's
  // 3-second sleep. Five matches tickets 1 and 2 from status plus 4, 6 and 8 from capture 2. The 3
  // listed after "x" is not counted among them.
  while (Sent("finishCall").size() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    qs_desktop_plugins_pump(host_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::string> finished = Sent("finishCall");
  ASSERT_EQ(finished.size(), 5u);
  for (const auto &f : finished) EXPECT_NE(f.find(R"("output":null)"), std::string::npos);
  // Cancelled runs must stop early instead of waiting for the worker to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(messages_.empty()) << Messages();  // cancelled runs report nothing
  // With the real core answering status again, Settle lets the remaining three runs end, bringing
  // the total to eight finishCalls.
  script_.answers.erase("status");
  Settle();
  EXPECT_EQ(Sent("finishCall").size(), 8u);
}

TEST_F(PluginHost, RealWorkerRunsARealPluginOnBothRoads) {
  // QS_PLUGIN_WORKER is the real worker, and the package carries the real test plugin module, so
  // both health and invoke run through them.
  ASSERT_NE(Open(QS_PLUGIN_WORKER), nullptr);
  const std::string zip = PackageZip(DemoManifest(), ReadFile(QS_HOST_TEST_PLUGIN), false);
  const std::string digest = Sha256(zip);
  script_.answers["prepareInstall"] = [&](const std::string &) {
    return R"({"ticket":1,"digest":")" + digest + R"(","request":"{\"apiVersion\":2,\"operation\":\"health\"}","ok":true})";
  };
  // Answering not-ready stops the install after health; only the health output text is checked.
  script_.answers["healthComplete"] = [](const std::string &) { return R"({"ready":false,"ok":true})"; };
  ASSERT_TRUE(qs_desktop_plugins_import(host_, WriteFile("p.zip", zip).c_str()));
  Settle();
  EXPECT_EQ(Sent("healthComplete"),
            std::vector<std::string>{
                R"({"op":"healthComplete","ticket":1,"output":"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"draw\"]}"})"});

  // The call uses the digest of the same ZIP the import staged.
  ScriptCalls(digest);
  script_.answers["finishCall"] = [](const std::string &) { return R"({"result":"discarded","ok":true})"; };
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, 1, "user.com.example.demo/run", "{}"));
  Settle();
  // The invocation id capture-1 in the output comes from the real plugin, echoing the invoke
  // request.
  EXPECT_EQ(Sent("finishCall"),
            std::vector<std::string>{
                R"({"op":"finishCall","ticket":1,"output":"{\"apiVersion\":2,\"invocationId\":\"capture-1\",\"kind\":\"text\",\"title\":\"Echo\",\"text\":\"ran capture-1\"}"})"});
  EXPECT_TRUE(messages_.empty()) << Messages();
}

// ---- the real application behind the script ----

TEST_F(PluginHost, RealApplicationRoadsWithTheirFailures) {
  const std::string zip = PackageZip(DemoManifest(), "m", true);
  const std::string path = WriteFile("p.zip", zip);
  // A health response naming one tool twice is refused by the core, with its message.
  ASSERT_NE(Open(Worker("twice", "cat >/dev/null\nprintf '%s' "
                                 "'{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"run\",\"run\"]}'\n")),
            nullptr);
  ASSERT_TRUE(qs_desktop_plugins_import(host_, path.c_str()));
  Settle();
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{
                           {"Health tools must match the package declaration", true}}));
  EXPECT_EQ(completes_, std::vector<bool>{false});
  EXPECT_TRUE(CloseHost());

  // Installed; then a call whose worker answers nothing settles its ticket with null.
  messages_.clear();
  completes_.clear();
  // With the answering worker and no scripted answers, the real core carries the install through
  // to completion.
  ASSERT_NE(Open(Worker("w", kAnsweringWorker)), nullptr);
  ASSERT_TRUE(qs_desktop_plugins_import(host_, path.c_str()));
  Settle();
  ASSERT_EQ(completes_, std::vector<bool>{true}) << Messages();
  EXPECT_TRUE(CloseHost());
  messages_.clear();
  script_.requests.clear();
  // Reopening with a silent worker restores the installed package from the store, so the call
  // below has a tool to run.
  ASSERT_NE(Open(Worker("s", kSilentWorker)), nullptr) << Messages();
  // A real 40 by 30 image session supplies the capture id for the real core, and it is disposed at
  // the end.
  const int32_t capture = image_session_create(40, 30);
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, capture, "user.com.example.demo/run", "{}")) << Messages();
  Settle();
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{"Plugin execution failed.", true}}));
  const std::vector<std::string> finished = Sent("finishCall");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].find(R"("output":null)"), std::string::npos);

  // A tool change whose index write reports code 7 and reads back something else poisons the host.
  messages_.clear();
  // The real write runs, but the read-back of {} differs from it, so the tool change fails and
  // poisons the host.
  g_store_script.replace_code = QS_PLUGIN_STORE_UNSYNCED;
  g_store_script.read_back = "{}";
  EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "user.com.example.demo/run", false));
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{
                           {"The plugin index changed during publication. Reopen Quobi Snap to reload it.", true}}));
  g_store_script = {};
  // After poisoning, import, invoke, enable, move and uninstall are all refused.
  EXPECT_FALSE(qs_desktop_plugins_import(host_, path.c_str()));
  EXPECT_FALSE(qs_desktop_plugins_invoke(host_, capture, "user.com.example.demo/run", "{}"));
  EXPECT_FALSE(qs_desktop_plugins_enabled(host_, "user.com.example.demo/run", true));
  EXPECT_FALSE(qs_desktop_plugins_move(host_, "user.com.example.demo/run", ""));
  EXPECT_FALSE(qs_desktop_plugins_uninstall(host_, kPluginId.c_str()));
  image_session_dispose(capture);
}

// ---- closing ----

TEST_F(PluginHost, CloseWaitsForTheRunAndLeavesNoChild) {
  const std::string digest = StageZip(PackageZip(DemoManifest(), "m", false));
  // The worker ignores the stop request long enough for close to be asked several times.
  ASSERT_NE(Open(Worker("w", "trap '' TERM\ncat >/dev/null\nsleep 0.3\n")), nullptr);
  ScriptCalls(digest);
  script_.answers["finishCall"] = [](const std::string &) { return R"({"result":"discarded","ok":true})"; };
  ASSERT_TRUE(qs_desktop_plugins_invoke(host_, 1, "user.a.b/run", "{}"));
  // Pumped for a while, the package is read and the worker runs when close is first asked.
  const auto start = std::chrono::steady_clock::now();
  // About 100 ms of pumping lets the package read finish and the worker start before close is
  // first requested.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    qs_desktop_plugins_pump(host_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int refused = 0;
  // Close returns false while the run is still going, and the loop retries every 5 ms.
  while (!qs_desktop_plugins_close(host_)) {
    ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The host is already closed, so nulling it keeps the fixture from closing it a second time.
  host_ = nullptr;
  EXPECT_GT(refused, 0);
  // Repeated close attempts still send beginClose only once, and the run finishes once without a
  // message.
  EXPECT_EQ(Sent("beginClose").size(), 1u);
  EXPECT_EQ(Sent("finishCall").size(), 1u);
  EXPECT_TRUE(messages_.empty()) << Messages();
  siginfo_t info{};
  // WNOHANG with WNOWAIT checks for children without reaping them. A result of -1 with ECHILD
  // means no child process remains, so the worker was reaped.
  EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

// ---- opening ----

TEST_F(PluginHost, OpeningRefusesAnIndexItCannotUse) {
  struct Case {
    const char *name;
    std::string index;
    std::string message;
  } cases[] = {
      {"zero byte", std::string("{\"a\":\0}", 7), "The plugin settings index is invalid."},
      {"not UTF-8", "{\"a\":\"\xff\"}", "The plugin settings index is not UTF-8."},
      {"refused by the core", R"({"schemaVersion":1,"revision":0,"packages":[],"layout":{}})",
       "Expected plugin index schema 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    messages_.clear();
    PluginStoreError error{};
    // The index is written directly through the real store, expecting no snapshot to be present,
    // so Open must read it as stored.
    ASSERT_EQ(qs_plugin_store_replace_snapshot(root_.c_str(), false, nullptr, 0,
                                               reinterpret_cast<const uint8_t *>(c.index.data()), c.index.size(), &error),
              QS_PLUGIN_STORE_OK)
        << error.message;
    // Each bad index makes open fail with one message and nothing published.
    EXPECT_EQ(Open(Worker("w", kSilentWorker)), nullptr);
    EXPECT_EQ(messages_, (std::vector<std::pair<std::string, bool>>{{c.message, true}}));
    EXPECT_TRUE(published_.empty());
  }
}

TEST_F(PluginHost, OpeningDiscardsWhenPreflightRefuses) {
  allow_ = false;
  // With the preflight refusing, open fails after exactly one preflight and one discard, and
  // publishes nothing.
  EXPECT_EQ(Open(Worker("w", kSilentWorker)), nullptr);
  EXPECT_EQ(preflights_.size(), 1u);
  EXPECT_EQ(discards_, 1);
  EXPECT_TRUE(published_.empty());
  // The application was closed again: the next host gets its own.
  allow_ = true;
  // With the preflight allowed again, a new open succeeds.
  EXPECT_NE(Open(Worker("w", kSilentWorker)), nullptr);
}

}  // namespace
}  // namespace qs_test
