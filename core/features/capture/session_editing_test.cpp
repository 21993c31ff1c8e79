/*
 * Tests the typed editing entry points on a 320 by 200 session created fresh for each test. The
 * fixture reads annotations back by parsing the document text, and seeds annotations with raw add
 * commands sent at the current revision. Most tests follow the session revision to tell when a
 * command actually ran and when an operation answered 1 because nothing needed changing. They also
 * cover refusals on bad kinds, colours, opacities, handles, indexes, ids, stale revisions and open
 * edits.
 */
#include "features/capture/session_editing.h"

#include <cmath>
#include <limits>

#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/session_test_support.h"

namespace qs::features::capture {
namespace {

using testing::CoreTest;
using testing::document_text;
using testing::parse;
using testing::take;
using testing::Text;

class SessionEditingTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The image is 320 by 200, which is what the full-image crop test relies on.
    h = ::image_session_create(320, 200);
  }
  // The document text is parsed again on each call, so the value returned reflects every command
  // run so far.
  Value annotation(int index) { return parse(document_text(h)).find(u"annotations")->as_array().at(index); }
  void add(const char16_t *annotations) {
    std::u16string command = u"{\"type\":\"add\",\"annotations\":" + std::u16string(annotations) + u"}";
    // The command is sent at the current revision so it is never stale, and the assertion makes a
    // refused seed stop the test.
    ASSERT_EQ(::image_session_command(h, Text(command), ::image_session_revision(h)), 1);
  }
  int32_t h = 0;
};

TEST_F(SessionEditingTest, AddWritesTheNativeAnnotation) {
  // The expected values show that this add takes opacity 1, font size 24 and the session's default
  // text "文本".
  EXPECT_EQ(::image_session_add(h, 3, 10, 10, 100, 40, 15886185, 3), 1);
  EXPECT_EQ(annotation(0), parse(uR"({"id":"native-1","type":"text","x":10,"y":10,"width":100,"height":40,
      "color":"#f26769","stroke":3,"opacity":1,"text":"文本","fontSize":24})"));
  // The serialized text checks the key order exactly, which the Value comparison above does not
  // show by itself.
  EXPECT_EQ(testing::utf8(shared::protocol::to_json(annotation(0))),
            R"({"id":"native-1","type":"text","x":10,"y":10,"width":100,"height":40,"color":"#f26769","stroke":3,)"
            R"("opacity":1,"text":"文本","fontSize":24})");
  EXPECT_EQ(::image_session_value(h, 0, 7), 24);
  // The packed colour 15886185 is 0xF26769, the same number as the stored "#f26769".
  EXPECT_EQ(::image_session_value(h, 0, 5), 15886185);
  EXPECT_EQ(::image_session_value(h, 1, 0), 0);

  EXPECT_EQ(::image_session_add(h, 5, 0, 0, 10, 10, 0, 3), 0);          // kind
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 0, 0), 0);          // stroke refused by the reducer
  EXPECT_EQ(::image_session_add_rgba(h, 1, 0, 0, 10, 10, 0, 3, 1.5, 24), 0);
  EXPECT_EQ(::image_session_add_rgba(h, 1, 0, 0, 10, 10, 0, 3, std::nan(""), 24), 0);
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, -1, 3), 0);
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 16777216, 3), 0);
  // Revision 1 shows that none of the six refused adds above ran a command.
  EXPECT_EQ(::image_session_revision(h), 1);

  // Worked arrow: x 10 plus width 30 gives x2 40, and y 20 plus height -5 gives y2 15. The font
  // size 99 is dropped because arrows carry none.
  EXPECT_EQ(::image_session_add_styled(h, 2, 10, 20, 30, -5, 0, 4, 99), 1);
  Value arrow = annotation(1);
  EXPECT_EQ(arrow.find(u"id")->as_string(), u"native-2");
  EXPECT_EQ(arrow.find(u"x2")->as_number(), 40);
  EXPECT_EQ(arrow.find(u"y2")->as_number(), 15);
  EXPECT_EQ(arrow.find(u"fontSize"), nullptr);
  EXPECT_EQ(::image_session_add_rgba(h, 4, 1, 2, 3, 4, 0x111111, 3, 0.25, 24), 1);
  EXPECT_EQ(annotation(2).find(u"type")->as_string(), u"redact");
  EXPECT_EQ(annotation(2).find(u"opacity")->as_number(), 0.25);
  EXPECT_EQ(::image_session_add(0, 1, 0, 0, 10, 10, 0, 3), 0);
}

