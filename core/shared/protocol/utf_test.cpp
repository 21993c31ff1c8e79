#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/json.h"
#include "shared/protocol/text.h"
#include "shared/protocol/utf.h"

namespace qs::shared::protocol {
namespace {

struct Refusal {
  const char *bytes;
  UtfError error;
  size_t offset;
};

TEST(Utf8ToUtf16, ConvertsEveryLengthAtItsBoundaries) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  const Case cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x7F", u"\x7F"},
      {"\xC2\x80", u"\x80"},
      {"\xDF\xBF", u"\x7FF"},
      {"\xE0\xA0\x80", u"\x800"},
      {"\xED\x9F\xBF", u"\xD7FF"},
      {"\xEE\x80\x80", u"\xE000"},
      {"\xEF\xBF\xBF", u"\xFFFF"},
      {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"\xE6\x88\xAA\xE5\x9B\xBE x", u"截图 x"},
  };
  for (const Case &c : cases) {
    std::u16string out = u"<";
    EXPECT_TRUE(utf8_to_utf16(c.bytes, out).ok()) << c.bytes;
    EXPECT_EQ(out, u"<" + c.units) << c.bytes;
    std::string back = ">";
    EXPECT_TRUE(utf16_to_utf8(c.units, back).ok());
    EXPECT_EQ(back, ">" + c.bytes);
  }
}

TEST(Utf8ToUtf16, RefusesMalformedTextWhereItStarts) {
  const Refusal refusals[] = {
      {"ab\xC0\xAF", UtfError::kInvalid, 2},          // overlong "/"
      {"\xC1\xBF", UtfError::kInvalid, 0},            // overlong
      {"\xE0\x9F\xBF", UtfError::kInvalid, 0},        // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", UtfError::kInvalid, 0},    // overlong four-byte form
      {"x\xED\xA0\x80", UtfError::kInvalid, 1},       // encoded high surrogate
      {"\xED\xBF\xBF", UtfError::kInvalid, 0},        // encoded low surrogate
      {"\xF4\x90\x80\x80", UtfError::kInvalid, 0},    // U+110000
      {"\xF5\x80\x80\x80", UtfError::kInvalid, 0},    // no character starts with F5
      {"\xFF", UtfError::kInvalid, 0},
      {"a\x80" "bcd", UtfError::kInvalid, 1},         // a stray continuation byte swallows nothing
      {"\xE2\x82" "A", UtfError::kInvalid, 0},        // a continuation byte missing
      {"\xF0\x9F\x98" "AB", UtfError::kInvalid, 0},
      {"ok\xE2\x82", UtfError::kTruncated, 2},        // cut short at the end
      {"\xF0\x9F\x98", UtfError::kTruncated, 0},
      {"\xC3", UtfError::kTruncated, 0},
  };
  for (const Refusal &r : refusals) {
    std::u16string out;
    const UtfResult result = utf8_to_utf16(r.bytes, out);
    EXPECT_EQ(result.error, r.error) << r.bytes;
    EXPECT_EQ(result.offset, r.offset) << r.bytes;
    // Everything before the refusal was converted.
    EXPECT_EQ(out, utf16(std::string(r.bytes, r.offset))) << r.bytes;
  }
}

TEST(Utf16ToUtf8, RefusesLoneSurrogates) {
  struct Case {
    std::u16string units;
    UtfError error;
    size_t offset;
  };
  const Case cases[] = {
      {u"ab\xDC00", UtfError::kInvalid, 2},
      {u"\xD800x", UtfError::kInvalid, 0},
      {u"\xD800\xD800\xDC00", UtfError::kInvalid, 0},
      {u"ok\xDBFF", UtfError::kTruncated, 2},
  };
  for (const Case &c : cases) {
    std::string out;
    const UtfResult result = utf16_to_utf8(c.units, out);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(out, utf8(c.units.substr(0, c.offset)));
  }
}

