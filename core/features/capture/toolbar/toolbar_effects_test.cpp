/*
 * Tests the activation and effect cycle of the capture toolbar. Each test opens a toolbar through
 * the ToolbarTest fixture, pushes contexts and activates items. It then reads the result back
 * through toolbar_value and toolbar_text field numbers: 0 active kind, 5 pending kind, 6 ticket, 7
 * candidate, and in the text getter 0 active tool, 2 pending item, 3 payload, 4 status. The cases
 * cover rejection reasons, ticket and generation limits, undo routed to an edit or to the
 * document, folding an open edit into the document, annotation-tool enablement and getters of
 * unknown handles or fields.
 */
#include <gtest/gtest.h>

#include "features/capture/candidate.h"
#include "features/capture/toolbar/toolbar_test_support.h"

namespace qs::features::capture::toolbar::testing {
namespace {

TEST_F(ToolbarTest, SaveKeepsACandidateUntilTheAcknowledgement) {
  Context no_region;
  no_region.has_region = false;
  int32_t t = open(0, no_region);
  EXPECT_EQ(activate(t, u"host.save"), 0);
  // Without a region, save is refused and the rejection reason becomes the status, with nothing
  // queued.
  EXPECT_EQ(toolbar_text(t, 4), u"请先选择截图区域");
  ASSERT_TRUE(push(t, Context{}));
  ASSERT_EQ(activate(t, u"host.save"), 1);
  EXPECT_EQ(toolbar_text(t, 4), u"");
  EXPECT_EQ(toolbar_value(t, 5), kSaveEffect);
  // This is the first effect issued from the shared counter, so it gets ticket 1.
  EXPECT_EQ(toolbar_value(t, 6), 1);
  EXPECT_EQ(toolbar_text(t, 2), u"host.save");
  const int32_t candidate = static_cast<int32_t>(toolbar_value(t, 7));
  EXPECT_NE(candidate, 0);
  // The generation goes from 1 to 2 when the effect is issued.
  EXPECT_EQ(generation(t), 2);

  // Pending: every item is refused, cancel included.
  EXPECT_EQ(activate(t, u"host.cancel"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"正在处理当前操作");
  // A wrong ticket, a result of 2 and a 4097-unit message are each refused, and the save stays
  // pending.
  EXPECT_EQ(toolbar_ack(t, 2, 1, u""), 0);
  EXPECT_EQ(toolbar_ack(t, 1, 2, u""), 0);
  EXPECT_EQ(toolbar_ack(t, 1, 0, std::u16string(4097, u'x')), 0);
  EXPECT_EQ(toolbar_value(t, 5), kSaveEffect);
  // A failed save with a message of exactly 4096 units is accepted. The held candidate is closed
  // and the message becomes the status.
  EXPECT_EQ(toolbar_ack(t, 1, 0, std::u16string(4096, u'x')), 1);
  EXPECT_EQ(toolbar_text(t, 4), std::u16string(4096, u'x'));
  EXPECT_EQ(capture::candidate(candidate), nullptr);
  EXPECT_EQ(toolbar_ack(t, 1, 1, u""), 0);
  // Generation 3 is the two steps of the first save, issue and acknowledgement, taken from 1.
  EXPECT_EQ(generation(t), 3);
  EXPECT_EQ(toolbar_value(t, 5), 0);
  EXPECT_EQ(toolbar_value(t, 7), 0);

  // A document change before the acknowledgement makes the result stale.
  ASSERT_EQ(activate(t, u"host.save"), 1);
  // The counter is shared and moves on, so the second save gets ticket 2.
  EXPECT_EQ(toolbar_value(t, 6), 2);
  ASSERT_EQ(add_rect(), 1);
  // The added rectangle changes the document, so committing the held candidate fails. The
  // acknowledgement answers 0 but still clears the effect, and the generation reaches 3 + 2 = 5.
  EXPECT_EQ(ack(t), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"截图已改变，操作结果已过期");
  EXPECT_EQ(toolbar_value(t, 5), 0);
  EXPECT_EQ(generation(t), 5);
}

TEST_F(ToolbarTest, GenerationsAndTicketsRefuseStaleOrExhaustedCalls) {
  int32_t t = open();
  const int32_t before = generation(t);
  ASSERT_EQ(activate(t, u"host.confirm"), 1);
  ASSERT_EQ(ack(t), 1);
  toolbar_current(t)->status = u"kept";
  // The old generation is two steps behind after confirm and its acknowledgement, so it is refused
  // without touching the status.
  EXPECT_EQ(toolbar_activate(t, before, u"host.confirm"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"kept");

  // With the counter at 2147483647 nothing is issued, while at 2147483646 confirm is issued and
  // keeps 2147483646 as its ticket.
  toolbar_preset_ticket_for_testing(2147483647);
  EXPECT_EQ(activate(t, u"host.confirm"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"kept");
  toolbar_preset_ticket_for_testing(2147483646);
  EXPECT_EQ(activate(t, u"host.confirm"), 1);
  EXPECT_EQ(toolbar_value(t, 6), 2147483646);
  EXPECT_EQ(ack(t), 1);

  toolbar_preset_ticket_for_testing(1);
  // 2147483645 is above kMaxIssueGeneration and is refused. 2147483644 passes, and its issue and
  // acknowledgement end at 2147483646.
  toolbar_current(t)->generation = 2147483645;
  EXPECT_EQ(activate(t, u"host.confirm"), 0);
  toolbar_current(t)->generation = 2147483644;
  EXPECT_EQ(activate(t, u"host.confirm"), 1);
  EXPECT_EQ(ack(t), 1);
  EXPECT_EQ(generation(t), 2147483646);
}

TEST_F(ToolbarTest, ToolsBecomeActiveOrQueueTheirCommands) {
  Tool numbered{u"numbered"};
  numbered.command = u"capture.numberedRectangle";
  numbered.interaction = u"dragRect";
  numbered.kind = 0;
  Tool arrow{u"arrow"};
  arrow.kind = 2;
  Tool plugin = invoke_tool(u"user.org.sample/t0", u"plugin.run");
  plugin.payload = Value(Object{{u"effect", Value(u"result.text")}});
  int32_t t = open_tools({numbered, arrow, plugin, invoke_tool(u"pin", u"pin", true), invoke_tool(u"ocr", u"ocr"),
                          invoke_tool(u"tr", u"translate"), invoke_tool(u"scroll", u"scroll"),
                          invoke_tool(u"odd", u"other")});
  // Right after opening, the active tool is host.select, which has no contribution, so field 0 is
  // 0 and the drag command text is empty.
  EXPECT_EQ(toolbar_value(t, 0), 0);
  EXPECT_EQ(toolbar_text(t, 1), u"");

  ASSERT_EQ(activate(t, u"arrow"), 1);
  EXPECT_EQ(toolbar_value(t, 5), kRefresh);
  EXPECT_EQ(toolbar_value(t, 7), 0);
  EXPECT_EQ(toolbar_text(t, 0), u"arrow");
  // arrow is an annotation tool of kind 2, so field 0 gives 2 and field 1 gives its interaction
  // value 1. Its empty payload reads back as "{}".
  EXPECT_EQ(toolbar_value(t, 0), 2);
  EXPECT_EQ(toolbar_value(t, 1), 1);
  EXPECT_EQ(toolbar_text(t, 3), u"{}");
  ASSERT_EQ(ack(t), 1);

  ASSERT_EQ(activate(t, u"numbered"), 1);
  // numbered is a dragRect tool of kind 0, yet field 0 reports 1 and field 1 the dragRect
  // interaction 2.
  EXPECT_EQ(toolbar_value(t, 0), 1);
  EXPECT_EQ(toolbar_value(t, 1), 2);
  EXPECT_EQ(toolbar_text(t, 1), u"capture.numberedRectangle");
  ASSERT_EQ(ack(t), 1);

  struct Case {
    const char16_t *id;
    int32_t kind;
  } cases[] = {{u"user.org.sample/t0", kRunPlugin}, {u"pin", kPin}, {u"ocr", kRecognise},
               {u"tr", kTranslate},                 {u"scroll", kScroll}, {u"host.confirm", kCopy},
               {u"host.cancel", kClose}};
  for (const Case &c : cases) {
    ASSERT_EQ(activate(t, c.id), 1) << utf8(c.id);
    EXPECT_EQ(toolbar_value(t, 5), c.kind) << utf8(c.id);
    // save is not among these cases, so of them only pin holds a candidate while its effect is
    // pending.
    EXPECT_EQ(toolbar_value(t, 7) != 0, c.kind == kPin) << utf8(c.id);
    ASSERT_EQ(ack(t), 1);
  }
  EXPECT_EQ(toolbar_text(t, 0), u"numbered");  // invoke tools never become active
  ASSERT_EQ(activate(t, u"user.org.sample/t0"), 1);
  EXPECT_EQ(toolbar_text(t, 3), u"{\"effect\":\"result.text\"}");
  // A failed plug-in run puts the host's message into the status.
  ASSERT_EQ(ack(t, 0, u"failed"), 1);
  EXPECT_EQ(toolbar_text(t, 4), u"failed");

  // An invoke tool with a command the editor cannot perform queues nothing and says nothing.
  const int32_t g = generation(t);
  EXPECT_EQ(activate(t, u"odd"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"");
  EXPECT_EQ(generation(t), g);
  ASSERT_EQ(activate(t, u"host.select"), 1);
  // host.select becomes active again, replacing numbered.
  EXPECT_EQ(toolbar_text(t, 0), u"host.select");
}

TEST_F(ToolbarTest, RejectionReasons) {
  Tool off{u"off"};
  off.enabled = false;
  Tool pin_off = invoke_tool(u"pin", u"pin", true);
  pin_off.enabled = false;
  Tool needs_ocr = invoke_tool(u"ocr", u"ocr");
  needs_ocr.capability = 1;
  Tool pin = invoke_tool(u"pin2", u"pin", true);
  Context c;
  // Capabilities of 8 do not cover the ocr tool's capability 1, which gives the platform reason.
  c.capabilities = 8;
  c.has_region = false;
  c.pin_available = false;
  int32_t t = open_tools({off, pin_off, needs_ocr, pin}, c);
  struct Case {
    const char16_t *id;
    const char16_t *reason;
  } cases[] = {
      {u"off", u"工具已关闭"},        {u"pin", u"贴图已关闭"},          {u"ocr", u"当前平台暂不支持此功能"},
      {u"pin2", u"贴图已关闭"},       {u"host.save", u"请先选择截图区域"}, {u"host.confirm", u"请先选择截图区域"},
      {u"host.undo", u"没有可撤销的内容"}, {u"host.redo", u"没有可重做的内容"}, {u"nothing", u"操作当前不可用"},
      {u"host.other", u"操作当前不可用"},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(activate(t, k.id), 0) << utf8(k.id);
    EXPECT_EQ(toolbar_text(t, 4), k.reason) << utf8(k.id);
  }
  c.pin_available = true;
  ASSERT_TRUE(push(t, c));
  // Once pinning is available, pin2 fails on the missing region instead.
  EXPECT_EQ(activate(t, u"pin2"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"请先选择截图区域");

  c.blocked = true;
  ASSERT_TRUE(push(t, c));
  EXPECT_EQ(activate(t, u"host.select"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"请先结束当前拖动或对话框");
  // A blocked editor refuses host.select, but cancel is still accepted.
  ASSERT_EQ(activate(t, u"host.cancel"), 1);  // the way out of a blocked editor
}

TEST_F(ToolbarTest, UndoAndRedoOnTheDocument) {
  int32_t t = open();
  ASSERT_EQ(add_rect(), 1);
  ASSERT_EQ(activate(t, u"host.undo"), 1);
  EXPECT_EQ(toolbar_value(t, 5), kRefresh);
  EXPECT_EQ(toolbar_value(t, 7), 0);
  // The rectangle raised the revision to 1 and the published undo raises it to 2. No candidate is
  // left behind afterwards.
  EXPECT_EQ(image_session_revision(session), 2);
  EXPECT_EQ(native_image_annotations(session).as_array().size(), 0u);
  EXPECT_EQ(session_candidate(session), 0);
  ASSERT_EQ(ack(t), 1);
  ASSERT_EQ(activate(t, u"host.redo"), 1);
  EXPECT_EQ(native_image_annotations(session).as_array().size(), 1u);
  ASSERT_EQ(ack(t), 1);
  // After the one rectangle has been redone, a second redo has nothing to redo and is refused with
  // that reason.
  EXPECT_EQ(activate(t, u"host.redo"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"没有可重做的内容");
}

TEST_F(ToolbarTest, UndoGoesToTheEditWhileItsFieldHasHistory) {
  int32_t t = open();
  ASSERT_EQ(add_rect(), 1);
  // The edit starts at revision 1, the revision left by the added rectangle.
  int32_t e = text_edit::text_begin(session, style, 1, u"", 1, 10, 10, 50, 20);
  ASSERT_NE(e, 0);
  Context c;
  c.edit = e;
  c.field_focused = true;
  ASSERT_TRUE(push(t, c));
  // The focused field has nothing to undo: its answer holds, whatever the document has.
  EXPECT_EQ(activate(t, u"host.undo"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"没有可撤销的内容");

  ASSERT_TRUE(type_text(e, 0, u"Hi"));
  c.field_focused = false;
  c.edit_version = 1;
  ASSERT_TRUE(push(t, c));
  // The field can undo, so undo goes to it even without the focus; the document stays.
  ASSERT_EQ(activate(t, u"host.undo"), 1);
  EXPECT_EQ(toolbar_value(t, 5), kRefresh);
  // Typing raised the edit to version 1 and the undo raises it to 2, while the document stays at
  // revision 1.
  EXPECT_EQ(text_edit::text_current(session, e)->version, 2);
  EXPECT_EQ(text_edit::text_text(session, e, 1), u"");
  EXPECT_EQ(image_session_revision(session), 1);
  ASSERT_EQ(ack(t), 1);

  // Now the field has nothing to undo and is not focused: the document's history is used, and
  // the edit is folded into the candidate (an empty new text adds nothing) and closed.
  c.edit_version = 2;
  ASSERT_TRUE(push(t, c));
  ASSERT_EQ(activate(t, u"host.undo"), 1);
  EXPECT_EQ(native_image_annotations(session).as_array().size(), 0u);
  EXPECT_EQ(text_edit::text_open_edit(session), 0);
}

TEST_F(ToolbarTest, AnOpenEditIsFoldedIntoTheDocumentBeforeAnEffect) {
  int32_t t = open();
  int32_t e = text_edit::text_begin(session, style, 1, u"", 0, 10, 10, 50, 20);
  Context c;
  c.edit = e;
  c.measured_height = 20;
  ASSERT_TRUE(push(t, c));
  // The edit moved on after the context named it.
  ASSERT_TRUE(type_text(e, 0, u"Hi"));
  // The context still names edit version 0, but the edit has moved to version 1. The candidate is
  // refused, the retry status is set and no candidate is left.
  EXPECT_EQ(activate(t, u"host.confirm"), 0);
  EXPECT_EQ(toolbar_text(t, 4), u"属性已改变，请完成输入后重试");
  EXPECT_EQ(session_candidate(session), 0);
  c.edit_version = 1;
  ASSERT_TRUE(push(t, c));
  ASSERT_EQ(activate(t, u"host.confirm"), 1);
  // With the matching version pushed, confirm commits the typed text as one annotation and closes
  // the edit.
  EXPECT_EQ(native_image_annotations(session).as_array().size(), 1u);
  EXPECT_EQ(text_edit::text_open_edit(session), 0);
  EXPECT_EQ(session_candidate(session), 0);
}

TEST_F(ToolbarTest, ToolEnabledAsksForAnAnnotationToolOfTheKind) {
  Tool shape{u"shape"};
  Tool text{u"text"};
  text.kind = 3;
  text.enabled = false;
  Tool cover{u"cover"};
  cover.kind = 4;
  cover.capability = 2;
  Tool drag{u"drag"};
  drag.interaction = u"dragRect";
  drag.kind = 2;
  Context c;
  c.capabilities = 1;
  int32_t t = open_tools({shape, text, cover, drag}, c);
  EXPECT_EQ(toolbar_tool_enabled(t, 0), 1);
  // shape, with the default kind, answers kind 1. text is disabled, cover needs capability 2 while
  // only 1 is present, and drag is a dragRect tool, so kinds 2, 3 and 4 answer 0.
  EXPECT_EQ(toolbar_tool_enabled(t, 1), 1);
  EXPECT_EQ(toolbar_tool_enabled(t, 2), 0);
  EXPECT_EQ(toolbar_tool_enabled(t, 3), 0);
  EXPECT_EQ(toolbar_tool_enabled(t, 4), 0);
  // t + 1 names no registered toolbar, so even kind 0 answers 0.
  EXPECT_EQ(toolbar_tool_enabled(t + 1, 0), 0);
  toolbar_close(t);
  EXPECT_EQ(toolbar_tool_enabled(open_tools({}), 0), 1);
}

TEST_F(ToolbarTest, GettersOfAnUnknownToolbarOrField) {
  int32_t t = open();
  // Fields outside 0 to 7, and any field of an unknown handle, give -1, and an unknown text field
  // gives "".
  EXPECT_EQ(toolbar_value(t, 8), -1);
  EXPECT_EQ(toolbar_value(t, -1), -1);
  EXPECT_EQ(toolbar_text(t, 5), u"");
  EXPECT_EQ(toolbar_value(99, 2), -1);
  EXPECT_EQ(toolbar_surface_color(1), 0x27272A);
  EXPECT_EQ(toolbar_surface_color(0), 0xF1F1F3);
  EXPECT_EQ(toolbar_surface_color(2), 0xF1F1F3);
}

}  // namespace
}  // namespace qs::features::capture::toolbar::testing
