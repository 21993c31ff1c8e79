// libFuzzer target for the frame decoder. Each input byte becomes one UTF-16 unit, which keeps
// JSON text readable for the fuzzer; \u escapes still reach every unit, lone surrogates included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/ui/frame/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string text(data, data + size);
  auto result = qs::shared::ui::frame::decode(text);
  if (!result.ok()) {
    if (result.error().code != u"invalid_frame" || result.error().message.empty()) __builtin_trap();
    return 0;
  }
  // What the decoder promises to every reader of an accepted frame.
  const auto &frame = result.value();
  if (frame.layers[0].size() + frame.layers[1].size() > qs::shared::ui::frame::kMaxCommands) __builtin_trap();
  if (frame.semantics.size() > qs::shared::ui::frame::kMaxSemantics) __builtin_trap();
  if (frame.fields.size() > qs::shared::ui::frame::kMaxFields) __builtin_trap();
  if (frame.cursor < 0 || frame.cursor > 3) __builtin_trap();
  for (const auto &layer : frame.layers) {
    for (const auto &command : layer) {
      if (command.kind() < 1 || command.kind() > 4) __builtin_trap();
    }
  }
  int focused = 0;
  for (const auto &field : frame.fields) {
    using namespace qs::shared::ui::frame::field_slot;
    focused += field.value(kFocused);
    const auto length = static_cast<int32_t>(field.texts[kRaw].size());
    if (field.value(kAnchor) > length || field.value(kFocus) > length || field.value(kMarkedEnd) > length) {
      __builtin_trap();
    }
  }
  if (focused > 1) __builtin_trap();
  return 0;
}
