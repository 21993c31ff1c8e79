/*
 * Exercises the reducer through apply_command, the text handler image_apply_text and
 * apply_command_replacing, starting from documents built by create_document. Small builders make a
 * blank document, rect annotations and add commands. apply expects success, so a chain of commands
 * reads as a sequence of documents. The tests cover how histories are kept and shared, the history
 * cap, the order of request checks, the revision and annotation limits and each command kind. They
 * compare serialised JSON, error text, or node identity through same_node.
 */
#include "features/capture/core/reducer.h"

#include <gtest/gtest.h>

#include "features/capture/core/test_support.h"

using namespace qs::shared::protocol;
using namespace qs::features::capture::core;
using namespace qs::features::capture::core::testing;

namespace {


// A fresh document of the given size whose request has no viewport, so the viewport is the whole
// image.
Value blank(double width = 320, double height = 200) {
  Object request;
  request.append(u"width", width);
  request.append(u"height", height);
  return *create_document(Value(std::move(request)));
}

// A 10 by 5 rect without style keys; validation adds the defaults.
Value rect(std::u16string_view id, double x = 0, double y = 0) {
  Object a;
  a.append(u"id", Value(id));
  a.append(u"type", Value(u"rect"));
  a.append(u"x", x);
  a.append(u"y", y);
  a.append(u"width", 10);
  a.append(u"height", 5);
  return Value(std::move(a));
}

Value add_command(std::initializer_list<Value> annotations) {
  return Value(Object{{u"type", Value(u"add")}, {u"annotations", Value(Array(annotations))}});
}

// Applies a command and expects success.
Value apply(const Value &document, const Value &command) {
  Result<Value> r = apply_command(document, command);
  EXPECT_TRUE(r.ok()) << error_of(r) << " for " << S(command);
  // On failure the input document is returned, so later checks still run on a real value.
  return r.ok() ? *r : document;
}

// Callers must pass a key the document holds.
const Array &list(const Value &document, std::u16string_view key) { return document.find(key)->as_array(); }
double revision(const Value &document) { return document.find(u"revision")->as_number(); }

// A document holding a rect "r", a redact "c", an arrow "w" and a pencil "p".
Value sample() {
  // Applied to a blank document, so the result has revision 1 and one undo entry holding the empty
  // list.
  return apply(blank(), J(uR"({"type":"add","annotations":[
      {"id":"r","type":"rect","x":10,"y":10,"width":20,"height":20},
      {"id":"c","type":"redact","x":0,"y":0,"width":5,"height":5},
      {"id":"w","type":"arrow","x":0,"y":0,"x2":30,"y2":0},
      {"id":"p","type":"pencil","x":1,"y":2,"points":[{"x":1,"y":2,"t":5},{"x":3,"y":4}]}]})"));
}

TEST(Reducer, AddUndoRedoKeepHistories) {
  Value d0 = blank();
  Value d1 = apply(d0, add_command({rect(u"a")}));
  EXPECT_EQ(revision(d1), 1);
  // Validation appends the default opacity 1, stroke 3 and color after the given keys.
  EXPECT_EQ(S(list(d1, u"annotations")[0]),
            R"({"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5,"opacity":1,"stroke":3,"color":"#ef4444"})");
  Value d2 = apply(d1, J(uR"({"type":"undo"})"));
  // Undo counts as a change and raises the revision.
  EXPECT_EQ(revision(d2), 2);
  EXPECT_TRUE(list(d2, u"annotations").empty());
  ASSERT_EQ(list(d2, u"redo").size(), 1u);
  // The redo entry holds the one-annotation list that the undo replaced.
  EXPECT_EQ(list(d2, u"redo")[0].find(u"annotations")->as_array().size(), 1u);
  Value d3 = apply(d2, J(uR"({"type":"redo"})"));
  EXPECT_EQ(revision(d3), 3);
  // Undo took its entry off "undo"; redo put the undone state back.
  EXPECT_EQ(list(d3, u"undo").size(), 1u);
  EXPECT_TRUE(list(d3, u"redo").empty());
  EXPECT_EQ(*d3.find(u"annotations"), *d1.find(u"annotations"));
  // Key order of the document never changes.
  EXPECT_EQ(S(d0).substr(0, 40), S(d3).substr(0, 40));

  // A new command after an undo empties redo.
  Value d4 = apply(d2, add_command({rect(u"b")}));
  EXPECT_TRUE(list(d4, u"redo").empty());

  // Undo or redo on an empty history answers the very same document.
  Result<Value> same = apply_command(d0, J(uR"({"type":"undo"})"));
  ASSERT_TRUE(same.ok());
  // same_node shows the reducer hands back the input itself, with the revision unchanged.
  EXPECT_TRUE(same->same_node(d0));
  EXPECT_TRUE(apply_command(d1, J(uR"({"type":"redo"})"))->same_node(d1));
}

