/*
 * Tests document creation and finalisation through the public reducer API. create_document and
 * image_create_request turn a width, a height and an optional viewport into a fresh document.
 * finalize_document and image_finalize_request move the annotations into the viewport's frame,
 * drop both histories and raise the revision. Each case compares serialised JSON, or an error text
 * from the shared test helpers.
 */
#include <gtest/gtest.h>

#include "features/capture/core/test_support.h"

#include "features/capture/core/reducer.h"

using namespace qs::shared::protocol;
using namespace qs::features::capture::core;
using namespace qs::features::capture::core::testing;

namespace {


TEST(CreateDocument, ViewportChoices) {
  // The unknown key other is dropped. With no viewport the whole image becomes the viewport, the
  // revision starts at 0 and all three lists start empty.
  EXPECT_EQ(S(*image_create_request(J(uR"({"width":320,"height":200,"other":1})"))),
            R"({"ok":true,"document":{"schemaVersion":1,"width":320,"height":200,"revision":0,)"
            R"("viewport":{"x":0,"y":0,"width":320,"height":200},"annotations":[],"undo":[],"redo":[]}})");
  // Each case pairs a request with either the serialised viewport or the expected error text.
  struct Case {
    std::u16string_view request;
    const char *viewport_or_error;
  } cases[] = {
      {uR"({"width":320,"height":200,"viewport":{"height":50,"x":10,"y":10,"width":100,"z":0}})",
       R"({"x":10,"y":10,"width":100,"height":50})"},
      {uR"({"width":320,"height":200,"viewport":5})", R"({"x":0,"y":0,"width":320,"height":200})"},
      {uR"({"width":320,"height":200,"viewport":null})", "null"},
      {uR"({"width":32768,"height":32768})", R"({"x":0,"y":0,"width":32768,"height":32768})"},
      {uR"({"width":320,"height":200,"viewport":{"x":300,"y":0,"width":100,"height":5}})",
       "invalid_input: width must be an integer between 1 and 20"},
      {uR"({"width":0,"height":200})", "invalid_input: width must be an integer between 1 and 32768"},
      {uR"({"width":32769,"height":200})", "invalid_input: width must be an integer between 1 and 32768"},
      {uR"({"width":12.5,"height":200})", "invalid_input: width must be an integer between 1 and 32768"},
      {uR"({"width":10})", "invalid_input: height must be a number"},
  };
  for (const Case &c : cases) {
    Result<Value> r = create_document(J(c.request));
    // A viewport object is rebuilt in x, y, width, height order without extra keys; a non-object
    // such as 5 falls back to the full image, and null stays null. The crop at x 300 on a 320-wide
    // image leaves 20 columns, hence the bound of 1 to 20 in its error.
    EXPECT_EQ(r.ok() ? S(*r->find(u"viewport")) : error_of(r), c.viewport_or_error) << utf8(c.request);
  }
}

TEST(FinalizeDocument, MovesIntoTheViewportAndDropsHistory) {
  // The viewport starts at (10, 20), so finalising subtracts 10 from every x and 20 from every y.
  Value doc = *create_document(J(uR"({"width":320,"height":200,"viewport":{"x":10,"y":20,"width":100,"height":50}})"));
  doc = *apply_command(doc, J(uR"({"type":"add","annotations":[
      {"id":"r","type":"rect","x":15,"y":25,"width":4,"height":4},
      {"id":"w","type":"arrow","x":10,"y":20,"x2":400,"y2":30},
      {"id":"p","type":"pencil","x":10,"y":20,"points":[{"x":10,"y":20},{"x":11,"y":22}]}]})"));
  Value final_doc = *finalize_document(doc);
  // The add made revision 1 and finalising makes it 2. The image size becomes the viewport's 100
  // by 50, and the viewport now starts at the origin.
  EXPECT_EQ(S(final_doc).substr(0, 105),
            R"({"schemaVersion":1,"width":100,"height":50,"revision":2,"viewport":{"x":0,"y":0,"width":100,"height":50},)");
  EXPECT_TRUE(final_doc.find(u"undo")->as_array().empty());
  EXPECT_TRUE(final_doc.find(u"redo")->as_array().empty());
  const Array &annotations = final_doc.find(u"annotations")->as_array();
  // The rect at (15, 25) lands at (15 - 10, 25 - 20) = (5, 5).
  EXPECT_EQ(annotations[0].find(u"x")->as_number(), 5);
  EXPECT_EQ(annotations[0].find(u"y")->as_number(), 5);
  EXPECT_EQ(annotations[1].find(u"x2")->as_number(), 390);  // beyond the new width: kept, not clipped
  // Pencil points shift too: (10, 20) and (11, 22) become (0, 0) and (1, 2).
  EXPECT_EQ(S(*annotations[2].find(u"points")), R"([{"x":0,"y":0},{"x":1,"y":2}])");
  // Finalising again changes nothing but the revision.
  Value twice = *finalize_document(final_doc);
  EXPECT_EQ(*twice.find(u"annotations"), *final_doc.find(u"annotations"));
  EXPECT_EQ(twice.find(u"revision")->as_number(), 3);
  EXPECT_EQ(doc.find(u"revision")->as_number(), 1);  // the given document is untouched

  // Missing keys are appended in their order; the viewport numbers are not validated.
  EXPECT_EQ(S(*finalize_document(J(uR"({"viewport":{"x":"a"},"annotations":[]})"))),
            R"({"viewport":{"x":0,"y":0,"width":0,"height":0},"annotations":[],"width":0,"height":0,"undo":[],"redo":[],"revision":1})");
}

// Finalising needs an object document, an object viewport and an annotations array of valid
// annotations whose shifted coordinates stay in range.
TEST(FinalizeDocument, Refusals) {
  Value null_viewport = *create_document(J(uR"({"width":320,"height":200,"viewport":null})"));
  EXPECT_EQ(error_of(finalize_document(null_viewport)), "invalid_input: viewport must be an object");
  EXPECT_EQ(error_of(image_finalize_request(J(uR"({"document":[]})"))), "invalid_input: document must be an object");
  EXPECT_EQ(error_of(finalize_document(J(uR"({"viewport":{}})"))), "invalid_input: annotations must be an array");
  EXPECT_EQ(error_of(finalize_document(J(uR"({"viewport":{},"annotations":[3]})"))), "invalid_annotation: Invalid annotation");
  // With viewport x 10, the rect's x of -65530 becomes -65540 after the shift, which the
  // annotation check refuses as a coordinate.
  EXPECT_EQ(error_of(finalize_document(J(uR"({"viewport":{"x":10},"annotations":[{"id":"r","type":"rect","x":-65530,"y":0,"width":1,"height":1}]})"))),
            "invalid_annotation: Invalid coordinate");
}

}  // namespace
