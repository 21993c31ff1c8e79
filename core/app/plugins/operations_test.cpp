/*
 * Drives the plug-in operations through desktop_plugin_request against an application opened with
 * the demo package at index revision 4, with both of its tools granted. Most checks compare either
 * the exact reply JSON or the error message, and then look at the application's fields through a
 * raw pointer. The fixture's helpers compose requests for each step of an import: prepare, then
 * health, then reserve, then publish. They are combined with cancellations, tool changes and
 * removals. Calls adds an image session so startCall and finishCall can be followed from selection
 * to the annotations that land or are discarded.
 */
#include "app/plugins/operations.h"

#include <gtest/gtest.h>

#include <string>

#include "app/tools/contributions.h"
#include "features/capture/image_session.h"
#include "features/capture/plugin_annotation.h"
#include "features/capture/session_hooks.h"
#include "quobi/core.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::to_json;

// One digest serves both the index entry and the archive, so the restore's digest comparison
// matches.
const std::u16string kDigest(64, u'a');
// Full ids of the manifest's two tools, as the index grants them and as the layout and grants look
// them up.
const std::u16string kMark = u"user.org.example.demo/mark";
const std::u16string kCount = u"user.org.example.demo/count";
const std::u16string kManifest =
    u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":["
    u"{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},"
    u"{\"toolId\":\"count\",\"title\":\"Count\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}";
// A health response naming both tools. The tests use it as the passing output for this package.
const std::u16string kHealth = u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"count\"]}";

// Lossy conversion for gtest messages and std::stoi. Any character from 0x80 upward becomes '?'.
std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string num(double n) { return shared::protocol::number_text(n); }
// Serialises the text as a JSON string, quotes and escapes included, so it can be spliced into
// request text.
std::u16string str(std::u16string_view text) { return to_json(Value(text)); }

std::u16string reply_text(const Result<Value> &result) {
  return shared::protocol::response_text([&] { return result; });
}

// An application whose index holds the demo package with both tools granted.
class Operations : public ::testing::Test {
 protected:
  // Core state is reset first, so each test opens its application from scratch.
  void SetUp() override {
    qs::runtime::reset_core_state();
    // The layout comes from resolving the same manifest with no previous layout. The index's
    // layout therefore matches what the registry builds for it.
    const std::u16string layout =
        reply_field(tools::tool_registry_resolve_packages(u"{\"layout\":null,\"manifests\":[" + kManifest + u"]}"),
                    u"layout", -1, u"", 1);
    const std::u16string index = u"{\"schemaVersion\":2,\"revision\":4,\"packages\":[{\"pluginId\":\"org.example.demo\","
                                 u"\"digest\":\"" + kDigest + u"\",\"enabled\":true,\"granted\":[" + str(kMark) + u"," +
                                 str(kCount) + u"]}],\"layout\":" + layout + u"}";
    // Layout text is left empty because the index text is not, and a non-empty index carries its
    // own layout.
    auto opened = desktop_plugin_open(index, u"{\"archives\":[{\"digest\":\"" + kDigest + u"\",\"manifest\":" +
                                                 str(kManifest) + u"}]}", u"");
    ASSERT_TRUE(opened) << narrow(opened.error().message);
    handle_ = static_cast<int32_t>(opened->find(u"application")->as_number());
    // Kept to inspect and, in some tests, to alter the application's fields directly between
    // requests.
    app_ = desktop_plugins(handle_);
  }

  std::u16string op(std::u16string_view text) { return reply_text(desktop_plugin_request(handle_, text)); }
  // The error message, or the whole reply of a success.
  std::u16string message(std::u16string_view text) {
    auto result = desktop_plugin_request(handle_, text);
    return result ? to_json(*result) : result.error().message;
  }
  Value value(std::u16string_view text) {
    auto result = desktop_plugin_request(handle_, text);
    EXPECT_TRUE(result) << narrow(text) << " " << (result ? "" : narrow(result.error().message));
    return result ? *result : Value();
  }
  static std::u16string field(const Value &reply, std::u16string_view key) { return to_json(*reply.find(key)); }