TEST(Reducer, HistoriesShareInsteadOfCopying) {
  Value d1 = sample();
  // The move changes r, the first annotation, and leaves the viewport alone.
  Value d2 = apply(d1, J(uR"({"type":"move","id":"r","dx":1,"dy":1})"));
  const Value &entry = list(d2, u"undo").back();
  // The undo entry pushed by the move refers to d1's own list and viewport rather than to copies.
  EXPECT_TRUE(entry.find(u"annotations")->same_node(*d1.find(u"annotations")));
  EXPECT_TRUE(entry.find(u"viewport")->same_node(*d1.find(u"viewport")));
  EXPECT_TRUE(d2.find(u"viewport")->same_node(*d1.find(u"viewport")));
  // Only the moved annotation is new; the others are the same nodes.
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(list(d2, u"annotations")[i].same_node(list(d1, u"annotations")[i]));
  EXPECT_FALSE(list(d2, u"annotations")[0].same_node(list(d1, u"annotations")[0]));
  // Earlier entries are carried over, not rebuilt.
  EXPECT_TRUE(list(d2, u"undo")[0].same_node(list(d1, u"undo")[0]));
  // The given document is untouched.
  EXPECT_EQ(revision(d1), 1);
  EXPECT_EQ(list(d1, u"undo").size(), 1u);
}

TEST(Reducer, HistoriesHoldAtMostOneHundredEntries) {
  Value d = blank();
  // 101 adds push 101 entries, one more than the cap of 100.
  for (int i = 0; i < 101; ++i) d = apply(d, add_command({rect(u"a" + utf16(std::to_string(i)))}));
  ASSERT_EQ(list(d, u"undo").size(), 100u);
  // The entry of the first command (an empty list) is gone.
  EXPECT_EQ(list(d, u"undo")[0].find(u"annotations")->as_array().size(), 1u);
  for (int i = 0; i < 100; ++i) d = apply(d, J(uR"({"type":"undo"})"));
  EXPECT_EQ(list(d, u"redo").size(), 100u);
  EXPECT_TRUE(list(d, u"undo").empty());
  // After 100 undos the state is that oldest kept entry: one annotation.
  EXPECT_EQ(list(d, u"annotations").size(), 1u);
  // 101 adds and 100 undos make 201 revisions.
  EXPECT_EQ(revision(d), 201);
  // Nothing more to undo: same document, same revision.
  EXPECT_EQ(revision(apply(d, J(uR"({"type":"undo"})"))), 201);
}

