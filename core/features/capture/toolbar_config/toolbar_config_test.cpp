/*
 * Tests staging and publishing of toolbar configurations through the toolbar test fixture. stage
 * builds a snapshot from a tool list, prepares, and closes the snapshot at once. The tests then
 * check readiness, commit requests, the staged id and the toolbar's list, active tool and
 * generation. Table tests call SetUp for each case, so handles and configuration ids start again
 * at 1 and literal request texts can name them. The cases cover which tools and edits survive,
 * refusals at prepare and at commit, staleness after any change, request limits, atomic publishing
 * across toolbars and conflicts between style patches.
 */
#include "features/capture/toolbar_config/toolbar_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/capture/candidate.h"
#include "features/capture/session_gestures.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/toolbar/toolbar_test_support.h"
#include "features/capture/toolbar_hooks.h"
#include "runtime/registry.h"

namespace qs::features::capture::toolbar_config {
namespace {

using toolbar::testing::Context;
using toolbar::testing::invoke_tool;
using toolbar::testing::Tool;
using toolbar::testing::ToolbarTest;
using toolbar::testing::utf8;
namespace catalog = plugins::runtime::catalog;

// Everything but the id and kind keeps Tool's defaults; the survival tests show such a tool keeps
// an edit of its kind, so it counts as an annotation tool.
Tool annotation(std::u16string id, int kind) {
  Tool t{std::move(id)};
  t.kind = kind;
  return t;
}

// A dragRect tool running a command; only a drag with the same command keeps an edit opened for
// that command.
Tool drag(std::u16string id, std::u16string command, int capability = 8) {
  Tool t{std::move(id)};
  t.command = std::move(command);
  t.interaction = u"dragRect";
  t.kind = 0;
  t.capability = capability;
  return t;
}

// Distinct ids tool.0, tool.1 and so on; a list of 508 of them is one of the refused prepares
// below.
std::vector<Tool> many_tools(int n) {
  std::vector<Tool> tools;
  for (int i = 0; i < n; ++i) tools.push_back(annotation(u"tool." + shared::protocol::number_text(i), 1));
  return tools;
}

Tool disabled(Tool t) {
  t.enabled = false;
  return t;
}

Tool needing(Tool t, int capability) {
  t.capability = capability;
  return t;
}

// The tools a toolbar starts with.
std::vector<Tool> start_tools() {
  // The list every toolbar opens with; stale and refused commits must leave exactly this order in
  // place.
  return {annotation(u"rect", 1), annotation(u"arrow", 2), annotation(u"text", 3),
          drag(u"numbered", u"capture.numberedRectangle"), invoke_tool(u"pin", u"pin")};
}

class ToolbarConfigTest : public ToolbarTest {
 public:
  int32_t stage(int32_t t, const std::vector<Tool> &tools) {
    // The snapshot is closed right after prepare, so a staged configuration must hold its own
    // entries, which prepare moves into it.
    int32_t snapshot = toolbar::testing::prepared_snapshot(tools);
    int32_t id = toolbar_config_prepare(t, snapshot);
    catalog::snapshot_close(snapshot);
    return id;
  }
  // A toolbar of the start tools whose active tool is the given one.
  int32_t toolbar_with_active(std::u16string_view active) {
    int32_t t = open_tools(start_tools());
    // Select is active from the start; any other tool becomes active only after its activation is
    // acknowledged.
    if (active != toolbar::kSelect) {
      EXPECT_EQ(activate(t, active), 1);
      EXPECT_EQ(ack(t), 1);
    }
    return t;
  }
  // Opens an edit and pushes a context that names it.
  int32_t open_edit(int32_t t, int32_t tool, std::u16string_view contribution = u"") {
    // Text tools open text edits; other kinds open a properties edit, optionally for a
    // contribution command.
    int32_t e = tool == text_edit::kTextTool
                    ? text_edit::text_begin(session, style, text_edit::kNewText, u"", image_session_revision(session),
                                            10, 10, 100, 40)
                    : text_edit::properties_begin(session, style, tool, u"", contribution,
                                                  image_session_revision(session));
    EXPECT_NE(e, 0);
    // Prepare refuses an edit the context does not name, as the refusal table shows, so every edit
    // opened here is pushed at once.
    name_edit(t, e);
    return e;
  }
  void name_edit(int32_t t, int32_t e) {
    Context c;
    c.edit = e;
    // Version 0 stands for no edit, so the context matches a toolbar without one.
    c.edit_version = e == 0 ? 0 : text_edit::text_current(session, e)->version;
    EXPECT_TRUE(push(t, c));
  }
  std::u16string commit(int32_t t, int32_t id) {
    // A one-element commit request naming a single toolbar and its configuration.
    return u"[{\"toolbar\":" + shared::protocol::number_text(t) + u",\"candidate\":" +
           shared::protocol::number_text(id) + u"}]";
  }
  std::vector<std::u16string> contribution_ids(int32_t t) {
    std::vector<std::u16string> ids;
    for (const auto &c : toolbar::toolbar_current(t)->contributions) ids.push_back(c.id);
    return ids;
  }
};

TEST_F(ToolbarConfigTest, AReorderPublishesTheNewListAndKeepsTheActiveTool) {
  int32_t t = toolbar_with_active(u"arrow");
  const int32_t g = generation(t);
  std::vector<Tool> reordered = start_tools();
  // Swapping the first and third entries gives text, arrow, rect, numbered, pin. Arrow stays
  // offered, so there is no candidate and no reset.
  std::swap(reordered[0], reordered[2]);
  int32_t id = stage(t, reordered);
  EXPECT_EQ(id, 1);
  ASSERT_NE(toolbar_configuration(id), nullptr);
  EXPECT_EQ(toolbar_configuration(id)->candidate, 0);
  EXPECT_FALSE(toolbar_configuration(id)->reset_tool);
  EXPECT_EQ(session_candidate(session), 0);
  EXPECT_TRUE(toolbar_config_ready(t, id));
  // Nothing of the toolbar changes until the commit.
  EXPECT_EQ(contribution_ids(t), (std::vector<std::u16string>{u"rect", u"arrow", u"text", u"numbered", u"pin"}));

  toolbar::CaptureToolbar &bar = *toolbar::toolbar_current(t);
  // Pointer state is set by hand so the commit's clearing of it can be seen.
  bar.state.pressed = u"rect";
  bar.state.hovered = u"rect";
  bar.state.focus_ring = true;
  ASSERT_TRUE(toolbar_config_commit_many(commit(t, id)));
  EXPECT_EQ(contribution_ids(t), (std::vector<std::u16string>{u"text", u"arrow", u"rect", u"numbered", u"pin"}));
  EXPECT_EQ(bar.active_tool, u"arrow");
  EXPECT_EQ(generation(t), g + 1);
  EXPECT_EQ(bar.state.pressed, u"");
  EXPECT_EQ(bar.state.hovered, u"");
  EXPECT_FALSE(bar.state.focus_ring);
  // Publishing retires the configuration: it is no longer staged, ready or closable.
  EXPECT_EQ(toolbar_config_staged(t), 0);
  EXPECT_FALSE(toolbar_config_ready(t, id));
  EXPECT_FALSE(toolbar_config_close(id));
}

// Which changes of the list the active tool and the open edit survive; when either does not,
// the configuration carries a candidate and the active tool goes back to "host.select".
TEST_F(ToolbarConfigTest, TheActiveToolAndTheOpenEditSurviveOnlyWhileAToolOffersThem) {
  // capabilities defaults to 31 for each case; the rows that override it test a host that can no
  // longer run the tool.
  struct Case {
    const char *what;
    std::u16string active;
    int32_t edit_tool;  // -1: no edit
    std::u16string contribution;
    std::vector<Tool> tools;
    bool survives;
    int32_t capabilities = 31;
  } cases[] = {
      {"select, no edit, nothing left", u"host.select", -1, u"", {}, true},
      {"active tool kept", u"rect", -1, u"", {annotation(u"rect", 1)}, true},
      {"active tool removed", u"rect", -1, u"", {annotation(u"arrow", 2)}, false},
      {"active tool disabled", u"rect", -1, u"", {disabled(annotation(u"rect", 1))}, false},
      {"active tool now invoked", u"rect", -1, u"", {invoke_tool(u"rect", u"pin")}, false},
      {"active tool needs a missing capability", u"rect", -1, u"", {needing(annotation(u"rect", 1), 16)}, false, 15},
      {"active drag tool kept", u"numbered", -1, u"", {drag(u"numbered", u"capture.numberedRectangle")}, true},
      {"text edit kept by a text tool", u"host.select", 3, u"", {annotation(u"words", 3)}, true},
      {"text edit without a text tool", u"host.select", 3, u"", {annotation(u"rect", 1)}, false},
      {"text edit with the text tool off", u"host.select", 3, u"", {disabled(annotation(u"text", 3))}, false},
      {"text edit with a text drag tool", u"host.select", 3, u"", {drag(u"text", u"capture.annotate")}, false},
      {"shape edit kept by a shape tool", u"host.select", 1, u"", {annotation(u"ellipse", 1)}, true},
      {"shape edit with only arrows", u"host.select", 1, u"", {annotation(u"arrow", 2)}, false},
      {"contribution edit kept by its command", u"host.select", 1, u"capture.numberedRectangle",
       {drag(u"other", u"capture.numberedRectangle")}, true},
      {"contribution edit with only a shape tool", u"host.select", 1, u"capture.numberedRectangle",
       {annotation(u"rect", 1)}, false},
      {"contribution edit whose tool the host lost", u"host.select", 1, u"capture.numberedRectangle",
       {drag(u"numbered", u"capture.numberedRectangle")}, false, 23},
      {"edit kept but active tool gone", u"arrow", 3, u"", {annotation(u"text", 3)}, false},
  };
  // Notable rows: select survives even an empty list. An invoke entry with the active tool's id
  // does not keep it. A text drag tool does not keep a text edit. A kept edit still resets when
  // the active arrow is gone.
  for (const Case &c : cases) {
    SetUp();
    int32_t t = toolbar_with_active(c.active);
    if (c.edit_tool >= 0) open_edit(t, c.edit_tool, c.contribution);
    Context context;
    // The context names whatever edit the case opened, or none, so prepare's check of the named
    // edit passes.
    context.edit = text_edit::text_open_edit(session);
    context.edit_version = context.edit == 0 ? 0 : text_edit::text_current(session, context.edit)->version;
    context.capabilities = c.capabilities;
    ASSERT_TRUE(push(t, context)) << c.what;
    int32_t id = stage(t, c.tools);
    ASSERT_NE(id, 0) << c.what;
    const ToolbarConfiguration &config = *toolbar_configuration(id);
    EXPECT_EQ(config.reset_tool, !c.survives) << c.what;
    // A candidate exists exactly when something is lost, and the reset flag goes with it.
    EXPECT_EQ(config.candidate != 0, !c.survives) << c.what;
    EXPECT_EQ(config.edit, context.edit) << c.what;
    EXPECT_TRUE(toolbar_config_ready(t, id)) << c.what;
    ASSERT_TRUE(toolbar_config_commit_many(commit(t, id))) << c.what;
    EXPECT_EQ(toolbar::toolbar_current(t)->active_tool, c.survives ? c.active : u"host.select") << c.what;
    // A candidate finishes the edit; an edit that survives stays open.
    EXPECT_EQ(text_edit::text_open_edit(session), c.survives ? context.edit : 0) << c.what;
  }
}

TEST_F(ToolbarConfigTest, PublicationAppliesTheEditsChangesFirst) {
  // Rect stays in the new list, but the text edit finds no kind-3 tool, so keep is false and even
  // the surviving rect is reset.
  int32_t t = toolbar_with_active(u"rect");
  int32_t e = open_edit(t, text_edit::kTextTool);
  ASSERT_TRUE(type_text(e, 0, u"Hi"));
  Context c;
  c.edit = e;
  // One keystroke has moved the edit to version 1; ready compares against this value.
  c.edit_version = 1;
  c.measured_height = 40;  // the text's measured height goes into the candidate
  ASSERT_TRUE(push(t, c));
  const double revision = image_session_revision(session);
  int32_t id = stage(t, {annotation(u"rect", 1)});
  ASSERT_NE(id, 0);
  const int32_t candidate = toolbar_configuration(id)->candidate;
  // The prepared candidate is registered on the session before any commit.
  EXPECT_EQ(session_candidate(session), candidate);
  EXPECT_EQ(toolbar_configuration(id)->edit_version, 1);
  ASSERT_TRUE(toolbar_config_commit_many(commit(t, id)));
  // Publishing the candidate adds the typed text as one annotation, so the revision goes up by
  // one.
  EXPECT_EQ(image_session_revision(session), revision + 1);
  const Value annotations = native_image_annotations(session);
  ASSERT_EQ(annotations.as_array().size(), 1u);
  EXPECT_EQ(annotations.as_array()[0].find(u"text")->as_string(), u"Hi");
  EXPECT_EQ(annotations.as_array()[0].find(u"height")->as_number(), 40);
  EXPECT_EQ(text_edit::text_open_edit(session), 0);
  EXPECT_EQ(session_candidate(session), 0);
  EXPECT_EQ(toolbar::toolbar_current(t)->active_tool, u"host.select");
  EXPECT_EQ(contribution_ids(t), (std::vector<std::u16string>{u"rect"}));
}

// Every refusal of a prepare answers 0, uses no id and leaves the configuration staged before.
TEST_F(ToolbarConfigTest, ARefusedPrepareKeepsThePreviousConfiguration) {
  // previous_stays_ready is false for cases whose own change makes the earlier configuration stale
  // as well, such as a pending effect or a raised generation.
  struct Case {
    const char *what;
    void (*set)(ToolbarConfigTest &, int32_t);
    std::vector<Tool> tools = {annotation(u"rect", 1)};
    bool previous_stays_ready = true;
  } cases[] = {
      {"a list of 508 tools", [](ToolbarConfigTest &, int32_t) {}, many_tools(508)},
      {"a paging id", [](ToolbarConfigTest &, int32_t) {}, {annotation(u"__toolbar.next", 1)}},
      {"an icon name over 128 units", [](ToolbarConfigTest &, int32_t) {},
       {[] {
         Tool tool = annotation(u"rect", 1);
         tool.icon = std::u16string(129, u'a');
         return tool;
       }()}},
      {"a host id", [](ToolbarConfigTest &, int32_t) {}, {annotation(u"host.rect", 1)}},
      {"a pending effect", [](ToolbarConfigTest &f, int32_t t) { ASSERT_EQ(f.activate(t, u"host.save"), 1); },
       {annotation(u"rect", 1)}, false},
      {"a blocked context",
       [](ToolbarConfigTest &f, int32_t t) {
         Context c;
         c.blocked = true;
         ASSERT_TRUE(f.push(t, c));
       },
       {annotation(u"rect", 1)}, false},
      {"an edit with an error",
       [](ToolbarConfigTest &f, int32_t t) {
         f.open_edit(t, 1);
         // The edit is stale once the document moves; pushing it again keeps the context equal.
         f.add_rect();
       },
       {annotation(u"rect", 1)}, false},
      {"an exhausted counter", [](ToolbarConfigTest &, int32_t) { toolbar_config_preset_counter_for_testing(2147483647); }},
      {"a generation of 2147483646",
       [](ToolbarConfigTest &, int32_t t) { toolbar::toolbar_current(t)->generation = 2147483646; },
       {annotation(u"rect", 1)}, false},
      {"a candidate that cannot be prepared",
       [](ToolbarConfigTest &, int32_t) { candidate_preset_counter_for_testing(2147483647); },
       {annotation(u"arrow", 2)}},
      {"an edit the context does not name",
       [](ToolbarConfigTest &f, int32_t) {
         text_edit::properties_begin(f.session, f.style, 2, u"", u"", image_session_revision(f.session));
       },
       {annotation(u"rect", 1)}, false},
  };
  // Each case starts fresh and stages configuration 1 from rect and arrow before its change is
  // made.
  for (const Case &c : cases) {
    SetUp();
    int32_t t = toolbar_with_active(u"rect");
    int32_t previous = stage(t, {annotation(u"rect", 1), annotation(u"arrow", 2)});
    ASSERT_EQ(previous, 1) << c.what;
    c.set(*this, t);
    // The refused prepare answers 0, and the next line shows it left the earlier configuration
    // staged.
    EXPECT_EQ(stage(t, c.tools), 0) << c.what;
    EXPECT_EQ(toolbar_config_staged(t), previous) << c.what;
    if (c.previous_stays_ready) {
      EXPECT_TRUE(toolbar_config_ready(t, previous)) << c.what;
    }
  }

  // An unknown snapshot or toolbar, and a toolbar whose style session is gone; none uses an id.
  SetUp();
  // The exhausted-counter and candidate cases above show a refusal can come from either registry;
  // here, unknown handles and a disposed style also refuse.
  int32_t t = toolbar_with_active(u"rect");
  EXPECT_EQ(toolbar_config_prepare(t, 99), 0);
  EXPECT_EQ(stage(99, {}), 0);
  editor_style_dispose(style);
  EXPECT_EQ(stage(t, {}), 0);
  ASSERT_TRUE(toolbar::toolbar_close(t));
  style = editor_style_create();
  // An id of 1 after all these refusals shows that none of them used an id.
  EXPECT_EQ(stage(toolbar_with_active(u"host.select"), {}), 1);
}

TEST_F(ToolbarConfigTest, APluginDragAndAStagedConfigurationExcludeEachOther) {
  Tool blur = drag(u"user.a/blur", u"plugin.run", 16);
  blur.payload = Value(shared::protocol::Object{{u"effect", Value(u"blur")}});
  int32_t t = open_tools({blur});
  ASSERT_EQ(activate(t, u"user.a/blur"), 1);
  ASSERT_EQ(ack(t), 1);
  // A plugin drag is in progress from here until the shape event returns 1, and prepare refuses
  // while it lasts.
  ASSERT_EQ(image_session_tool_begin(session, u"plugin.run", 0, 0, 10, 10, 4, 1, 12), 1);
  EXPECT_EQ(stage(t, {blur}), 0);
  ASSERT_EQ(image_session_shape_event(session, 2, 0, 0), 1);

  int32_t id = stage(t, {blur});
  ASSERT_EQ(id, 1);
  EXPECT_TRUE(toolbar_has_staged_config(t));
  // The reverse direction: with a configuration staged, the hook tells the session to refuse a new
  // plugin drag.
  EXPECT_EQ(image_session_tool_begin(session, u"plugin.run", 0, 0, 10, 10, 4, 1, 12), 0);
  EXPECT_FALSE(toolbar_plugin_active(session));
  EXPECT_TRUE(toolbar_config_close(id));
  EXPECT_FALSE(toolbar_has_staged_config(t));
  // Closing the configuration removes it from owners, so the same drag can begin again.
  EXPECT_EQ(image_session_tool_begin(session, u"plugin.run", 0, 0, 10, 10, 4, 1, 12), 1);
}

// Anything that moves between prepare and commit makes the configuration stale; it stays staged.
TEST_F(ToolbarConfigTest, AnyChangeAfterStagingMakesTheConfigurationStale) {
  struct Case {
    const char *what;
    int32_t edit_tool;  // -1: no edit
    std::vector<Tool> tools;
    // Each change touches one value ready compares: the document revision, the style version, the
    // context, a pending effect, an opened edit, the kept edit's version or existence, or the
    // candidate. A keystroke in an edit the candidate will finish also counts, because the edit
    // and its version are recorded even then.
    void (*change)(ToolbarConfigTest &, int32_t t, int32_t edit);
  } cases[] = {
      {"a document change", -1, {annotation(u"rect", 1)}, [](ToolbarConfigTest &f, int32_t, int32_t) { f.add_rect(); }},
      {"a style change", -1, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t, int32_t) { ASSERT_EQ(editor_style_set(f.style, 1, 2, 9), 1); }},
      {"a context with another value", -1, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t t, int32_t) {
         Context c;
         c.measured_height = 1;
         ASSERT_TRUE(f.push(t, c));
       }},
      {"a context with one more member", -1, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t t, int32_t) {
         Context c;
         c.extra = u"\"bodyEditing\":false";
         ASSERT_TRUE(f.push(t, c));
       }},
      {"a queued effect", -1, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t t, int32_t) { ASSERT_EQ(f.activate(t, u"host.save"), 1); }},
      {"an acknowledged effect", -1, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t t, int32_t) {
         ASSERT_EQ(f.activate(t, u"host.save"), 1);
         ASSERT_EQ(f.ack(t, 0, u"no"), 1);
       }},
      {"an edit opened", -1, {annotation(u"rect", 1), annotation(u"text", 3)},
       [](ToolbarConfigTest &f, int32_t, int32_t) {
         text_edit::text_begin(f.session, f.style, 1, u"", image_session_revision(f.session), 5, 5, 20, 20);
       }},
      {"a keystroke in the edit that stays", 3, {annotation(u"rect", 1), annotation(u"text", 3)},
       [](ToolbarConfigTest &f, int32_t, int32_t e) { ASSERT_TRUE(f.type_text(e, 0, u"a")); }},
      {"the edit that stays cancelled", 3, {annotation(u"rect", 1), annotation(u"text", 3)},
       [](ToolbarConfigTest &f, int32_t, int32_t e) { ASSERT_EQ(text_edit::text_cancel(f.session, e, 0), 1); }},
      {"a keystroke in the edit that goes", 3, {annotation(u"rect", 1)},
       [](ToolbarConfigTest &f, int32_t, int32_t e) { ASSERT_TRUE(f.type_text(e, 0, u"a")); }},
      {"the candidate replaced", -1, {annotation(u"arrow", 2)},
       [](ToolbarConfigTest &f, int32_t, int32_t) {
         ASSERT_NE(image_session_prepare_command(f.session, 0, u"null", u"null", image_session_revision(f.session)), 0);
       }},
  };
  for (const Case &c : cases) {
    SetUp();
    int32_t t = toolbar_with_active(u"rect");
    int32_t e = c.edit_tool >= 0 ? open_edit(t, c.edit_tool) : 0;
    int32_t id = stage(t, c.tools);
    ASSERT_NE(id, 0) << c.what;
    ASSERT_TRUE(toolbar_config_ready(t, id)) << c.what;
    const std::u16string document = capture::testing::document_text(session);
    // A copy is taken so the active tool can be compared after the change has run.
    const toolbar::CaptureToolbar before = *toolbar::toolbar_current(t);
    c.change(*this, t, e);
    EXPECT_FALSE(toolbar_config_ready(t, id)) << c.what;
    const int32_t g = generation(t);
    // A stale commit is refused without publishing; the generation, list and active tool match
    // their values from before it, and the configuration stays staged.
    EXPECT_FALSE(toolbar_config_commit_many(commit(t, id))) << c.what;
    EXPECT_EQ(generation(t), g) << c.what;
    EXPECT_EQ(contribution_ids(t), (std::vector<std::u16string>{u"rect", u"arrow", u"text", u"numbered", u"pin"}))
        << c.what;
    EXPECT_EQ(toolbar::toolbar_current(t)->active_tool, before.active_tool) << c.what;
    EXPECT_EQ(toolbar_config_staged(t), id) << c.what;
  }
}

