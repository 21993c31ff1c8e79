/*
 * Tests for the plug-in application, driven both through its exported text entry points and by
 * editing a DesktopPlugins value directly. Most tests open one application with open_one and then
 * send operation texts to it through desktop_plugin_request, comparing whole reply texts. The
 * StatusFollowsCapturesAndListsRunsToStop test creates real image sessions and builds owners and
 * calls by hand, so it exercises status and close without a worker. SetUp resets core state before
 * every test, so handles and the application registry start fresh each time.
 */
#include "app/plugins/application.h"

#include <gtest/gtest.h>

#include <string>

#include "app/tools/contributions.h"
#include "features/capture/image_session.h"
#include "quobi/core.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::to_json;

// Every archive and index entry uses this 64-unit digest. The restore test changes only its last
// unit to 'A' to show that the digests are compared exactly.
const std::u16string kDigest(64, u'a');
// A layout with version 1 and no groups, for opens that are meant to fail and for the handle-limit
// test.
const std::u16string kLayout = u"{\"version\":1,\"groups\":{}}";

// Cuts each UTF-16 unit down to one char, so non-ASCII text comes out mangled. It is used only in
// failure messages.
std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// The decimal text of a number as UTF-16. For example, 42 becomes u"42". It builds capture handles
// and "capture-<ticket>" ids.
std::u16string num(int64_t i) {
  std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// Builds an apiVersion 2 manifest for the given plug-in id. Each tool gets its own name as title,
// gesture "invoke" and effect "result.text". The default is a single tool "run".
std::u16string manifest(std::u16string_view id, std::initializer_list<std::u16string_view> tools = {u"run"}) {
  std::u16string list;
  for (auto t : tools) {
    // Puts a comma before every tool object except the first.
    list += (list.empty() ? u"" : u",") + (u"{\"toolId\":\"" + std::u16string(t) + u"\",\"title\":\"" +
                                           std::u16string(t) + u"\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}");
  }
  return u"{\"apiVersion\":2,\"pluginId\":\"" + std::u16string(id) +
         u"\",\"name\":\"N\",\"version\":\"1.0.0\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[" +
         list + u"]}";
}

// Parses with the text's own length as the size limit and a depth of 64. It dereferences without
// checking, so callers must pass text that parses.
Value json(std::u16string_view text) {
  return *shared::protocol::parse_json(text, shared::protocol::ParseOptions{text.size(), 64, true});
}

// The Manifests keep the order the ids are given in. The registry test depends on that order being
// different from the resolver's order.
Manifests stored(std::initializer_list<std::u16string_view> ids) {
  Manifests m;
  for (auto id : ids) {
    auto read = read_manifest(manifest(id));
    EXPECT_TRUE(read);
    m.set(std::u16string(id), std::move(read->stored));
  }
  return m;
}

// The resolution written out as text and handed to the exported resolver, as a host would.
std::u16string literal_registry(const std::vector<std::u16string> &manifests_in_order, std::u16string_view layout,
                                std::u16string_view command) {
  // The text route takes its manifests in exactly the given order. A command member is added only
  // when a command is given, which matches passing nullptr to desktop_registry.
  std::u16string request = u"{\"layout\":" + std::u16string(layout) + u",\"manifests\":[";
  for (size_t i = 0; i < manifests_in_order.size(); ++i) request += (i ? u"," : u"") + manifests_in_order[i];
  request += u"]";
  if (!command.empty()) request += u",\"command\":" + std::u16string(command);
  return tools::tool_registry_resolve_packages(request + u"}");
}

// Turns success and error alike into full reply text, such as {"ok":false,"error":{...}}, so that
// one comparison checks codes, messages and member order together.
std::u16string reply_text(const Result<Value> &result) {
  return shared::protocol::response_text([&] { return result; });
}

class Application : public ::testing::Test {
 protected:
  // Resetting core state clears the application registry and its handle counter.
  // FailedOpensRegisterNothing relies on this when it expects next() to be 1.
  void SetUp() override { qs::runtime::reset_core_state(); }

  // Resolves a null layout with no manifests and takes its "layout" member as JSON text (mode 1,
  // index -1 for the whole member).
  static std::u16string default_layout() {
    return reply_field(tools::tool_registry_resolve_packages(u"{\"layout\":null,\"manifests\":[]}"), u"layout", -1,
                       u"", 1);
  }

  // An application with one installed package "a.b" whose tools "run" and "other" are granted.
  int32_t open_one() {
    // Revision 4 is the number every status reply below echoes. Both tools are granted, and the
    // package is enabled.
    const std::u16string index = u"{\"schemaVersion\":2,\"revision\":4,\"packages\":[{\"pluginId\":\"a.b\",\"digest\":\"" +
                                 kDigest + u"\",\"enabled\":true,\"granted\":[\"user.a.b/run\",\"user.a.b/other\"]}]," +
                                 u"\"layout\":" + default_layout() + u"}";
    // to_json of a string Value escapes the manifest, so the archive's "manifest" member carries
    // the text, not an object.
    const std::u16string archives = u"{\"archives\":[{\"digest\":\"" + kDigest + u"\",\"manifest\":" +
                                    to_json(Value(manifest(u"a.b", {u"run", u"other"}))) + u"}]}";
    auto opened = desktop_plugin_open(index, archives, u"");
    EXPECT_TRUE(opened) << narrow(opened.error().message);
    // The open reply carries the handle as a JSON number in "application".
    return static_cast<int32_t>(opened->find(u"application")->as_number());
  }

  static std::u16string request(int32_t handle, std::u16string_view text) {
    return reply_text(desktop_plugin_request(handle, text));
  }
};

// Only the exact lowercase prefix "user." followed by exactly one slash yields a plug-in id.
// "user.a/b/c" has two slashes and yields nothing, while "user.a.b/" still yields "a.b".
TEST_F(Application, HostReaders) {
  struct ToolCase {
    std::u16string_view id, package;
  } tools_cases[] = {{u"user.a.b/run", u"a.b"},      {u"user./run", u""},          {u"user.a/b/c", u""},
                     {u"builtin.image.pin", u""},     {u"User.a.b/run", u""},       {u"user.a.b/", u"a.b"},
                     {u"xuser.a.b/run", u""},         {u"user.", u""}};
  for (const auto &c : tools_cases) EXPECT_EQ(host_tool_package(c.id), c.package) << narrow(c.id);

  // "big" is 2147483647, one above kLastTicket, to test the upper bound of host_id.
  const Value request = json(u"{\"op\":\"x\",\"n\":5,\"big\":2147483647,\"half\":1.5,\"s\":\"t\"}");
  EXPECT_EQ(*host_string(request, u"s"), u"t");
  EXPECT_EQ(host_string(request, u"n").error().message, u"n must be a string");
  EXPECT_EQ(host_string(request, u"missing").error().message, u"missing must be a string");
  EXPECT_EQ(*host_id(request, u"n"), 5);
  EXPECT_EQ(host_id(request, u"big").error().message, u"big must be an integer between 1 and 2147483646");
  EXPECT_EQ(host_id(request, u"half").error().message, u"half must be an integer between 1 and 2147483646");
  // A non-number fails with the type message before any range check. A missing coordinate is
  // refused with the code invalid_input.
  EXPECT_EQ(host_id(request, u"s").error().message, u"s must be a number");
  EXPECT_EQ(*host_coordinate(request, u"half"), 1.5);
  EXPECT_EQ(host_coordinate(request, u"s").error().message, u"Invalid selection coordinate");
  EXPECT_EQ(host_coordinate(request, u"missing").error().code, u"invalid_input");

  // plugin_ok keeps the caller's member order, b before a, and appends "ok" last.
  EXPECT_EQ(to_json(plugin_ok(Object{{u"b", Value(1)}, {u"a", Value(2)}})), u"{\"b\":1,\"a\":2,\"ok\":true}");
}

// desktop_registry must give the same reply text as the exported text resolver, both for documents
// and for refusals.
TEST_F(Application, RegistryResolutionMatchesTheTextRoute) {
  // Shorter ids first, then code units: "zz.yy" before "aa.bbb".
  const Manifests manifests = stored({u"aa.bbb", u"zz.yy", u"ab.yy"});
  // The expected resolver order puts shorter ids first, then compares code units. Here ab.yy and
  // zz.yy (5 units) come before aa.bbb (6), and "ab" sorts before "zz". The stored order was
  // aa.bbb, zz.yy, ab.yy, which shows insertion order does not matter.
  const std::vector<std::u16string> order = {manifest(u"ab.yy"), manifest(u"zz.yy"), manifest(u"aa.bbb")};
  const std::u16string layout = default_layout();
  auto document = desktop_registry(manifests, json(layout), nullptr);
  ASSERT_TRUE(document);
  EXPECT_EQ(reply_text(document), literal_registry(order, layout, u""));
  const Value &listed = *document->find(u"manifests");
  EXPECT_EQ(listed.as_array()[1].find(u"pluginId")->as_string(), u"zz.yy");

  // Commands, refusals of the catalog and of the resolver's reader come out the same way.
  std::u16string deep_layout = u"{\"version\":1,\"x\":" + std::u16string(14, u'[') + std::u16string(14, u']') + u"}";
  std::u16string deeper_layout = u"{\"version\":1,\"x\":" + std::u16string(15, u'[') + std::u16string(15, u']') + u"}";
  std::u16string big_layout = u"{\"version\":1,\"x\":\"" + std::u16string(262144, u'a') + u"\"}";
  struct Case {
    std::u16string layout, command;
  } cases[] = {
      {layout, u"{\"type\":\"enabled\",\"id\":\"user.zz.yy/run\",\"enabled\":false}"},
      {layout, u"{\"type\":\"move\",\"id\":\"user.zz.yy/run\",\"group\":\"screenshot\",\"beforeId\":null}"},
      {layout, u"{\"type\":\"enabled\",\"id\":\"user.no.such/run\",\"enabled\":false}"},
      {layout, u"{\"type\":\"teleport\"}"},
      {layout, u"{\"a\":" + std::u16string(15, u'[') + std::u16string(15, u']') + u"}"},
      {u"{\"version\":2}", u""},
      {deep_layout, u""},
      {deeper_layout, u""},
      {big_layout, u""},
  };
  // A command is parsed only when the case has one, and nullptr stands for its absence, just as
  // the text route leaves the member out.
  for (const Case &c : cases) {
    const Value command = c.command.empty() ? Value() : json(c.command);
    auto resolved = desktop_registry(manifests, json(c.layout), c.command.empty() ? nullptr : &command);
    EXPECT_EQ(reply_text(resolved), literal_registry(order, c.layout, c.command))
        << narrow(c.command) << " " << narrow(c.layout.substr(0, 60));
  }
}

// The entry 7 is not an object, and "t" has a string for enabled. Neither counts as enabled: only
// a boolean true does.
TEST_F(Application, RegistryToolEnabled) {
  const Value document = json(
      u"{\"groups\":{\"screenshot\":[7,{\"id\":\"t\",\"enabled\":\"yes\"},{\"id\":\"u\",\"enabled\":true},"
      u"{\"id\":\"u\",\"enabled\":false}],\"recording\":[{\"id\":\"r\",\"enabled\":true}]}}");
  EXPECT_FALSE(registry_tool_enabled(document, u"t"));
  EXPECT_TRUE(registry_tool_enabled(document, u"u")) << "the first match decides";
  EXPECT_FALSE(registry_tool_enabled(document, u"r")) << "only the screenshot group counts";
  // A "groups" that is not an object, or a "screenshot" that is not an array, yields false rather
  // than an error.
  EXPECT_FALSE(registry_tool_enabled(json(u"{\"groups\":[]}"), u"u"));
  EXPECT_FALSE(registry_tool_enabled(json(u"{\"groups\":{\"screenshot\":{}}}"), u"u"));
}

// Mode 0 gives a string's decoded contents and empty text for anything else. Mode 1 gives JSON
// text. A negative index, such as -1 or -7, takes the whole member. An index on a non-array, an
// out-of-range index, a subkey on a non-object, a reply that is not an object and a lone surrogate
// in mode 0 all give empty text.
TEST_F(Application, ReplyFields) {
  const std::u16string error = u"{\"ok\":false,\"error\":{\"code\":\"busy\",\"message\":\"m\"}}";
  const std::u16string status = u"{\"cancel\":[4,9,11],\"x\":1.5,\"s\":\"é\\n\",\"ok\":true}";
  struct Case {
    std::u16string_view reply, key;
    int32_t index;
    std::u16string_view subkey;
    int32_t mode;
    std::u16string_view field;
  } cases[] = {
      {error, u"error", -1, u"message", 0, u"m"},
      {error, u"ok", -1, u"", 1, u"false"},
      {error, u"ok", -1, u"", 0, u""},
      {error, u"error", -1, u"", 1, u"{\"code\":\"busy\",\"message\":\"m\"}"},
      {error, u"error", 0, u"message", 0, u""},
      {error, u"ok", -1, u"message", 1, u""},
      {status, u"cancel", 1, u"", 1, u"9"},
      {status, u"cancel", 3, u"", 1, u""},
      {status, u"cancel", -7, u"", 1, u"[4,9,11]"},
      {status, u"x", -1, u"", 1, u"1.5"},
      {status, u"s", -1, u"", 0, u"é\n"},
      {status, u"s", -1, u"", 1, u"\"é\\n\""},
      {status, u"missing", -1, u"", 1, u""},
      {u"[1]", u"0", -1, u"", 1, u""},
      {u"{\"a\":\"\\udc00\"}", u"a", -1, u"", 0, u""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(reply_field(c.reply, c.key, c.index, c.subkey, c.mode), c.field)
        << narrow(c.key) << " " << c.index << " " << narrow(c.subkey) << " " << c.mode;
  }
}

// Only one application is open, so h+1 is not a live handle. Handle 0 is never issued.
TEST_F(Application, DispatcherReadsAndRoutes) {
  const int32_t h = open_one();
  const std::u16string stale = u"{\"ok\":false,\"error\":{\"code\":\"stale_application\",\"message\":\"Plugin application is closed\"}}";
  // The stale answer comes even for text that is not JSON, so the handle is checked before the
  // request is read.
  EXPECT_EQ(request(h + 1, u"not json"), stale);
  EXPECT_EQ(request(0, u"{\"op\":\"status\"}"), stale);
  struct Case {
    std::u16string_view text, message;
  } cases[] = {
      {u"{}", u"op must be a string"},
      {u"{\"op\":7}", u"op must be a string"},
      {u"{\"op\":\"Status\"}", u"Unknown plugin application operation"},
      {u"{\"op\":\"status \"}", u"Unknown plugin application operation"},
      {u"[]", u"JSON input must be an object"},
      {u"{\"op\":\"status\",\"op\":\"status\"}", u"Expected JSON without duplicate keys"},
      {u"{\"op\":\"closeCapture\",\"capture\":0}", u"capture must be an integer between 1 and 2147483646"},
      {u"{\"op\":\"closeCapture\"}", u"capture must be a number"},
      {u"{\"op\":\"startCall\"}", u"capture must be a number"},
  };
  for (const Case &c : cases) {
    auto result = desktop_plugin_request(h, c.text);
    ASSERT_FALSE(result) << narrow(c.text);
    EXPECT_EQ(result.error().message, c.message) << narrow(c.text);
  }
  // Unknown extra members are ignored. With no calls and nothing pending, the application is
  // quiescent.
  EXPECT_EQ(request(h, u"{\"op\":\"status\",\"extra\":[1,{}]}"), u"{\"cancel\":[],\"quiescent\":true,\"revision\":4,\"ok\":true}");
}

// Owners follow image-session revisions on every status request. Calls whose owner has ended or
// changed are listed under "cancel" until they are reported finished and removed.
TEST_F(Application, StatusFollowsCapturesAndListsRunsToStop) {
  const int32_t h = open_one();
  DesktopPlugins &app = *desktop_plugins(h);
  const int32_t live = image_session_create(320, 200);
  const int32_t closing = image_session_create(320, 200);
  ASSERT_GT(live, 0);
  ASSERT_GT(closing, 0);
  // Owners and calls as a plug-in call would leave them.
  auto call_on = [&](int32_t capture, int32_t ticket) {
    lifecycle::OwnerSnapshot owner;
    if (const auto *known = app.owners.find(capture)) {
      owner = *known;
    } else {
      owner = *app.runtime.open_owner(capture, features::capture::image_session_revision(capture));
      app.owners.set(capture, owner);
    }
    auto result = app.runtime.open_call(owner, u"capture-" + num(ticket), u"a.b", u"user.a.b/run",
                                        app.installed.find(std::u16string(u"a.b"))->snapshot.revision);
    EXPECT_TRUE(result);
    app.calls.emplace(ticket, CapturePluginCall{*result, {}, capture, owner.revision});
    app.next_ticket = ticket + 1;
  };
  call_on(live, 1);
  call_on(closing, 2);
  call_on(closing, 3);
  const std::u16string quiet_not = u"{\"cancel\":[],\"quiescent\":false,\"revision\":4,\"ok\":true}";
  // Three open calls keep the application from being quiescent, but while all owners are current
  // nothing is to be stopped.
  EXPECT_EQ(request(h, u"{\"op\":\"status\"}"), quiet_not);

  // A closed image session ends its owner; its unreported calls are listed.
  image_session_dispose(closing);
  EXPECT_EQ(request(h, u"{\"op\":\"status\"}"), u"{\"cancel\":[2,3],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  EXPECT_FALSE(app.owners.contains(closing));
  // A changed document renews the owner within its session; its call goes stale.
  const lifecycle::OwnerSnapshot before = *app.owners.find(live);
  // Adding a shape moves the session's revision. The owner is replaced inside the same session
  // with a new id, and call 1, tied to the old owner, becomes stale. Tickets are listed in
  // ascending order.
  ASSERT_EQ(image_session_add(live, 1, 10, 10, 50, 50, 0xff0000, 2), 1);
  EXPECT_EQ(request(h, u"{\"op\":\"status\"}"), u"{\"cancel\":[1,2,3],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  const lifecycle::OwnerSnapshot after = *app.owners.find(live);
  EXPECT_EQ(after.session, before.session);
  EXPECT_NE(after.id, before.id);
  EXPECT_EQ(after.revision, image_session_revision(live));

  // Reported runs leave the list; close answers 0 until every call is settled.
  app.calls.at(2).ticket.report_finished();
  app.calls.erase(2);
  // closeCapture with an unknown capture still answers the status. Closing the live capture drops
  // its owner, but calls 1 and 3 stay listed, and close_application refuses until they are
  // settled.
  EXPECT_EQ(request(h, u"{\"op\":\"closeCapture\",\"capture\":999}"),
            u"{\"cancel\":[1,3],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  EXPECT_EQ(request(h, u"{\"op\":\"closeCapture\",\"capture\":" + num(live) + u"}"),
            u"{\"cancel\":[1,3],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  EXPECT_FALSE(app.owners.contains(live));
  EXPECT_FALSE(close_application(h));
  for (int32_t t : {1, 3}) {
    app.calls.at(t).ticket.report_finished();
    app.calls.erase(t);
  }
  // Closing stops the owner refresh: nothing is asked of the image sessions any more.
  EXPECT_EQ(request(h, u"{\"op\":\"beginClose\"}"), u"{\"cancel\":[],\"quiescent\":true,\"revision\":4,\"ok\":true}");
  EXPECT_TRUE(close_application(h));
  EXPECT_EQ(desktop_plugins(h), nullptr);
  image_session_dispose(live);
}

TEST_F(Application, TicketsAndPendingPublicationsHoldTheApplicationOpen) {
  const int32_t h = open_one();
  DesktopPlugins &app = *desktop_plugins(h);
  // Tickets start at 1. kLastTicket itself is still issued, and the next request finds the counter
  // exhausted and answers busy.
  EXPECT_EQ(*app.issue_ticket(), 1);
  app.next_ticket = kLastTicket;
  EXPECT_EQ(*app.issue_ticket(), kLastTicket);
  auto exhausted = app.issue_ticket();
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().code, u"busy");
  EXPECT_EQ(exhausted.error().message, u"Plugin application is closing or out of tickets");

  // A pending publication alone keeps the application non-quiescent, so close_application refuses
  // it each time.
  app.pending = PendingPublication{};
  EXPECT_EQ(request(h, u"{\"op\":\"beginClose\"}"), u"{\"cancel\":[],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  EXPECT_FALSE(close_application(h));
  EXPECT_FALSE(close_application(h));
  app.pending.reset();
  // After beginClose no ticket is issued even with room left on the counter. The second close
  // finds nothing to remove.
  app.next_ticket = 5;
  EXPECT_FALSE(app.issue_ticket()) << "closing";
  EXPECT_TRUE(close_application(h));
  EXPECT_FALSE(close_application(h));
}

// Restoring is all or nothing: after each refusal the fresh runtime holds no package.
TEST_F(Application, RestoreChecksTheArchivesAgainstTheIndex) {
  auto index = [](std::u16string_view packages) {
    return *parse_plugin_index(u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[" + std::u16string(packages) +
                               u"],\"layout\":{}}");
  };
  auto entry = [](std::u16string_view id, std::u16string_view granted) {
    return u"{\"pluginId\":\"" + std::u16string(id) + u"\",\"digest\":\"" + kDigest +
           u"\",\"enabled\":true,\"granted\":[" + std::u16string(granted) + u"]}";
  };
  const PluginIndex two = index(entry(u"a.b", u"") + u"," + entry(u"c.d", u""));
  struct Case {
    PluginIndex index;
    std::vector<VerifiedPluginArchive> archives;
    std::u16string_view message;
  } cases[] = {
      {two, {{manifest(u"a.b"), kDigest}, {manifest(u"a.b"), kDigest}}, u"Duplicate verified package ID"},
      {two, {{manifest(u"a.b"), kDigest}}, u"Verified packages must exactly match the index"},
      {two, {{manifest(u"a.b"), kDigest}, {manifest(u"e.f"), kDigest}}, u"A package in the index has not been verified"},
      {two, {{manifest(u"a.b"), kDigest}, {manifest(u"c.d"), std::u16string(63, u'a') + u"A"}},
       u"Verified package digest differs from the active index"},
      {index(entry(u"a.b", u"\"user.a.b/gone\"")), {{manifest(u"a.b"), kDigest}},
       u"An approved contribution is absent from the verified package"},
      {two, {{manifest(u"a.b"), kDigest}, {u"{}", kDigest}}, u"Expected plugin API version 2"},
  };
  for (const Case &c : cases) {
    lifecycle::Runtime runtime;
    auto restored = restore_plugin_index(runtime, c.index, c.archives);
    ASSERT_FALSE(restored) << narrow(c.message);
    EXPECT_EQ(restored.error().message, c.message);
    EXPECT_TRUE(runtime.packages().empty());
  }

  lifecycle::Runtime runtime;
  const PluginIndex granted = index(entry(u"a.b", u"\"user.a.b/run\""));
  auto restored = restore_plugin_index(runtime, granted, {{manifest(u"a.b"), kDigest}});
  ASSERT_TRUE(restored);
  // The restored snapshot has revision 1. The grant takes its effect from the manifest's
  // "result.text".
  EXPECT_EQ(restored->front().snapshot.revision, 1);
  EXPECT_EQ(runtime.packages().find(u"a.b")->grants.find(u"user.a.b/run")->effect, lifecycle::kEffectText);
  // A runtime that already holds packages refuses a second restore with restore_conflict.
  auto again = restore_plugin_index(runtime, granted, {{manifest(u"a.b"), kDigest}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, u"restore_conflict");
  EXPECT_EQ(again.error().message, u"Package restore requires a fresh runtime");
}

// After every refusal, whether from reading the archives or from checking the index, the registry
// stays empty and the next handle is still 1. A failed open uses up no handle.
TEST_F(Application, FailedOpensRegisterNothing) {
  struct Case {
    std::u16string index, archives;
    std::u16string_view code, message;
  } cases[] = {
      {u"", u"{}", u"invalid_input", u"Expected the verified archives"},
      {u"", u"{\"archives\":{}}", u"invalid_input", u"Expected the verified archives"},
      {u"", u"{\"archives\":[1]}", u"invalid_input", u"Invalid verified archive"},
      {u"", u"{\"archives\":[{\"digest\":\"d\"}]}", u"invalid_input", u"manifest must be a string"},
      {u"", u"{\"archives\":[{\"manifest\":" + to_json(Value(manifest(u"a.b"))) + u"}]}", u"invalid_input",
       u"digest must be a string"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest +
           u"\",\"enabled\":false,\"granted\":[]}],\"layout\":" + kLayout + u"}",
       u"{\"archives\":[]}", u"invalid_index", u"A disabled package is not an active desktop record"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest +
           u"\",\"enabled\":true,\"granted\":[]}],\"layout\":" + kLayout + u"}",
       u"{\"archives\":[]}", u"invalid_json", u"Expected JSON without duplicate keys"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest +
           u"\",\"enabled\":true,\"granted\":[]}],\"layout\":" + kLayout + u"}",
       u"{\"archives\":[{\"digest\":\"" + kDigest + u"\",\"manifest\":" + to_json(Value(manifest(u"a.b"))) + u"}]}",
       u"invalid_index", u"Plugin permissions and toolbar layout disagree"},
  };
  for (const Case &c : cases) {
    auto opened = desktop_plugin_open(c.index, c.archives, kLayout);
    ASSERT_FALSE(opened) << narrow(c.message);
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_EQ(opened.error().message, c.message);
  }
  EXPECT_EQ(desktop_plugin_registry().size(), 0u);
  EXPECT_EQ(desktop_plugin_registry().next(), 1);
  // The layout argument is read as a JSON object, so an array is refused by the reader.
  auto layout_refused = desktop_plugin_open(u"", u"{\"archives\":[]}", u"[]");
  EXPECT_EQ(layout_refused.error().message, u"JSON input must be an object");
}

// The handle counter runs out at 2147483646 even though only one application is open. The limit of
// eight open applications is not what refuses the second open here.
TEST_F(Application, HandleCounterLimit) {
  preset_application_counter_for_testing(2147483646);
  auto last = desktop_plugin_open(u"", u"{\"archives\":[]}", kLayout);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->find(u"application")->as_number(), 2147483646);
  auto refused = desktop_plugin_open(u"", u"{\"archives\":[]}", kLayout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, u"Too many plugin applications");
}

}  // namespace
}  // namespace qs::app::plugins