TEST_F(SessionEditingTest, TakenIdsAndExhaustedNumbersRefuseWithoutAdvancing) {
  // The seed takes the id the next native add would use.
  add(uR"([{"id":"native-1","type":"rect","x":0,"y":0,"width":5,"height":5}])");
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 0, 3), 0);
  // The add was refused because the id was taken, and the counter stayed at 1.
  EXPECT_EQ(image_session(h)->next_number, 1);
  image_session(h)->next_number = 2147483647;
  // With the counter at 2147483647 the add is refused before any command runs.
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 0, 3), 0);
  EXPECT_EQ(::image_session_count(h), 1);
  image_session(h)->next_number = 2147483646;
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 0, 3), 1);
  EXPECT_EQ(take(::image_session_annotation_id(h, 1)), u"native-2147483646");
  // The accepted add moved the counter to 2147483647, so the next add is refused.
  EXPECT_EQ(::image_session_add(h, 1, 0, 0, 10, 10, 0, 3), 0);
}

TEST_F(SessionEditingTest, UpdateSendsOnlyRealChanges) {
  add(uR"([{"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4,"color":"#0a0b0c","stroke":5,"opacity":0.5},
           {"id":"u","type":"rect","x":1,"y":2,"width":3,"height":4,"color":"#0A0B0C","stroke":5},
           {"id":"t","type":"text","x":1,"y":2,"width":3,"height":4,"text":"old","fontSize":20},
           {"id":"a","type":"arrow","x":1,"y":2,"x2":3,"y2":4}])");
  // Every member already matches, including opacity 0.5 carried over by image_session_update, so
  // no command runs and the revision stays 1.
  EXPECT_EQ(::image_session_update(h, 0, 1, 2, 3, 4, 0x0a0b0c, 5, 99), 1);
  EXPECT_EQ(::image_session_revision(h), 1);
  // Only the upper-case colour differs from the lower-case one the patch writes, yet that is
  // enough to run the update.
  EXPECT_EQ(::image_session_update(h, 1, 1, 2, 3, 4, 0x0a0b0c, 5, 99), 1);
  EXPECT_EQ(::image_session_revision(h), 2);
  EXPECT_EQ(annotation(1).find(u"color")->as_string(), u"#0a0b0c");
  EXPECT_EQ(::image_session_update(h, 2, 1, 2, 3, 4, 0xef4444, 3, 22), 1);
  // The update replaces the text with the session text and sets the font size to 22.
  EXPECT_EQ(annotation(2).find(u"text")->as_string(), u"文本");
  EXPECT_EQ(annotation(2).find(u"fontSize")->as_number(), 22);
  EXPECT_EQ(::image_session_update_rgba(h, 3, 10, 10, -5, 6, 0, 3, 0.5, 24), 1);
  // Worked arrow update: 10 + -5 gives x2 5, and 10 + 6 gives y2 16.
  EXPECT_EQ(annotation(3).find(u"x2")->as_number(), 5);
  EXPECT_EQ(annotation(3).find(u"y2")->as_number(), 16);
  EXPECT_EQ(annotation(3).find(u"fontSize"), nullptr);
  // An opacity of 2 is refused before the session is touched.
  EXPECT_EQ(::image_session_update_rgba(h, 3, 10, 10, -5, 6, 0, 3, 2, 24), 0);
  EXPECT_EQ(::image_session_update(h, 4, 1, 2, 3, 4, 0, 5, 24), 0);
  EXPECT_EQ(::image_session_update(h, 0, 1, 2, 3, 4, 0, 200, 24), 0);  // refused by the reducer
}

TEST_F(SessionEditingTest, RemoveCropUndoRedo) {
  add(uR"([{"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4}])");
  // Index 1 does not exist, so nothing is removed.
  EXPECT_EQ(::image_session_remove(h, 1), 0);
  EXPECT_EQ(::image_session_remove(h, 0), 1);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::image_session_undo(h), 1);
  EXPECT_EQ(::image_session_count(h), 1);
  EXPECT_EQ(::image_session_redo(h), 1);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::image_session_redo(h), 1);  // empty history: nothing to do
  // Remove, undo and redo each moved the revision by one from 1. The empty redo did not.
  EXPECT_EQ(::image_session_revision(h), 4);
  // The full image equals the current viewport, so no command runs.
  EXPECT_EQ(::image_session_crop(h, 0, 0, 320, 200), 1);
  EXPECT_EQ(::image_session_revision(h), 4);
  EXPECT_EQ(::image_session_crop(h, 10, 10, 20, 20), 1);
  EXPECT_EQ(::image_session_revision(h), 5);
  EXPECT_EQ(::image_session_viewport_value(h, 2), 20);
  // This crop would end at 330, beyond the 320-wide image, and is refused.
  EXPECT_EQ(::image_session_crop(h, 310, 0, 20, 20), 0);
  EXPECT_EQ(::image_session_undo(99), 0);
}

