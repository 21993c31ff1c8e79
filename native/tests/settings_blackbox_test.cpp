// The settings window and the update checks from outside: the settings self-test in a test and
// in the released identity, the report of a normal opening, the driver's settings step and the
// pin switch, and release-index fetches through libcurl against a server on 127.0.0.1.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "blackbox_app.h"
#include "loopback_http_server.h"

using namespace qs::platform;

namespace {

// The test identity carries the build profile "check"; the released identity has only the bundle
// identifier.
const QString kTestInfo = QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native.test", "QuobiSnapBuildProfile": "check"})");
const QString kReleasedInfo = QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native"})");

std::string s(const QString &q) { return q.toStdString(); }
// A missing key returns a static null Json, so chained lookups such as at(at(x, a), b) never
// dangle, and the checks on them fail instead.
const Json &at(const Json &v, std::u16string_view key) {
  static const Json null;
  const Json *m = v.find(key);
  return m ? *m : null;
}
// The keys come back in the order the object yields them; the sorted-keys check depends on that.
QStringList keysOf(const Json &object) {
  QStringList keys;
  for (const auto &member : object.as_object()) keys << qstring(member.first);
  return keys;
}

// Runs the application's fetcher once against the two addresses.
Json fetch(const QString &mirror, const QString &api) {
  // The helper path comes from QS_RELEASE_FETCH. Output that cannot be parsed becomes an empty
  // object, so every later lookup yields null and fails its check instead of crashing.
  QProcess process;
  process.start(qEnvironmentVariable("QS_RELEASE_FETCH"), {mirror, api});
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  auto parsed = parseJson(QString::fromUtf8(process.readAllStandardOutput()));
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(Json(JsonObject()));
}

}  // namespace

TEST(SettingsSelfTest, PassesInATestIdentityWithFiveBoundedCycles) {
  BlackboxApp app(QStringLiteral("settings-smoke"), kTestInfo);
  // The self-test writes its report under the app's "out" folder.
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({"--smoke"}, 60000);
  ASSERT_TRUE(r.finished) << s(r.err);
  EXPECT_EQ(r.status, 0) << s(r.err);
  EXPECT_EQ(r.out, QStringLiteral("Native settings smoke passed.\n"));
  auto report = app.readJson(QStringLiteral("out/report.json"));
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(at(*report, u"smokePassed").as_bool());
  EXPECT_TRUE(at(*report, u"boundedWindowLifecycle").as_bool());
  EXPECT_EQ(s(qstring(at(*report, u"phase").as_string())), "complete");
  const JsonArray &cycles = at(*report, u"lifecycleCycles").as_array();
  // Exactly five window cycles, each of which must release its controller and window.
  ASSERT_EQ(cycles.size(), 5u);
  for (const Json &cycle : cycles) {
    EXPECT_EQ(at(cycle, u"controllerReleased").as_number(), 1);
    EXPECT_EQ(at(cycle, u"windowObjectReleasedImmediately").as_number(), 1);
    EXPECT_TRUE(at(cycle, u"previousWindowReleasedAfterOpen").as_bool());
    EXPECT_LE(at(cycle, u"retainedAppKitContentWindows").as_number(), 1);
  }
  for (std::u16string_view key : {u"aboutDisclosurePassed", u"updatesPagePassed", u"lightAppearancePassed",
                                  u"darkAppearancePassed", u"appearanceRestoredOnReopen"})
    EXPECT_TRUE(at(*report, key).as_bool()) << s(qstring(key));
  EXPECT_EQ(at(*report, u"applicationReopenPassed").as_number(), 1);
  EXPECT_EQ(at(at(*report, u"startup"), u"taskInfoSucceeded").as_number(), 1);
  EXPECT_GT(at(at(*report, u"final"), u"residentBytes").as_number(), 0);
  EXPECT_EQ(at(at(*report, u"open"), u"contentWindows").as_number(), 1);
  EXPECT_EQ(at(at(*report, u"final"), u"contentWindows").as_number(), 0);
  // Written with its keys sorted.
  QStringList keys = keysOf(*report);
  QStringList sorted = keys;
  sorted.sort();
  // The keys, as read from the file, must already be in sorted order.
  EXPECT_EQ(keys, sorted);
  EXPECT_TRUE(keys.contains(QStringLiteral("memoryMeasurement")));
  EXPECT_TRUE(keys.contains(QStringLiteral("lifecyclePolicy")));
  // The appearance went back to following the system.
  QDir config(app.configHome() + QStringLiteral("/quobi-snap"));
  QStringList suites = config.entryList({QStringLiteral("*.json")});
  // Exactly one settings suite is written. The self-test changed its appearance and must leave it
  // at "system".
  ASSERT_EQ(suites.size(), 1);
  auto suite = readJsonFile(config.filePath(suites.front()));
  ASSERT_TRUE(suite.has_value());
  EXPECT_EQ(s(qstring(at(*suite, u"appearance").as_string())), "system");
}