TEST(Reducer, RequestChecksInOrder) {
  Value doc = blank();
  // Splices the serialised document and the extra request text into one request.
  auto request = [&](std::u16string_view extra) {
    return image_apply_text(u"{\"document\":" + to_json(doc) + std::u16string(extra) + u"}");
  };
  // Reduces a reply to ok, or to code: message.
  auto reply_error = [](const std::u16string &reply) {
    Value v = *parse_json(reply, ParseOptions{});
    if (v.find(u"ok")->as_bool()) return std::string("ok");
    return utf8(v.find(u"error")->find(u"code")->as_string()) + ": " +
           utf8(v.find(u"error")->find(u"message")->as_string());
  };
  // A blank document has revision 0, so 0 matches, and an undo on its empty history succeeds.
  EXPECT_EQ(reply_error(request(uR"(,"expectedRevision":0,"command":{"type":"undo"})")), "ok");
  EXPECT_EQ(reply_error(request(uR"(,"expectedRevision":1,"command":{"type":"undo"})")),
            "revision_conflict: Screenshot changed; read the latest revision");
  EXPECT_EQ(reply_error(request(uR"(,"expectedRevision":null,"command":{"type":"undo"})")),
            "invalid_input: expectedRevision must be a number");
  // The revision check comes before the command's, so -1 is reported though the command is empty.
  EXPECT_EQ(reply_error(request(uR"(,"expectedRevision":-1,"command":{})")),
            "invalid_input: expectedRevision must be an integer between 0 and 9007199254740990");
  EXPECT_EQ(reply_error(request(uR"(,"command":[])")), "invalid_input: command must be an object");
  EXPECT_EQ(reply_error(image_apply_text(uR"({"command":{}})")), "invalid_input: document must be an object");
  // The top-level request must be an object.
  EXPECT_EQ(reply_error(image_apply_text(u"[]")), "invalid_input: Expected an image object");
  // Command types are case-sensitive.
  EXPECT_EQ(reply_error(request(uR"(,"command":{"type":"Undo"})")), "invalid_command: Unknown image command");
  EXPECT_EQ(reply_error(request(uR"(,"command":{})")), "invalid_command: Unknown image command");

  // The document's own fields come before the command's.
  Value broken = doc;
  broken.set(u"undo", Value(5));
  // With undo broken but annotations valid, the undo error is the first one found.
  EXPECT_EQ(error_of(apply_command(broken, J(u"{}"))), "invalid_input: undo must be an array");
  broken.mutable_object().remove(u"annotations");
  EXPECT_EQ(error_of(apply_command(broken, J(u"{}"))), "invalid_input: annotations must be an array");
  broken.mutable_object().remove(u"viewport");
  // Without a viewport the document is refused before its arrays are looked at.
  EXPECT_EQ(error_of(apply_command(broken, J(uR"({"type":"undo"})"))), "invalid_document: Document has no viewport");
  Value wide = doc;
  wide.set(u"width", Value(0));
  EXPECT_EQ(error_of(apply_command(wide, J(u"{}"))), "invalid_input: width must be an integer between 1 and 32768");
  EXPECT_EQ(error_of(apply_command(Value(5), J(u"{}"))), "invalid_input: document must be an object");

  // A broken history entry.
  Value bad_history = doc;
  bad_history.set(u"undo", J(uR"([{"annotations":[]}])"));
  // The newest undo entry lacks a viewport.
  EXPECT_EQ(error_of(apply_command(bad_history, J(uR"({"type":"undo"})"))), "invalid_document: Invalid history snapshot");
  // A history entry that is not an object behind a good one is never reached by redo.
  bad_history.set(u"redo", J(uR"([5])"));
  EXPECT_EQ(error_of(apply_command(bad_history, J(uR"({"type":"redo"})"))), "invalid_document: Invalid history snapshot");
}

TEST(Reducer, RevisionAtItsEnd) {
  Value doc = blank();
  // The largest revision a document may carry.
  doc.set(u"revision", Value(9007199254740990.0));
  Value next = apply(doc, J(uR"({"type":"add","annotations":[]})"));
  // The result is one past the range, so the next command on it is refused at reading.
  EXPECT_EQ(revision(next), 9007199254740991.0);
  EXPECT_EQ(error_of(apply_command(next, J(uR"({"type":"undo"})"))),
            "invalid_input: revision must be an integer between 0 and 9007199254740990");
}

TEST(Reducer, AddRules) {
  Value doc = sample();
  // First a repeat within one batch, then an id the sample already holds.
  EXPECT_EQ(error_of(apply_command(doc, add_command({rect(u"n"), rect(u"n")}))), "duplicate_id: Annotation id already exists");
  EXPECT_EQ(error_of(apply_command(doc, add_command({rect(u"r")}))), "duplicate_id: Annotation id already exists");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"add","annotations":{}})"))), "invalid_input: annotations must be an array");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"add","annotations":[{"id":"q","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0}]}]})"))),
            "invalid_annotation: Stroke needs 2\u201312000 points");
  Value empty_add = apply(doc, J(uR"({"type":"add","annotations":[]})"));
  EXPECT_EQ(revision(empty_add), revision(doc) + 1);
  // An empty add still counts: the sample's one undo entry becomes two.
  EXPECT_EQ(list(empty_add, u"undo").size(), 2u);
}

