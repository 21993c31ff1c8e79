/*
 * Drives the toolbar model through the ToolbarTest fixture, where each test gets a fresh image
 * session and style session. Opening copies the registry's contributions. It refuses each list one
 * step past a limit and accepts a list sitting exactly at every limit. Handles keep counting after
 * closes, and capacity frees up when a session is disposed. Contexts are checked as a whole, and
 * the items follow the registry and the capability mask. Closing runs its hooks in a fixed order,
 * and preparation depends on the context naming the current edit.
 */
#include <gtest/gtest.h>

#include "features/capture/candidate.h"
#include "features/capture/toolbar/toolbar_test_support.h"
#include "features/capture/toolbar_hooks.h"

namespace qs::features::capture::toolbar::testing {
namespace {

// Ids run t0, t1 and so on; the repeated-id case below relies on the first being t0.
std::vector<Tool> numbered_tools(size_t n) {
  std::vector<Tool> tools(n);
  for (size_t i = 0; i < n; ++i) tools[i].id = u"t" + catalog::testing::number(i);
  return tools;
}

TEST_F(ToolbarTest, OpenReadsTheRegistryAndRefusesBadLists) {
  int32_t t = open();
  // Handles start at 1 in a fresh core.
  ASSERT_EQ(t, 1);
  const CaptureToolbar &record = *toolbar_current(t);
  // The default registry gives eight entries; index 4 is the pin tool, and index 7 needs
  // capability 8 and is disabled.
  ASSERT_EQ(record.contributions.size(), 8u);
  const Contribution &pin = record.contributions[4];
  EXPECT_EQ(pin.id, u"builtin.image.pin");
  EXPECT_EQ(pin.finish, 1);
  EXPECT_EQ(pin.command, u"pin");
  EXPECT_EQ(pin.payload, u"{}");
  const Contribution &numbered = record.contributions[7];
  EXPECT_EQ(numbered.interaction, 2);
  EXPECT_EQ(numbered.capability, 8);
  EXPECT_FALSE(numbered.enabled);
  EXPECT_EQ(record.active_tool, u"host.select");
  EXPECT_EQ(record.generation, 1);

  // One toolbar per session; a refused open uses no handle.
  EXPECT_EQ(toolbar_open(session, style, registry_snapshot()), 0);
  EXPECT_TRUE(toolbar_close(t));
  EXPECT_FALSE(toolbar_close(t));

  struct Case {
    const char *what;
    std::vector<Tool> tools;
  };
  // Three tools where only the middle one changes, so each refusal below comes from that one
  // change.
  auto with = [](auto change) {
    std::vector<Tool> tools = numbered_tools(3);
    change(tools[1]);
    return tools;
  };
  // Each case is one step past a limit or outside a range: 508 entries, a 257-unit id, a 1025-unit
  // title, a 129-unit icon, kind 5, capability 32, and a 262143-unit string whose text with quotes
  // is 262145 units.
  Case refused[] = {
      {"508 tools", numbered_tools(508)},
      {"513 tools", numbered_tools(513)},
      {"host id", with([](Tool &t) { t.id = u"host.x"; })},
      {"paging id", with([](Tool &t) { t.id = u"__toolbar.next"; })},
      {"empty id", with([](Tool &t) { t.id = u""; })},
      {"repeated id", with([](Tool &t) { t.id = u"t0"; })},
      {"257-unit id", with([](Tool &t) { t.id = std::u16string(257, u'a'); })},
      {"long title", with([](Tool &t) { t.title = std::u16string(1025, u'a'); })},
      {"129-unit icon", with([](Tool &t) { t.icon = std::u16string(129, u'a'); })},
      {"interaction hover", with([](Tool &t) { t.interaction = u"hover"; })},
      {"kind 5", with([](Tool &t) { t.kind = 5; })},
      {"capability 32", with([](Tool &t) { t.capability = 32; })},
      {"long payload", with([](Tool &t) { t.payload = Value(std::u16string(262143, u'a')); })},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(toolbar_open(session, style, prepared_snapshot(c.tools)), 0) << c.what;
  }
  // Every limit is met exactly at once; handle 2 shows that the refused opens above used no
  // handles.
  std::vector<Tool> edge = numbered_tools(507);
  edge[0].id = std::u16string(256, u'a');
  edge[1].icon = std::u16string(128, u'a');
  edge[2].payload = Value(std::u16string(262142, u'a'));  // 262,144 units with its quotes
  EXPECT_EQ(toolbar_open(session, style, prepared_snapshot(edge)), 2);
  EXPECT_TRUE(toolbar_close(2));

  // Closed or unknown sessions and snapshots.
  EXPECT_EQ(toolbar_open(session, style, 999), 0);
  EXPECT_EQ(toolbar_open(session + 1, style, registry_snapshot()), 0);
  EXPECT_EQ(toolbar_open(session, style + 1, registry_snapshot()), 0);
  // Handle 2 was closed, yet the next open gets 3.
  EXPECT_EQ(toolbar_open(session, style, registry_snapshot()), 3);
}

TEST_F(ToolbarTest, SixteenToolbarsAndAnExhaustedCounter) {
  std::vector<int32_t> sessions;
  for (int i = 0; i < 15; ++i) sessions.push_back(image_session_create(10, 10));
  // open plus fifteen more sessions fill the registry with sixteen toolbars.
  ASSERT_NE(open(), 0);
  for (int32_t s : sessions) ASSERT_NE(toolbar_open(s, style, registry_snapshot()), 0);
  image_session_dispose(sessions.back());
  int32_t extra = image_session_create(10, 10);
  // Disposal closed that session's toolbar, so there is room again.
  EXPECT_EQ(toolbar_open(extra, style, registry_snapshot()), 17);
  // Disposing extra brings the count back to fifteen, so the refusal after the preset comes from
  // the exhausted counter alone.
  image_session_dispose(extra);
  extra = image_session_create(10, 10);
  toolbar_preset_counter_for_testing(2147483647);
  EXPECT_EQ(toolbar_open(extra, style, registry_snapshot()), 0);
}

TEST_F(ToolbarTest, ContextValidation) {
  int32_t t = open();
  const Value accepted = toolbar_current(t)->context;
  struct Case {
    const char16_t *text;
    bool ok;
  } cases[] = {
      {u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
       u"\"measuredHeight\":65536}",
       true},
      {u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
       u"\"measuredHeight\":65536.5}",
       false},
      {u"{\"hasRegion\":1,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
       u"\"measuredHeight\":0}",
       false},
      {u"{\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
       u"\"measuredHeight\":0}",
       false},
      {u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
       u"\"measuredHeight\":-1}",
       false},
      {u"[]", false},
      {u"{\"hasRegion\":true,\"hasRegion\":true}", false},
  };
  // The cases check the inclusive height limit at 65536, a number where a boolean is required, a
  // missing required member, a negative height, a non-object and an object lacking most members.
  for (const Case &c : cases) EXPECT_EQ(toolbar_context(t, c.text), c.ok) << utf8(c.text);

  // Extra members are appended to an otherwise valid context. Optional flags must be booleans when
  // present. Asset values follow the asset rules: a 128-unit value and A-z_0.9 pass, while 129
  // units, empty text, a slash, a space or a non-string refuse.
  struct Extra {
    std::u16string members;
    bool ok;
  } extras[] = {
      {u"\"bodyEditing\":1", false},
      {u"\"toolbarFocused\":null", false},
      {u"\"bodyEditing\":true,\"toolbarFocused\":true", true},
      {u"\"assets\":{\"user.a/t\":\"" + std::u16string(128, u'x') + u"\"}", true},
      {u"\"assets\":{\"user.a/t\":\"A-z_0.9\"}", true},
      {u"\"assets\":{\"user.a/t\":\"" + std::u16string(129, u'x') + u"\"}", false},
      {u"\"assets\":{\"user.a/t\":\"\"}", false},
      {u"\"assets\":{\"user.a/t\":\"a/b\"}", false},
      {u"\"assets\":{\"user.a/t\":\"a b\"}", false},
      {u"\"assets\":{\"user.a/t\":1}", false},
      {u"\"assets\":[]", false},
      {u"\"assets\":{\"" + std::u16string(513, u'k') + u"\":\"a\"}", false},
  };
  for (const Extra &e : extras) {
    Context c;
    c.extra = e.members;
    EXPECT_EQ(push(t, c), e.ok) << utf8(e.members);
  }
  std::u16string many = u"\"assets\":{";
  // Members k0 to k512 make 513 assets, one over the limit; cutting the last member gives exactly
  // 512.
  for (int i = 0; i <= 512; ++i) many += (i > 0 ? u"," : u"") + (u"\"k" + catalog::testing::number(i) + u"\":\"a\"");
  Context c;
  c.extra = many + u"}";
  EXPECT_FALSE(push(t, c));
  c.extra = many.substr(0, many.rfind(u',')) + u"}";
  EXPECT_TRUE(push(t, c));

  for (int32_t capabilities : {0, 31}) {
    c = Context{};
    c.capabilities = capabilities;
    EXPECT_TRUE(push(t, c));
    EXPECT_EQ(toolbar_current(t)->capabilities, capabilities);
  }
  c.capabilities = 32;
  EXPECT_FALSE(push(t, c));
  // A value of -1 leaves the member out, and the toolbar stores -1.
  c.capabilities = -1;
  EXPECT_TRUE(push(t, c));
  EXPECT_EQ(toolbar_current(t)->capabilities, -1);

  // The edit the context names must be the session's open edit at that version.
  c = Context{};
  c.edit_version = 3;
  EXPECT_FALSE(push(t, c));
  int32_t e = text_edit::text_begin(session, style, 1, u"", 0, 10, 10, 50, 20);
  ASSERT_NE(e, 0);
  c.edit_version = 0;
  EXPECT_FALSE(push(t, c));  // an edit is open but the context names none
  c.edit = e;
  // The new edit is still at version 0, so naming it at 0 is accepted and at 1 refused.
  EXPECT_TRUE(push(t, c));
  c.edit_version = 1;
  EXPECT_FALSE(push(t, c));
  int32_t other_style = editor_style_create();
  ASSERT_TRUE(text_edit::text_cancel(session, e, 0));
  int32_t other = text_edit::text_begin(session, other_style, 1, u"", 0, 10, 10, 50, 20);
  c.edit = other;
  c.edit_version = 0;
  EXPECT_FALSE(push(t, c));  // the edit belongs to another style session
  EXPECT_EQ(toolbar_current(t)->edit, e);  // the last accepted context stays
}

TEST_F(ToolbarTest, ItemsFollowTheRegistryAndTheCapabilities) {
  int32_t t = open_tools({});
  EXPECT_EQ(item_ids(t), (std::vector<std::u16string>{u"host.select", u"host.undo", u"host.redo", u"host.save",
                                                      u"host.cancel", u"host.confirm"}));

  toolbar_close(t);
  Tool ocr{u"ocr"};
  ocr.command = u"ocr";
  ocr.interaction = u"invoke";
  ocr.kind = 0;
  ocr.capability = 1;
  Tool plugin{u"user.org.sample/t0"};
  plugin.command = u"plugin.run";
  plugin.interaction = u"invoke";
  plugin.capability = 16;
  plugin.title = u"Blur";
  Tool off{u"off"};
  off.enabled = false;
  Tool finish{u"finish"};
  finish.finish = true;
  finish.interaction = u"annotation";
  Context c;
  // Under mask 0, the ocr tool needs bit 1 and is hidden, and the plugin needs 16 and shows
  // disabled. The off tool is disabled and left out, and finish follows save.
  c.capabilities = 0;
  c.extra = u"\"assets\":{\"user.org.sample/t0\":\"icon.blur\",\"finish\":\"icon.finish\"}";
  t = open_tools({ocr, plugin, off, finish}, c);
  std::vector<ui::ToolbarItem> items = toolbar_items(*toolbar_current(t));
  // The items are select, the plugin, undo, redo, save, finish, cancel and confirm.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].id, u"user.org.sample/t0");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(items[1].tooltip, u"Blur（当前平台暂不支持此功能）");
  EXPECT_EQ(items[1].asset, u"icon.blur");
  EXPECT_EQ(items[5].id, u"finish");
  EXPECT_EQ(items[5].group, 1);
  EXPECT_EQ(items[5].asset, u"");  // only "user." tools carry assets
  EXPECT_TRUE(items[0].selected);
  EXPECT_EQ(items[0].tooltip, u"选择");

  // With the capabilities unknown, the snapshot's own flag decides: the mask there was 31.
  c.capabilities = -1;
  ASSERT_TRUE(push(t, c));
  EXPECT_EQ(item_ids(t)[1], u"ocr");

  // A finish tool never shows as selected, even when active.
  toolbar_current(t)->active_tool = u"finish";
  items = toolbar_items(*toolbar_current(t));
  EXPECT_FALSE(items[0].selected);
  // items.size() - 3 is the finish item, just before cancel and confirm.
  EXPECT_FALSE(items[items.size() - 3].selected);
}

TEST_F(ToolbarTest, CloseEndsTheDragRetiresTheConfigurationAndDropsThePendingCandidate) {
  // Static so the captureless hook lambdas can record into it; Restore puts the saved hooks back
  // when the test ends.
  static std::vector<int32_t> calls;
  calls.clear();
  struct Restore {
    ToolbarHooks saved = toolbar_hooks();
    ~Restore() { toolbar_hooks() = saved; }
  } restore;
  toolbar_hooks().cancel_plugin_drag = [](int32_t s) { calls.push_back(s); };
  toolbar_hooks().retire_staged_config = [](int32_t t) { calls.push_back(-t); };

  int32_t t = open();
  // Saving leaves a pending candidate for close to drop.
  ASSERT_EQ(activate(t, u"host.save"), 1);
  int32_t candidate = static_cast<int32_t>(toolbar_value(t, 7));
  ASSERT_NE(capture::candidate(candidate), nullptr);
  calls.clear();
  EXPECT_TRUE(toolbar_close(t));
  EXPECT_EQ(capture::candidate(candidate), nullptr);
  EXPECT_EQ(calls, (std::vector<int32_t>{session, -t}));
  EXPECT_EQ(toolbar_of_session(session), 0);

  // Disposal of the session closes its toolbar first; closing afterwards finds nothing.
  t = open();
  calls.clear();
  image_session_dispose(session);
  EXPECT_EQ(calls, (std::vector<int32_t>{session, -t}));
  EXPECT_FALSE(toolbar_close(t));
}

// Disposing the style session hides the toolbar from every query and context push, but close still
// succeeds.
TEST_F(ToolbarTest, AClosedStyleSessionMakesTheToolbarUnknownButClosable) {
  int32_t t = open();
  editor_style_dispose(style);
  EXPECT_EQ(toolbar_current(t), nullptr);
  EXPECT_EQ(toolbar_value(t, 2), -1);
  EXPECT_EQ(toolbar_text(t, 0), u"");
  EXPECT_EQ(toolbar_frame(t, 0, 640), u"");
  EXPECT_FALSE(toolbar_context(t, context_text(Context{})));
  EXPECT_TRUE(toolbar_close(t));
}

// Without an edit, the candidate freezes the document; with one, the context must name the edit at
// its current version.
TEST_F(ToolbarTest, PreparationFreezesTheDocumentOrFoldsTheOpenEdit) {
  int32_t t = open();
  int32_t c = toolbar_prepare(*toolbar_current(t));
  ASSERT_NE(c, 0);
  EXPECT_EQ(capture::candidate(c)->document, image_session(session)->document);

  int32_t e = text_edit::text_begin(session, style, 1, u"", 0, 10, 10, 50, 20);
  ASSERT_NE(e, 0);
  EXPECT_EQ(toolbar_prepare(*toolbar_current(t)), 0);  // the context does not name the edit
  Context ctx;
  ctx.edit = e;
  ctx.measured_height = 20;
  ASSERT_TRUE(push(t, ctx));
  // Typing moves the edit to version 1, so the context naming version 0 is stale.
  ASSERT_TRUE(type_text(e, 0, u"Hi"));
  EXPECT_EQ(toolbar_prepare(*toolbar_current(t)), 0);  // the context names an older version
  ctx.edit_version = 1;
  ASSERT_TRUE(push(t, ctx));
  c = toolbar_prepare(*toolbar_current(t));
  ASSERT_NE(c, 0);
  EXPECT_EQ(capture::candidate(c)->text_edit, e);
  // The folded edit becomes the candidate's one annotation.
  EXPECT_EQ(candidate_annotations(c).as_array().size(), 1u);
}

}  // namespace
}  // namespace qs::features::capture::toolbar::testing
