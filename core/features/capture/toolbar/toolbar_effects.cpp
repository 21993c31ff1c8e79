// Activation, the effect queue with its tickets and acknowledgements, and the getters.
#include "features/capture/candidate.h"
#include "features/capture/image_session.h"
#include "features/capture/toolbar/toolbar.h"
#include "features/capture/toolbar_hooks.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json.h"

namespace qs::features::capture::toolbar {
namespace {

using app::tools::kAnnotation;
using app::tools::kDragRect;
using app::tools::kInvoke;

// Upper bound, in UTF-16 units, on an acknowledgement's message; a message of 4096 units is
// accepted and one of 4097 refuses the whole acknowledgement.
inline constexpr size_t kMaxAckMessageUnits = 4096;

// One ticket counter for every toolbar.
struct TicketState {
  int32_t next = 1;
};

// The counter lives in the runtime's core state, so every toolbar draws from one sequence and no
// two pending effects share a ticket.
int32_t &next_ticket() { return runtime::core_state().get<TicketState>().next; }

// The effect an invoke tool queues, by its command; kNoEffect for a command the editor
// cannot perform.
int32_t invoke_kind(std::u16string_view command) {
  // Any command not listed here yields kNoEffect, and the activation then returns 0 with an empty
  // status.
  if (command == u"pin") return kPin;
  if (command == u"ocr") return kRecognise;
  if (command == u"translate") return kTranslate;
  if (command == u"scroll") return kScroll;
  if (command == u"plugin.run") return kRunPlugin;
  return kNoEffect;
}

// Undo or redo of an activation: through the open edit's active field when that is what the
// user is working in, else on the document itself.
int32_t history(CaptureToolbar &toolbar, std::u16string_view id) {
  const bool redo = id == kRedo;
  text_edit::TextEdit *edit = toolbar_edit(toolbar);
  // The edit takes the undo while the user is typing in a field or the body, or while its field
  // has history in that direction; only with none of these does the document's own history act.
  if (edit != nullptr && (toolbar.field_focused || toolbar.body_editing || text_edit::text_can_undo(*edit, redo))) {
    if (!text_edit::text_event_json(toolbar.session, edit->handle, edit->version,
                                    redo ? u"{\"type\":\"redo\"}" : u"{\"type\":\"undo\"}")) {
      return 0;
    }
    // The edit's own history changed, so no candidate is involved and the effect queued is only a
    // refresh.
    toolbar_issue(toolbar, kRefresh, id, u"", 0);
    return 1;
  }
  int32_t candidate = toolbar_prepare(toolbar);
  if (candidate == 0) return 0;
  // A candidate that cannot be published is dropped at once, so it does not stay behind as the
  // session's candidate.
  if (!candidate_ready(toolbar.session, candidate)) {
    candidate_close(candidate);
    return 0;
  }
  shared::protocol::Object command;
  command.append(u"type", Value(redo ? u"redo" : u"undo"));
  // A failed undo or redo, for example with nothing to redo, yields no document, and the candidate
  // is closed so it does not stay as the session's candidate.
  std::optional<Value> document = candidate_apply(capture::candidate(candidate)->document, Value(std::move(command)));
  if (!document) {
    candidate_close(candidate);
    return 0;
  }
  candidate_replace_document(candidate, std::move(*document));
  candidate_publish(candidate);
  toolbar_issue(toolbar, kRefresh, id, u"", 0);
  return 1;
}

}  // namespace

bool toolbar_can_issue(const CaptureToolbar &toolbar) {
  // Generation 2147483644 is still allowed: issuing raises it to 2147483645 and the
  // acknowledgement to 2147483646, both below the int32 maximum.
  return toolbar.generation <= kMaxIssueGeneration && next_ticket() < runtime::kHandleLimit;
}

void toolbar_issue(CaptureToolbar &toolbar, int32_t kind, std::u16string_view item, std::u16string_view payload,
                   int32_t candidate) {
  // The plug-in drag is ended before the new effect is recorded, so a drag cannot finish across an
  // effect.
  toolbar_cancel_plugin_drag(toolbar.session);
  toolbar.pending_kind = kind;
  // Post-increment: the toolbar keeps the current ticket and the shared counter moves on for the
  // next effect.
  toolbar.pending_ticket = next_ticket()++;
  toolbar.pending_candidate = candidate;
  toolbar.pending_item = item;
  toolbar.pending_payload = payload;
  toolbar.status.clear();
  // Raising the generation makes events and activations that still carry the old generation stale,
  // so they are refused.
  ++toolbar.generation;
  ui::toolbar_clear_pointer(toolbar.state);
}

int32_t toolbar_activate(int32_t handle, int32_t generation, std::u16string_view id) {
  CaptureToolbar *toolbar = toolbar_current(handle);
  // A stale generation or exhausted counters return 0 before the status is cleared, so the
  // previous status survives.
  if (toolbar == nullptr || generation != toolbar->generation || !toolbar_can_issue(*toolbar)) return 0;
  toolbar->status.clear();
  if (!toolbar_allowed(*toolbar, id)) {
    toolbar->status = toolbar_rejection(*toolbar, id);
    return 0;
  }
  // Cancel queues its close without preparing a candidate, which is why it still works while the
  // editor is blocked.
  if (id == kCancel) {
    toolbar_issue(*toolbar, kClose, id, u"", 0);
    return 1;
  }
  if (id == kUndo || id == kRedo) return history(*toolbar, id);

  int32_t kind = kNoEffect;
  bool becomes_active = false;
  std::u16string payload;
  if (id == kSelect) {
    kind = kRefresh;
    becomes_active = true;
  } else if (id == kSave) {
    kind = kSaveEffect;
  } else if (id == kConfirm) {
    kind = kCopy;
  } else if (const Contribution *entry = toolbar_entry(*toolbar, id)) {
    payload = entry->payload;
    if (entry->interaction == kAnnotation || entry->interaction == kDragRect) {
      kind = kRefresh;
      becomes_active = true;
    } else if (entry->interaction == kInvoke) {
      kind = invoke_kind(entry->command);
    }
  }
  // An unknown id or an invoke command the editor cannot perform ends here with 0 and the cleared
  // status.
  if (kind == kNoEffect) return 0;

  int32_t candidate = toolbar_prepare(*toolbar);
  if (candidate == 0) {
    toolbar->status = u"属性已改变，请完成输入后重试";
    return 0;
  }
  // Pin and save hold their candidate until the acknowledgement, which commits it only if the
  // document is unchanged; every other effect commits the candidate now and is queued without one.
  const bool keeps_candidate = kind == kPin || kind == kSaveEffect;
  if (!keeps_candidate) {
    if (!candidate_commit(toolbar->session, candidate)) {
      candidate_close(candidate);
      return 0;
    }
    candidate = 0;
  }
  // The active tool changes only after the candidate was committed, so a failed commit leaves the
  // previous tool active.
  if (becomes_active) toolbar->active_tool = id;
  toolbar_issue(*toolbar, kind, id, payload, candidate);
  return 1;
}

int32_t toolbar_ack(int32_t handle, int32_t ticket, int32_t result, std::u16string_view message) {
  CaptureToolbar *toolbar = toolbar_current(handle);
  // Any of these refusals changes nothing, so the pending effect stays until an acknowledgement
  // with its ticket, a result of 0 or 1 and a short enough message arrives.
  if (toolbar == nullptr || toolbar->pending_kind == kNoEffect || ticket != toolbar->pending_ticket ||
      (result != 0 && result != 1) || message.size() > kMaxAckMessageUnits) {
    return 0;
  }
  int32_t answer = 1;
  const int32_t candidate = toolbar->pending_candidate;
  if (candidate == 0) {
    toolbar->status = result == 1 ? std::u16string() : std::u16string(message);
  } else if (result == 1) {
    const bool committed = candidate_commit(toolbar->session, candidate);
    candidate_close(candidate);
    toolbar->status = committed ? std::u16string() : std::u16string(u"截图已改变，操作结果已过期");
    answer = committed ? 1 : 0;
  } else {
    candidate_close(candidate);
    toolbar->status = message;
  }
  toolbar->pending_kind = kNoEffect;
  toolbar->pending_ticket = 0;
  toolbar->pending_candidate = 0;
  toolbar->pending_item.clear();
  toolbar->pending_payload.clear();
  // The acknowledgement takes the second generation step of the effect, so one activation and its
  // acknowledgement raise the generation by 2.
  ++toolbar->generation;
  return answer;
}

int32_t toolbar_tool_enabled(int32_t handle, int32_t kind) {
  const CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr) return 0;
  // Kind 0 is enabled for any current toolbar, even one with no contributions.
  if (kind == 0) return 1;
  for (const Contribution &c : toolbar->contributions) {
    // Only annotation tools count, so a dragRect tool of the same kind does not enable it.
    if (c.interaction == kAnnotation && c.kind == kind && c.enabled && toolbar_capable(*toolbar, c)) return 1;
  }
  return 0;
}