TEST_F(SessionEditingTest, SetVariant) {
  add(uR"([{"id":"a","type":"arrow","x":1,"y":2,"x2":3,"y2":4},
           {"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4},
           {"id":"c","type":"redact","x":1,"y":2,"width":3,"height":4}])");
  // An arrow takes no shape 1 and a rect takes no shape 2, while shape 0 is a rect's current shape
  // and answers 1 without a command.
  EXPECT_EQ(::image_session_set_variant(h, 0, 4, 1), 0);
  EXPECT_EQ(::image_session_set_variant(h, 1, 4, 2), 0);
  EXPECT_EQ(::image_session_set_variant(h, 1, 4, 0), 1);
  EXPECT_EQ(::image_session_revision(h), 1);
  EXPECT_EQ(::image_session_set_variant(h, 1, 4, 1), 1);
  EXPECT_EQ(annotation(1).find(u"type")->as_string(), u"ellipse");
  // Block size is refused while the annotation is still a redact, and accepted once shape 2 has
  // made it a mosaic.
  EXPECT_EQ(::image_session_set_variant(h, 2, 5, 20), 0);
  EXPECT_EQ(::image_session_set_variant(h, 2, 4, 2), 1);
  EXPECT_EQ(annotation(2).find(u"type")->as_string(), u"mosaic");
  EXPECT_EQ(::image_session_set_variant(h, 2, 5, 4.5), 0);
  // Revision 3 shows that 12 already held, so no update ran.
  EXPECT_EQ(::image_session_set_variant(h, 2, 5, 12), 1);
  EXPECT_EQ(::image_session_revision(h), 3);
  EXPECT_EQ(::image_session_set_variant(h, 2, 5, 20), 1);
  EXPECT_EQ(annotation(2).find(u"blockSize")->as_number(), 20);
  // Properties other than 4 and 5, and a missing index, are refused.
  EXPECT_EQ(::image_session_set_variant(h, 2, 2, 4), 0);
  EXPECT_EQ(::image_session_set_variant(h, 2, 6, 1), 0);
  EXPECT_EQ(::image_session_set_variant(h, 3, 4, 1), 0);
}

TEST_F(SessionEditingTest, Geometry) {
  add(uR"([{"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4},
           {"id":"a","type":"arrow","x":1,"y":2,"x2":3,"y2":4,"width":2},
           {"id":"t","type":"text","x":1,"y":2,"width":3,"height":4,"text":"x"},
           {"id":"p","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0},{"x":1,"y":1}]}])");
  Text r(u"r"), a(u"a"), t(u"t"), p(u"p"), none(u"none");
  // The seed add left the revision at 1, so revision 0 is stale.
  EXPECT_EQ(::image_session_geometry(h, r, 0, 5, 5, 10, 10, -1), 0);  // stale revision
  EXPECT_EQ(::image_session_geometry(h, r, 1, 5, 5, 10, 10, 20), 0);  // font size on a rect
  // The same box answers 1 without a command, as revision 1 shows.
  EXPECT_EQ(::image_session_geometry(h, r, 1, 1, 2, 3, 4, -1), 1);    // already there
  EXPECT_EQ(::image_session_revision(h), 1);
  EXPECT_EQ(::image_session_geometry(h, r, 1, 5, 6, 10, 10, -1), 1);
  EXPECT_EQ(annotation(0).find(u"x")->as_number(), 5);
  EXPECT_EQ(annotation(0).find(u"height")->as_number(), 10);
  // A pencil annotation is not among the types geometry accepts.
  EXPECT_EQ(::image_session_geometry(h, p, 2, 5, 5, 10, 10, -1), 0);
  EXPECT_EQ(::image_session_geometry(h, none, 2, 5, 5, 10, 10, -1), 0);
  EXPECT_EQ(::image_session_geometry(h, t, 2, 5, 5, 0, 10, -1), 0);
  // 65536.5 is beyond the coordinate bound.
  EXPECT_EQ(::image_session_geometry(h, t, 2, 65536.5, 5, 10, 10, -1), 0);
  // A font size of 7 fails the style rule; 40 passes.
  EXPECT_EQ(::image_session_geometry(h, t, 2, 5, 5, 10, 10, 7), 0);
  EXPECT_EQ(::image_session_geometry(h, t, 2, 5, 5, 10, 10, 40), 1);
  EXPECT_EQ(annotation(2).find(u"fontSize")->as_number(), 40);
  // Arrows: the end point follows from the size, and "width" is written only because the
  // arrow already had one; a zero width passes to the reducer.
  EXPECT_EQ(::image_session_geometry(h, a, 3, 10, 10, 0, -5, -1), 1);
  Value arrow = annotation(1);
  EXPECT_EQ(arrow.find(u"x2")->as_number(), 10);
  EXPECT_EQ(arrow.find(u"y2")->as_number(), 5);
  EXPECT_EQ(arrow.find(u"width")->as_number(), 0);
  EXPECT_EQ(arrow.find(u"height"), nullptr);
}