  // The default approval has no granted list, so every tool of the package is requested.
  std::u16string prepare(std::u16string_view approval = u"\"importApproved\":true") {
    return field(value(u"{\"op\":\"prepareInstall\",\"manifest\":" + str(kManifest) + u",\"digest\":\"" + kDigest +
                       u"\"," + std::u16string(approval) + u"}"),
                 u"ticket");
  }
  std::u16string health(std::u16string_view ticket, std::u16string_view output) {
    return message(u"{\"op\":\"healthComplete\",\"ticket\":" + std::u16string(ticket) + u",\"output\":" +
                   std::u16string(output) + u"}");
  }
  std::u16string publish(std::u16string_view ticket, std::u16string_view saved) {
    return message(u"{\"op\":\"publishComplete\",\"ticket\":" + std::u16string(ticket) + u",\"saved\":" +
                   std::u16string(saved) + u"}");
  }
  Value tool_change(std::u16string_view id, bool enabled) {
    return value(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":" + str(id) +
                 u",\"enabled\":" + (enabled ? u"true" : u"false") + u"}}");
  }

  int32_t handle_ = 0;
  DesktopPlugins *app_ = nullptr;
};

TEST_F(Operations, HealthChecksAndCancelledImports) {
  const std::u16string t = prepare();
  EXPECT_EQ(health(t, u"5"), u"output must be UTF-8 JSON or null");
  EXPECT_EQ(health(t, str(kHealth)), u"{\"ready\":true,\"ok\":true}") << "a refused output field changes nothing";
  EXPECT_EQ(health(t, str(kHealth)), u"Health check has already completed");
  EXPECT_EQ(message(u"{\"op\":\"cancelInstall\",\"ticket\":" + t + u"}"),
            u"{\"cancel\":[],\"quiescent\":true,\"revision\":4,\"ok\":true}");
  EXPECT_EQ(health(t, str(kHealth)), u"Installation is no longer active");

  // A response with an escaped lone surrogate is refused before any UTF-8 length is taken,
  // and abandons the import.
  const std::u16string hostile = prepare();
  EXPECT_EQ(health(hostile, str(u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"\\udfff\"]}")),
            u"JSON input must contain valid UTF-16");
  EXPECT_EQ(health(hostile, u"null"), u"Installation is no longer active");

  // Cancelled while the run was going: listed for stopping, and its pass no longer counts.
  const std::u16string flagged = prepare();
  EXPECT_EQ(message(u"{\"op\":\"cancelInstall\",\"ticket\":" + flagged + u"}"),
            u"{\"cancel\":[" + flagged + u"],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  EXPECT_EQ(health(flagged, str(kHealth)), u"{\"ready\":false,\"ok\":true}");
  EXPECT_TRUE(app_->runtime.quiescent());
}

TEST_F(Operations, ApprovalsFollowTheLayout) {
  // Nothing approved: the reinstall switches both tools off and grants nothing.
  const std::u16string t = prepare(u"\"importApproved\":true,\"granted\":[]");
  // Tickets come back as JSON numbers, so the reply text parses straight to the installations key.
  EXPECT_TRUE(app_->installations.at(std::stoi(narrow(t))).approved.empty());
  ASSERT_EQ(health(t, str(kHealth)), u"{\"ready\":true,\"ok\":true}");
  const Value reserved = value(u"{\"op\":\"reserveInstall\",\"ticket\":" + t + u"}");
  const Value &document = *reserved.find(u"registry");
  EXPECT_FALSE(registry_tool_enabled(document, kMark));
  EXPECT_FALSE(registry_tool_enabled(document, kCount));
  // The next index text records an empty grant list for the package.
  EXPECT_NE(reserved.find(u"next")->as_string().find(u"\"granted\":[]"), std::u16string::npos);

  std::u16string seventeen;
  // Seventeen entries, one more than the allowed sixteen.
  for (int i = 0; i < 17; ++i) seventeen += (i ? u"," : u"") + str(kMark);
  EXPECT_EQ(message(u"{\"op\":\"prepareInstall\",\"manifest\":" + str(kManifest) + u",\"digest\":\"" + kDigest +
                    u"\",\"granted\":[" + seventeen + u"]}"),
            u"granted must be a bounded array");
  // A tool from another package is refused by prepare_install's contribution check.
  EXPECT_EQ(message(u"{\"op\":\"prepareInstall\",\"manifest\":" + str(kManifest) + u",\"digest\":\"" + kDigest +
                    u"\",\"granted\":[\"user.other.one/mark\"]}"),
            u"Approved tools must be distinct package contributions");
}

TEST_F(Operations, OnePublicationAtATime) {
  const std::u16string t = prepare();
  ASSERT_EQ(health(t, str(kHealth)), u"{\"ready\":true,\"ok\":true}");
  const std::u16string reserve = u"{\"op\":\"reserveInstall\",\"ticket\":" + t + u"}";
  const Value reserved = value(reserve);
  // Equals the stored text because the application was opened from a non-empty index.
  EXPECT_EQ(field(reserved, u"expected"), str(*app_->durable_index));
  // All three reservations are refused as busy. Even the empty tool-change command gets that
  // answer rather than a refusal of its shape.
  for (std::u16string_view busy : {reserve, std::u16string(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}"),
                                   std::u16string(u"{\"op\":\"reserveToolChange\",\"command\":{}}")}) {
    EXPECT_EQ(message(busy), u"Another plugin publication is pending") << narrow(busy);
  }
  // A quoted "true" is a string, not a boolean.
  EXPECT_EQ(publish(t, u"\"true\""), u"saved must be boolean");
  // Ticket 99 matches no pending publication.
  EXPECT_EQ(publish(u"99", u"true"), u"No matching index publication");
  // Cancelling while publishing leaves the publication to complete.
  EXPECT_EQ(message(u"{\"op\":\"cancelInstall\",\"ticket\":" + t + u"}"),
            u"{\"cancel\":[],\"quiescent\":false,\"revision\":4,\"ok\":true}");
  // Unsaved, so the revision stays at 4 and the installation entry is gone.
  EXPECT_EQ(publish(t, u"false"), u"{\"published\":false,\"revision\":4,\"ok\":true}");
  EXPECT_EQ(app_->installations.size(), 0u);

  // Reinstalling the same package publishes a new generation: calls made before go stale.
  const std::u16string again = prepare();
  ASSERT_EQ(health(again, str(kHealth)), u"{\"ready\":true,\"ok\":true}");
  ASSERT_TRUE(desktop_plugin_request(handle_, u"{\"op\":\"reserveInstall\",\"ticket\":" + again + u"}"));
  // Generation of the snapshot installed when the application opened, before the new publication
  // is saved.
  const int32_t generation = app_->installed.find(std::u16string(u"org.example.demo"))->snapshot.generation;
  // Saving moves the index from revision 4 to 5.
  EXPECT_EQ(publish(again, u"true"), u"{\"published\":true,\"revision\":5,\"ok\":true}");
  EXPECT_NE(app_->installed.find(std::u16string(u"org.example.demo"))->snapshot.generation, generation);
  // The text the host was told to write becomes the durable one.
  EXPECT_EQ(app_->durable_index, app_->index.encode());
}

TEST_F(Operations, SavedPublicationsThatLostTheirReservation) {
  // Only a runtime that broke its own rules gets here; the publication stays pending.
  const std::u16string t = prepare();
  ASSERT_EQ(health(t, str(kHealth)), u"{\"ready\":true,\"ok\":true}");
  ASSERT_TRUE(desktop_plugin_request(handle_, u"{\"op\":\"reserveInstall\",\"ticket\":" + t + u"}"));
  // Forces the install ticket into the cancelled state so that publish_complete's reservation
  // check fails.
  app_->installations.at(std::stoi(narrow(t))).plugin_installation.ticket.finish(lifecycle::InstallState::Cancelled);
  EXPECT_EQ(publish(t, u"true"), u"Published installation lost its reservation");
  // The refusal left pending in place, so the test clears it by hand before the next reservation.
  EXPECT_TRUE(app_->pending);
  EXPECT_TRUE(app_->installations.empty());
  EXPECT_EQ(app_->index.revision(), 4);
  app_->pending.reset();

  const Value change = tool_change(kMark, false);
  // A configuration publication holds its own install ticket in pending, and that ticket is forced
  // into the cancelled state here.
  app_->pending->install->finish(lifecycle::InstallState::Cancelled);
  EXPECT_EQ(publish(field(change, u"ticket"), u"true"), u"Published configuration lost its reservation");
  app_->pending.reset();

  const Value removal = value(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}");
  app_->pending->install->finish(lifecycle::InstallState::Cancelled);
  EXPECT_EQ(publish(field(removal, u"ticket"), u"true"), u"Published removal lost its reservation");
  // A removal that lost its reservation leaves the plug-in installed.
  EXPECT_TRUE(app_->installed.contains(u"org.example.demo"));
}

TEST_F(Operations, ToolChangesAndTheirRefusals) {
  const auto next_ticket = [&] { return app_->next_ticket; };
  const int32_t before = next_ticket();
  // A command given as a string is refused before a ticket is issued.
  EXPECT_EQ(message(u"{\"op\":\"reserveToolChange\",\"command\":\"x\"}"), u"command must be an object");
  EXPECT_EQ(message(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":\"user.x.y/z\","
                    u"\"enabled\":true}}"),
            u"Unknown tools cannot be changed or invoked");
  EXPECT_EQ(next_ticket(), before) << "refused before a ticket was taken";

  // Switching a plug-in tool off takes its grant away once published.
  const Value off = tool_change(kMark, false);
  // The grant is still held while the change is only reserved.
  const lifecycle::PackageRecord *package = app_->runtime.packages().find(std::u16string(u"org.example.demo"));
  EXPECT_TRUE(package->grants.contains(kMark));
  // Once saved, mark's grant is gone and count's remains.
  EXPECT_EQ(publish(field(off, u"ticket"), u"true"), u"{\"published\":true,\"revision\":5,\"ok\":true}");
  package = app_->runtime.packages().find(std::u16string(u"org.example.demo"));
  EXPECT_FALSE(package->grants.contains(kMark));
  EXPECT_TRUE(package->grants.contains(kCount));

  // A built-in switch keeps the packages as they are.
  const Value pin = value(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":"
                          u"\"builtin.image.pin\",\"enabled\":false}}");
  // A built-in switch is published as a layout-only change. Its entries are unchanged and its
  // revision is one above the current 5.
  EXPECT_EQ(app_->pending->kind, PublicationKind::Layout);
  EXPECT_EQ(app_->pending->index.entries(), app_->index.entries());
  EXPECT_EQ(app_->pending->index.revision(), 6);
  // An unsaved layout change leaves the revision at 5.
  EXPECT_EQ(publish(field(pin, u"ticket"), u"false"), u"{\"published\":false,\"revision\":5,\"ok\":true}");

  // An installed plug-in without its index entry can be neither re-granted nor removed.
  app_->index = PluginIndex(app_->index.revision(), {}, app_->index.layout_text());
  const int32_t kept = next_ticket();
  EXPECT_EQ(message(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}"),
            u"The package is absent from the index");
  // The removal was refused before any ticket was taken.
  EXPECT_EQ(next_ticket(), kept);
  EXPECT_EQ(message(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":" + str(kCount) +
                    u",\"enabled\":false}}"),
            u"Plugin has no durable index entry");
  // The grant change took a ticket before its entry lookup failed. The runtime is still quiescent
  // afterwards.
  EXPECT_EQ(next_ticket(), kept + 1) << "the ticket was taken before the entry was looked up";
  EXPECT_TRUE(app_->runtime.quiescent());
}

TEST_F(Operations, LastIndexRevisionCannotBeFollowed) {
  // At the highest revision, every kind of reservation that needs a next revision is refused.
  app_->index = PluginIndex(kMaxIndexRevision, app_->index.entries(), app_->index.layout_text());
  EXPECT_EQ(message(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":\"builtin.image.pin\","
                    u"\"enabled\":false}}"),
            u"The plugin index revision cannot be incremented");
  EXPECT_EQ(message(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}"),
            u"The plugin index revision cannot be incremented");
  EXPECT_EQ(message(u"{\"op\":\"reserveToolChange\",\"command\":{\"type\":\"enabled\",\"id\":" + str(kMark) +
                    u",\"enabled\":false}}"),
            u"The plugin index revision cannot be incremented");
  // The grant change had taken a ticket before the refusal, yet the runtime holds no record of it.
  EXPECT_TRUE(app_->runtime.quiescent()) << "the grant change's ticket left no record";
}

class Calls : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    session_ = image_session_create_viewport(640, 400, 100, 50, 320, 200);
    // A positive session id means the viewport session was created.
    ASSERT_GT(session_, 0);
  }
  // Clears the edit hook even when a test stopped early, so the hook does not leak into later
  // tests.
  void TearDown() override { features::capture::session_hooks().open_edit = nullptr; }

  std::u16string start(std::u16string_view tool, std::u16string_view extra = u"") {
    return message(u"{\"op\":\"startCall\",\"capture\":" + num(session_) + u",\"tool\":" + str(tool) +
                   std::u16string(extra) + u"}");
  }
  // Starts a call and answers its ticket.
  std::u16string started(std::u16string_view tool, std::u16string_view extra = u"") {
    const std::u16string reply = start(tool, extra);
    const size_t at = reply.find(u"{\"ticket\":");
    EXPECT_EQ(at, 0u) << narrow(reply);
    // The ticket is read out of the reply text. From {"ticket":7,... the ten characters of
    // {"ticket": are skipped and "7" is kept up to the first comma.
    return at == 0 ? reply.substr(10, reply.find(u',') - 10) : u"0";
  }
  std::u16string finish(std::u16string_view ticket, std::u16string_view output) {
    return message(u"{\"op\":\"finishCall\",\"ticket\":" + std::u16string(ticket) + u",\"output\":" +
                   std::u16string(output) + u"}");
  }
  // The invocation id is "capture-" followed by the ticket, matching the id startCall gave the
  // call.
  static std::u16string annotations(std::u16string_view ticket, std::u16string_view items) {
    return str(u"{\"apiVersion\":2,\"invocationId\":\"capture-" + std::u16string(ticket) +
               u"\",\"kind\":\"annotations\",\"annotations\":[" + std::u16string(items) + u"]}");
  }
  static std::u16string text(std::u16string_view ticket, std::u16string_view body) {
    return str(u"{\"apiVersion\":2,\"invocationId\":\"capture-" + std::u16string(ticket) +
               u"\",\"kind\":\"text\",\"title\":\"Count\",\"text\":" + std::u16string(body) + u"}");
  }
  static std::u16string rect(std::u16string_view extra) {
    return u"{\"type\":\"rect\",\"x\":1,\"y\":2,\"width\":20,\"height\":10,\"color\":\"#00FF00\"" +
           std::u16string(extra) + u"}";
  }
  // The mark tool's drag gesture needs a selection rectangle.
  std::u16string drag() { return started(kMark, u",\"selection\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4}"); }

  int32_t session_ = 0;
};

