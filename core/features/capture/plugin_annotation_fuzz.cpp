// libFuzzer target for the conversion of plug-in annotation items, whose texts come from
// outside the application. Input: one flag byte; then the viewport, as four raw doubles
// (flag bit 0 set: any value, NaN and infinities included) or as four little-endian 16-bit
// integers (x, y signed, width, height); then the item as UTF-8 JSON. An accepted item must
// give an annotation with the fixed key order, a lower-case colour, the item's own size and a
// box that lies in the viewport.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "features/capture/plugin_annotation.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

namespace {

bool keys_are(const Object &o, std::initializer_list<std::u16string_view> keys) {
  if (o.size() != keys.size()) return false;
  size_t i = 0;
  for (std::u16string_view key : keys) {
    if (o.at(i++).first != key) return false;
  }
  return true;
}

void check(const Value &item, const Value &a, double vx, double vy, double vw, double vh) {
  if (!a.is_object()) __builtin_trap();
  const Object &o = a.as_object();
  const bool rect = a.find(u"type")->as_string() == u"rect";
  if (rect ? !keys_are(o, {u"type", u"x", u"y", u"width", u"height", u"color", u"stroke"})
           : !keys_are(o, {u"type", u"x", u"y", u"width", u"height", u"color", u"text", u"fontSize"})) {
    __builtin_trap();
  }
  const double x = item.find(u"x")->as_number();
  const double y = item.find(u"y")->as_number();
  const double width = item.find(u"width")->as_number();
  const double height = item.find(u"height")->as_number();
  if (!(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= vw && y + height <= vh)) __builtin_trap();
  if (!(*a.find(u"x") == Value(vx + x)) || !(*a.find(u"y") == Value(vy + y))) __builtin_trap();
  if (!(*a.find(u"width") == *item.find(u"width")) || !(*a.find(u"height") == *item.find(u"height"))) __builtin_trap();
  const std::u16string &color = a.find(u"color")->as_string();
  if (color.size() != 7 || color[0] != u'#') __builtin_trap();
  for (size_t i = 1; i < 7; ++i) {
    if (!((color[i] >= u'0' && color[i] <= u'9') || (color[i] >= u'a' && color[i] <= u'f'))) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  const size_t header = 1 + (raw ? 32 : 8);
  if (size < header) return 0;
  double viewport[4];
  for (size_t i = 0; i < 4; ++i) {
    if (raw) {
      std::memcpy(&viewport[i], data + 1 + 8 * i, 8);
    } else {
      const auto bits = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
      viewport[i] = i < 2 ? static_cast<int16_t>(bits) : bits;
    }
  }
  const std::u16string text = utf16(std::string_view(reinterpret_cast<const char *>(data + header), size - header));
  std::optional<Value> item = parse_json(text, ParseOptions{65536, 32, true});
  // Text that is not JSON reaches the conversion as a string, which is never an item.
  const Value input = item ? *item : Value(text);
  std::optional<Value> annotation = qs::features::capture::plugin_annotation(input, viewport[0], viewport[1],
                                                                             viewport[2], viewport[3]);
  if (!annotation) return 0;
  if (!item) __builtin_trap();
  check(input, *annotation, viewport[0], viewport[1], viewport[2], viewport[3]);
  return 0;
}
