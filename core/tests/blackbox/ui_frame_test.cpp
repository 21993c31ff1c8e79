/*
 * Exercises the UI frame reader: ui_frame_open parses JSON frame text into a numbered handle,
 * which the other calls read by layer, item and slot as integers, doubles or text. Reads that
 * miss, because the handle, layer, index or slot is out of range, give neutral answers: -1 for
 * values and counts, 0 for numbers, empty text. An open is refused whole on a malformed frame or
 * on one past a size limit, and a refused open uses no handle number. Handles count up from 1
 * after core_init, keep counting after a close, and at most 64 are live at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

class UiFrame : public ::testing::Test {
 protected:
  // Resets the core so handle numbers in each test start at 1.
  void SetUp() override { core_init(); }

  static int32_t open(std::u16string_view frame) {
    // The input is released right after the open and the frame stays readable, so the handle does
    // not rely on the input text.
    CoreString in = text(frame);
    int32_t handle = ui_frame_open(in);
    core_release(in);
    return handle;
  }

  // A frame with the given members after "ok" (for example "\"commands\":[]").
  static std::u16string frame_of(std::u16string_view members) {
    return u"{\"ok\":true," + std::u16string(members) + u"}";
  }
};

// The smallest frame accepted here; the refused list shows that "ok" must be true and "commands"
// present.
const std::u16string kEmpty = u"{\"ok\":true,\"commands\":[]}";
// One rect command, repeated to fill the command layers up to their limits.
const std::u16string kRect = uR"({"type":"rect","x":1,"y":2,"width":3,"height":4})";

// Builds a JSON array of n copies of entry; repeated(kRect, 2) is [rect,rect], and n of 0 gives
// [].
std::u16string repeated(std::u16string_view entry, int n) {
  std::u16string out = u"[";
  for (int i = 0; i < n; ++i) {
    if (i) out += u",";
    out += entry;
  }
  return out + u"]";
}

// Builds n editable fields with ids f1 to fn and a token equal to the index, otherwise the same
// minimal field.
std::u16string fields(int n) {
  std::u16string out = u"[";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += u",";
    const std::string digits = std::to_string(i);
    const std::u16string number(digits.begin(), digits.end());
    out += uR"({"id":"f)" + number + uR"(","raw":"","x":0,"y":0,"width":10,"height":10,"fontSize":12,"token":)" +
           number + uR"(,"version":0,"color":"#000000","selection":{"kind":"unknown"}})";
  }
  return out + u"]";
}

TEST_F(UiFrame, EmptyFrameReadsNeutrally) {
  int32_t f = open(kEmpty);
  ASSERT_NE(f, 0);
  // Values 0 and 1 read 0 on this frame; keys past them or below 0 read -1.
  EXPECT_EQ(ui_frame_value(f, 0), 0);
  EXPECT_EQ(ui_frame_value(f, 1), 0);
  EXPECT_EQ(ui_frame_value(f, 2), -1);
  EXPECT_EQ(ui_frame_value(f, -1), -1);
  // Without a videoRect every component reads 0, and so do indexes outside 0 to 3.
  for (int32_t i = -1; i <= 4; ++i) EXPECT_EQ(ui_frame_video_rect(f, i), 0);
  // Layers 0 and 1 exist even when empty; any other layer counts -1.
  EXPECT_EQ(ui_frame_command_count(f, 0), 0);
  EXPECT_EQ(ui_frame_command_count(f, 1), 0);
  EXPECT_EQ(ui_frame_command_count(f, 2), -1);
  EXPECT_EQ(ui_frame_command_count(f, -1), -1);
  EXPECT_EQ(ui_frame_semantic_count(f), 0);
  EXPECT_EQ(ui_frame_field_count(f), 0);
  // Reading an item that does not exist gives -1, 0 or empty text according to the reader.
  EXPECT_EQ(ui_frame_command_value(f, 0, 0, 0), -1);
  EXPECT_EQ(ui_frame_command_number(f, 0, 0, 0), 0);
  EXPECT_EQ(take(ui_frame_command_text(f, 0, 0)), u"");
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 0)), u"");
  EXPECT_EQ(take(ui_frame_field_text(f, 0, 0)), u"");

  // Handles that are not live read as -1 counts and neutral values.
  for (int32_t h : {0, -3, f + 1}) {
    EXPECT_EQ(ui_frame_command_count(h, 0), -1);
    EXPECT_EQ(ui_frame_semantic_count(h), -1);
    EXPECT_EQ(ui_frame_field_count(h), -1);
    EXPECT_EQ(ui_frame_value(h, 0), -1);
  }
  EXPECT_EQ(ui_frame_close(f), 1);
  // A closed handle reads like one never opened, and a second close answers 0.
  EXPECT_EQ(ui_frame_command_count(f, 0), -1);
  EXPECT_EQ(ui_frame_close(f), 0);
}

TEST_F(UiFrame, RefusedOpensUseNoHandle) {
  const std::u16string text_size_zero =
      uR"([{"type":"text","x":0,"y":0,"width":1,"height":1,"color":"#000000","text":"a","size":0}])";
  // Each refused frame is followed by an open of kEmpty whose number counts up from 1, proving the
  // refusal used no handle. Refused: no ok, ok not a boolean, no commands, null semantics, 16385
  // commands beside 16384 overlay ones where 16384 of each is accepted, 65 fields against an
  // accepted 64, text size 0 against an accepted 4096, cursor hand against pointer, an asset id
  // with a slash, empty text, and text that is not JSON.
  const std::u16string refused[] = {
      u"{\"commands\":[]}",
      u"{\"ok\":1,\"commands\":[]}",
      u"{\"ok\":true}",
      frame_of(u"\"commands\":[],\"semantics\":null"),
      frame_of(u"\"commands\":" + repeated(kRect, 16385) + u",\"overlayCommands\":" + repeated(kRect, 16384)),
      frame_of(u"\"commands\":[],\"editableFields\":" + fields(65)),
      frame_of(u"\"commands\":" + text_size_zero),
      frame_of(u"\"commands\":[],\"cursor\":\"hand\""),
      frame_of(u"\"commands\":[{\"type\":\"asset\",\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"assetId\":\"a/b\"}]"),
      u"",
      u"not json",
  };
  // Reaches 12 after the eleven refusals; the null open below changes nothing.
  int32_t expected = 1;
  for (const std::u16string &frame : refused) {
    EXPECT_EQ(open(frame), 0) << narrow(frame.substr(0, 80));
    EXPECT_EQ(open(kEmpty), expected++);
  }
  // A null text reads as empty and is refused too.
  EXPECT_EQ(ui_frame_open(nullptr), 0);

  // The neighbours of those limits are accepted.
  std::u16string size_4096 = text_size_zero;
  // "\"size\":0" is 8 units long, so only the size value is replaced.
  size_4096.replace(size_4096.find(u"\"size\":0"), 8, u"\"size\":4096");
  const std::u16string accepted[] = {
      frame_of(u"\"commands\":" + repeated(kRect, 16384) + u",\"overlayCommands\":" + repeated(kRect, 16384)),
      frame_of(u"\"commands\":[],\"editableFields\":" + fields(64)),
      frame_of(u"\"commands\":" + size_4096),
      frame_of(u"\"commands\":[],\"cursor\":\"pointer\""),
      frame_of(u"\"commands\":[{\"type\":\"asset\",\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"assetId\":\"a.b_c-9\"}]"),
  };
  for (const std::u16string &frame : accepted) EXPECT_EQ(open(frame), expected++) << narrow(frame.substr(0, 80));
  // The five accepted frames took 12 to 16 and expected is now 17, so big is 12, the frame with
  // 16384 commands in each layer, and big + 1 is the one with 64 fields.
  int32_t big = expected - 5;
  EXPECT_EQ(ui_frame_command_count(big, 0), 16384);
  EXPECT_EQ(ui_frame_command_count(big, 1), 16384);
  EXPECT_EQ(ui_frame_field_count(big + 1), 64);
}

TEST_F(UiFrame, CommandSlots) {
  int32_t f = open(frame_of(
      uR"("commands":[{"type":"text","x":5,"y":6,"width":70,"height":20,"color":"#ABCDEF","singleLine":true,)"
      uR"("text":"截图 Text","size":13,"weight":"medium","align":"center"},)"
      uR"({"type":"rect","x":1,"y":2,"width":3,"height":4,"fill":"","stroke":"#00ff00","radius":4}],)"
      uR"("overlayCommands":[{"type":"line","color":"#cccccc","x1":83.5,"y1":8,"x2":83.5,"y2":24},)"
      uR"({"type":"asset","x":0,"y":0,"width":16,"height":16,"assetId":"icon.pin"}],"cursor":"resize-horizontal")"));
  ASSERT_NE(f, 0);
  // Value 0 reads 1 on this frame, where the empty frame read 0.
  EXPECT_EQ(ui_frame_value(f, 0), 1);
  EXPECT_EQ(ui_frame_command_count(f, 0), 2);
  EXPECT_EQ(ui_frame_command_count(f, 1), 2);

  // Text: integers kind, fill, stroke, colour, weight, align, valign, single line.
  const int32_t text_values[] = {3, -1, -1, 11259375, 1, 1, 0, 1};
  for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(ui_frame_command_value(f, 0, 0, slot), text_values[slot]);
  // Slot 8 is past the eight integer slots and reads -1.
  EXPECT_EQ(ui_frame_command_value(f, 0, 0, 8), -1);
  // Number slots 0 to 3 carry x, y, width and height, and slot 8 carries the font size 13.
  const double text_numbers[] = {5, 6, 70, 20, 0, 1, 0, 0, 13};
  for (int32_t slot = 0; slot < 9; ++slot) EXPECT_EQ(ui_frame_command_number(f, 0, 0, slot), text_numbers[slot]);
  EXPECT_EQ(ui_frame_command_number(f, 0, 0, 9), 0);
  // Non-ASCII text comes back unchanged.
  EXPECT_EQ(take(ui_frame_command_text(f, 0, 0)), u"截图 Text");

  // Rect: an empty fill is no fill, and there is no single-line slot.
  EXPECT_EQ(ui_frame_command_value(f, 0, 1, 0), 1);
  EXPECT_EQ(ui_frame_command_value(f, 0, 1, 1), -1);
  // Stroke "#00ff00" is read as 0x00ff00.
  EXPECT_EQ(ui_frame_command_value(f, 0, 1, 2), 0x00ff00);
  EXPECT_EQ(ui_frame_command_value(f, 0, 1, 3), -1);
  EXPECT_EQ(ui_frame_command_value(f, 0, 1, 7), -1);
  EXPECT_EQ(ui_frame_command_number(f, 0, 1, 4), 4);
  EXPECT_EQ(ui_frame_command_number(f, 0, 1, 5), 1);
  EXPECT_EQ(take(ui_frame_command_text(f, 0, 1)), u"");

  // Line in the overlay layer: x1, y1 in slots 0 and 1, x2, y2 in 6 and 7.
  EXPECT_EQ(ui_frame_command_value(f, 1, 0, 0), 2);
  EXPECT_EQ(ui_frame_command_value(f, 1, 0, 3), 0xcccccc);
  EXPECT_EQ(ui_frame_command_number(f, 1, 0, 0), 83.5);
  EXPECT_EQ(ui_frame_command_number(f, 1, 0, 1), 8);
  EXPECT_EQ(ui_frame_command_number(f, 1, 0, 6), 83.5);
  EXPECT_EQ(ui_frame_command_number(f, 1, 0, 7), 24);
  // Slot 2 is unused for a line and reads 0.
  EXPECT_EQ(ui_frame_command_number(f, 1, 0, 2), 0);

  // The asset command's text slot carries its assetId.
  EXPECT_EQ(ui_frame_command_value(f, 1, 1, 0), 4);
  EXPECT_EQ(take(ui_frame_command_text(f, 1, 1)), u"icon.pin");
  // Index 2 is past the two overlay commands, index -1 and slot -1 are below range, and layer 2
  // does not exist.
  EXPECT_EQ(ui_frame_command_value(f, 1, 2, 0), -1);
  EXPECT_EQ(ui_frame_command_value(f, 1, -1, 0), -1);
  EXPECT_EQ(ui_frame_command_value(f, 0, 0, -1), -1);
  EXPECT_EQ(take(ui_frame_command_text(f, 2, 0)), u"");
}

TEST_F(UiFrame, SemanticSlots) {
  int32_t f = open(frame_of(
      uR"("commands":[],"semantics":[)"
      uR"({"id":"zoom","label":"缩放","role":"slider","value":50,"min":0,"max":100,"step":1,)"
      uR"("x":1,"y":2,"width":3,"height":4},)"
      uR"({"id":"host.select","label":"选择","tooltip":"选择 [V]","role":"button","value":true,)"
      uR"("x":0,"y":0,"width":1,"height":1},)"
      uR"({"id":"t","label":"L","role":"staticText","value":"abc","enabled":false,)"
      uR"("x":0,"y":0,"width":1,"height":1}])"));
  ASSERT_NE(f, 0);
  ASSERT_EQ(ui_frame_semantic_count(f), 3);
  const int32_t slider_values[] = {2, 1, 0, 1, 1, 1, 1};
  for (int32_t slot = 0; slot < 7; ++slot) EXPECT_EQ(ui_frame_semantic_value(f, 0, slot), slider_values[slot]);
  // Number slots hold x, y, width and height, then value, min, max and step from the JSON: 1, 2,
  // 3, 4, 50, 0, 100, 1.
  const double slider_numbers[] = {1, 2, 3, 4, 50, 0, 100, 1};
  for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(ui_frame_semantic_number(f, 0, slot), slider_numbers[slot]);
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 0)), u"zoom");
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 1)), u"缩放");
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 2)), u"缩放");  // no tooltip: the label
  // Text slot 3 holds a string value only; the slider's value is a number, so it is empty.
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 3)), u"");

  EXPECT_EQ(ui_frame_semantic_value(f, 1, 0), 1);
  EXPECT_EQ(ui_frame_semantic_value(f, 1, 3), 3);
  // The boolean value true reads as the number 1.
  EXPECT_EQ(ui_frame_semantic_number(f, 1, 4), 1);
  EXPECT_EQ(ui_frame_semantic_value(f, 1, 4), 0);
  // A tooltip, when present, is what text slot 2 gives.
  EXPECT_EQ(take(ui_frame_semantic_text(f, 1, 2)), u"选择 [V]");

  EXPECT_EQ(ui_frame_semantic_value(f, 2, 0), 4);
  EXPECT_EQ(ui_frame_semantic_value(f, 2, 1), 0);
  EXPECT_EQ(ui_frame_semantic_value(f, 2, 3), 2);
  // The static text's string value appears in text slot 3.
  EXPECT_EQ(take(ui_frame_semantic_text(f, 2, 3)), u"abc");

  // Value slot 7, number slot 8, text slot 4 and semantic index 3 are all past the end.
  EXPECT_EQ(ui_frame_semantic_value(f, 0, 7), -1);
  EXPECT_EQ(ui_frame_semantic_number(f, 0, 8), 0);
  EXPECT_EQ(take(ui_frame_semantic_text(f, 0, 4)), u"");
  EXPECT_EQ(ui_frame_semantic_value(f, 3, 0), -1);

  // A slider whose value is the string "50" is refused, and the whole frame with it.
  EXPECT_EQ(open(frame_of(uR"("commands":[],"semantics":[{"id":"s","role":"slider","value":"50","x":0,"y":0,)"
                          uR"("width":1,"height":1}])")),
            0);
}

TEST_F(UiFrame, FieldSlotsAndVideoRect) {
  int32_t f = open(frame_of(
      uR"("commands":[],"videoRect":{"x":10,"y":20,"width":640,"height":360.5},"editableFields":[)"
      uR"({"id":"annotation.text","raw":"abc","x":1,"y":2,"width":30,"height":40,"fontSize":24,"token":5,)"
      uR"("version":2,"color":"#f26769","selection":{"kind":"directed","anchor":3,"focus":1},"focused":true},)"
      uR"({"id":"style.opacity","raw":"100","x":0,"y":0,"width":50,"height":20,"clip":{"x":-5,"y":0,"width":20,)"
      uR"("height":10},"fontSize":12,"token":6,"version":0,"color":"#000000","background":"#FFFFFF",)"
      uR"("selection":{"kind":"undirected","anchor":0,"focus":3},"marked":{"start":0,"end":3},"label":"不透明度",)"
      uR"("error":"Opacity must be a number between 0 and 100","weight":"semibold","enabled":false,"readOnly":true}])"));
  ASSERT_NE(f, 0);
  // Value 1 reads 1 on a frame with a videoRect, where the empty frame read 0.
  EXPECT_EQ(ui_frame_value(f, 1), 1);
  const double rect[] = {10, 20, 640, 360.5};
  // Components in order x, y, width, height; the fractional height is kept.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ui_frame_video_rect(f, i), rect[i]);
  EXPECT_EQ(ui_frame_video_rect(f, 4), 0);

  ASSERT_EQ(ui_frame_field_count(f), 2);
  // From the JSON: token 5 in slot 0, version 2 in slot 1, and selection anchor 3 and focus 1 in
  // slots 8 and 9. With no marked range, slots 10 and 11 read -1. The colour 0xf26769 is in slot
  // 12, and with no background slot 16 reads -1.
  const int32_t first[] = {5, 2, 1, 0, 1, 0, 1, 1, 3, 1, -1, -1, 0xf26769, 0, 0, 0, -1};
  for (int32_t slot = 0; slot < 17; ++slot) EXPECT_EQ(ui_frame_field_value(f, 0, slot), first[slot]) << slot;
  // With no clip, slots 4 to 7 repeat the field's own rectangle; slot 8 is the font size.
  const double first_numbers[] = {1, 2, 30, 40, 1, 2, 30, 40, 24, 1};
  for (int32_t slot = 0; slot < 10; ++slot) EXPECT_EQ(ui_frame_field_number(f, 0, slot), first_numbers[slot]) << slot;
  EXPECT_EQ(take(ui_frame_field_text(f, 0, 0)), u"annotation.text");
  EXPECT_EQ(take(ui_frame_field_text(f, 0, 1)), u"abc");

  // The second field follows the same layout: token 6, version 0, anchor 0 and focus 3, marked 0
  // to 3, colour 0 and background 0xffffff.
  const int32_t second[] = {6, 0, 0, 1, 0, 0, 1, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0xffffff};
  for (int32_t slot = 0; slot < 17; ++slot) EXPECT_EQ(ui_frame_field_value(f, 1, slot), second[slot]) << slot;
  // Its clip of -5, 0, 20, 10 fills slots 4 to 7 instead of the field's rectangle.
  const double second_numbers[] = {0, 0, 50, 20, -5, 0, 20, 10, 12, 1};
  for (int32_t slot = 0; slot < 10; ++slot) {
    EXPECT_EQ(ui_frame_field_number(f, 1, slot), second_numbers[slot]) << slot;
  }
  EXPECT_EQ(take(ui_frame_field_text(f, 1, 2)), u"不透明度");
  // Text slots 2 and 3 both give the label here.
  EXPECT_EQ(take(ui_frame_field_text(f, 1, 3)), u"不透明度");
  EXPECT_EQ(take(ui_frame_field_text(f, 1, 4)), u"Opacity must be a number between 0 and 100");
  // Value slot 17, number slot 10, text slot 5 and field index 2 are past the end.
  EXPECT_EQ(ui_frame_field_value(f, 1, 17), -1);
  EXPECT_EQ(ui_frame_field_number(f, 1, 10), 0);
  EXPECT_EQ(take(ui_frame_field_text(f, 1, 5)), u"");
  EXPECT_EQ(ui_frame_field_value(f, 2, 0), -1);
}

TEST_F(UiFrame, LiveFrameCapAndHandleNumbers) {
  std::vector<int32_t> handles;
  // Sixty-four opens fill every live place, numbered 1 to 64.
  for (int i = 0; i < 64; ++i) handles.push_back(open(kEmpty));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 64);
  // A 65th live frame is refused.
  EXPECT_EQ(open(kEmpty), 0);
  // Closing handle 11 frees one live place.
  EXPECT_EQ(ui_frame_close(handles[10]), 1);
  EXPECT_EQ(ui_frame_close(handles[10]), 0);
  EXPECT_EQ(open(kEmpty), 65);  // never the closed number
  // With 64 live again, the next open is refused.
  EXPECT_EQ(open(kEmpty), 0);
  // The other frames are untouched by the refusals.
  EXPECT_EQ(ui_frame_command_count(handles[11], 0), 0);
  // Handle 0 is never live, so closing it answers 0.
  EXPECT_EQ(ui_frame_close(0), 0);
}

}  // namespace