double toolbar_value(int32_t handle, int32_t field) {
  const CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr) return -1;
  const Contribution *active = toolbar_entry(*toolbar, toolbar->active_tool);
  switch (field) {
    case 0:
      // No contribution matches a host id such as host.select, which gives 0. Any dragRect tool
      // reports 1 whatever its own kind; other tools report their kind.
      return active == nullptr ? 0 : active->interaction == kDragRect ? 1 : active->kind;
    case 1:
      return active == nullptr ? 0 : active->interaction;
    case 2:
      return toolbar->generation;
    case 3: {
      ui::ToolbarLayout layout = ui::toolbar_layout(toolbar->state);
      // Both sizes are multiplied by the layout's scale, so they come out in scaled units.
      return layout.width * layout.scale;
    }
    case 4:
      return ui::kToolbarHeight * ui::toolbar_layout(toolbar->state).scale;
    case 5:
      return toolbar->pending_kind;
    case 6:
      return toolbar->pending_ticket;
    case 7:
      return toolbar->pending_candidate;
    default:
      return -1;
  }
}

std::u16string toolbar_text(int32_t handle, int32_t field) {
  const CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr) return {};
  switch (field) {
    case 0:
      return toolbar->active_tool;
    case 1: {
      const Contribution *active = toolbar_entry(*toolbar, toolbar->active_tool);
      return active != nullptr && active->interaction == kDragRect ? active->command : std::u16string();
    }
    case 2:
      return toolbar->pending_item;
    case 3:
      return toolbar->pending_payload;
    case 4:
      return toolbar->status;
    default:
      return {};
  }
}

int32_t toolbar_surface_color(int32_t dark) { return dark == 1 ? 0x27272A : 0xF1F1F3; }

void toolbar_preset_ticket_for_testing(int32_t next) { next_ticket() = next; }

}  // namespace qs::features::capture::toolbar