TEST_F(ToolbarConfigTest, TheSameContextInAnotherOrderAndTheSameStyleValueKeepItReady) {
  int32_t t = toolbar_with_active(u"rect");
  ASSERT_TRUE(toolbar::toolbar_context(t, u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,"
                                          u"\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,\"measuredHeight\":0,"
                                          u"\"capabilities\":31,\"assets\":{\"a\":\"x\",\"b\":\"y\"}}"));
  int32_t id = stage(t, {annotation(u"arrow", 2)});
  ASSERT_NE(id, 0);
  ASSERT_TRUE(toolbar::toolbar_context(t, u"{\"assets\":{\"b\":\"y\",\"a\":\"x\"},\"capabilities\":31.0,"
                                          u"\"measuredHeight\":0,\"editVersion\":0,\"edit\":0,\"pinAvailable\":true,"
                                          u"\"fieldFocused\":false,\"blocked\":false,\"hasRegion\":true}"));
  // Setting a style value to the one it already holds leaves the recorded style version in place.
  ASSERT_EQ(editor_style_set(style, 1, 2, editor_style_get(style, 1, 2)), 1);
  EXPECT_TRUE(toolbar_config_ready(t, id));
  // Another toolbar's handle does not name it.
  EXPECT_FALSE(toolbar_config_ready(t + 1, id));
  EXPECT_TRUE(toolbar_config_commit_many(commit(t, id)));
}