TEST(Reducer, AnnotationLimit) {
  Value doc = blank();
  Array many;
  for (int i = 0; i < 1000; ++i) many.push_back(rect(u"a" + utf16(std::to_string(i))));
  // Exactly 1000 annotations are allowed.
  doc = apply(doc, Value(Object{{u"type", Value(u"add")}, {u"annotations", Value(many)}}));
  EXPECT_EQ(error_of(apply_command(doc, add_command({rect(u"extra")}))), "document_limit: Maximum 1000 annotations");
  // Commands that do not grow the list are still accepted at the limit.
  EXPECT_EQ(revision(apply(doc, J(uR"({"type":"move","id":"a5","dx":1})"))), 2);
  EXPECT_EQ(list(apply(doc, J(uR"({"type":"remove","ids":["a5"]})")), u"annotations").size(), 999u);

  Value over = doc;
  // A 1001st annotation is put in directly, bypassing add.
  over.mutable_object().find(u"annotations")->mutable_array().push_back(rect(u"extra"));
  // A crop keeps the stored list, so it is refused while that list is over the limit.
  EXPECT_EQ(error_of(apply_command(over, J(uR"({"type":"crop","rect":{"x":0,"y":0,"width":5,"height":5}})"))),
            "document_limit: Maximum 1000 annotations");
  // Undo is never refused for the count.
  Value with_history = over;
  // A hand-made undo entry whose viewport is null, which history_step accepts.
  with_history.set(u"undo", Value(Array{Value(Object{{u"annotations", *over.find(u"annotations")}, {u"viewport", Value()}})}));
  EXPECT_TRUE(apply_command(with_history, J(uR"({"type":"undo"})")).ok());
}

TEST(Reducer, CropReplacesTheViewport) {
  Value doc = sample();
  Value cropped = apply(doc, J(uR"({"type":"crop","rect":{"x":10,"y":20,"width":100,"height":50,"z":1}})"));
  // The viewport is rebuilt in a fixed key order, and the extra z is dropped.
  EXPECT_EQ(S(*cropped.find(u"viewport")), R"({"x":10,"y":20,"width":100,"height":50})");
  // The annotations are untouched and shared with the input.
  EXPECT_TRUE(cropped.find(u"annotations")->same_node(*doc.find(u"annotations")));
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"crop"})"))), "invalid_input: rect must be an object");
  // At x 300 on a 320-wide image only 20 columns remain.
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"crop","rect":{"x":300,"y":0,"width":100,"height":5}})"))),
            "invalid_input: width must be an integer between 1 and 20");
  Value back = apply(cropped, J(uR"({"type":"undo"})"));
  // Undo restores the viewport from before the crop.
  EXPECT_EQ(*back.find(u"viewport"), *doc.find(u"viewport"));
}

TEST(Reducer, UpdateResizeRemoveOrder) {
  Value doc = sample();
  Value updated = apply(doc, J(uR"({"type":"update","id":"r","patch":{"id":"zz","type":"ellipse","x":5}})"));
  // id and type in the patch are skipped, so only x changes.
  EXPECT_EQ(S(list(updated, u"annotations")[0]),
            R"({"id":"r","type":"rect","x":5,"y":10,"width":20,"height":20,"opacity":1,"stroke":3,"color":"#ef4444"})");
  Value resized = apply(doc, J(uR"({"type":"resize","id":"r","rect":{"width":7,"label":"k"}})"));
  EXPECT_EQ(list(resized, u"annotations")[0].find(u"width")->as_number(), 7);
  // Resize copies any key of rect, even one that is not geometry.
  EXPECT_EQ(list(resized, u"annotations")[0].find(u"label")->as_string(), u"k");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"update","id":"r","patch":{"width":0}})"))),
            "invalid_annotation: Positive dimensions required");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"update","id":"r"})"))), "invalid_input: patch must be an object");
  // Resize reads rect, not patch.
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"resize","id":"r","patch":{}})"))), "invalid_input: rect must be an object");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"update","id":"gone","patch":{}})"))),
            "unknown_annotation: Annotation no longer exists");

  Value removed = apply(doc, J(uR"({"type":"remove","ids":["w",5,"nobody"]})"));
  // w is removed; 5 and nobody are ignored because one id matched.
  EXPECT_EQ(list(removed, u"annotations").size(), 3u);
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"remove","ids":["nobody"]})"))),
            "unknown_annotation: Annotation no longer exists");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"remove","ids":"w"})"))), "invalid_input: ids must be an array");

  auto ids = [](const Value &d) {
    std::string out;
    for (const Value &a : list(d, u"annotations")) out += utf8(a.find(u"id")->as_string());
    return out;
  };
  // The sample order is r, c, w, p, and back moves w to the start.
  EXPECT_EQ(ids(apply(doc, J(uR"({"type":"order","id":"w","position":"back"})"))), "wrcp");
  // Without a position the default front moves r to the end.
  EXPECT_EQ(ids(apply(doc, J(uR"({"type":"order","id":"r"})"))), "cwpr");
  // Back with a capital B is not back, so it acts like front.
  EXPECT_EQ(ids(apply(doc, J(uR"({"type":"order","id":"r","position":"Back"})"))), "cwpr");
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"order","id":"c","position":"back"})"))),
            "invalid_command: Mask stacking is fixed");

  Value broken = doc;
  broken.mutable_object().find(u"annotations")->mutable_array().push_back(Value(7));
  // The trailing 7 refuses a move of the valid r.
  EXPECT_EQ(error_of(apply_command(broken, J(uR"({"type":"move","id":"r"})"))), "invalid_document: Invalid annotation");
}