TEST_F(Calls, StartRefusals) {
  struct Case {
    // Each case is refused before a call is recorded: wrong gesture, missing or empty selection,
    // malformed selection, an unknown package or an unknown tool.
    std::u16string tool, extra, expected;
  } cases[] = {
      {kCount, u",\"selection\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1}",
       u"Selection does not match the tool gesture or screenshot"},
      {kMark, u"", u"Selection does not match the tool gesture or screenshot"},
      {kMark, u",\"selection\":{\"x\":0,\"y\":0,\"width\":0,\"height\":1}",
       u"Selection does not match the tool gesture or screenshot"},
      {kMark, u",\"selection\":{\"x\":300,\"y\":0,\"width\":20.5,\"height\":1}",
       u"Selection does not match the tool gesture or screenshot"},
      {kMark, u",\"selection\":[1,2,3,4]", u"selection must be a rectangle or null"},
      {kMark, u",\"selection\":{\"x\":0,\"y\":0,\"width\":\"1\",\"height\":1}", u"Invalid selection coordinate"},
      {kMark, u",\"payload\":\"{\\\"selection\\\":5}\"", u"selection must be a rectangle or null"},
      {kMark, u",\"payload\":\"{\\\"selection\\\":\\\"\\\\ud800\\\"}\"", u"JSON input must contain valid UTF-16"},
      {u"user.other.one/mark", u"", u"Tool package is not installed"},
      {u"user.org.example.demo/gone", u"", u"Tool does not belong to this package"},
  };
  for (const Case &c : cases) EXPECT_EQ(start(c.tool, c.extra), c.expected) << narrow(c.extra);
  // Capture 999 names no open session.
  EXPECT_EQ(message(u"{\"op\":\"startCall\",\"capture\":999,\"tool\":" + str(kCount) + u"}"),
            u"Screenshot is no longer active");
  EXPECT_TRUE(app_->calls.empty());
}

