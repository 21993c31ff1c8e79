#include "features/capture/session_gestures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "features/capture/annotation_value.h"
#include "features/capture/candidate.h"
#include "features/capture/extensions/annotations/numbered_rectangle.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/toolbar/toolbar.h"
#include "features/capture/toolbar_hooks.h"
#include "features/capture/ui/gesture.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture {
namespace {

using shared::protocol::Object;

inline constexpr uint32_t kColorLimit = 0x1000000;
inline constexpr int32_t kKindShape = 1;
inline constexpr int32_t kKindCover = 4;
inline constexpr std::u16string_view kPluginRun = u"plugin.run";
inline constexpr size_t kMaxPayloadUnits = 262144;
inline constexpr size_t kMaxEffectUnits = 160;
inline constexpr double kMaxPosition = 1000000;

// A drag-rectangle plug-in tool's drag: what the toolbar and the document looked like when it
// began. Its end queues the plug-in run only while all of that still holds.
struct ToolbarPluginGesture {
  int32_t toolbar = 0;
  int32_t generation = 0;
  std::u16string entry;  // the active tool's id
  double base_revision = 0;
  double viewport_x = 0;
  double viewport_y = 0;
  double viewport_width = 0;
  double viewport_height = 0;
  std::u16string effect;  // the payload's "effect"
};

struct PluginGestureState {
  std::map<int32_t, ToolbarPluginGesture> gestures;  // image session -> its plug-in drag
};

std::map<int32_t, ToolbarPluginGesture> &plugin_gestures() {
  return runtime::core_state().get<PluginGestureState>().gestures;
}

// Events go to the gesture handler as values; a non-finite position becomes the text "NaN"
// or "Infinity" there and is refused like any other malformed number.
Object event_head(const NativeImageSession &s, std::u16string_view type) {
  Object event;
  event.append(u"session", Value(s.ui_session));
  event.append(u"type", Value(type));
  return event;
}

// Sends one move, end or cancel to the gesture handler and keeps the preview it answers; the
// answer's command (null when the drag made none), or nothing when the handler refused it.
std::optional<Value> gesture_step(NativeImageSession &s, std::u16string_view type, double x, double y) {
  Object event = event_head(s, type);
  event.append(u"x", Value(x));
  event.append(u"y", Value(y));
  auto answer = ui::event(Value(std::move(event)));
  if (!answer.ok()) return std::nullopt;
  const Value *preview = answer->find(u"preview");
  const Value *command = answer->find(u"command");
  if (preview == nullptr || command == nullptr) return std::nullopt;
  s.preview = *preview;
  return *command;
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

// The active tool when it is a drag-rectangle plug-in tool the toolbar may run now.
const toolbar::Contribution *runnable_plugin_tool(const toolbar::CaptureToolbar &t) {
  const toolbar::Contribution *entry = toolbar::toolbar_entry(t, t.active_tool);
  if (entry == nullptr || entry->command != kPluginRun || entry->interaction != app::tools::kDragRect) return nullptr;
  return entry;
}

// Nothing else may be staged on the session while a plug-in drag begins or runs on.
bool session_quiet(int32_t session, int32_t toolbar) {
  return !session_has_open_edit(session) && session_candidate(session) == 0 && !toolbar_has_staged_config(toolbar);
}

// The payload's "effect": a text of 1 to 160 units in an object of at most 262,144 units.
std::optional<std::u16string> payload_effect(std::u16string_view payload) {
  auto value = text_json(payload, kMaxPayloadUnits);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const Value *effect = value->find(u"effect");
  if (effect == nullptr || !effect->is_string() || effect->as_string().empty() ||
      effect->as_string().size() > kMaxEffectUnits) {
    return std::nullopt;
  }
  return effect->as_string();
}

int32_t plugin_begin(int32_t session, int32_t colour, double x, double y, double stroke, double opacity,
                     double block_size) {
  const NativeImageSession *s = image_session(session);
  if (s == nullptr) return 0;
  const int32_t handle = toolbar::toolbar_of_session(session);
  toolbar::CaptureToolbar *t = toolbar::toolbar_current(handle);
  if (t == nullptr) return 0;
  const toolbar::Contribution *entry = runnable_plugin_tool(*t);
  if (entry == nullptr || !t->has_region || !toolbar::toolbar_allowed(*t, entry->id)) return 0;
  if (!session_quiet(session, handle)) return 0;
  if (ui::active(s->ui_session) || !toolbar::toolbar_can_issue(*t)) return 0;
  std::optional<std::u16string> effect = payload_effect(entry->payload);
  if (!effect) return 0;
  ToolbarPluginGesture gesture;
  gesture.toolbar = handle;
  gesture.generation = t->generation;
  gesture.entry = entry->id;
  gesture.base_revision = image_session_revision(session);
  gesture.viewport_x = image_session_viewport_value(session, 0);
  gesture.viewport_y = image_session_viewport_value(session, 1);
  gesture.viewport_width = image_session_viewport_value(session, 2);
  gesture.viewport_height = image_session_viewport_value(session, 3);
  gesture.effect = std::move(*effect);
  if (!(x >= gesture.viewport_x && x <= gesture.viewport_x + gesture.viewport_width && y >= gesture.viewport_y &&
        y <= gesture.viewport_y + gesture.viewport_height)) {
    return 0;
  }
  if (image_session_shape_begin(session, kKindShape, colour, 0, x, y, stroke, opacity, block_size) == 0) return 0;
  plugin_gestures()[session] = std::move(gesture);
  return 1;
}

// The toolbar and the document are still as the drag found them.
bool plugin_gesture_valid(int32_t session, const ToolbarPluginGesture &gesture) {
  const toolbar::CaptureToolbar *t = toolbar::toolbar_current(gesture.toolbar);
  if (t == nullptr || t->session != session || toolbar::toolbar_of_session(session) != gesture.toolbar) return false;
  if (t->generation != gesture.generation || t->active_tool != gesture.entry || t->pending_kind != toolbar::kNoEffect ||
      !t->has_region) {
    return false;
  }
  if (image_session_revision(session) != gesture.base_revision || !session_quiet(session, gesture.toolbar)) return false;
  const toolbar::Contribution *entry = toolbar::toolbar_entry(*t, gesture.entry);
  return entry != nullptr && entry->enabled && entry->command == kPluginRun &&
         entry->interaction == app::tools::kDragRect && toolbar::toolbar_capable(*t, *entry);
}

// The run's payload: the effect, the captured image and the dragged rectangle relative to the
// viewport, in this key order.
std::u16string plugin_payload(const ToolbarPluginGesture &gesture, const Value &rect) {
  Object capture;
  capture.append(u"width", Value(gesture.viewport_width));
  capture.append(u"height", Value(gesture.viewport_height));
  capture.append(u"format", Value(u"png"));
  capture.append(u"revision", Value(gesture.base_revision));
  auto member = [&](std::u16string_view key) {
    const Value *v = rect.find(key);
    return v != nullptr ? v->as_number() : 0;
  };
  Object selection;
  selection.append(u"x", Value(member(u"x") - gesture.viewport_x));
  selection.append(u"y", Value(member(u"y") - gesture.viewport_y));
  selection.append(u"width", Value(member(u"width")));
  selection.append(u"height", Value(member(u"height")));
  Object payload;
  payload.append(u"effect", Value(gesture.effect));
  payload.append(u"capture", Value(std::move(capture)));
  payload.append(u"selection", Value(std::move(selection)));
  return shared::protocol::to_json(Value(std::move(payload)));
}

int32_t plugin_event(int32_t session, int32_t phase, double x, double y) {
  if (phase == 2) {
    toolbar_plugin_cancel(session);
    return 1;
  }
  if ((phase != 0 && phase != 1) || !(std::fabs(x) <= kMaxPosition) || !(std::fabs(y) <= kMaxPosition)) return 0;
  const ToolbarPluginGesture gesture = plugin_gestures().at(session);
  if (!plugin_gesture_valid(session, gesture)) {
    toolbar_plugin_cancel(session);
    return 0;
  }
  std::optional<Value> command =
      gesture_step(*image_session(session), phase == 0 ? u"move" : u"end",
                   std::clamp(x, gesture.viewport_x, gesture.viewport_x + gesture.viewport_width),
                   std::clamp(y, gesture.viewport_y, gesture.viewport_y + gesture.viewport_height));
  if (!command) return 0;
  if (phase == 0) return 1;

  toolbar_plugin_cancel(session);
  if (command->is_null()) return 1;
  const Value *added = command->find(u"annotations");
  if (added == nullptr || !added->is_array() || added->as_array().size() != 1 || !added->as_array().front().is_object()) {
    return 0;
  }
  toolbar::CaptureToolbar *t = toolbar::toolbar_current(gesture.toolbar);
  if (!toolbar::toolbar_can_issue(*t)) return 0;
  toolbar::toolbar_issue(*t, toolbar::kRunPlugin, gesture.entry, plugin_payload(gesture, added->as_array().front()), 0);
  return 1;
}

// The toolbar ends the drag whenever it queues an effect or closes.
const bool kHooksInstalled = [] {
  ToolbarHooks &hooks = toolbar_hooks();
  hooks.cancel_plugin_drag = toolbar_plugin_cancel;
  hooks.has_plugin_drag = toolbar_plugin_active;
  return true;
}();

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
  (void)kHooksInstalled;
  if (command == extensions::annotations::kNumberedRectangle) {
    if (image_session_shape_begin(session, kKindShape, colour, 0, x, y, stroke, opacity, block_size) == 0) return 0;
    image_session(session)->gesture_command = command;
    return 1;
  }
  if (command == kPluginRun) return plugin_begin(session, colour, x, y, stroke, opacity, block_size);
  return 0;
}

int32_t image_session_shape_event(int32_t session, int32_t phase, double x, double y) {
  static constexpr std::u16string_view kTypes[] = {u"move", u"end", u"cancel"};
  if (toolbar_plugin_active(session)) return plugin_event(session, phase, x, y);
  NativeImageSession *s = image_session(session);
  if (s == nullptr || phase < 0 || phase > 2) return 0;
  std::optional<Value> command = gesture_step(*s, kTypes[phase], x, y);
  if (!command) return 0;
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

void toolbar_plugin_cancel(int32_t session) {
  auto &gestures = plugin_gestures();
  if (gestures.erase(session) == 0) return;
  NativeImageSession *s = image_session(session);
  if (s == nullptr) return;
  (void)ui::event(Value(event_head(*s, u"cancel")));
  s->preview = Value();
  s->gesture_command.clear();
  s->gesture_revision = Value();
}

bool toolbar_plugin_active(int32_t session) { return plugin_gestures().count(session) != 0; }

}  // namespace qs::features::capture
