// libFuzzer target for image_contribution_command. Each input byte becomes one UTF-16 unit.
// Every answer must be a reply envelope; an accepted request answers a frame and a label that
// share one number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "features/capture/extensions/annotations/numbered_rectangle.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

using namespace qs::shared::protocol;
namespace annotations = qs::features::capture::extensions::annotations;

// Each byte is widened to one char16_t unit. The reply is then parsed with a limit of its own
// length and a depth of 64.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string reply =
      response_text([&] { return annotations::contribution_command_json(std::u16string(data, data + size)); });
  auto value = parse_json(reply, ParseOptions{reply.size(), 64, true});
  // __builtin_trap aborts the process, so libFuzzer records every broken reply shape as a crash.
  if (!value || !value->is_object()) __builtin_trap();
  const Value *ok = value->find(u"ok");
  if (ok == nullptr || !ok->is_bool()) __builtin_trap();
  // A refused request must still carry an error object whose code and message are strings.
  if (!ok->as_bool()) {
    const Value *error = value->find(u"error");
    const Value *code = error != nullptr ? error->find(u"code") : nullptr;
    const Value *message = error != nullptr ? error->find(u"message") : nullptr;
    if (code == nullptr || !code->is_string() || message == nullptr || !message->is_string()) __builtin_trap();
    return 0;
  }
  const Value *command = value->find(u"command");
  const Value *pair = command != nullptr ? command->find(u"annotations") : nullptr;
  // An accepted request must answer exactly two annotations, with the frame first and the label
  // second.
  if (pair == nullptr || pair->as_array().size() != 2) __builtin_trap();
  const Value *frame_number = pair->as_array()[0].find(u"number");
  const Value *label_number = pair->as_array()[1].find(u"number");
  if (frame_number == nullptr || label_number == nullptr || !(*frame_number == *label_number)) __builtin_trap();
  double n = frame_number->as_number();
  // The negated range test also traps when the number is NaN.
  if (!(n >= 1 && n <= annotations::kMaxRectangleNumber)) __builtin_trap();
  return 0;
}
