// The capture toolbar: one per image session, a row of the editor's own buttons and the tools
// of the tool registry. The editor pushes its situation as a context before every frame, event
// and activation; an allowed activation folds the open edit into the document and queues one
// effect (copy, save, pin, a plug-in run, ...) that the editor performs and acknowledges by
// ticket. Toolbar reconfiguration and the plug-in drag gesture build on what is declared here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/capture_entries.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/ui/toolbar_layout.h"
#include "shared/protocol/json.h"

namespace qs::features::capture::toolbar {

using Contribution = app::tools::CaptureToolbarContribution;
using shared::protocol::Value;

inline constexpr size_t kMaxToolbars = 16;
// Activations, plug-in drag ends and reconfigurations leave room for the two steps every
// effect takes (queued, acknowledged) below the counter limit.
inline constexpr int32_t kMaxIssueGeneration = 2147483644;

inline constexpr std::u16string_view kSelect = u"host.select";
inline constexpr std::u16string_view kUndo = u"host.undo";
inline constexpr std::u16string_view kRedo = u"host.redo";
inline constexpr std::u16string_view kSave = u"host.save";
inline constexpr std::u16string_view kCancel = u"host.cancel";
inline constexpr std::u16string_view kConfirm = u"host.confirm";

// ToolbarEffectKind; 0 = nothing pending.
enum EffectKind : int32_t {
  kNoEffect = 0,
  kRefresh = 1,
  kCopy = 2,
  kClose = 3,
  kPin = 4,
  kRecognise = 5,
  kTranslate = 6,
  kScroll = 7,
  kRunPlugin = 8,
  kSaveEffect = 9,
};

struct CaptureToolbar {
  int32_t handle = 0;
  int32_t session = 0;  // image session
  int32_t style = 0;    // editor style session
  ui::ToolbarState state;
  std::vector<Contribution> contributions;
  std::u16string active_tool{kSelect};
  int32_t generation = 1;
  double frame_width = 640;
  // The last accepted context, kept whole for reconfiguration, and what was read from it.
  Value context;
  bool has_region = false;
  bool blocked = false;
  bool field_focused = false;
  bool body_editing = false;
  bool toolbar_focused = false;
  bool pin_available = false;
  int32_t capabilities = -1;  // -1: unknown
  int32_t edit = 0;
  int32_t edit_version = 0;
  double measured_height = 0;
  std::map<std::u16string, std::u16string, std::less<>> assets;  // tool id -> asset id
  // The queued effect.
  int32_t pending_kind = kNoEffect;
  int32_t pending_ticket = 0;
  int32_t pending_candidate = 0;
  std::u16string pending_item;
  std::u16string pending_payload;
  std::u16string status;
};

// ---- model ----

// A new toolbar for the image session from the snapshot's screenshot tools; 0 when refused.
int32_t toolbar_open(int32_t session, int32_t style, int32_t snapshot);
// Closes a registered toolbar (its sessions need not be open): ends the session's plug-in drag,
// retires a staged configuration, closes a pending candidate. False for an unknown handle.
bool toolbar_close(int32_t toolbar);
// The toolbar while it is registered and its image and style sessions are open; else nullptr.
CaptureToolbar *toolbar_current(int32_t toolbar);
// The toolbar the image session owns; 0 when none.
int32_t toolbar_of_session(int32_t session);
// The first contribution with the id, or nullptr.
const Contribution *toolbar_entry(const CaptureToolbar &toolbar, std::u16string_view id);
// The buttons in toolbar order with their enabled flags, tooltips, assets and selection.
std::vector<ui::ToolbarItem> toolbar_items(const CaptureToolbar &toolbar);
// The open text or property edit of the toolbar's image session, or nullptr.
text_edit::TextEdit *toolbar_edit(const CaptureToolbar &toolbar);
// A candidate for an activation: the open edit's changes, or the current document frozen;
// 0 when refused.
int32_t toolbar_prepare(const CaptureToolbar &toolbar);
// Whether the host can run the contribution: its own flag while the capabilities are unknown.
bool toolbar_capable(const CaptureToolbar &toolbar, const Contribution &contribution);
// All or nothing: at most 507 entries with sound, distinct ids and fields in range.
bool toolbar_valid_entries(const std::vector<Contribution> &entries);
// A context asset id: 1 to 128 ASCII letters, digits, "-", "." or "_".
bool toolbar_asset_valid(std::u16string_view asset);
// Accepts a ToolbarContext text; a refused one changes nothing.
bool toolbar_context(int32_t toolbar, std::u16string_view context);

// ---- activation and effects ----

bool toolbar_allowed(const CaptureToolbar &toolbar, std::u16string_view id);
// Why the item may not act now.
std::u16string toolbar_rejection(const CaptureToolbar &toolbar, std::u16string_view id);
// 1 when an effect was queued; otherwise 0 and the status tells why (or is empty).
int32_t toolbar_activate(int32_t toolbar, int32_t generation, std::u16string_view id);
// True while the toolbar's generation and the ticket counter leave room for one more effect.
bool toolbar_can_issue(const CaptureToolbar &toolbar);
// Queues an effect: ends the session's plug-in drag, takes a ticket, raises the generation.
void toolbar_issue(CaptureToolbar &toolbar, int32_t kind, std::u16string_view item, std::u16string_view payload,
                   int32_t candidate);
// result 1 done, 0 failed with the message for the user; 1 when acknowledged.
int32_t toolbar_ack(int32_t toolbar, int32_t ticket, int32_t result, std::u16string_view message);
int32_t toolbar_tool_enabled(int32_t toolbar, int32_t kind);
double toolbar_value(int32_t toolbar, int32_t field);
std::u16string toolbar_text(int32_t toolbar, int32_t field);

// ---- input and frame ----

int32_t toolbar_event(int32_t toolbar, int32_t generation, std::u16string_view event);
// The frame reply text, or "" when refused.
std::u16string toolbar_frame(int32_t toolbar, int32_t dark, double width);
int32_t toolbar_surface_color(int32_t dark);

// Test hooks: move the handle and ticket counters.
void toolbar_preset_counter_for_testing(int32_t next);
void toolbar_preset_ticket_for_testing(int32_t next);

}  // namespace qs::features::capture::toolbar