TEST_F(ToolbarConfigTest, PreparingAgainReplacesTheStagedConfigurationAndItsCandidate) {
  int32_t t = toolbar_with_active(u"rect");
  // Arrow alone drops the active rect, so the first configuration needs a candidate.
  int32_t first = stage(t, {annotation(u"arrow", 2)});
  ASSERT_EQ(first, 1);
  const int32_t first_candidate = toolbar_configuration(first)->candidate;
  ASSERT_NE(first_candidate, 0);
  int32_t second = stage(t, {annotation(u"rect", 1)});
  ASSERT_EQ(second, 2);
  EXPECT_EQ(toolbar_configuration(second)->candidate, 0);
  // Preparing again closes the earlier candidate and clears it from the session.
  EXPECT_EQ(capture::candidate(first_candidate), nullptr);
  EXPECT_EQ(session_candidate(session), 0);
  EXPECT_FALSE(toolbar_config_ready(t, first));
  EXPECT_FALSE(toolbar_config_close(first));
  EXPECT_TRUE(toolbar_config_ready(t, second));
  EXPECT_TRUE(toolbar_config_close(second));
  EXPECT_FALSE(toolbar_config_close(second));
  // Ids count on from 2 to 3; a retired id is not handed out again.
  EXPECT_EQ(stage(t, {annotation(u"rect", 1)}), 3);
}