TEST_F(Calls, StartedCallsShareTheirOwner) {
  // A payload that is not text leaves the request's own selection in charge.
  const std::u16string first = started(kMark, u",\"payload\":7,\"selection\":{\"x\":10.5,\"y\":0,\"width\":309.5,"
                                               u"\"height\":200,\"other\":true}");
  const std::u16string second = started(kCount, u",\"payload\":\"{\\\"selection\\\":null,\\\"more\\\":1}\"");
  // Consecutive calls take consecutive tickets.
  EXPECT_EQ(std::stoi(narrow(second)), std::stoi(narrow(first)) + 1);
  // Both calls are made on the same capture and share one owner entry.
  EXPECT_EQ(app_->owners.size(), 1u);
  const CapturePluginCall &call = app_->calls.at(std::stoi(narrow(first)));
  EXPECT_EQ(call.invocation.invocation_id, u"capture-" + first);
  EXPECT_NE(call.invocation.request.find(u"\"selection\":{\"x\":10.5,\"y\":0,\"width\":309.5,\"height\":200}"),
            std::u16string::npos);
  EXPECT_EQ(app_->calls.at(std::stoi(narrow(second))).invocation.invocation_id, u"capture-" + second);
}

TEST_F(Calls, FinishReadsTheOutputOnce) {
  const std::u16string t = started(kCount);
  // The malformed output is refused without ending the call, so the next finish still reads it.
  EXPECT_EQ(finish(t, u"5"), u"output must be UTF-8 JSON or null");
  EXPECT_EQ(finish(t, text(t, u"\"a\\tb\\nc\"")), u"{\"result\":\"text\",\"title\":\"Count\",\"text\":\"a\\tb\\nc\","
                                                   u"\"ok\":true}");
  // The first accepted output ended the call.
  EXPECT_EQ(finish(t, u"null"), u"Plugin call is no longer active");

  const std::u16string other = started(kCount);
  // Output quoting another invocation id is refused and also ends the call.
  EXPECT_EQ(finish(other, text(u"1", u"\"x\"")), u"Output belongs to a different invocation");
  EXPECT_EQ(finish(other, u"null"), u"Plugin call is no longer active");

  const std::u16string wrong_kind = started(kMark, u",\"selection\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1}");
  // Mark declares the annotation effect, so text output is outside it.
  EXPECT_EQ(finish(wrong_kind, text(wrong_kind, u"\"x\"")), u"Output is outside the tool's declared effect");

  // A hostile text with an escaped lone surrogate ends the call with an error, nothing more.
  const std::u16string hostile = started(kCount);
  EXPECT_EQ(finish(hostile, text(hostile, u"\"\\ud83d\"")), u"JSON input must contain valid UTF-16");
  EXPECT_EQ(finish(hostile, u"null"), u"Plugin call is no longer active");
  EXPECT_TRUE(app_->runtime.quiescent());
}

