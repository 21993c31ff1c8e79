// Image sessions, editor styles, candidates and capture UI sessions through the public C
// interface only.
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

namespace {

using blackbox::Arg;
using blackbox::narrow;
using blackbox::take;

// Each test starts from core_init, and tests that count handles expect numbering from 1 after it.
class ImageSessionBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

// Sixteen sessions fit, numbered 1 to 16, and a seventeenth is refused; a zero size is refused
// too.
TEST_F(ImageSessionBlackBox, CapNumberingAndRefusedSizes) {
  EXPECT_EQ(image_session_create(0, 100), 0);
  int32_t last = 0;
  for (int i = 0; i < 16; ++i) {
    int32_t h = image_session_create(320, 200);
    ASSERT_EQ(h, last + 1);
    last = h;
  }
  EXPECT_EQ(image_session_create(320, 200), 0);
  // Dispose answers 0 even when it frees a session; the freed slot then gets number 17, not 3
  // again.
  EXPECT_EQ(image_session_dispose(3), 0);
  EXPECT_EQ(image_session_create(320, 200), last + 1);
  EXPECT_EQ(image_session_dispose(last + 1), 0);
  EXPECT_EQ(image_session_dispose(last + 1), 0);
  EXPECT_EQ(image_session_create(0, 100), 0);
  EXPECT_EQ(image_session_create(320, 200), last + 2);
}

// An undo with nothing to undo is accepted at the matching revision 0 and leaves the revision at
// 0, while revision 1 or a non-object command answers 0.
TEST_F(ImageSessionBlackBox, CommandRevisionRules) {
  int32_t h = image_session_create(320, 200);
  EXPECT_EQ(image_session_command(h, Arg(u"{\"type\":\"undo\"}"), 0), 1);
  EXPECT_EQ(image_session_revision(h), 0);
  EXPECT_EQ(image_session_command(h, Arg(u"{\"type\":\"undo\"}"), 1), 0);
  EXPECT_EQ(image_session_command(h, Arg(u"[]"), 0), 0);
  EXPECT_EQ(image_session_command(h, Arg(u"null"), 0), 0);
  EXPECT_EQ(image_session_revision(h), 0);
}

TEST_F(ImageSessionBlackBox, TypedAddWritesTheTextAnnotation) {
  int32_t h = image_session_create(320, 200);
  // Kind 3 is written as a text annotation with default text, and kind 5 or stroke 0 is refused.
  EXPECT_EQ(image_session_add(h, 3, 10, 10, 100, 40, 15886185, 3), 1);
  EXPECT_EQ(image_session_add(h, 5, 10, 10, 100, 40, 15886185, 3), 0);
  EXPECT_EQ(image_session_add(h, 1, 10, 10, 100, 40, 15886185, 0), 0);
  EXPECT_EQ(image_session_add(h, 1, 10, 10, 100, 40, 15886185, 3), 1);
  // Ids count up in the order the annotations are added, native-1 then native-2.
  EXPECT_EQ(take(image_session_annotation_id(h, 0)), u"native-1");
  EXPECT_EQ(take(image_session_annotation_id(h, 1)), u"native-2");
  EXPECT_EQ(take(image_session_text(h, 0)), u"文本");
  EXPECT_EQ(image_session_value(h, 0, 0), 3);
  // The colour passed as 15886185 reads back unchanged and appears in the document as #f26769;
  // value 7 holds the font size 24.
  EXPECT_EQ(image_session_value(h, 0, 5), 15886185);
  EXPECT_EQ(image_session_value(h, 0, 7), 24);
  std::u16string document = take(image_session_document(h));
  std::u16string expected =
      u"{\"id\":\"native-1\",\"type\":\"text\",\"x\":10,\"y\":10,\"width\":100,\"height\":40,\"color\":\"#f26769\","
      u"\"stroke\":3,\"opacity\":1,\"text\":\"文本\",\"fontSize\":24}";
  EXPECT_NE(document.find(u"\"annotations\":[" + expected + u","), std::u16string::npos) << narrow(document);
}

TEST_F(ImageSessionBlackBox, ArrowheadCoordinates) {
  const double expected[] = {87.71384413353478, -6.711957540458842, 87.71384413353478, 6.711957540458842};
  for (int i = 0; i < 4; ++i) {
    // For a line from 0,0 to 100,0 the two points sit symmetric about the line at x 87.71; with 97
    // as the last argument all four values are 0.
    EXPECT_DOUBLE_EQ(image_arrowhead_value(i, 0, 0, 100, 0, 4), expected[i]);
    EXPECT_EQ(image_arrowhead_value(i, 0, 0, 100, 0, 97), 0);
  }
}

TEST_F(ImageSessionBlackBox, StyleSessions) {
  int32_t s = editor_style_create();
  ASSERT_NE(s, 0);
  EXPECT_EQ(editor_style_get(s, 4, 0), 1118481);
  EXPECT_EQ(editor_style_get(s, 0, 0), 15886185);
  EXPECT_EQ(editor_style_get(s, 3, 3), 32);
  EXPECT_EQ(editor_style_get(s, 1, 2), 4);
  EXPECT_EQ(editor_style_set(s, 1, 4, 2), 0);
  EXPECT_EQ(editor_style_set(s, 4, 4, 2), 1);
  // Setting 1,4, a value of 16777216 at 1,0, or 1.5 at 1,1 is refused with 0, while 4,4 accepts 2.
  EXPECT_EQ(editor_style_set(s, 1, 0, 16777216), 0);
  EXPECT_EQ(editor_style_set(s, 1, 1, 1.5), 0);
  EXPECT_EQ(editor_style_visible_mask(4, 2), 48);
  EXPECT_EQ(editor_style_visible_mask(4, 1), 19);
  EXPECT_EQ(editor_style_step(1), 0.01);
  EXPECT_EQ(editor_style_dispose(s), 0);
  EXPECT_EQ(editor_style_dispose(s), 0);
  // After dispose, reads on the old handle answer 0.
  EXPECT_EQ(editor_style_get(s, 0, 0), 0);
}

TEST_F(ImageSessionBlackBox, Candidates) {
  int32_t h = image_session_create(320, 200);
  int32_t s = editor_style_create();
  int32_t c = image_session_prepare_command(h, s, Arg(u"null"), Arg(u"null"), image_session_revision(h));
  ASSERT_NE(c, 0);
  std::u16string document = take(image_session_document(h));
  EXPECT_EQ(take(capture_candidate_document(c)), document);
  // A candidate holds a copy of the document at its revision and is ready while the session has
  // not moved on.
  EXPECT_EQ(capture_candidate_ready(h, c), 1);
  ASSERT_EQ(image_session_command(h, Arg(u"{\"type\":\"undo\"}"), 0), 1);  // a no-op still counts
  ASSERT_EQ(image_session_add(h, 1, 1, 1, 5, 5, 0, 3), 1);
  EXPECT_EQ(capture_candidate_ready(h, c), 0);
  // Once the session changes, the candidate is neither ready nor committable, but its document
  // stays as prepared.
  EXPECT_EQ(capture_candidate_commit(h, c), 0);
  EXPECT_EQ(take(capture_candidate_document(c)), document);

  int32_t fresh = image_session_prepare_command(h, 0, Arg(u"null"), Arg(u"null"), image_session_revision(h));
  std::string one = "{\"session\":" + std::to_string(h) + ",\"candidate\":" + std::to_string(fresh) + "}";
  std::string seventeen = "[" + one;
  for (int i = 1; i < 17; ++i) seventeen += "," + one;
  seventeen += "]";
  for (const std::string &request : {std::string("[]"), seventeen, "[" + one + "," + one + "]"}) {
    // commit_many refuses an empty list, 17 entries and a repeated entry, and these refusals leave
    // the candidate ready.
    EXPECT_EQ(capture_candidate_commit_many(Arg(std::u16string(request.begin(), request.end()))), 0) << request;
  }
  EXPECT_EQ(capture_candidate_ready(h, fresh), 1);
  std::string good = "[" + one + "]";
  EXPECT_EQ(capture_candidate_commit_many(Arg(std::u16string(good.begin(), good.end()))), 1);
  // After a committed batch, closing the candidate answers 0.
  EXPECT_EQ(capture_candidate_close(fresh), 0);
}

TEST_F(ImageSessionBlackBox, DisposedSessionAnswersNeutralValues) {
  int32_t h = image_session_create(320, 200);
  ASSERT_EQ(image_session_add(h, 1, 1, 1, 5, 5, 0, 3), 1);
  int32_t c = image_session_prepare_command(h, 0, Arg(u"null"), Arg(u"null"), 1);
  ASSERT_NE(c, 0);
  EXPECT_EQ(image_session_dispose(h), 0);
  EXPECT_EQ(take(image_session_document(h)), u"");
  EXPECT_EQ(image_session_revision(h), -1);
  EXPECT_EQ(image_session_count(h), 0);
  EXPECT_EQ(image_session_viewport_value(h, 2), 0);
  EXPECT_EQ(image_session_value(h, 0, 0), 0);
  // A candidate of a disposed session loses its document too.
  EXPECT_EQ(take(capture_candidate_document(c)), u"");
  EXPECT_EQ(image_session_dispose(h), 0);
}

TEST_F(ImageSessionBlackBox, CaptureUISessions) {
  EXPECT_EQ(capture_ui_open(0, 1), 0);
  int32_t first = capture_ui_open(32768, 1);
  EXPECT_EQ(first, 1);
  for (int i = 1; i < 64; ++i) ASSERT_NE(capture_ui_open(10, 10), 0);
  EXPECT_EQ(capture_ui_open(10, 10), 0);
  // 64 capture UI sessions fit; when all are taken, image sessions cannot be created either.
  EXPECT_EQ(image_session_create(10, 10), 0);  // every image session needs one of its own
  EXPECT_EQ(capture_ui_close(first), 0);
  EXPECT_EQ(capture_ui_close(first), 0);
  // Closing frees a slot, and the next number is 65 rather than the closed 1.
  EXPECT_EQ(capture_ui_open(10, 10), 65);
}

}  // namespace