TEST_F(ToolbarConfigTest, ClosingTheToolbarOrDisposingOfItsSessionRetiresTheConfiguration) {
  int32_t t = toolbar_with_active(u"rect");
  int32_t id = stage(t, {annotation(u"arrow", 2)});
  const int32_t candidate = toolbar_configuration(id)->candidate;
  ASSERT_NE(candidate, 0);
  // Closing the toolbar reaches retire through the hook, which removes the configuration and its
  // candidate.
  ASSERT_TRUE(toolbar::toolbar_close(t));
  EXPECT_EQ(toolbar_configuration(id), nullptr);
  EXPECT_EQ(capture::candidate(candidate), nullptr);
  EXPECT_FALSE(toolbar_config_close(id));

  t = toolbar_with_active(u"rect");
  id = stage(t, {annotation(u"rect", 1)});
  ASSERT_NE(id, 0);
  // Disposing of the session also leaves the toolbar with nothing staged.
  image_session_dispose(session);
  EXPECT_EQ(toolbar_config_staged(t), 0);
  EXPECT_FALSE(toolbar_config_close(id));
}

// The request reader: its limits, its element rules in order, and nothing published on a refusal.
TEST_F(ToolbarConfigTest, CommitRequestsThatAreRefused) {
  int32_t t = toolbar_with_active(u"rect");
  int32_t id = stage(t, {annotation(u"rect", 1)});
  // Handles 1 and 1 are what the literal request texts below name.
  ASSERT_EQ(t, 1);
  ASSERT_EQ(id, 1);
  const std::u16string one = u"{\"toolbar\":1,\"candidate\":1}";
  std::u16string seventeen = u"[" + one;
  for (int i = 1; i < 17; ++i) seventeen += u"," + one;
  seventeen += u"]";
  // The outer array and object add two levels to the depth-2 brackets, so nested(33) is 33 deep.
  auto nested = [&](int depth) {  // the element's extra member makes the request this deep
    return u"[{\"toolbar\":1,\"candidate\":1,\"x\":" + std::u16string(depth - 2, u'[') + std::u16string(depth - 2, u']') +
           u"}]";
  };
  // In order: an empty array, an object, empty text, unterminated text, 17 entries, one toolbar
  // twice, a non-object, candidate 0, a fraction, a string, a missing field, a handle over the
  // limit, a repeated key, another toolbar, an unknown id, depth 33, and 65537 units.
  const std::u16string refused[] = {
      u"[]",
      u"{}",
      u"",
      u"[" + one,
      seventeen,
      u"[" + one + u"," + one + u"]",
      u"[1]",
      u"[{\"toolbar\":1,\"candidate\":0}]",
      u"[{\"toolbar\":1,\"candidate\":2.5}]",
      u"[{\"toolbar\":1,\"candidate\":\"1\"}]",
      u"[{\"toolbar\":1}]",
      u"[{\"toolbar\":2147483647,\"candidate\":1}]",
      u"[{\"toolbar\":1,\"candidate\":1,\"candidate\":1}]",
      u"[{\"toolbar\":2,\"candidate\":1}]",
      u"[{\"toolbar\":1,\"candidate\":2}]",
      nested(33),
      u"[" + one + u"]" + std::u16string(65536 - one.size() - 1, u' '),
  };
  const int32_t g = generation(t);
  for (const auto &request : refused) {
    EXPECT_FALSE(toolbar_config_commit_many(request)) << utf8(request.substr(0, 80));
    // Every refusal leaves configuration 1 staged for the next request.
    ASSERT_EQ(toolbar_config_staged(t), id);
  }
  EXPECT_EQ(generation(t), g);
  // Depth 32 padded with spaces to exactly 65536 units is accepted, so both limits are inclusive.
  EXPECT_TRUE(toolbar_config_commit_many(nested(32) + std::u16string(65536 - nested(32).size(), u' ')));
}

