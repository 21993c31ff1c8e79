// The plug-in application's operations through the public header: the import conversation,
// publications of tool changes and removals, plug-in calls on image sessions, and closing
// while work is in flight.
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

using namespace blackbox;

namespace {

// A lowercase hex digest; later a copy with its letters upper-cased is refused.
const std::u16string kDigest = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Contribution ids take the form "user.<pluginId>/<toolId>" for the two tools in kManifest.
const std::u16string kMark = u"user.org.example.demo/mark";
const std::u16string kCount = u"user.org.example.demo/count";

// "mark" takes a dragged rectangle and adds annotations to the capture, while "count" is invoked
// without a selection and returns text.
const std::u16string kManifest =
    u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":["
    u"{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},"
    u"{\"toolId\":\"count\",\"title\":\"Count\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}";

// The value is cut to an integer before formatting, so session handles come out without a decimal
// part.
std::u16string num(double n) {
  std::string s = std::to_string(static_cast<long long>(n));
  return std::u16string(s.begin(), s.end());
}

class PluginOperations : public ::testing::Test {
 protected:
  // Every test starts from a fresh core with application 1 open on the default layout, and all
  // requests below go to handle 1.
  void SetUp() override {
    core_init();
    Arg r(u"{\"layout\":null,\"manifests\":[]}"), key(u"layout"), none(u"");
    const std::u16string registry = take(tool_registry_resolve_packages(r));
    Arg reply(registry);
    layout_ = take(plugin_application_reply_field(reply, key, -1, none, 1));
    Arg i(u""), a(u"{\"archives\":[]}"), l(layout_);
    EXPECT_EQ(take(plugin_application_open(i, a, l)), u"{\"application\":1,\"ok\":true}");
  }

  static std::u16string request(std::u16string_view text) {
    Arg r(text);
    return take(plugin_application_request(1, r));
  }
  // Mode 1 gives the field's raw JSON text, as in "1" for a ticket, and mode 0 gives a string
  // field's contents without quotes, which is how the index text is read from "next".
  static std::u16string field(std::u16string_view reply, std::u16string_view key, std::u16string_view subkey = u"",
                              int32_t mode = 1) {
    Arg r(reply), k(key), s(subkey);
    return take(plugin_application_reply_field(r, k, -1, s, mode));
  }
  static std::u16string status() { return request(u"{\"op\":\"status\"}"); }

  // The default layout with entries added at the end of the screenshot group.
  std::u16string layout_with(std::u16string_view entries) const {
    std::u16string layout = layout_;
    // Inserted before the end of the screenshot group, so each entries text must begin with a
    // comma.
    layout.insert(layout.find(u"],\"recording\""), entries);
    return layout;
  }

  static std::u16string prepare(std::u16string_view approval, std::u16string_view digest = kDigest) {
    // The approval fragment is spliced in raw, either "importApproved":true or a "granted" array.
    return request(u"{\"op\":\"prepareInstall\",\"manifest\":" + json_string(kManifest) + u",\"digest\":\"" +
                   std::u16string(digest) + u"\"," + std::u16string(approval) + u"}");
  }
  static std::u16string passing_health(std::u16string_view ticket) {
    // The health output names both tool ids from kManifest, which the import needs before it can
    // be reserved.
    return request(u"{\"op\":\"healthComplete\",\"ticket\":" + std::u16string(ticket) +
                   u",\"output\":" + json_string(u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"count\"]}") + u"}");
  }
  static std::u16string publish(std::u16string_view ticket, bool saved) {
    // saved reports whether the store wrote the reserved index; false leaves the revision where it
    // was.
    return request(u"{\"op\":\"publishComplete\",\"ticket\":" + std::u16string(ticket) + u",\"saved\":" +
                   (saved ? u"true" : u"false") + u"}");
  }
  // Imports the package with both tools approved; answers the reserveInstall reply.
  static std::u16string install() {
    // The steps must run in this order: prepare takes the ticket, health makes it ready, reserve
    // produces the next index, and publish commits it.
    const std::u16string ticket = field(prepare(u"\"importApproved\":true"), u"ticket");
    EXPECT_EQ(passing_health(ticket), u"{\"ready\":true,\"ok\":true}");
    const std::u16string reserved = request(u"{\"op\":\"reserveInstall\",\"ticket\":" + ticket + u"}");
    EXPECT_EQ(field(publish(ticket, true), u"published"), u"true");
    return reserved;
  }