TEST(Reducer, ShapesAndStyles) {
  Value doc = sample();
  // setShape ignores the patch, so x stays 0, and the new mosaic gains blockSize 12 from
  // validation.
  Value mosaic = apply(doc, J(uR"({"type":"setShape","id":"c","shape":2,"patch":{"x":1}})"));
  EXPECT_EQ(S(list(mosaic, u"annotations")[1]),
            R"({"id":"c","type":"mosaic","x":0,"y":0,"width":5,"height":5,"opacity":1,"stroke":3,"color":"#ef4444","shape":"rect","blockSize":12})");
  // From mosaic, shape 1 gives a redact with an ellipse outline.
  Value redact = apply(mosaic, J(uR"({"type":"setShape","id":"c","shape":1})"));
  EXPECT_EQ(list(redact, u"annotations")[1].find(u"type")->as_string(), u"redact");
  EXPECT_EQ(list(redact, u"annotations")[1].find(u"shape")->as_string(), u"ellipse");
  Value ellipse = apply(doc, J(uR"({"type":"setShape","id":"r","shape":1})"));
  EXPECT_EQ(list(ellipse, u"annotations")[0].find(u"type")->as_string(), u"ellipse");

  struct Case {
    std::u16string_view command;
    const char *error;
  } cases[] = {
      {uR"({"type":"setShape","id":"r","shape":2})", "invalid_command: Outline cannot become mosaic"},
      {uR"({"type":"setShape","id":"w","shape":0})", "invalid_command: This annotation has no shape variants"},
      {uR"({"type":"setShape","id":"r","shape":3})", "invalid_input: shape must be an integer between 0 and 2"},
      {uR"({"type":"setShape","id":"r"})", "invalid_input: shape must be a number"},
      {uR"({"type":"style","id":"r","patch":{"x":4}})", "invalid_command: Style cannot change annotation geometry or identity"},
      {uR"({"type":"style","id":"r","patch":{"stroke":97}})", "invalid_annotation: Stroke must be 1\u201396 px"},
      {uR"({"type":"style","id":"r"})", "invalid_input: patch must be an object"},
      {uR"({"type":"style","id":"r","shape":null,"patch":{}})", "invalid_input: shape must be a number"},
      {uR"({"type":"style","id":"p","shape":0,"patch":{}})", "invalid_command: This annotation has no shape variants"},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(apply_command(doc, J(c.command))), c.error) << utf8(c.command);

  // A fractional stroke is kept, while a non-text color is normalised to the default color.
  Value styled = apply(doc, J(uR"({"type":"style","id":"r","patch":{"stroke":2.5,"color":7}})"));
  EXPECT_EQ(list(styled, u"annotations")[0].find(u"stroke")->as_number(), 2.5);
  EXPECT_EQ(list(styled, u"annotations")[0].find(u"color")->as_string(), u"#ef4444");
  // style may also change the variant: c becomes a mosaic and takes the patched blockSize.
  Value restyled = apply(doc, J(uR"({"type":"style","id":"c","shape":2,"patch":{"blockSize":20}})"));
  EXPECT_EQ(list(restyled, u"annotations")[1].find(u"blockSize")->as_number(), 20);

  // The shared transform on its own.
  EXPECT_EQ(error_of(image_style_annotation(Value(1), std::nullopt, Value(Object{}))), "invalid_annotation: Expected annotation");
  // A variant outside 0, 1 and 2 is refused by the transform itself.
  EXPECT_EQ(error_of(image_style_annotation(list(doc, u"annotations")[0], 1.5, Value(Object{}))), "invalid_command: Unknown shape");
  EXPECT_EQ(error_of(image_style_annotation(list(doc, u"annotations")[0], std::nullopt, Value())), "invalid_command: Expected style patch");
}

TEST(Reducer, MoveTranslatesEveryPart) {
  Value doc = sample();
  Value moved = apply(doc, J(uR"({"type":"move","id":"p","dx":10,"dy":-5})"));
  // Both points move by (10, -5), and the extra key t of the first point is dropped.
  EXPECT_EQ(S(*list(moved, u"annotations")[3].find(u"points")), R"([{"x":11,"y":-3},{"x":13,"y":-1}])");
  Value arrow = apply(doc, J(uR"({"type":"move","id":"w","dx":2,"dy":3})"));
  // The arrow's end point moves with its start.
  EXPECT_EQ(S(list(arrow, u"annotations")[2]).substr(0, 52), R"({"id":"w","type":"arrow","x":2,"y":3,"x2":32,"y2":3,)");
  Value by_text = apply(doc, J(uR"({"type":"move","id":"r","dx":"5","dy":1})"));
  // A text dx counts as 0, so only y moves, yet the revision still rises.
  EXPECT_EQ(list(by_text, u"annotations")[0].find(u"x")->as_number(), 10);
  EXPECT_EQ(revision(by_text), revision(doc) + 1);
  // dx 65536 pushes x out of the coordinate range.
  EXPECT_EQ(error_of(apply_command(doc, J(uR"({"type":"move","id":"r","dx":65536})"))), "invalid_annotation: Invalid coordinate");
  EXPECT_EQ(error_of(image_translate(Value(u"x"), 1, 1)), "invalid_annotation: Invalid annotation");
}

TEST(Reducer, InMemoryAndTextRoadsAgree) {
  Value doc = sample();
  Value command = J(uR"({"type":"style","id":"c","shape":1,"patch":{"opacity":0.5}})");
  Object request;
  request.append(u"document", doc);
  request.append(u"expectedRevision", revision(doc));
  request.append(u"command", command);
  // The handler's reply text must equal the envelope built around the in-memory result.
  std::u16string reply = image_apply_text(to_json(Value(std::move(request))));
  Object expected = ok_object();
  expected.append(u"document", *apply_command(doc, command));
  EXPECT_EQ(reply, to_json(Value(std::move(expected))));
}

}  // namespace