TEST(Utf8ToUtf16, AsciiRunsOfEveryLengthAroundCharactersAndRefusals) {
  // Plain ASCII goes several bytes per step and the result is appended in pieces: characters,
  // refusals and the end of the text at every position around those steps must come out the
  // same as converted one by one.
  const size_t runs[] = {0, 1, 7, 8, 15, 16, 17, 31, 33, 500, 511, 512, 513, 1030};
  for (size_t run : runs) {
    const std::string ascii(run, 'a');
    const std::u16string wide(run, u'a');
    for (const auto &[bytes, units] : {std::pair<std::string, std::u16string>{"", u""},
                                       {"\xE6\x88\xAA", u"\x622A"},
                                       {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                                       {"\xC3\xA9" + ascii, u"\xE9" + wide}}) {
      std::u16string out = u"<";
      EXPECT_TRUE(utf8_to_utf16(ascii + bytes + ascii, out).ok()) << run;
      EXPECT_EQ(out, u"<" + wide + units + wide) << run;
      std::string back = ">";
      EXPECT_TRUE(utf16_to_utf8(wide + units + wide, back).ok()) << run;
      EXPECT_EQ(back, ">" + ascii + bytes + ascii) << run;
    }
    std::u16string out;
    UtfResult result = utf8_to_utf16(ascii + "\xC0" + ascii, out);
    EXPECT_EQ(result.error, UtfError::kInvalid);
    EXPECT_EQ(result.offset, run);
    EXPECT_EQ(out, wide);
    std::string back;
    result = utf16_to_utf8(wide + u"\xDC00" + wide, back);
    EXPECT_EQ(result.error, UtfError::kInvalid);
    EXPECT_EQ(result.offset, run);
    EXPECT_EQ(back, ascii);
    // A character cut short by the end of the text, after a long run.
    back.clear();
    EXPECT_EQ(utf16_to_utf8(wide + u"\xD800", back).error, UtfError::kTruncated);
    EXPECT_EQ(back, ascii);
  }
}

TEST(LenientForms, ReplaceEachUnreadableByteOrUnit) {
  EXPECT_EQ(utf16("a\xC0\xAF" "b"), u"a\xFFFD\xFFFD" "b");
  EXPECT_EQ(utf16("\xE2\x82"), u"\xFFFD\xFFFD");
  EXPECT_EQ(utf16("\xF0\x9F\x98\x80!"), u"\xD83D\xDE00!");
  EXPECT_EQ(utf8(u"\xD800x\xDC00"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// The surrogate check and the UTF-8 length pass eight units at a step: every character kind,
// and every lone or split pair, at each place around the edges of those steps, against the
// converter's own verdict and output.
TEST(Utf16Facts, AgreeWithTheConverterAtEveryPlace) {
  const std::u16string kinds[] = {u"\x80", u"\x7FF", u"\x800", u"\xFFFF", u"\xD83D\xDE00",
                                  u"\xD83D", u"\xDE00", u"\xDE00\xD83D"};
  for (size_t length : {7u, 8u, 9u, 16u, 17u, 24u}) {
    for (const std::u16string &kind : kinds) {
      for (size_t at = 0; at + kind.size() <= length; ++at) {
        std::u16string text(length, u'a');
        text.replace(at, kind.size(), kind);
        std::string utf8;
        const bool converts = utf16_to_utf8(text, utf8).ok();
        EXPECT_EQ(well_formed(text), converts) << length << " " << at;
        // A lone surrogate counts as the three bytes of a replacement character.
        std::u16string replaced = text;
        for (size_t i = 0; i < replaced.size(); ++i) {
          if (is_high_surrogate(replaced[i]) && i + 1 < replaced.size() && is_low_surrogate(replaced[i + 1])) {
            ++i;
          } else if (is_high_surrogate(replaced[i]) || is_low_surrogate(replaced[i])) {
            replaced[i] = u'\xFFFD';
          }
        }
        utf8.clear();
        ASSERT_TRUE(utf16_to_utf8(replaced, utf8).ok());
        EXPECT_EQ(utf8_length(text), utf8.size()) << length << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace qs::shared::protocol