  std::u16string layout_;
};

TEST_F(PluginOperations, ImportConversation) {
  EXPECT_EQ(prepare(u"\"importApproved\":true"),
            u"{\"ticket\":1,\"digest\":\"" + kDigest +
                u"\",\"request\":\"{\\\"apiVersion\\\":2,\\\"operation\\\":\\\"health\\\"}\",\"ok\":true}");
  // apiVersion 2.0 and tool ids in the reverse order are still accepted as a passing health
  // report.
  EXPECT_EQ(request(u"{\"op\":\"healthComplete\",\"ticket\":1,\"output\":" +
                    json_string(u"{\"apiVersion\":2.0,\"operation\":\"health\",\"toolIds\":[\"count\",\"mark\"]}") + u"}"),
            u"{\"ready\":true,\"ok\":true}");
  const std::u16string reserved = request(u"{\"op\":\"reserveInstall\",\"ticket\":1}");
  EXPECT_EQ(field(reserved, u"ticket"), u"1") << "an import publishes under its own ticket";
  // No index has been published yet, so the expected previous index is null.
  EXPECT_EQ(field(reserved, u"expected"), u"null");
  // The next index moves to revision 1, grants both tools in manifest order, and appends an
  // enabled layout entry for each at the end of the screenshot group.
  EXPECT_EQ(field(reserved, u"next", u"", 0),
            u"{\"schemaVersion\":2,\"revision\":1,\"packages\":[{\"pluginId\":\"org.example.demo\",\"digest\":\"" +
                kDigest + u"\",\"enabled\":true,\"granted\":[\"" + kMark + u"\",\"" + kCount + u"\"]}],\"layout\":" +
                layout_with(u",{\"id\":\"" + kMark + u"\",\"enabled\":true},{\"id\":\"" + kCount +
                            u"\",\"enabled\":true}") +
                u"}");
  EXPECT_NE(field(reserved, u"registry", u"groups").find(kCount), std::u16string::npos);
  // A reserved but unpublished import keeps the application non-quiescent at revision 0.
  EXPECT_EQ(status(), u"{\"cancel\":[],\"quiescent\":false,\"revision\":0,\"ok\":true}");
  EXPECT_EQ(publish(u"1", true), u"{\"published\":true,\"revision\":1,\"ok\":true}");
  EXPECT_EQ(status(), u"{\"cancel\":[],\"quiescent\":true,\"revision\":1,\"ok\":true}");
  EXPECT_NE(request(u"{\"op\":\"registry\"}").find(u"\"id\":\"" + kMark + u"\""), std::u16string::npos);
}

TEST_F(PluginOperations, ApprovalsAndTheirRefusals) {
  const std::u16string only_mark = prepare(u"\"granted\":[\"" + kMark + u"\"]");
  ASSERT_EQ(field(only_mark, u"ticket"), u"1");
  EXPECT_EQ(passing_health(u"1"), u"{\"ready\":true,\"ok\":true}");
  const std::u16string reserved = request(u"{\"op\":\"reserveInstall\",\"ticket\":1}");
  // A tool the package offers but that was not granted still gets a layout entry, marked as
  // disabled.
  EXPECT_NE(field(reserved, u"registry", u"layout").find(u"{\"id\":\"" + kCount + u"\",\"enabled\":false}"),
            std::u16string::npos);
  EXPECT_NE(field(reserved, u"next", u"", 0).find(u"\"granted\":[\"" + kMark + u"\"]"), std::u16string::npos);
  // An unsaved publish keeps revision 0.
  EXPECT_EQ(publish(u"1", false), u"{\"published\":false,\"revision\":0,\"ok\":true}");

  EXPECT_EQ(prepare(u"\"granted\":[\"" + kMark + u"\",3]"), error_reply(u"invalid_input", u"granted must contain strings"));
  // Without an import approval the "granted" array is required.
  EXPECT_EQ(prepare(u"\"importApproved\":false"), error_reply(u"invalid_input", u"granted must be a bounded array"));
  EXPECT_EQ(prepare(u"\"granted\":[\"" + kMark + u"\",\"" + kMark + u"\"]"),
            error_reply(u"unknown_tool", u"Approved tools must be distinct package contributions"));
  // An upper-case digest is refused by the runtime after the ticket was taken.
  std::u16string upper = kDigest;
  // Subtracting 32 maps 'a' through 'f' to 'A' through 'F', leaving the digits as they are.
  for (char16_t &u : upper) u = (u >= u'a' && u <= u'f') ? static_cast<char16_t>(u - 32) : u;
  // This refusal still uses ticket 2, so the next prepare gets ticket 3.
  EXPECT_EQ(prepare(u"\"importApproved\":true", upper),
            error_reply(u"install_conflict", u"Package installation is no longer current"));
  EXPECT_EQ(field(prepare(u"\"importApproved\":true"), u"ticket"), u"3");
}

TEST_F(PluginOperations, ToolChangesAndRemovalPublishInTurn) {
  std::u16string previous = field(install(), u"next", u"", 0);
  // Each reservation must name the last saved index as its expected state; previous only advances
  // when a publish is saved.
  const auto change = [&](std::u16string_view command, bool saved) {
    const std::u16string reserved = request(u"{\"op\":\"reserveToolChange\",\"command\":" + std::u16string(command) + u"}");
    EXPECT_EQ(field(reserved, u"expected", u"", 0), previous) << narrow(reserved);
    const std::u16string next = field(reserved, u"next", u"", 0);
    EXPECT_EQ(field(publish(field(reserved, u"ticket"), saved), u"published"), saved ? u"true" : u"false");
    if (saved) previous = next;
    return next;
  };
  const std::u16string off = change(u"{\"type\":\"enabled\",\"id\":\"" + kMark + u"\",\"enabled\":false}", true);
  EXPECT_NE(off.find(u"\"granted\":[\"" + kCount + u"\"]"), std::u16string::npos);
  // Revision 3 counts the install (1), disabling (2) and re-enabling (3), and the re-enabled mark
  // now comes after count in "granted".
  const std::u16string on = change(u"{\"type\":\"enabled\",\"id\":\"" + kMark + u"\",\"enabled\":true}", true);
  EXPECT_NE(on.find(u"\"revision\":3,"), std::u16string::npos);
  EXPECT_NE(on.find(u"\"granted\":[\"" + kCount + u"\",\"" + kMark + u"\"]"), std::u16string::npos);

  // The move is not saved, so the application stays at revision 3.
  const std::u16string moved =
      change(u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"screenshot\",\"beforeId\":null}", false);
  EXPECT_NE(moved.find(u"\"enabled\":true},{\"id\":\"builtin.image.pin\""), std::u16string::npos);
  EXPECT_EQ(status(), u"{\"cancel\":[],\"quiescent\":true,\"revision\":3,\"ok\":true}");

  const std::u16string removal = request(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}");
  // The uninstall expects the index saved after re-enabling mark, not the unsaved move.
  EXPECT_EQ(field(removal, u"expected", u"", 0), previous);
  const std::u16string next = field(removal, u"next", u"", 0);
  EXPECT_NE(next.find(u"\"revision\":4,\"packages\":[],"), std::u16string::npos) << narrow(next);
  // The removed plug-in's entries stay in the layout for a later reinstall.
  EXPECT_NE(next.find(u"{\"id\":\"" + kMark + u"\",\"enabled\":true}"), std::u16string::npos);
  EXPECT_EQ(publish(field(removal, u"ticket"), true), u"{\"published\":true,\"revision\":4,\"ok\":true}");
  const std::u16string groups = field(request(u"{\"op\":\"registry\"}"), u"groups");
  EXPECT_EQ(groups.find(u"user."), std::u16string::npos) << narrow(groups);
  EXPECT_NE(groups.find(u"builtin.image.numberedRectangle"), std::u16string::npos);
  // Once the removal is published, the plug-in is gone, so a second uninstall is refused.
  EXPECT_EQ(request(u"{\"op\":\"reserveUninstall\",\"pluginId\":\"org.example.demo\"}"),
            error_reply(u"unknown_plugin", u"Plugin is not installed"));
}

TEST_F(PluginOperations, CallsOnAnImageSession) {
  install();
  const int32_t session = image_session_create_viewport(640, 400, 100, 50, 320, 200);
  ASSERT_GT(session, 0);
  const std::u16string capture = num(session);
  const auto start = [&](std::u16string_view tool, std::u16string_view selection) {
    return request(u"{\"op\":\"startCall\",\"capture\":" + capture + u",\"tool\":\"" + std::u16string(tool) +
                   u"\",\"payload\":" + json_string(u"{\"selection\":" + std::u16string(selection) + u"}") + u"}");
  };
  const auto finish = [&](std::u16string_view ticket, std::u16string_view output) {
    return request(u"{\"op\":\"finishCall\",\"ticket\":" + std::u16string(ticket) + u",\"output\":" +
                   std::u16string(output) + u"}");
  };

  // Ticket 1 went to the install, so this call takes 2, and its invocationId "capture-2" carries
  // that ticket number.
  const std::u16string counted = start(kCount, u"null");
  EXPECT_EQ(field(counted, u"ticket"), u"2");
  EXPECT_EQ(field(counted, u"digest", u"", 0), kDigest);
  EXPECT_EQ(field(counted, u"request", u"", 0),
            u"{\"apiVersion\":2,\"operation\":\"invoke\",\"invocationId\":\"capture-2\",\"toolId\":\"count\","
            u"\"capture\":{\"width\":320,\"height\":200,\"format\":\"png\",\"revision\":0},\"selection\":null}");
  EXPECT_EQ(finish(u"2", json_string(u"{\"apiVersion\":2,\"invocationId\":\"capture-2\",\"kind\":\"text\",\"title\":\"N\","
                                u"\"text\":\"a\\r\\nb\"}")),
            error_reply(u"invalid_output", u"Result text contains a control character"));
  // Refused output ends the call, so its ticket can no longer be finished.
  EXPECT_EQ(finish(u"2", u"null"), error_reply(u"stale_ticket", u"Plugin call is no longer active"));

  const std::u16string marked = start(kMark, u"{\"x\":0,\"y\":0,\"width\":10.5,\"height\":10}");
  EXPECT_NE(field(marked, u"request", u"", 0).find(u"\"selection\":{\"x\":0,\"y\":0,\"width\":10.5,\"height\":10}"),
            std::u16string::npos);
  // Selection (0,0) comes back as x:100, y:50 in the document, and the color is stored in lower
  // case.
  EXPECT_EQ(finish(field(marked, u"ticket"),
                   json_string(u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"annotations\",\"annotations\":"
                          u"[{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":20,\"height\":10,\"color\":\"#A0B1C2\","
                          u"\"stroke\":2}]}")),
            u"{\"result\":\"documentChanged\",\"ok\":true}");
  EXPECT_EQ(image_session_count(session), 1);
  EXPECT_EQ(take(image_session_annotation_id(session, 0)), u"plugin-1-0");
  const std::u16string document = take(image_session_document(session));
  EXPECT_NE(document.find(u"\"x\":100,\"y\":50,"), std::u16string::npos) << narrow(document);
  EXPECT_NE(document.find(u"\"color\":\"#a0b1c2\""), std::u16string::npos) << narrow(document);

  // A y of 150 plus a height of 60 gives 210, which passes the capture's height of 200, so the
  // start is refused, though it still uses up ticket 4.
  EXPECT_EQ(start(kMark, u"{\"x\":0,\"y\":150,\"width\":10,\"height\":60}"),
            error_reply(u"invalid_request", u"Selection does not match the tool gesture or screenshot"));
  // The refused start took ticket 4.
  const std::u16string edited = start(kCount, u"null");
  EXPECT_EQ(field(edited, u"ticket"), u"5");
  Arg undo(u"{\"type\":\"undo\"}");
  // The undo changes the document's revision while the call runs, so its result is discarded.
  ASSERT_EQ(image_session_command(session, undo, image_session_revision(session)), 1);
  EXPECT_EQ(finish(u"5", json_string(u"{\"apiVersion\":2,\"invocationId\":\"capture-5\",\"kind\":\"text\",\"title\":\"N\","
                                u"\"text\":\"3\"}")),
            u"{\"result\":\"discarded\",\"ok\":true}");

  // Closing the capture stops its running call; its null report settles it.
  const std::u16string running = field(start(kCount, u"null"), u"ticket");
  // The cancel list names the running ticket; the application stays non-quiescent until that call
  // reports.
  EXPECT_EQ(request(u"{\"op\":\"closeCapture\",\"capture\":" + capture + u"}"),
            u"{\"cancel\":[" + running + u"],\"quiescent\":false,\"revision\":1,\"ok\":true}");
  EXPECT_EQ(finish(running, u"null"), u"{\"result\":\"discarded\",\"ok\":true}");
  EXPECT_EQ(status(), u"{\"cancel\":[],\"quiescent\":true,\"revision\":1,\"ok\":true}");
}

TEST_F(PluginOperations, ClosingWithAHealthRunInFlight) {
  EXPECT_EQ(field(prepare(u"\"importApproved\":true"), u"ticket"), u"1");
  // beginClose cancels the in-flight health run, ticket 1, and refuses any new prepare.
  EXPECT_EQ(request(u"{\"op\":\"beginClose\"}"), u"{\"cancel\":[1],\"quiescent\":false,\"revision\":0,\"ok\":true}");
  EXPECT_EQ(prepare(u"\"importApproved\":true"), error_reply(u"busy", u"Plugin application is closing or out of tickets"));
  // Closing fails with 0 while the run is in flight; after its late report, which comes back not
  // ready, closing succeeds.
  EXPECT_EQ(plugin_application_close(1), 0);
  EXPECT_EQ(passing_health(u"1"), u"{\"ready\":false,\"ok\":true}");
  EXPECT_EQ(plugin_application_close(1), 1);
}

}  // namespace