TEST_F(ToolbarConfigTest, TwoToolbarsPublishTogetherOrNotAtAll) {
  int32_t t1 = toolbar_with_active(u"rect");
  const int32_t s1 = session;
  // Fixture helpers act on session, so it is switched to put the second toolbar on a new image
  // session.
  session = image_session_create(320, 200);
  const int32_t s2 = session;
  int32_t t2 = toolbar_with_active(u"arrow");
  int32_t c2 = stage(t2, {annotation(u"rect", 1)});  // the arrow goes: a candidate
  session = s1;
  int32_t c1 = stage(t1, {annotation(u"rect", 1)});
  ASSERT_NE(toolbar_configuration(c2)->candidate, 0);
  const std::u16string both = u"[{\"toolbar\":" + shared::protocol::number_text(t1) + u",\"candidate\":" +
                              shared::protocol::number_text(c1) + u"},{\"toolbar\":" +
                              shared::protocol::number_text(t2) + u",\"candidate\":" +
                              shared::protocol::number_text(c2) + u"}]";
  // One of them stale: neither changes.
  session = s2;
  // Only the second toolbar's document moves, yet the first toolbar does not publish either.
  add_rect();
  EXPECT_FALSE(toolbar_config_commit_many(both));
  EXPECT_EQ(contribution_ids(t1).size(), 5u);
  EXPECT_EQ(contribution_ids(t2).size(), 5u);
  EXPECT_EQ(toolbar_config_staged(t1), c1);

  // Restaging the second toolbar against its new revision makes both ready again.
  c2 = stage(t2, {annotation(u"rect", 1)});
  const std::u16string again = u"[{\"toolbar\":" + shared::protocol::number_text(t1) + u",\"candidate\":" +
                               shared::protocol::number_text(c1) + u"},{\"toolbar\":" +
                               shared::protocol::number_text(t2) + u",\"candidate\":" +
                               shared::protocol::number_text(c2) + u"}]";
  ASSERT_TRUE(toolbar_config_commit_many(again));
  EXPECT_EQ(contribution_ids(t1), (std::vector<std::u16string>{u"rect"}));
  EXPECT_EQ(contribution_ids(t2), (std::vector<std::u16string>{u"rect"}));
  EXPECT_EQ(toolbar::toolbar_current(t1)->active_tool, u"rect");
  // The first toolbar keeps rect because rect stayed offered; the second had its arrow removed and
  // is reset.
  EXPECT_EQ(toolbar::toolbar_current(t2)->active_tool, u"host.select");
}

