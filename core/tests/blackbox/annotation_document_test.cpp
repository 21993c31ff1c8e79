/*
 * Exercises the image document operations through the public C entry points only. Requests go in
 * as JSON text, replies come back as text, and each test threads the returned document into its
 * next request. Helpers cut a success reply down to its document, build expected refusals and read
 * the revision out of the text. The tests pin creation, the add, undo and redo history with its
 * 100-entry cap, error codes and messages, shape and style changes, moves, finalising, hit
 * testing, handle transforms, and the limits on request size and nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

using namespace blackbox;

namespace {

// Every test starts from a freshly initialised core.
class AnnotationDocument : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

// A success reply is this prefix, then the document, then one closing brace.
const std::u16string kOkDocument = u"{\"ok\":true,\"document\":";

// The document of a successful reply.
std::u16string document_of(const std::u16string &reply) {
  // A reply that is not a success is recorded as a failure and yields the text null, so later
  // steps send null rather than a slice of an error envelope.
  EXPECT_EQ(reply.compare(0, kOkDocument.size(), kOkDocument), 0) << narrow(reply);
  if (reply.compare(0, kOkDocument.size(), kOkDocument) != 0) return u"null";
  // Drops the prefix and the envelope's final brace: for {"ok":true,"document":{...}} this leaves
  // {...}.
  return reply.substr(kOkDocument.size(), reply.size() - kOkDocument.size() - 1);
}

// Code and message go in unescaped, so neither may contain quotes or backslashes.
std::u16string failure(std::u16string_view code, std::u16string_view message) {
  return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
         std::u16string(message) + u"\"}}";
}

// The document's own revision: the first "revision" member of its text.
long long revision_of(const std::u16string &document) {
  // Taking the first match works because the serialised document puts revision ahead of its
  // annotations, so no nested member is found first. The result is -1 when the member is absent.
  size_t at = document.find(u"\"revision\":");
  if (at == std::u16string::npos) return -1;
  // 11 is the length of "revision": with its quotes and colon. stoll reads the digits from the
  // next 20 units and stops at the comma.
  return std::stoll(narrow(document.substr(at + 11, 20)));
}

// extra is spliced in right after the document, for fields such as expectedRevision.
std::u16string apply_reply(const std::u16string &document, std::u16string_view command, std::u16string_view extra = u"") {
  return call(image_apply, u"{\"document\":" + document + std::u16string(extra) + u",\"command\":" +
                               std::u16string(command) + u"}");
}

std::u16string run(const std::u16string &document, std::u16string_view command) {
  return document_of(apply_reply(document, command));
}

// The base that every test grows from: 320 by 200 with no annotations.
std::u16string created() { return document_of(call(image_create, u"{\"width\":320,\"height\":200}")); }

// The digits are ASCII, so widening each char is enough.
std::u16string number(long long n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

TEST_F(AnnotationDocument, CreateAndItsRefusal) {
  // The exact text pins member order and the defaults: revision 0, a viewport covering the whole
  // image, and empty annotation, undo and redo lists.
  EXPECT_EQ(call(image_create, u"{\"width\":320,\"height\":200}"),
            u"{\"ok\":true,\"document\":{\"schemaVersion\":1,\"width\":320,\"height\":200,\"revision\":0,\"viewport\":"
            u"{\"x\":0,\"y\":0,\"width\":320,\"height\":200},\"annotations\":[],\"undo\":[],\"redo\":[]}}");
  EXPECT_EQ(call(image_create, u"{\"width\":0,\"height\":200}"),
            failure(u"invalid_input", u"width must be an integer between 1 and 32768"));
}

TEST_F(AnnotationDocument, AddUndoRedoAndHistoryLength) {
  std::u16string d0 = created();
  // Adding bumps the revision to 1 and fills in the opacity 1, stroke 3 and colour the rect left
  // out.
  std::u16string d1 = run(d0, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"a\",\"type\":\"rect\",\"x\":0,\"y\":0,"
                                u"\"width\":10,\"height\":5}]}");
  EXPECT_EQ(revision_of(d1), 1);
  EXPECT_NE(d1.find(u"\"annotations\":[{\"id\":\"a\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":5,"
                    u"\"opacity\":1,\"stroke\":3,\"color\":\"#ef4444\"}]"),
            std::u16string::npos)
      << narrow(d1);
  std::u16string d2 = run(d1, u"{\"type\":\"undo\"}");
  std::u16string d3 = run(d2, u"{\"type\":\"redo\"}");
  // Undo and redo each bump the revision, to 2 and then 3, so the revision counts changes rather
  // than a place in history.
  EXPECT_EQ(revision_of(d2), 2);
  EXPECT_EQ(revision_of(d3), 3);
  // Undo with nothing to undo returns identical text, with the revision still 0.
  EXPECT_EQ(run(d0, u"{\"type\":\"undo\"}"), d0);

  // 101 commands leave 100 entries: exactly 100 undos succeed, the next changes nothing. Crops keep
  // the texts small; each one's viewport x names it.
  std::u16string d = d0;
  // Crops 0 to 100 raise the revision to 101. The 100 undos reach 201 and stop at crop 0's state,
  // because crop 0's own entry fell off the front when the 101st was pushed.
  for (int i = 0; i < 101; ++i) {
    d = run(d, u"{\"type\":\"crop\",\"rect\":{\"x\":" + number(i) + u",\"y\":0,\"width\":10,\"height\":10}}");
  }
  for (int i = 0; i < 100; ++i) d = run(d, u"{\"type\":\"undo\"}");
  EXPECT_EQ(revision_of(d), 201);
  EXPECT_NE(d.find(u"\"viewport\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10}"), std::u16string::npos) << narrow(d);
  EXPECT_NE(d.find(u"\"undo\":[]"), std::u16string::npos);
  // Once the undo list is empty, an undo changes nothing, not even the revision.
  EXPECT_EQ(run(d, u"{\"type\":\"undo\"}"), d);
}

TEST_F(AnnotationDocument, ErrorTable) {
  std::u16string d1 = run(created(), u"{\"type\":\"add\",\"annotations\":[{\"id\":\"a\",\"type\":\"rect\",\"x\":0,"
                                       u"\"y\":0,\"width\":10,\"height\":5}]}");
  // The expected revision must equal the document's, here 1: 2 is refused, while 1 lets the undo
  // through to revision 2.
  EXPECT_EQ(apply_reply(d1, u"{\"type\":\"undo\"}", u",\"expectedRevision\":2"),
            failure(u"revision_conflict", u"Screenshot changed; read the latest revision"));
  EXPECT_EQ(revision_of(document_of(apply_reply(d1, u"{\"type\":\"undo\"}", u",\"expectedRevision\":1"))), 2);
  EXPECT_EQ(apply_reply(d1, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"a\",\"type\":\"rect\",\"x\":0,\"y\":0,"
                            u"\"width\":1,\"height\":1}]}"),
            failure(u"duplicate_id", u"Annotation id already exists"));
  // Command types match case-sensitively.
  EXPECT_EQ(apply_reply(d1, u"{\"type\":\"Undo\"}"), failure(u"invalid_command", u"Unknown image command"));
  EXPECT_EQ(apply_reply(d1, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"p\",\"type\":\"pencil\",\"x\":0,\"y\":0,"
                            u"\"points\":[{\"x\":0,\"y\":0}]}]}"),
            failure(u"invalid_annotation", u"Stroke needs 2\u201312000 points"));
  // 22 units make up the whole success prefix, so this only checks that moving the sole annotation
  // to the back succeeds.
  EXPECT_EQ(apply_reply(d1, u"{\"type\":\"order\",\"id\":\"a\",\"position\":\"back\"}").substr(0, 22), kOkDocument.substr(0, 22));

  // 999 rects plus the existing a bring the document to 1000 annotations.
  std::u16string many = u"{\"type\":\"add\",\"annotations\":[";
  for (int i = 0; i < 999; ++i) {
    many += (i ? u"," : u"") + (u"{\"id\":\"m" + number(i) + u"\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":1,\"height\":1}");
  }
  std::u16string full = run(d1, many + u"]}");
  // At 1000 annotations a further add is refused, here a text one.
  EXPECT_EQ(apply_reply(full, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"last\",\"type\":\"text\",\"x\":0,\"y\":0,"
                              u"\"width\":1,\"height\":1,\"text\":\"x\"}]}"),
            failure(u"document_limit", u"Maximum 1000 annotations"));
  // Removing still works at the limit: revision 1 for a, 2 for the bulk add, 3 for the removal.
  EXPECT_EQ(revision_of(run(full, u"{\"type\":\"remove\",\"ids\":[\"m5\"]}")), 3);
}

TEST_F(AnnotationDocument, ShapesStylesAndMoves) {
  std::u16string d = run(created(), u"{\"type\":\"add\",\"annotations\":["
                                      u"{\"id\":\"c\",\"type\":\"redact\",\"x\":1,\"y\":2,\"width\":3,\"height\":4},"
                                      u"{\"id\":\"r\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":5,\"height\":5},"
                                      u"{\"id\":\"p\",\"type\":\"pencil\",\"x\":0,\"y\":0,\"points\":[{\"x\":0,\"y\":0,"
                                      u"\"pressure\":1},{\"x\":4,\"y\":5}]}]}");
  // Shape 2 turns the redact box into a mosaic with the same geometry, adding shape rect and block
  // size 12.
  std::u16string mosaic = run(d, u"{\"type\":\"setShape\",\"id\":\"c\",\"shape\":2}");
  EXPECT_NE(mosaic.find(u"{\"id\":\"c\",\"type\":\"mosaic\",\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"opacity\":1,"
                        u"\"stroke\":3,\"color\":\"#ef4444\",\"shape\":\"rect\",\"blockSize\":12}"),
            std::u16string::npos)
      << narrow(mosaic);
  // A rect cannot take shape 2 and a pencil cannot take shape 0; each refusal has its own message.
  EXPECT_EQ(apply_reply(d, u"{\"type\":\"setShape\",\"id\":\"r\",\"shape\":2}"),
            failure(u"invalid_command", u"Outline cannot become mosaic"));
  EXPECT_EQ(apply_reply(d, u"{\"type\":\"setShape\",\"id\":\"p\",\"shape\":0}"),
            failure(u"invalid_command", u"This annotation has no shape variants"));
  // A style patch may not touch x, while stroke 2.5 shows that fractional style values pass.
  EXPECT_EQ(apply_reply(d, u"{\"type\":\"style\",\"id\":\"r\",\"patch\":{\"x\":4}}"),
            failure(u"invalid_command", u"Style cannot change annotation geometry or identity"));
  EXPECT_NE(run(d, u"{\"type\":\"style\",\"id\":\"r\",\"patch\":{\"stroke\":2.5}}").find(u"\"stroke\":2.5"),
            std::u16string::npos);
  std::u16string moved = run(d, u"{\"type\":\"move\",\"id\":\"p\",\"dx\":10,\"dy\":-5}");
  // move shifts the annotation's origin and every point by (10, -5): (0, 0) becomes (10, -5) and
  // (4, 5) becomes (14, 0).
  EXPECT_NE(moved.find(u"\"x\":10,\"y\":-5,\"points\":[{\"x\":10,\"y\":-5},{\"x\":14,\"y\":0}]"), std::u16string::npos)
      << narrow(moved);
}

TEST_F(AnnotationDocument, Finalize) {
  // The viewport sits at (10, 20), sized 100 by 50, inside a 320 by 200 image.
  std::u16string d = document_of(call(image_create, u"{\"width\":320,\"height\":200,\"viewport\":{\"x\":10,\"y\":20,"
                                                    u"\"width\":100,\"height\":50}}"));
  d = run(d, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"r\",\"type\":\"rect\",\"x\":15,\"y\":25,\"width\":4,"
               u"\"height\":4}]}");
  // Finalising crops to the viewport. The size becomes 100 by 50, the rect moves from (15, 25) to
  // (5, 5), the viewport returns to the origin, both histories empty, and the revision goes from 1
  // to 2.
  EXPECT_EQ(call(image_finalize, u"{\"document\":" + d + u"}"),
            u"{\"ok\":true,\"document\":{\"schemaVersion\":1,\"width\":100,\"height\":50,\"revision\":2,\"viewport\":"
            u"{\"x\":0,\"y\":0,\"width\":100,\"height\":50},\"annotations\":[{\"id\":\"r\",\"type\":\"rect\",\"x\":5,"
            u"\"y\":5,\"width\":4,\"height\":4,\"opacity\":1,\"stroke\":3,\"color\":\"#ef4444\"}],\"undo\":[],"
            u"\"redo\":[]}}");
  // Create accepts a null viewport, but finalising such a document is refused.
  EXPECT_EQ(call(image_finalize, u"{\"document\":" +
                                     document_of(call(image_create, u"{\"width\":5,\"height\":5,\"viewport\":null}")) +
                                     u"}"),
            failure(u"invalid_input", u"viewport must be an object"));
}

TEST_F(AnnotationDocument, Selection) {
  // Drawing order is m, then a, then b, and all three contain (1, 1).
  const std::u16string stack =
      u"[{\"id\":\"m\",\"type\":\"mosaic\",\"x\":0,\"y\":0,\"width\":50,\"height\":50},"
      u"{\"id\":\"a\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":100,\"height\":100},"
      u"{\"id\":\"b\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":100,\"height\":100}]";
  // (1, 1) picks m. (99, 60) lies within 2 of both rects' right edge and picks b, the later one.
  // (75, 75) is 25 from every rect edge and outside m, so nothing is hit unless a is already
  // selected, in which case a comes back.
  EXPECT_EQ(call(image_selection, u"{\"action\":\"hit\",\"x\":1,\"y\":1,\"tolerance\":2,\"annotations\":" + stack + u"}"),
            u"{\"ok\":true,\"document\":{\"id\":\"m\"}}");
  EXPECT_EQ(call(image_selection, u"{\"action\":\"hit\",\"x\":99,\"y\":60,\"tolerance\":2,\"annotations\":" + stack + u"}"),
            u"{\"ok\":true,\"document\":{\"id\":\"b\"}}");
  EXPECT_EQ(call(image_selection, u"{\"action\":\"hit\",\"x\":75,\"y\":75,\"tolerance\":2,\"annotations\":" + stack + u"}"),
            u"{\"ok\":true,\"document\":{\"id\":null}}");
  EXPECT_EQ(call(image_selection, u"{\"action\":\"hit\",\"x\":75,\"y\":75,\"tolerance\":2,\"selectedID\":\"a\","
                                  u"\"annotations\":" + stack + u"}"),
            u"{\"ok\":true,\"document\":{\"id\":\"a\"}}");
  // Handle 4 dragged to (10, 10) with the anchor at (50, 50) leaves the rect at (10, 10) sized 2
  // by 2, with style defaults filled in.
  EXPECT_EQ(call(image_selection, u"{\"action\":\"transform\",\"x\":10,\"y\":10,\"anchorX\":50,\"anchorY\":50,"
                                  u"\"sourceWidth\":320,\"sourceHeight\":200,\"handle\":4,\"annotation\":{\"id\":\"r\","
                                  u"\"type\":\"rect\",\"x\":10,\"y\":10,\"width\":20,\"height\":20}}"),
            u"{\"ok\":true,\"document\":{\"id\":\"r\",\"type\":\"rect\",\"x\":10,\"y\":10,\"width\":2,\"height\":2,"
            u"\"opacity\":1,\"stroke\":3,\"color\":\"#ef4444\"}}");
  // Arrows refuse box handle 2.
  EXPECT_EQ(call(image_selection, u"{\"action\":\"transform\",\"x\":10,\"y\":10,\"anchorX\":50,\"anchorY\":50,"
                                  u"\"sourceWidth\":320,\"sourceHeight\":200,\"handle\":2,\"annotation\":{\"id\":\"w\","
                                  u"\"type\":\"arrow\",\"x\":10,\"y\":10,\"x2\":20,\"y2\":20}}"),
            failure(u"invalid_input", u"Arrows use endpoint handles"));
  EXPECT_EQ(call(image_selection, u"{\"action\":\"hit\",\"x\":0,\"y\":0,\"tolerance\":-1,\"annotations\":[]}"),
            failure(u"invalid_input", u"Invalid hit tolerance"));
  EXPECT_EQ(call(image_selection, u"{\"action\":\"zoom\",\"x\":0,\"y\":0}"),
            failure(u"invalid_input", u"Unknown selection operation"));
}

TEST_F(AnnotationDocument, ImageRequestLimits) {
  const std::u16string body = u"{\"width\":320,\"height\":200}";
  // Padding with spaces brings the request to exactly 33554432 units, 32 times 1024 squared, which
  // is still accepted; one unit more is refused.
  std::u16string padded = body + std::u16string(33554432 - body.size(), u' ');
  EXPECT_EQ(document_of(call(image_create, padded)), created());
  padded.push_back(u' ');
  EXPECT_EQ(call(image_create, padded), failure(u"invalid_input", u"Image request exceeds 32 MiB"));
  // Releases the 64 MiB buffer before the nesting checks run.
  padded.clear();
  padded.shrink_to_fit();

  auto nested = [](int levels) {
    // levels counts the outer object plus levels - 1 nested arrays: 32 levels pass, while 33 are
    // refused as invalid JSON.
    return u"{\"width\":320,\"height\":200,\"x\":" + std::u16string(static_cast<size_t>(levels - 1), u'[') +
           std::u16string(static_cast<size_t>(levels - 1), u']') + u"}";
  };
  EXPECT_EQ(document_of(call(image_create, nested(32))), created());
  EXPECT_EQ(call(image_create, nested(33)), failure(u"invalid_json", u"Expected image JSON"));
  // Well-formed JSON of the wrong kind gets invalid_input rather than invalid_json.
  EXPECT_EQ(call(image_apply, u"[]"), failure(u"invalid_input", u"Expected an image object"));
}

}  // namespace