TEST_F(Calls, AnnotationsTakeTheNextFreeBatch) {
  // With the counter at 1 and the seed already holding plugin-1-0, the call's annotations take
  // batch 2 and the counter moves on to 3.
  features::capture::set_plugin_annotation_batch(1);
  const std::u16string seed = u"{\"type\":\"add\",\"annotations\":[{\"id\":\"plugin-1-0\",\"type\":\"rect\",\"x\":0,"
                              u"\"y\":0,\"width\":5,\"height\":5,\"color\":\"#000000\",\"stroke\":1}]}";
  ASSERT_TRUE(features::capture::image_session_command(session_, seed, 0));
  const std::u16string t = drag();
  EXPECT_EQ(finish(t, annotations(t, rect(u",\"stroke\":24") + u"," +
                                         u"{\"type\":\"text\",\"x\":0,\"y\":0,\"width\":320,\"height\":200,"
                                         u"\"color\":\"#abcdef\",\"text\":\"Hi\",\"fontSize\":8}")),
            u"{\"result\":\"documentChanged\",\"ok\":true}");
  EXPECT_EQ(features::capture::plugin_annotation_batch(), 3);
  const Value list = features::capture::native_image_annotations(session_);
  ASSERT_EQ(list.as_array().size(), 3u);
  EXPECT_EQ(list.as_array()[1].find(u"id")->as_string(), u"plugin-2-0");
  EXPECT_EQ(list.as_array()[1].find(u"x")->as_number(), 101);
  // The colour comes back in lower case.
  EXPECT_EQ(list.as_array()[1].find(u"color")->as_string(), u"#00ff00");
  EXPECT_EQ(list.as_array()[2].find(u"id")->as_string(), u"plugin-2-1");
  EXPECT_TRUE(app_->runtime.quiescent());
}