// Two editors sharing one style session: only one candidate may patch it, and an edit that
// stays open may not see it patched under it.
TEST_F(ToolbarConfigTest, StylePatchesForOneStyleSessionConflict) {
  const int32_t s1 = session;
  const int32_t s2 = image_session_create(320, 200);
  const int32_t t1 = toolbar_with_active(u"host.select");
  session = s2;
  const int32_t t2 = toolbar_with_active(u"host.select");
  // A changed default of the shape tool on each; the shape tool then goes, so both need candidates.
  auto recolour = [&](int32_t s, int32_t t, int32_t rgb) {
    session = s;
    int32_t e = open_edit(t, 1);
    EXPECT_TRUE(text_edit::text_event_json(s, e, 0, u"{\"type\":\"color\",\"rgb\":" +
                                                         shared::protocol::number_text(rgb) + u"}"));
    name_edit(t, e);
    return e;
  };
  recolour(s1, t1, 255);
  recolour(s2, t2, 65280);
  session = s1;
  // Arrow alone drops the kind-1 shape tool, so each edit must be finished by a candidate.
  int32_t c1 = stage(t1, {annotation(u"arrow", 2)});
  session = s2;
  int32_t c2 = stage(t2, {annotation(u"arrow", 2)});
  ASSERT_TRUE(capture::candidate(toolbar_configuration(c1)->candidate)->style_patch.has_value());
  ASSERT_TRUE(capture::candidate(toolbar_configuration(c2)->candidate)->style_patch.has_value());
  auto request = [](int32_t a, int32_t ca, int32_t b, int32_t cb) {
    return u"[{\"toolbar\":" + shared::protocol::number_text(a) + u",\"candidate\":" +
           shared::protocol::number_text(ca) + u"},{\"toolbar\":" + shared::protocol::number_text(b) +
           u",\"candidate\":" + shared::protocol::number_text(cb) + u"}]";
  };
  // Both candidates would patch the one style session; the commit is refused and both
  // configurations stay ready.
  EXPECT_FALSE(toolbar_config_commit_many(request(t1, c1, t2, c2)));
  EXPECT_TRUE(toolbar_config_ready(t1, c1));
  EXPECT_TRUE(toolbar_config_ready(t2, c2));

  // The second editor keeps its edit instead: the first one's patch would make it stale.
  c2 = stage(t2, {annotation(u"arrow", 2), annotation(u"rect", 1)});
  ASSERT_EQ(toolbar_configuration(c2)->candidate, 0);
  ASSERT_NE(toolbar_configuration(c2)->edit, 0);
  // In either order the first toolbar's patch would move the style under the second toolbar's open
  // edit, so the request is refused.
  EXPECT_FALSE(toolbar_config_commit_many(request(t2, c2, t1, c1)));
  EXPECT_FALSE(toolbar_config_commit_many(request(t1, c1, t2, c2)));
  // Alone, each publishes.
  EXPECT_TRUE(toolbar_config_commit_many(commit(t1, c1)));
  // The published patch set the shared default to 255, the first editor's colour.
  EXPECT_EQ(editor_style_get(style, 1, 0), 255);
  EXPECT_FALSE(toolbar_config_ready(t2, c2));  // its edit went stale with the patch
}

}  // namespace
}  // namespace qs::features::capture::toolbar_config