TEST(SettingsSelfTest, TheReleasedIdentityRefusesIt) {
  BlackboxApp app(QStringLiteral("settings-smoke-released"), kReleasedInfo);
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({"--smoke"});
  ASSERT_TRUE(r.finished);
  // The released identity exits with status 2, prints nothing and writes no report.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("out/report.json"))));
}

TEST(SettingsWindow, OpeningWritesTheShortReportAndTheDriverReachesItsPages) {
  BlackboxApp app(QStringLiteral("settings-open"), kTestInfo);
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  QString dump = app.path(QStringLiteral("dump.json"));
  // "nowhere" is not a page, so step 0 fails. The first checkbox click runs while the updates page
  // is shown and fails as step 2. The second click, on the general page, succeeds.
  app.setScript(QStringLiteral(R"([{"settings": "nowhere"}, {"settings": "updates"}, {"click": "pinningCheckbox"},
                                   {"settings": "general"}, {"click": "pinningCheckbox"},
                                   {"dump": "%1"}, {"quit": true}])")
                    .arg(dump));
  RunResult r = app.run({"--preferences"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << s(r.err);
  auto report = app.readJson(QStringLiteral("out/report.json"));
  ASSERT_TRUE(report.has_value());
  // The short report has exactly these five keys.
  EXPECT_EQ(keysOf(*report), (QStringList{"coreAction", "defaultsDomain", "memoryMeasurement", "scope", "windowNumber"}));
  EXPECT_GT(at(*report, u"windowNumber").as_number(), 0);

  auto state = app.readJson(QStringLiteral("dump.json"));
  ASSERT_TRUE(state.has_value());
  const JsonArray &errors = at(*state, u"scriptErrors").as_array();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(at(errors[0], u"index").as_number(), 0);
  // The pin switch is on the general page: hidden while the updates page is shown.
  EXPECT_EQ(at(errors[1], u"index").as_number(), 2);
  QStringList windows;
  for (const Json &w : at(*state, u"windows").as_array())
    if (at(w, u"visible").as_bool()) windows << qstring(at(w, u"class").as_string()) + QLatin1Char(' ') + qstring(at(w, u"title").as_string());
  EXPECT_EQ(windows, QStringList{QStringLiteral("QSPreferencesWindow Quobi Snap 设置")});
  QStringList commands;
  for (const Json &c : at(*state, u"commands").as_array())
    commands << qstring(at(c, u"command").as_string()) + QLatin1Char(' ') + qstring(at(c, u"sender").as_string());
  // The launch and the two settings steps that succeeded give the three showPreferences commands;
  // the "nowhere" step adds none.
  EXPECT_EQ(commands, (QStringList{"showPreferences: launch", "showPreferences: script", "showPreferences: script"}));
  // Without a tool store the switch keeps its state in the suite and gates the pin items.
  int pinItems = 0;
  for (const Json &item : at(*state, u"statusMenu").as_array())
    if (at(item, u"tag").as_number() == 1001) {
      ++pinItems;
      EXPECT_FALSE(at(item, u"enabled").as_bool());
    }
  EXPECT_EQ(pinItems, 4);
  QDir config(app.configHome() + QStringLiteral("/quobi-snap"));
  auto suite = readJsonFile(config.filePath(config.entryList({QStringLiteral("*.json")}).value(0)));
  ASSERT_TRUE(suite.has_value());
  EXPECT_TRUE(at(*suite, u"feature.pin.enabled").is_bool());
  EXPECT_FALSE(at(*suite, u"feature.pin.enabled").as_bool());
}

TEST(ReleaseIndex, EachAnswerOfTheServerGivesItsOutcome) {
  LoopbackHttpServer server;
  const std::string index = "[]";  // an empty release list is a valid index
  server.route("/index", {200, {}, index});
  server.route("/body", {200, {{"Content-Type", "application/json"}}, R"([{"from": "api"}])"});
  server.route("/html", {200, {{"Content-Type", "text/html"}}, "<html>maintenance</html>"});
  server.route("/moved", {301, {{"Location", "/target"}}, ""});
  server.route("/target", {200, {}, index});
  server.route("/gone", {404, {}, "missing"});
  server.route("/limited", {429, {}, "slow down"});
  server.route("/forbidden", {403, {}, "no"});
  server.route("/broken", {500, {}, "oops"});
  server.route("/paged", {200, {{"Link", "<http://127.0.0.1/paged?page=2>; rel=\"next\""}}, index});
  // The announced route gives 4194305 bytes, 4 MiB plus one, as a declared length. The chunked
  // route below sends 5 MiB without one.
  server.route("/announced", {200, {}, "", 4194305, false});
  server.route("/chunked", {200, {}, "", 5 * 1024 * 1024, true});

  // code 0 means a body is expected, and outcome is then that body. Otherwise code and outcome are
  // the error's code and message, and asked lists the paths the fetch must request.
  struct Case {
    const char *mirror;
    const char *api;
    int code;  // 0: a body
    const char *outcome;  // the body, or the error's description
    std::vector<std::string> asked;
  };
  // The mirror is asked first. An index from it ends the fetch, as in the second case, where only
  // "/index" is requested. A 404, an HTML page or a redirect from the mirror moves on to the API
  // address, whose answer decides the outcome.
  const Case cases[] = {
      {"/gone", "/body", 0, R"([{"from": "api"}])", {"/gone", "/body"}},
      {"/index", "/body", 0, "[]", {"/index"}},
      {"/html", "/body", 0, R"([{"from": "api"}])", {"/html", "/body"}},
      {"/moved", "/body", 0, R"([{"from": "api"}])", {"/moved", "/body"}},
      {"/gone", "/moved", 4, "更新地址发生变化，请从发布页面确认。", {"/gone", "/moved"}},
      {"/gone", "/gone", 404, "更新服务暂时不可用（HTTP 404）。", {"/gone", "/gone"}},
      {"/gone", "/limited", 429, "GitHub 暂时限制了更新请求，请稍后重试。", {"/gone", "/limited"}},
      {"/gone", "/forbidden", 403, "GitHub 暂时限制了更新请求，请稍后重试。", {"/gone", "/forbidden"}},
      {"/gone", "/broken", 500, "更新服务暂时不可用（HTTP 500）。", {"/gone", "/broken"}},
      {"/gone", "/paged", 3, "更新列表超出当前支持范围，请从发布页面确认最新版本。", {"/gone", "/paged"}},
      {"/gone", "/announced", 2, "更新列表过大，已停止读取。请稍后重试。", {"/gone", "/announced"}},
      {"/gone", "/chunked", 2, "更新列表过大，已停止读取。请稍后重试。", {"/gone", "/chunked"}},
  };
  // seen marks how many paths earlier cases used, so each case compares only the requests it
  // caused.
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mirror) + " " + c.api);
    Json outcome = fetch(server.url(c.mirror), server.url(c.api));
    if (c.code == 0) {
      EXPECT_TRUE(at(outcome, u"error").is_null());
      EXPECT_EQ(s(qstring(at(outcome, u"body").as_string())), c.outcome);
    } else {
      EXPECT_TRUE(at(outcome, u"body").is_null());
      EXPECT_EQ(s(qstring(at(at(outcome, u"error"), u"domain").as_string())), "dev.quobisnap.release-source");
      EXPECT_EQ(at(at(outcome, u"error"), u"code").as_number(), c.code);
      EXPECT_EQ(s(qstring(at(at(outcome, u"error"), u"message").as_string())), c.outcome);
    }
    std::vector<std::string> paths = server.paths();
    std::vector<std::string> asked(paths.begin() + static_cast<long>(seen), paths.end());
    EXPECT_EQ(asked, c.asked);
    seen = paths.size();
  }
  // No redirect was ever followed.
  for (const std::string &path : server.paths()) EXPECT_NE(path, "/target");
  // What each attempt asked for.
  std::vector<LoopbackHttpServer::Request> requests = server.requests();
  // The first two requests belong to the first case: the mirror's "/gone" and then the API's
  // "/body". The mirror request asks for plain JSON and carries no API version header. The API
  // request carries the versioned accept type, the version, the user agent and no cookie.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers.count("x-github-api-version"), 0u);
  EXPECT_EQ(requests[1].headers["accept"], "application/vnd.github+json");
  EXPECT_EQ(requests[1].headers["x-github-api-version"], "2022-11-28");
  EXPECT_EQ(requests[1].headers["user-agent"], "Quobi-Snap-update-check");
  EXPECT_EQ(requests[1].headers.count("cookie"), 0u);
}