TEST_F(Calls, OutputsThatEndDiscarded) {
  const std::u16string discarded = u"{\"result\":\"discarded\",\"ok\":true}";
  const double revision = features::capture::image_session_revision(session_);
  // Each of these ends discarded and leaves the document alone. Stroke 25 is discarded where 24
  // was accepted above, and so are a fractional stroke, a short colour form and a rectangle placed
  // further right.
  for (std::u16string_view item : {rect(u",\"stroke\":25"), rect(u",\"stroke\":0.5"),
                                   std::u16string(u"{\"type\":\"rect\",\"x\":1,\"y\":2,\"width\":20,\"height\":10,"
                                                  u"\"color\":\"#0f0\",\"stroke\":2}"),
                                   std::u16string(u"{\"type\":\"rect\",\"x\":301,\"y\":2,\"width\":20,\"height\":10,"
                                                  u"\"color\":\"#000000\",\"stroke\":2}")}) {
    const std::u16string t = drag();
    EXPECT_EQ(finish(t, annotations(t, std::u16string(item))), discarded) << narrow(item);
  }
  // An edit in progress on the session keeps the plug-in's result out of it.
  features::capture::session_hooks().open_edit = [](int32_t) { return 7; };
  const std::u16string editing = drag();
  EXPECT_EQ(finish(editing, annotations(editing, rect(u",\"stroke\":2"))), discarded);
  features::capture::session_hooks().open_edit = nullptr;

  // A tool switched off while its call ran.
  const std::u16string switched = drag();
  // The tool is switched off and the change saved while the call is still running.
  const Value off = tool_change(kMark, false);
  ASSERT_EQ(publish(field(off, u"ticket"), u"true"), u"{\"published\":true,\"revision\":5,\"ok\":true}");
  EXPECT_EQ(finish(switched, annotations(switched, rect(u",\"stroke\":2"))), discarded);

  // None of the discarded outputs changed the session's revision.
  EXPECT_EQ(features::capture::image_session_revision(session_), revision);
  EXPECT_TRUE(app_->runtime.quiescent());
}

}  // namespace
}  // namespace qs::app::plugins