TEST_F(SessionEditingTest, GeometryIsRefusedWhileAnEditIsOpen) {
  add(uR"([{"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4}])");
  SessionHooks saved = session_hooks();
  // Any open-edit answer from the hook, here 5, is enough to refuse the geometry change. The saved
  // hooks are restored afterwards so later tests see the defaults.
  session_hooks().open_edit = [](int32_t) { return 5; };
  EXPECT_EQ(::image_session_geometry(h, Text(u"r"), 1, 5, 5, 10, 10, -1), 0);
  session_hooks() = saved;
  EXPECT_EQ(::image_session_geometry(h, Text(u"r"), 1, 5, 5, 10, 10, -1), 1);
}

TEST_F(SessionEditingTest, SessionText) {
  EXPECT_EQ(::image_session_set_text(h, Text(u"")), 0);
  // 10001 code units is one over the bound; exactly 10000 is accepted.
  EXPECT_EQ(::image_session_set_text(h, Text(std::u16string(10001, u'a'))), 0);
  EXPECT_EQ(::image_session_set_text(h, Text(std::u16string(10000, u'a'))), 1);
  EXPECT_EQ(::image_session_set_text(h, Text(u"你好")), 1);
  EXPECT_EQ(::image_session_set_text(99, Text(u"x")), 0);
  EXPECT_EQ(::image_session_add(h, 3, 1, 1, 50, 20, 0, 3), 1);
  // The text annotation added after set_text carries the stored text.
  EXPECT_EQ(take(::image_session_text(h, 0)), u"你好");
}

TEST_F(SessionEditingTest, HitAndPreview) {
  add(uR"([{"id":"t","type":"text","x":0,"y":0,"width":100,"height":100,"text":"x"},
           {"id":"r","type":"rect","x":10,"y":10,"width":20,"height":20}])");
  // The point 10,20 lies inside both the text box (0 to 100) and the rect (10 to 30). The rect
  // comes later in drawing order and is the hit, while mode 1 finds only the text.
  EXPECT_EQ(::image_session_hit(h, 0, 10, 20, 0), 1);
  EXPECT_EQ(::image_session_hit(h, 1, 10, 20, 0), 0);
  // Each refusal below answers -1: a miss, mode 2, a negative tolerance, a coordinate beyond the
  // bound, and an unknown session.
  EXPECT_EQ(::image_session_hit(h, 0, 200, 200, 0), -1);
  EXPECT_EQ(::image_session_hit(h, 2, 10, 20, 0), -1);
  EXPECT_EQ(::image_session_hit(h, 0, 10, 20, -1), -1);
  EXPECT_EQ(::image_session_hit(h, 0, 70000, 20, 0), -1);
  EXPECT_EQ(::image_session_hit(99, 0, 10, 20, 0), -1);

  EXPECT_EQ(::image_session_preview_value(h, 8), 0);
  // The preview is set directly on the session. Its colour "#000010" reads back as 16.
  image_session(h)->preview = parse(uR"({"type":"rect","x":3,"color":"#000010"})");
  EXPECT_EQ(::image_session_preview_value(h, 0), 1);
  EXPECT_EQ(::image_session_preview_value(h, 1), 3);
  EXPECT_EQ(::image_session_preview_value(h, 5), 16);
  EXPECT_EQ(::image_session_preview_value(h, 8), 1);
  EXPECT_EQ(::image_session_preview_value(99, 1), 0);
}

}  // namespace
}  // namespace qs::features::capture
