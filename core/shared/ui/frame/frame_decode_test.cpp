/*
 * Tests the frame decoder end to end through decode(). Each test builds frame JSON as protocol
 * Values, serialises it with to_json, decodes it, and checks either the exact refusal message or
 * the decoded slot values. Small builders give one minimal valid entry of each kind, and with()
 * derives a variant by setting or removing one member, so each refusal case differs from a valid
 * frame in only one or two members. Refusal tables run through expect_refusals. Several cases pin
 * the order of the checks, because the decoder reports only the first problem it finds.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/json_io.h"
#include "shared/ui/frame/frame.h"

namespace qs::shared::ui::frame {
namespace {

using protocol::Array;
using protocol::Value;

// Parses with wider limits than the decoder (16777216 units, depth 64), so test frames beyond the
// decoder's own limits can still be built. A bad literal records a test failure and yields a
// default Value.
Value json(std::string_view utf8) {
  auto v = protocol::parse_json(protocol::utf16(utf8), protocol::ParseOptions{1u << 24, 64, true});
  if (!v) ADD_FAILURE() << "bad test JSON: " << utf8;
  return v ? *v : Value();
}

// A copy of an object with one member set (or removed when the value is the text "-").
Value with(Value object, std::u16string_view key, const Value &value) {
  // The text "-" acts as a removal marker, so this helper cannot set a member to that text.
  if (value.is_string() && value.as_string() == u"-") {
    object.mutable_object().remove(key);
  } else {
    object.set(key, value);
  }
  return object;
}

// Passing kRemove to with() removes the member instead of setting it.
const Value kRemove = Value(u"-");

// Minimal valid commands, one per kind. The line command has no rectangle members, because the
// decoder does not read them for lines.
Value rect_cmd() { return json(R"({"type":"rect","x":1,"y":2,"width":3,"height":4})"); }
Value line_cmd() { return json(R"({"type":"line","color":"#000000","x1":0,"y1":0,"x2":5,"y2":5})"); }
Value text_cmd() {
  return json(R"({"type":"text","x":0,"y":0,"width":10,"height":10,"color":"#112233","text":"Hi","size":12})");
}
Value asset_cmd() { return json(R"({"type":"asset","x":0,"y":0,"width":10,"height":10,"assetId":"icon.a_1-b"})"); }
Value semantic() { return json(R"({"x":0,"y":0,"width":10,"height":10,"id":"s1"})"); }
// Minimal valid field with id "f1" and token 1. The "unknown" selection is needed because every
// field must carry a selection object.
Value field() {
  return json(R"({"id":"f1","raw":"abc","x":0,"y":0,"width":100,"height":20,"fontSize":13,"token":1,)"
              R"("version":0,"color":"#000000","selection":{"kind":"unknown"}})");
}

// Starts from the smallest accepted frame and sets one array; with the key "commands" it replaces
// the empty list.
Value frame_of(std::u16string_view key, Array entries) {
  Value frame = json(R"({"ok":true,"commands":[]})");
  frame.set(key, Value(std::move(entries)));
  return frame;
}
Value frame_of_command(const Value &c) { return frame_of(u"commands", {c}); }
Value frame_of_semantic(const Value &s) { return frame_of(u"semantics", {s}); }
Value frame_of_field(const Value &f) { return frame_of(u"editableFields", {f}); }

// The refusal message, or the empty text when the frame decodes.
std::u16string refusal_of_text(std::u16string_view text) {
  // Also checks that every refusal carries the code "invalid_frame".
  auto result = decode(text);
  if (result.ok()) return u"";
  EXPECT_EQ(result.error().code, u"invalid_frame");
  return result.error().message;
}
// Round-trips through to_json, so every case also exercises the parser.
std::u16string refusal(const Value &frame) { return refusal_of_text(protocol::to_json(frame)); }

Frame decoded(const Value &frame) {
  // A refusal is recorded as a test failure with its message, and an empty Frame is returned so
  // the test can go on.
  auto result = decode(protocol::to_json(frame));
  EXPECT_TRUE(result.ok()) << protocol::utf8(result.ok() ? u"" : result.error().message);
  return result.ok() ? std::move(result).value() : Frame{};
}

// One refusal case: a label for the failure output, the frame, and the exact expected message.
struct Case {
  const char *what;
  Value frame;
  const char16_t *message;
};

void expect_refusals(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // Messages are compared as UTF-8 so that mismatches print readably.
    EXPECT_EQ(protocol::utf8(refusal(c.frame)), protocol::utf8(c.message)) << c.what;
  }
}

TEST(FrameDecode, EmptyFrame) {
  // An accepted frame with only the required members: both layers, semantics and fields are empty,
  // there is no video rectangle, and the cursor is the default.
  Frame f = decoded(json(R"({"ok":true,"commands":[]})"));
  EXPECT_TRUE(f.layers[0].empty());
  EXPECT_TRUE(f.layers[1].empty());
  EXPECT_TRUE(f.semantics.empty());
  EXPECT_TRUE(f.fields.empty());
  EXPECT_FALSE(f.video_rect.has_value());
  EXPECT_EQ(f.cursor, kDefault);
  // Members the format does not know are ignored; white space around the object is allowed.
  EXPECT_EQ(refusal_of_text(u" \n{\"ok\":true,\"commands\":[],\"extra\":{\"a\":[1]}}\t"), u"");
}

TEST(FrameDecode, DocumentLevelRefusals) {
  // Truncated text, empty text, trailing text and a repeated "ok" key all fail inside the parser.
  EXPECT_EQ(refusal_of_text(u"{\"ok\":true,\"commands\":["), u"Invalid frame JSON");
  EXPECT_EQ(refusal_of_text(u""), u"Invalid frame JSON");
  EXPECT_EQ(refusal_of_text(u"{\"ok\":true,\"commands\":[]} x"), u"Invalid frame JSON");
  EXPECT_EQ(refusal_of_text(u"{\"ok\":true,\"ok\":true,\"commands\":[]}"), u"Invalid frame JSON");
  // Valid JSON whose root is an array fails the object check before "ok" is read.
  EXPECT_EQ(refusal_of_text(u"[]"), u"Expected an object");
  // "ok" must be the boolean true. A null or non-array array member is refused by its name, and
  // "commands" is checked before "semantics". The cursor is read as text first, so a number or a
  // 33-unit string is "Invalid cursor", while an unknown or differently cased name is "Unknown
  // cursor".
  expect_refusals({
      {"no ok", json(R"({"commands":[]})"), u"Unsuccessful frame"},
      {"ok 1", json(R"({"ok":1,"commands":[]})"), u"Unsuccessful frame"},
      {"ok false", json(R"({"ok":false,"commands":[]})"), u"Unsuccessful frame"},
      {"ok text", json(R"({"ok":"true","commands":[]})"), u"Unsuccessful frame"},
      {"no commands", json(R"({"ok":true})"), u"Expected commands array"},
      {"null commands", json(R"({"ok":true,"commands":null})"), u"Expected commands array"},
      {"object commands", json(R"({"ok":true,"commands":{}})"), u"Expected commands array"},
      {"number overlay", json(R"({"ok":true,"commands":[],"overlayCommands":1})"), u"Expected overlayCommands array"},
      {"null semantics", json(R"({"ok":true,"commands":[],"semantics":null})"), u"Expected semantics array"},
      {"object fields", json(R"({"ok":true,"commands":[],"editableFields":{}})"), u"Expected editableFields array"},
      {"commands checked first", json(R"({"ok":true,"semantics":null})"), u"Expected commands array"},
      {"video rect text", json(R"({"ok":true,"commands":[],"videoRect":"x"})"), u"Expected an object"},
      {"video rect width", json(R"({"ok":true,"commands":[],"videoRect":{"x":0,"y":0,"width":-1,"height":1}})"),
       u"Invalid width"},
      {"video rect missing y", json(R"({"ok":true,"commands":[],"videoRect":{"x":0,"width":1,"height":1}})"),
       u"Missing y"},
      {"unknown cursor", json(R"({"ok":true,"commands":[],"cursor":"hand"})"), u"Unknown cursor"},
      {"cursor case", json(R"({"ok":true,"commands":[],"cursor":"Default"})"), u"Unknown cursor"},
      {"cursor number", json(R"({"ok":true,"commands":[],"cursor":2})"), u"Invalid cursor"},
      {"cursor too long", with(json(R"({"ok":true,"commands":[]})"), u"cursor", Value(std::u16string(33, u'a'))),
       u"Invalid cursor"},
  });
}

TEST(FrameDecode, SizeAndDepthLimits) {
  std::u16string body = u"{\"ok\":true,\"commands\":[]}";
  // Pads the smallest frame with spaces to exactly kMaxFrameUnits units, which is accepted; one
  // more space crosses the limit.
  std::u16string exact = body + std::u16string(kMaxFrameUnits - body.size(), u' ');
  EXPECT_EQ(refusal_of_text(exact), u"");
  EXPECT_EQ(refusal_of_text(exact + u" "), u"Frame is too large");
  // A text of nothing but 'x' over the limit is "Frame is too large" rather than "Invalid frame
  // JSON", since the size is checked before parsing.
  EXPECT_EQ(refusal_of_text(std::u16string(kMaxFrameUnits + 1, u'x')), u"Frame is too large");

  // The frame object is level 1, so an ignored member may nest 31 more levels.
  auto nested = [](int levels) {
    return u"{\"ok\":true,\"commands\":[],\"deep\":" + std::u16string(levels, u'[') + std::u16string(levels, u']') +
           u"}";
  };
  // 31 nested arrays plus the frame object make 32 levels, equal to kMaxFrameDepth; 32 arrays make
  // 33 levels and are refused.
  EXPECT_EQ(refusal_of_text(nested(31)), u"");
  EXPECT_EQ(refusal_of_text(nested(32)), u"Invalid frame JSON");
}

TEST(FrameDecode, EntryCountsAreCheckedBeforeAnyEntry) {
  // 32,768 commands decode when split over both layers; one more is refused, even when every
  // entry is malformed, because the counts come first.
  Array half(16384, rect_cmd());
  Value frame = frame_of(u"commands", half);
  frame.set(u"overlayCommands", Value(half));
  // 16384 commands per layer give 32768, exactly kMaxCommands.
  Frame f = decoded(frame);
  EXPECT_EQ(f.layers[0].size(), 16384u);
  EXPECT_EQ(f.layers[1].size(), 16384u);

  // 16385 + 16384 = 32769 commands, one over the limit. Each entry is the number 0, which
  // command() would refuse, yet the count message wins.
  Array over(16385, Value(0));
  Value too_many = frame_of(u"commands", over);
  too_many.set(u"overlayCommands", Value(Array(16384, Value(0))));
  EXPECT_EQ(refusal(too_many), u"Too many frame entries");
  EXPECT_EQ(refusal(frame_of(u"semantics", Array(16385, Value(0)))), u"Too many frame entries");
  // 16385 semantics and 65 fields are each one over their limits.
  EXPECT_EQ(refusal(frame_of(u"editableFields", Array(65, Value(0)))), u"Too many frame entries");

  Array fields;
  // Each field needs a distinct id and token to pass the frame-wide duplicate checks: here ids
  // "f1" to "f64" with tokens 1 to 64.
  for (int i = 1; i <= 64; ++i) {
    fields.push_back(with(with(field(), u"id", Value(u"f" + protocol::number_text(i))), u"token", Value(i)));
  }
  EXPECT_EQ(decoded(frame_of(u"editableFields", fields)).fields.size(), 64u);

  Array semantics;
  // Ids "s0" to "s16383" give exactly kMaxSemantics distinct entries.
  for (int i = 0; i < 16384; ++i) semantics.push_back(with(semantic(), u"id", Value(u"s" + protocol::number_text(i))));
  EXPECT_EQ(decoded(frame_of(u"semantics", semantics)).semantics.size(), 16384u);
}

TEST(FrameDecode, DrawCommandRefusals) {
  // "#12345" has 6 units, so it passes the length check and fails as "Invalid color", while
  // "#1234567" has 8 and fails first as "Invalid fill". A null stroke is refused because only
  // absence means no colour. Text and line colours are required and may not be empty, and
  // "semibold" is unknown for text commands. Rectangle members are read before fill, and text
  // before size.
  expect_refusals({
      {"not an object", frame_of_command(Value(5)), u"Expected an object"},
      {"no type", frame_of_command(with(rect_cmd(), u"type", kRemove)), u"Missing type"},
      {"type number", frame_of_command(with(rect_cmd(), u"type", Value(1))), u"Invalid type"},
      {"type too long", frame_of_command(with(rect_cmd(), u"type", Value(std::u16string(17, u'r')))), u"Invalid type"},
      {"type unknown", frame_of_command(with(rect_cmd(), u"type", Value(u"circle"))), u"Unknown draw command"},
      {"no x", frame_of_command(with(rect_cmd(), u"x", kRemove)), u"Missing x"},
      {"x as text", frame_of_command(with(rect_cmd(), u"x", Value(u"1"))), u"Invalid x"},
      {"x too far", frame_of_command(with(rect_cmd(), u"x", Value(1000000.5))), u"Invalid x"},
      {"negative height", frame_of_command(with(rect_cmd(), u"height", Value(-1))), u"Invalid height"},
      {"rect members before fill", frame_of_command(with(with(rect_cmd(), u"x", kRemove), u"fill", Value(u"bad"))),
       u"Missing x"},
      {"fill of five digits", frame_of_command(with(rect_cmd(), u"fill", Value(u"#12345"))), u"Invalid color"},
      {"fill of seven digits", frame_of_command(with(rect_cmd(), u"fill", Value(u"#1234567"))), u"Invalid fill"},
      {"fill without #", frame_of_command(with(rect_cmd(), u"fill", Value(u"1234567"))), u"Invalid color"},
      {"fill not hex", frame_of_command(with(rect_cmd(), u"fill", Value(u"#12345g"))), u"Invalid color"},
      {"fill number", frame_of_command(with(rect_cmd(), u"fill", Value(0))), u"Invalid fill"},
      {"stroke null", frame_of_command(with(rect_cmd(), u"stroke", Value())), u"Invalid stroke"},
      {"radius negative", frame_of_command(with(rect_cmd(), u"radius", Value(-1))), u"Invalid radius"},
      {"lineWidth too wide", frame_of_command(with(rect_cmd(), u"lineWidth", Value(4096.5))), u"Invalid lineWidth"},
      {"line without color", frame_of_command(with(line_cmd(), u"color", kRemove)), u"Missing color"},
      {"line empty color", frame_of_command(with(line_cmd(), u"color", Value(u""))), u"Invalid color"},
      {"line without x2", frame_of_command(with(line_cmd(), u"x2", kRemove)), u"Missing x2"},
      {"text without text", frame_of_command(with(text_cmd(), u"text", kRemove)), u"Missing text"},
      {"text before size", frame_of_command(with(with(text_cmd(), u"text", kRemove), u"size", Value(0))),
       u"Missing text"},
      {"text too long", frame_of_command(with(text_cmd(), u"text", Value(std::u16string(32769, u't')))),
       u"Invalid text"},
      {"size zero", frame_of_command(with(text_cmd(), u"size", Value(0))), u"Font size must be positive"},
      {"size too big", frame_of_command(with(text_cmd(), u"size", Value(4097))), u"Invalid size"},
      {"size missing", frame_of_command(with(text_cmd(), u"size", kRemove)), u"Missing size"},
      {"text empty color", frame_of_command(with(text_cmd(), u"color", Value(u""))), u"Invalid color"},
      {"weight semibold", frame_of_command(with(text_cmd(), u"weight", Value(u"semibold"))), u"Unknown weight"},
      {"weight number", frame_of_command(with(text_cmd(), u"weight", Value(1))), u"Invalid weight"},
      {"align middle", frame_of_command(with(text_cmd(), u"align", Value(u"middle"))), u"Unknown align"},
      {"align too long", frame_of_command(with(text_cmd(), u"align", Value(std::u16string(33, u'l')))),
       u"Invalid align"},
      {"valign bottom", frame_of_command(with(text_cmd(), u"valign", Value(u"bottom"))), u"Unknown valign"},
      {"singleLine text", frame_of_command(with(text_cmd(), u"singleLine", Value(u"yes"))), u"Invalid singleLine"},
      {"singleLine null", frame_of_command(with(text_cmd(), u"singleLine", Value())), u"Invalid singleLine"},
      {"asset without id", frame_of_command(with(asset_cmd(), u"assetId", kRemove)), u"Missing assetId"},
      {"asset empty id", frame_of_command(with(asset_cmd(), u"assetId", Value(u""))), u"Asset ID is empty"},
      {"asset slash", frame_of_command(with(asset_cmd(), u"assetId", Value(u"a/b"))), u"Invalid asset ID"},
      {"asset space", frame_of_command(with(asset_cmd(), u"assetId", Value(u"a b"))), u"Invalid asset ID"},
      {"asset too long", frame_of_command(with(asset_cmd(), u"assetId", Value(std::u16string(257, u'a')))),
       u"Invalid assetId"},
  });
  // The first bad command wins, layer 0 before layer 1.
  Value frame = frame_of(u"commands", {rect_cmd(), with(rect_cmd(), u"x", kRemove)});
  // The overlay entry lacks y, but the second command of layer 0, which lacks x, is decoded first.
  frame.set(u"overlayCommands", Value(Array{with(rect_cmd(), u"y", kRemove)}));
  EXPECT_EQ(refusal(frame), u"Missing x");
}

TEST(FrameDecode, DrawCommandSlots) {
  // Upper-case hex, single line, bold, right, centre and font size 4096, the inclusive maximum.
  Value text_upper = with(with(text_cmd(), u"color", Value(u"#ABCDEF")), u"singleLine", Value(true));
  text_upper =
      with(with(with(text_upper, u"weight", Value(u"bold")), u"align", Value(u"right")), u"valign", Value(u"center"));
  text_upper = with(text_upper, u"size", Value(4096));
  // The lower-case colour must decode to the same code, and the empty fill reads as no colour.
  Value frame = frame_of(u"commands", {text_upper, with(text_cmd(), u"color", Value(u"#abcdef")),
                                       with(rect_cmd(), u"fill", Value(u"")), line_cmd()});
  // A rect with every optional member, mixed-case stroke hex, and line width 0, which the range
  // allows.
  frame.set(u"overlayCommands",
            Value(Array{asset_cmd(), json(R"({"type":"rect","x":-5,"y":6,"width":7,"height":8,"fill":"#010203",)"
                                          R"("stroke":"#0a0B0c","radius":2.5,"lineWidth":0})")}));
  Frame f = decoded(frame);
  using namespace command_slot;

  const DrawCommand &t = f.layers[0][0];
  EXPECT_EQ(t.kind(), kText);
  EXPECT_EQ(t.value(kColor), 0xABCDEF);
  // "#abcdef" and "#ABCDEF" give the same code.
  EXPECT_EQ(t.value(kColor), f.layers[0][1].value(kColor));
  EXPECT_EQ(t.value(kWeight), 2);
  EXPECT_EQ(t.value(kAlign), 2);
  EXPECT_EQ(t.value(kValign), 1);
  EXPECT_EQ(t.value(kSingleLine), 1);
  // Text commands keep fill and stroke at -1.
  EXPECT_EQ(t.value(kFill), -1);
  EXPECT_EQ(t.value(kStroke), -1);
  // A text command exposes eight values, slots 0 to 7, so slot 8 reads -1.
  EXPECT_EQ(t.value(8), -1);
  EXPECT_EQ(t.number(kFontSize), 4096);
  // Line width defaults to 1 for every kind, text included.
  EXPECT_EQ(t.number(kLineWidth), 1);
  EXPECT_EQ(t.number(kWidth), 10);
  EXPECT_EQ(t.text, u"Hi");
  const DrawCommand &plain = f.layers[0][1];
  // An absent weight, align, valign or singleLine reads as the first table entry or false, all 0.
  EXPECT_EQ(plain.value(kWeight), 0);
  EXPECT_EQ(plain.value(kAlign), 0);
  EXPECT_EQ(plain.value(kValign), 0);
  EXPECT_EQ(plain.value(kSingleLine), 0);

  const DrawCommand &r = f.layers[0][2];
  EXPECT_EQ(r.kind(), kRect);
  // Fill "" reads -1, like an absent fill.
  EXPECT_EQ(r.value(kFill), -1);
  EXPECT_EQ(r.value(kStroke), -1);
  EXPECT_EQ(r.value(kColor), -1);
  // value_count is 7 for rect commands, so slot 7 reads -1.
  EXPECT_EQ(r.value(kSingleLine), -1);
  EXPECT_EQ(r.number(kRadius), 0);
  EXPECT_EQ(r.number(kLineWidth), 1);
  EXPECT_EQ(r.number(kX), 1);
  EXPECT_EQ(r.number(kHeight), 4);
  EXPECT_TRUE(r.text.empty());

  const DrawCommand &l = f.layers[0][3];
  EXPECT_EQ(l.kind(), kLine);
  // "#000000" decodes to 0, which is distinct from -1 for no colour.
  EXPECT_EQ(l.value(kColor), 0);
  EXPECT_EQ(l.number(kX2), 5);
  EXPECT_EQ(l.number(kY2), 5);
  // Line commands leave width and height at 0.
  EXPECT_EQ(l.number(kWidth), 0);
  EXPECT_EQ(l.number(kHeight), 0);
  EXPECT_EQ(l.number(kLineWidth), 1);
  // Number slot 9 is past the nine numbers and slot -1 is negative, so both read 0.
  EXPECT_EQ(l.number(9), 0);
  EXPECT_EQ(l.number(-1), 0);

  const DrawCommand &a = f.layers[1][0];
  EXPECT_EQ(a.kind(), kAsset);
  EXPECT_EQ(a.text, u"icon.a_1-b");
  const DrawCommand &r2 = f.layers[1][1];
  EXPECT_EQ(r2.value(kFill), 0x010203);
  // Mixed-case digits decode unit by unit: "0a", "0B" and "0c" give 0x0A0B0C.
  EXPECT_EQ(r2.value(kStroke), 0x0A0B0C);
  EXPECT_EQ(r2.number(kX), -5);
  EXPECT_EQ(r2.number(kRadius), 2.5);
  // lineWidth 0 is at the lower bound and is accepted.
  EXPECT_EQ(r2.number(kLineWidth), 0);
}

TEST(FrameDecode, SemanticRefusals) {
  // A valid slider base; the slider cases change only its value.
  Value slider = json(R"({"x":0,"y":0,"width":10,"height":10,"id":"s","role":"slider","value":50})");
  // "rect first" lacks both width and id and reports width. 1e15 + 2 exceeds kMaxSemanticNumber. A
  // step of 0 passes the range check and then fails as slider metadata. A slider with a text,
  // boolean or absent value has value kind 2, 3 or 0 and is refused. Entry errors come before the
  // duplicate-id check.
  expect_refusals({
      {"not an object", frame_of_semantic(Value(Array{})), u"Expected an object"},
      {"rect first", frame_of_semantic(with(with(semantic(), u"width", kRemove), u"id", kRemove)), u"Missing width"},
      {"no id", frame_of_semantic(with(semantic(), u"id", kRemove)), u"Missing id"},
      {"empty id", frame_of_semantic(with(semantic(), u"id", Value(u""))), u"Semantic ID is empty"},
      {"long id", frame_of_semantic(with(semantic(), u"id", Value(std::u16string(257, u'i')))), u"Invalid id"},
      {"long label", frame_of_semantic(with(semantic(), u"label", Value(std::u16string(4097, u'l')))),
       u"Invalid label"},
      {"tooltip number", frame_of_semantic(with(semantic(), u"tooltip", Value(1))), u"Invalid tooltip"},
      {"role unknown", frame_of_semantic(with(semantic(), u"role", Value(u"link"))), u"Unknown semantic role"},
      {"role number", frame_of_semantic(with(semantic(), u"role", Value(1))), u"Invalid role"},
      {"enabled text", frame_of_semantic(with(semantic(), u"enabled", Value(u"no"))), u"Invalid enabled"},
      {"focused null", frame_of_semantic(with(semantic(), u"focused", Value())), u"Invalid focused"},
      {"value array", frame_of_semantic(with(semantic(), u"value", Value(Array{}))), u"Invalid semantic value"},
      {"value huge", frame_of_semantic(with(semantic(), u"value", Value(1e15 + 2))), u"Invalid semantic value"},
      {"value long", frame_of_semantic(with(semantic(), u"value", Value(std::u16string(32769, u'v')))),
       u"Invalid semantic value"},
      {"min text", frame_of_semantic(with(semantic(), u"min", Value(u"0"))), u"Invalid min"},
      {"step huge", frame_of_semantic(with(semantic(), u"step", Value(2e15))), u"Invalid step"},
      {"min above max", frame_of_semantic(with(with(semantic(), u"min", Value(5)), u"max", Value(1))),
       u"Invalid slider metadata"},
      {"step zero", frame_of_semantic(with(semantic(), u"step", Value(0))), u"Invalid slider metadata"},
      {"slider with text", frame_of_semantic(with(slider, u"value", Value(u"50"))), u"Invalid slider metadata"},
      {"slider without value", frame_of_semantic(with(slider, u"value", kRemove)), u"Invalid slider metadata"},
      {"slider with boolean", frame_of_semantic(with(slider, u"value", Value(true))), u"Invalid slider metadata"},
      {"duplicate id", frame_of(u"semantics", {semantic(), with(semantic(), u"x", Value(5))}),
       u"Duplicate semantic ID"},
      {"entry errors before duplicates", frame_of(u"semantics", {semantic(), with(semantic(), u"role", Value(u"?"))}),
       u"Unknown semantic role"},
  });
}

TEST(FrameDecode, SemanticSlots) {
  // A slider with every range member and a non-ASCII label but no tooltip, so the tooltip falls
  // back to the label.
  Value slider = json(R"({"x":1,"y":2,"width":3,"height":4,"id":"zoom","label":"缩放","role":"slider",)"
                      R"("value":50,"min":0,"max":100,"step":1,"focused":true})");
  Value check = json(R"({"x":0,"y":0,"width":1,"height":1,"id":"c","role":"checkbox","value":true,"tooltip":"t"})");
  Value text = json(R"({"x":0,"y":0,"width":1,"height":1,"id":"t","role":"label","value":"hello","label":"L",)"
                    R"("tooltip":"","enabled":false})");
  // A group by default role, with a null value (kind 0) and only a minimum.
  Value group = json(R"({"x":0,"y":0,"width":1,"height":1,"id":"g","value":null,"min":-3})");
  Frame f = decoded(frame_of(u"semantics", {slider, check, text, group}));
  using namespace semantic_slot;
  ASSERT_EQ(f.semantics.size(), 4u);

  const SemanticEntry &s = f.semantics[0];
  EXPECT_EQ(s.value(kRole), 2);
  EXPECT_EQ(s.value(kEnabled), 1);
  EXPECT_EQ(s.value(kFocused), 1);
  // Kind 1 means a number value.
  EXPECT_EQ(s.value(kValueKind), 1);
  EXPECT_EQ(s.value(kHasMin), 1);
  EXPECT_EQ(s.value(kHasMax), 1);
  EXPECT_EQ(s.value(kHasStep), 1);
  // Semantic entries carry seven values, slots 0 to 6, so slot 7 reads -1.
  EXPECT_EQ(s.value(7), -1);
  EXPECT_EQ(s.number(kX), 1);
  EXPECT_EQ(s.number(kHeight), 4);
  EXPECT_EQ(s.number(kValue), 50);
  EXPECT_EQ(s.number(kMin), 0);
  EXPECT_EQ(s.number(kMax), 100);
  EXPECT_EQ(s.number(kStep), 1);
  EXPECT_EQ(s.texts[kId], u"zoom");
  EXPECT_EQ(s.texts[kLabel], u"缩放");
  EXPECT_EQ(s.texts[kTooltip], u"缩放");
  // A number value leaves the value text empty.
  EXPECT_EQ(s.texts[kValueText], u"");

  const SemanticEntry &c = f.semantics[1];
  EXPECT_EQ(c.value(kRole), 3);
  // A boolean value has kind 3 and is stored as 1 in kValue.
  EXPECT_EQ(c.value(kValueKind), 3);
  EXPECT_EQ(c.number(kValue), 1);
  EXPECT_EQ(c.texts[kTooltip], u"t");
  EXPECT_EQ(c.value(kHasMin), 0);

  const SemanticEntry &t = f.semantics[2];
  EXPECT_EQ(t.value(kRole), 4);
  EXPECT_EQ(t.value(kEnabled), 0);
  EXPECT_EQ(t.value(kValueKind), 2);
  // A string value leaves kValue at 0.
  EXPECT_EQ(t.number(kValue), 0);
  EXPECT_EQ(t.texts[kValueText], u"hello");
  EXPECT_EQ(t.texts[kTooltip], u"L");  // an empty tooltip falls back to the label

  const SemanticEntry &g = f.semantics[3];
  EXPECT_EQ(g.value(kRole), 0);
  EXPECT_EQ(g.value(kValueKind), 0);
  EXPECT_EQ(g.value(kHasMin), 1);
  EXPECT_EQ(g.number(kMin), -3);
  // Only min was given, so max is flagged absent.
  EXPECT_EQ(g.value(kHasMax), 0);

  // All three aliases decode to role 4.
  for (const char *role : {"staticText", "text", "label"}) {
    Value e = with(semantic(), u"role", Value(protocol::utf16(role)));
    EXPECT_EQ(decoded(frame_of_semantic(e)).semantics[0].value(kRole), 4) << role;
  }
  for (const char *role : {"group", "button"}) {
    Value e = with(semantic(), u"role", Value(protocol::utf16(role)));
    // "group" decodes to 0 and "button" to 1.
    EXPECT_EQ(decoded(frame_of_semantic(e)).semantics[0].value(kRole), role[0] == 'g' ? 0 : 1) << role;
  }
}

TEST(FrameDecode, FieldRefusals) {
  // One code point stored as two UTF-16 units, so offset 1 falls between them.
  const std::u16string pair = u"\U0001F600";
  // A directed selection may run backwards, here from anchor 3 to focus 1.
  Value directed = json(R"({"kind":"directed","anchor":3,"focus":1})");
  // "no raw" also empties the id, showing that the raw member is read before the empty-id check.
  // "token at the limit" uses 2147483647, one above the token maximum. With raw "abc", an offset
  // or end of 4 is past the length. "selection outside marked" puts anchor 3 outside marked 1 to
  // 2. "marked inside a pair" ends between the two units of the surrogate pair.
  expect_refusals({
      {"not an object", frame_of_field(Value(u"f")), u"Expected an object"},
      {"no id", frame_of_field(with(field(), u"id", kRemove)), u"Missing id"},
      {"no raw", frame_of_field(with(with(field(), u"raw", kRemove), u"id", Value(u""))), u"Missing raw"},
      {"raw too long", frame_of_field(with(field(), u"raw", Value(std::u16string(32769, u'r')))), u"Invalid raw"},
      {"empty id", frame_of_field(with(field(), u"id", Value(u""))),
       u"Invalid field identity or canonical UTF-16 text"},
      {"id lone surrogate", frame_of_field(with(field(), u"id", Value(std::u16string(1, u'\xD800')))),
       u"Invalid field identity or canonical UTF-16 text"},
      {"raw lone surrogate", frame_of_field(with(field(), u"raw", Value(u"a" + std::u16string(1, u'\xDC00')))),
       u"Invalid field identity or canonical UTF-16 text"},
      {"raw with CR", frame_of_field(with(field(), u"raw", Value(u"a\r\nb"))),
       u"Invalid field identity or canonical UTF-16 text"},
      {"identity before rect", frame_of_field(with(with(field(), u"x", kRemove), u"raw", Value(u"\r"))),
       u"Invalid field identity or canonical UTF-16 text"},
      {"no width", frame_of_field(with(field(), u"width", kRemove)), u"Missing width"},
      {"clip null", frame_of_field(with(field(), u"clip", Value())), u"Expected an object"},
      {"clip incomplete", frame_of_field(with(field(), u"clip", json(R"({"x":0,"y":0,"width":1})"))),
       u"Missing height"},
      {"fontSize zero", frame_of_field(with(field(), u"fontSize", Value(0))), u"Invalid fontSize"},
      {"fontSize missing", frame_of_field(with(field(), u"fontSize", kRemove)), u"Missing fontSize"},
      {"opacity over 1", frame_of_field(with(field(), u"opacity", Value(1.5))), u"Invalid opacity"},
      {"focused but disabled", frame_of_field(with(with(field(), u"focused", Value(true)), u"enabled", Value(false))),
       u"Disabled field cannot own focus"},
      {"focus checked before token",
       frame_of_field(with(with(with(field(), u"focused", Value(true)), u"enabled", Value(false)), u"token", kRemove)),
       u"Disabled field cannot own focus"},
      {"token missing", frame_of_field(with(field(), u"token", kRemove)), u"Missing token"},
      {"token zero", frame_of_field(with(field(), u"token", Value(0))), u"Invalid token"},
      {"token at the limit", frame_of_field(with(field(), u"token", Value(2147483647))), u"Invalid token"},
      {"token fractional", frame_of_field(with(field(), u"token", Value(1.5))), u"Expected integer token"},
      {"token text", frame_of_field(with(field(), u"token", Value(u"1"))), u"Invalid token"},
      {"version negative", frame_of_field(with(field(), u"version", Value(-1))), u"Invalid version"},
      {"version fractional", frame_of_field(with(field(), u"version", Value(0.5))), u"Expected integer version"},
      {"readOnly number", frame_of_field(with(field(), u"readOnly", Value(1))), u"Invalid readOnly"},
      {"color missing", frame_of_field(with(field(), u"color", kRemove)), u"Missing color"},
      {"color empty", frame_of_field(with(field(), u"color", Value(u""))), u"Invalid color"},
      {"weight heavy", frame_of_field(with(field(), u"weight", Value(u"heavy"))), u"Unknown weight"},
      {"background bad", frame_of_field(with(field(), u"background", Value(u"#zzzzzz"))), u"Invalid color"},
      {"selection missing", frame_of_field(with(field(), u"selection", kRemove)), u"Expected an object"},
      {"selection text", frame_of_field(with(field(), u"selection", Value(u"x"))), u"Expected an object"},
      {"kind missing", frame_of_field(with(field(), u"selection", json("{}"))), u"Missing kind"},
      {"kind unknown", frame_of_field(with(field(), u"selection", json(R"({"kind":"all"})"))),
       u"Unknown selection kind"},
      {"unknown with anchor", frame_of_field(with(field(), u"selection", json(R"({"kind":"unknown","anchor":0})"))),
       u"Unknown selection has no offsets"},
      {"directed without focus", frame_of_field(with(field(), u"selection", json(R"({"kind":"directed","anchor":0})"))),
       u"Missing focus"},
      {"anchor past raw",
       frame_of_field(with(field(), u"selection", json(R"({"kind":"directed","anchor":4,"focus":0})"))),
       u"Invalid anchor"},
      {"anchor fractional",
       frame_of_field(with(field(), u"selection", json(R"({"kind":"directed","anchor":1.5,"focus":0})"))),
       u"Expected integer anchor"},
      {"undirected backwards",
       frame_of_field(with(field(), u"selection", json(R"({"kind":"undirected","anchor":3,"focus":1})"))),
       u"Invalid UTF-16 selection"},
      {"inside a pair",
       frame_of_field(
           with(with(field(), u"raw", Value(pair)), u"selection", json(R"({"kind":"directed","anchor":1,"focus":0})"))),
       u"Invalid UTF-16 selection"},
      {"marked with canUndo",
       frame_of_field(with(with(field(), u"canUndo", Value(true)), u"marked", json(R"({"start":0,"end":1})"))),
       u"Invalid marked text metadata"},
      {"marked with canRedo",
       frame_of_field(with(with(field(), u"canRedo", Value(true)), u"marked", json(R"({"start":0,"end":1})"))),
       u"Invalid marked text metadata"},
      {"marked backwards", frame_of_field(with(field(), u"marked", json(R"({"start":2,"end":1})"))),
       u"Invalid marked text metadata"},
      {"marked past raw", frame_of_field(with(field(), u"marked", json(R"({"start":0,"end":4})"))), u"Invalid end"},
      {"marked missing start", frame_of_field(with(field(), u"marked", json(R"({"end":1})"))), u"Missing start"},
      {"marked text", frame_of_field(with(field(), u"marked", Value(u"0-1"))), u"Expected an object"},
      {"selection outside marked",
       frame_of_field(with(with(field(), u"selection", directed), u"marked", json(R"({"start":1,"end":2})"))),
       u"Invalid marked text metadata"},
      {"marked inside a pair",
       frame_of_field(with(with(field(), u"raw", Value(pair)), u"marked", json(R"({"start":0,"end":1})"))),
       u"Invalid marked text metadata"},
      {"label long", frame_of_field(with(field(), u"label", Value(std::u16string(4097, u'l')))), u"Invalid label"},
      {"error long", frame_of_field(with(field(), u"error", Value(std::u16string(4097, u'e')))), u"Invalid error"},
  });
}

TEST(FrameDecode, FieldIdentityAcrossTheFrame) {
  // A second valid field with the distinct id "f2" and token 2.
  Value second = with(with(field(), u"id", Value(u"f2")), u"token", Value(2));
  Value focused = with(field(), u"focused", Value(true));
  Value focused2 = with(second, u"focused", Value(true));
  expect_refusals({
      {"two focused", frame_of(u"editableFields", {focused, focused2}), u"Duplicate editable field identity or focus"},
      {"same token", frame_of(u"editableFields", {field(), with(second, u"token", Value(1))}),
       u"Duplicate editable field identity or focus"},
      {"same id", frame_of(u"editableFields", {field(), with(second, u"id", Value(u"f1"))}),
       u"Duplicate editable field identity or focus"},
  });
  Value frame = frame_of(u"editableFields", {field()});
  frame.set(u"semantics", Value(Array{with(semantic(), u"id", Value(u"f1"))}));
  // A field id equal to a semantic id is refused as a duplicate identity.
  EXPECT_EQ(refusal(frame), u"Duplicate editable field identity or focus");
  // One focused field among several is accepted.
  EXPECT_EQ(refusal(frame_of(u"editableFields", {focused, second})), u"");
}

TEST(FrameDecode, FieldSlots) {
  // Sets every field member; the empty tooltip falls back to the label.
  Value full = json(R"({"id":"annotation.text","raw":"ab\ncd","x":1,"y":2,"width":30,"height":40,)"
                    R"("clip":{"x":5,"y":6,"width":7,"height":8},"fontSize":24.5,"opacity":0.5,"focused":true,)"
                    R"("token":7,"version":3,"readOnly":true,"multiline":true,"color":"#F26769",)"
                    R"("weight":"semibold","background":"#ffffff",)"
                    R"("selection":{"kind":"undirected","anchor":1,"focus":2},"marked":{"start":0,"end":3},)"
                    R"("label":"文本","tooltip":"","error":"bad"})");
  Value plain = with(with(field(), u"id", Value(u"f2")), u"token", Value(2));
  plain = with(plain, u"selection", json(R"({"kind":"directed","anchor":3,"focus":1})"));
  // canUndo and canRedo are allowed here because marked is null, which means no marked range.
  plain = with(with(with(plain, u"canUndo", Value(true)), u"canRedo", Value(true)), u"marked", Value());
  // An empty background reads as no colour, -1.
  plain = with(plain, u"background", Value(u""));
  Frame f = decoded(frame_of(u"editableFields", {full, plain}));
  using namespace field_slot;
  ASSERT_EQ(f.fields.size(), 2u);

  const EditableFieldEntry &a = f.fields[0];
  // Slot order: token 7, version 3, enabled 1 by default, readOnly 1, focused 1, multiline 1, has
  // selection 1, directed 0 for undirected, anchor 1, focus 2, marked 0 to 3, colour 0xF26769,
  // canUndo 0, canRedo 0, weight 3 for semibold, background 0xFFFFFF.
  const int32_t expected_values[] = {7, 3, 1, 1, 1, 1, 1, 0, 1, 2, 0, 3, 0xF26769, 0, 0, 3, 0xFFFFFF};
  for (int32_t slot = 0; slot < 17; ++slot) EXPECT_EQ(a.value(slot), expected_values[slot]) << "slot " << slot;
  // Field entries have 17 values, so slot 17 reads -1.
  EXPECT_EQ(a.value(17), -1);
  // Rectangle 1, 2, 30, 40, then the given clip 5 to 8, font size 24.5 and opacity 0.5.
  const double expected_numbers[] = {1, 2, 30, 40, 5, 6, 7, 8, 24.5, 0.5};
  for (int32_t slot = 0; slot < 10; ++slot) EXPECT_EQ(a.number(slot), expected_numbers[slot]) << "slot " << slot;
  EXPECT_EQ(a.texts[kId], u"annotation.text");
  EXPECT_EQ(a.texts[kRaw], u"ab\ncd");
  EXPECT_EQ(a.texts[kLabel], u"文本");
  EXPECT_EQ(a.texts[kTooltip], u"文本");
  EXPECT_EQ(a.texts[kError], u"bad");

  const EditableFieldEntry &b = f.fields[1];
  EXPECT_EQ(b.value(kEnabled), 1);
  EXPECT_EQ(b.value(kFocused), 0);
  EXPECT_EQ(b.value(kReadOnly), 0);
  EXPECT_EQ(b.value(kHasSelection), 1);
  EXPECT_EQ(b.value(kDirected), 1);
  EXPECT_EQ(b.value(kAnchor), 3);
  EXPECT_EQ(b.value(kFocus), 1);
  // A null marked member keeps both slots at -1.
  EXPECT_EQ(b.value(kMarkedStart), -1);
  EXPECT_EQ(b.value(kMarkedEnd), -1);
  EXPECT_EQ(b.value(kCanUndo), 1);
  EXPECT_EQ(b.value(kCanRedo), 1);
  // An absent weight reads as regular, 0.
  EXPECT_EQ(b.value(kWeight), 0);
  EXPECT_EQ(b.value(kBackground), -1);
  // An absent opacity defaults to 1.
  EXPECT_EQ(b.number(kOpacity), 1);
  // Without "clip" the clip is the field's own rectangle.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(b.number(kClipX + i), b.number(kX + i));

  // The base field's "unknown" selection leaves every selection slot at 0.
  Frame unknown = decoded(frame_of_field(field()));
  EXPECT_EQ(unknown.fields[0].value(kHasSelection), 0);
  EXPECT_EQ(unknown.fields[0].value(kDirected), 0);
  EXPECT_EQ(unknown.fields[0].value(kAnchor), 0);
  EXPECT_EQ(unknown.fields[0].value(kFocus), 0);
}

TEST(FrameDecode, CursorAndVideoRect) {
  // Every cursor name, aliases included, with its code.
  const std::pair<const char *, int32_t> cursors[] = {{"default", 0},      {"resize", 1},  {"resize-horizontal", 1},
                                                      {"pointingHand", 2}, {"pointer", 2}, {"crosshair", 3}};
  for (const auto &[name, code] : cursors) {
    Value frame = with(json(R"({"ok":true,"commands":[]})"), u"cursor", Value(protocol::utf16(name)));
    EXPECT_EQ(decoded(frame).cursor, code) << name;
  }
  // A null videoRect means no video rectangle.
  EXPECT_FALSE(decoded(json(R"({"ok":true,"commands":[],"videoRect":null})")).video_rect.has_value());
  // A negative x and a fractional height are within range.
  Frame f = decoded(json(R"({"ok":true,"commands":[],"videoRect":{"x":-1,"y":2,"width":300,"height":0.5}})"));
  ASSERT_TRUE(f.video_rect.has_value());
  EXPECT_EQ(f.video_rect->x, -1);
  EXPECT_EQ(f.video_rect->y, 2);
  EXPECT_EQ(f.video_rect->width, 300);
  EXPECT_EQ(f.video_rect->height, 0.5);
}

}  // namespace
}  // namespace qs::shared::ui::frame
