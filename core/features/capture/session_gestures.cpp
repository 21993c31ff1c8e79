#include "features/capture/session_gestures.h"

#include "features/capture/annotation_value.h"
#include "features/capture/extensions/annotations/numbered_rectangle.h"
#include "features/capture/image_session.h"
#include "features/capture/ui/gesture.h"
#include "runtime/registry.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture {
namespace {

using shared::protocol::Object;

inline constexpr uint32_t kColorLimit = 0x1000000;
inline constexpr int32_t kKindShape = 1;
inline constexpr int32_t kKindCover = 4;

// Events go to the gesture handler as values; a non-finite position becomes the text "NaN"
// or "Infinity" there and is refused like any other malformed number.
Object event_head(const NativeImageSession &s, std::u16string_view type) {
  Object event;
  event.append(u"session", Value(s.ui_session));
  event.append(u"type", Value(type));
  return event;
}

Value document_revision(const NativeImageSession &s) {
  const Value *revision = s.document.find(u"revision");
  return revision != nullptr ? *revision : Value();
}

// The session's own add command for a drag that ended with the add command of the gesture
// handler: that command as it is, or the contribution's command for its one rectangle.
shared::protocol::Result<Value> gesture_add(int32_t session, std::u16string_view contribution, const Value &command) {
  if (contribution.empty()) return command;
  const Value *added = command.find(u"annotations");
  if (added == nullptr || !added->is_array() || added->as_array().size() != 1) {
    return shared::protocol::invalid_input(u"Expected one drawn rectangle");
  }
  return extensions::annotations::contribution_drag_command(contribution, added->as_array().front(),
                                                            native_image_annotations(session));
}

}  // namespace

int32_t image_session_shape_begin(int32_t session, int32_t kind, int32_t colour, int32_t shape, double x, double y,
                                  double stroke, double opacity, double block_size) {
  NativeImageSession *s = image_session(session);
  if (s == nullptr || static_cast<uint32_t>(colour) >= kColorLimit) return 0;
  Object event = event_head(*s, u"begin");
  event.append(u"id", Value(u"native-" + shared::protocol::number_text(s->next_number)));
  event.append(u"kind", Value(kind));
  event.append(u"x", Value(x));
  event.append(u"y", Value(y));
  event.append(u"color", Value(native_image_color(colour)));
  event.append(u"stroke", Value(stroke));
  event.append(u"opacity", Value(opacity));
  event.append(u"shape", Value(shape));
  event.append(u"blockSize", Value(block_size));
  event.append(u"shapeCount", Value(kind == kKindShape ? 2 : kind == kKindCover ? 3 : 0));
  if (!ui::event(Value(std::move(event))).ok()) return 0;
  s->preview = Value();
  s->gesture_command.clear();
  s->gesture_revision = document_revision(*s);
  return 1;
}

int32_t image_session_tool_begin(int32_t session, std::u16string_view command, int32_t colour, int32_t /*shape*/,
                                 double x, double y, double stroke, double opacity, double block_size) {
  if (command == extensions::annotations::kNumberedRectangle) {
    if (image_session_shape_begin(session, kKindShape, colour, 0, x, y, stroke, opacity, block_size) == 0) return 0;
    image_session(session)->gesture_command = command;
    return 1;
  }
  // "plugin.run" drags for the active tool of the session's capture toolbar, so it is refused
  // while no toolbar can hold that tool.
  return 0;
}

int32_t image_session_shape_event(int32_t session, int32_t phase, double x, double y) {
  static constexpr std::u16string_view kTypes[] = {u"move", u"end", u"cancel"};
  NativeImageSession *s = image_session(session);
  if (s == nullptr || phase < 0 || phase > 2) return 0;
  Object event = event_head(*s, kTypes[phase]);
  event.append(u"x", Value(x));
  event.append(u"y", Value(y));
  auto answer = ui::event(Value(std::move(event)));
  if (!answer.ok()) return 0;
  const Value *preview = answer->find(u"preview");
  const Value *command = answer->find(u"command");
  if (preview == nullptr || command == nullptr) return 0;
  s->preview = *preview;
  if (command->is_null()) {
    if (phase != 0) s->gesture_command.clear();
    return 1;
  }

  std::u16string contribution = std::move(s->gesture_command);
  s->gesture_command.clear();
  if (!(s->gesture_revision == document_revision(*s))) return 0;
  // The id counter refuses at the bound of every handle counter instead of wrapping.
  if (s->next_number >= runtime::kHandleLimit) return 0;
  auto add = gesture_add(session, contribution, *command);
  if (!add.ok() || !native_image_command(*s, *add)) return 0;
  ++s->next_number;
  return 1;
}

}  // namespace qs::features::capture