namespace {

TEST(Reducer, HolderOfTheDocumentLendsItsIdsAndLetsAddsGrowInPlace) {
  // A holder's document with two annotations, plus the id set it keeps for them.
  Value held = apply(blank(), add_command({rect(u"a"), rect(u"b")}));
  AnnotationIds ids;
  ids.rebuild(held.find(u"annotations")->as_array());
  // Refusals leave the holder's document as it was; a repeat is found through the ids.
  const Value before = held;
  // With ids lent, b is found through the id set rather than by scanning the list.
  EXPECT_EQ(error_of(apply_command_replacing(held, add_command({rect(u"b")}), &ids)).substr(0, 12), "duplicate_id");
  EXPECT_EQ(error_of(apply_command_replacing(held, add_command({rect(u"c"), rect(u"c")}), &ids)).substr(0, 12),
            "duplicate_id");
  // Both refusals came before the holder's document would be dropped, so it is still the same
  // node.
  EXPECT_TRUE(held.same_node(before));
  // An accepted add drops the holder's document; the list grows in the room of the old one,
  // also when an undone add had taken that room and its redo entry goes with this add.
  const Array list = before.find(u"annotations")->as_array();
  Result<Value> added = apply_command_replacing(held, add_command({rect(u"c")}), &ids);
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(held.is_null());
  // The grown list shares its first two items with the original list.
  EXPECT_TRUE(added->find(u"annotations")->as_array().shares_items(list, 2));
  // The undo leaves a redo entry holding the three-item list.
  held = apply(*added, J(uR"({"type":"undo"})"));
  added = Value();  // the holder keeps only the document after the undo
  // Without ids the add gathers them from the list, and the accepted add drops the redo entry
  // along with the holder's document.
  added = apply_command_replacing(held, add_command({rect(u"d")}), nullptr);
  ASSERT_TRUE(added.ok());
  const Array &grown = added->find(u"annotations")->as_array();
  EXPECT_TRUE(grown.shares_items(list, 2));
  // The replacing path yields the same document as the plain one.
  EXPECT_EQ(S(*added), S(apply(apply(apply(before, add_command({rect(u"c")})), J(uR"({"type":"undo"})")),
                               add_command({rect(u"d")}))));
}

}  // namespace
