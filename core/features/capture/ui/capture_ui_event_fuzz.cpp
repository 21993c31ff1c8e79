// libFuzzer target for capture_ui_event. One capture UI session (handle 1, 320 x 200) stays open
// across inputs, so gestures begun by one input run on into the next. Each input byte becomes
// one UTF-16 unit. Every answer must be a reply envelope, and a gesture in progress is never
// replaced by another one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "features/capture/ui/gesture.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

using namespace qs::shared::protocol;
namespace ui = qs::features::capture::ui;

namespace {

bool is_text(const Value *value) { return value != nullptr && value->is_string() && !value->as_string().empty(); }

bool same_gesture(const ui::Gesture &a, const ui::Gesture &b) {
  return a.id == b.id && a.kind == b.kind && a.start_x == b.start_x && a.start_y == b.start_y && a.color == b.color;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t session = [] {
    qs::runtime::reset_core_state();
    return ui::open(320, 200);
  }();
  std::optional<ui::Gesture> before = ui::find(session)->gesture;
  std::u16string reply = response_text([&] { return ui::capture_ui_event(std::u16string(data, data + size)); });

  auto value = parse_json(reply, ParseOptions{reply.size(), 16, true});
  if (!value || !value->is_object()) __builtin_trap();
  const Value *ok = value->find(u"ok");
  if (ok == nullptr || !ok->is_bool()) __builtin_trap();
  if (!ok->as_bool()) {
    const Value *error = value->find(u"error");
    if (value->as_object().size() != 2 || error == nullptr || !is_text(error->find(u"code")) ||
        !is_text(error->find(u"message"))) {
      __builtin_trap();
    }
    return 0;
  }
  const Value *active = value->find(u"active");
  if (value->as_object().size() != 4 || value->find(u"preview") == nullptr || value->find(u"command") == nullptr ||
      active == nullptr || active->as_bool() != ui::active(session)) {
    __builtin_trap();
  }
  const auto &after = ui::find(session)->gesture;
  if (before && after && !same_gesture(*before, *after)) __builtin_trap();
  return 0;
}
