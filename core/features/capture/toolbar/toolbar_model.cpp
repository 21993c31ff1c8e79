// The toolbar registry, opening and closing, the context push and the edit preparation.
#include <algorithm>
#include <unordered_set>

#include "features/capture/candidate.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/toolbar/toolbar.h"
#include "features/capture/toolbar_hooks.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::toolbar {
namespace {

using shared::protocol::integer_field;

// Caps are inclusive and lengths count UTF-16 units: the tests accept 507 entries and refuse 508.
inline constexpr size_t kMaxEntries = 507;
inline constexpr size_t kMaxIdUnits = 256;
inline constexpr size_t kMaxTitleUnits = 1024;
// Compared with the payload's text, quotes included: a 262142-unit string payload is 262144 units
// and passes.
inline constexpr size_t kMaxPayloadUnits = 262144;
inline constexpr size_t kMaxIconUnits = 128;
inline constexpr size_t kMaxAssetUnits = 128;
inline constexpr size_t kMaxAssets = 512;
inline constexpr size_t kMaxAssetNameUnits = 512;
inline constexpr double kMaxMeasuredHeight = 65536;
// Bound for edit and editVersion; it fits in int32_t, so the casts in toolbar_context keep the
// value read.
inline constexpr double kMaxEdit = 2147483646;

struct ToolbarRegistry {
  runtime::Registry<CaptureToolbar> toolbars{1, kMaxToolbars};
  // toolbar_open refuses a session already present here, so each session has at most one toolbar.
  std::map<int32_t, int32_t> owners;  // image session -> its toolbar
};

ToolbarRegistry &registry() { return runtime::core_state().get<ToolbarRegistry>(); }

// A required boolean member; nothing when absent or of another type.
std::optional<bool> required_flag(const Value &context, std::u16string_view key) {
  const Value *v = context.find(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// An optional boolean member: absent reads false, another type refuses.
std::optional<bool> optional_flag(const Value &context, std::u16string_view key) {
  const Value *v = context.find(key);
  if (v == nullptr) return false;
  if (!v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// Absent assets succeed with the map untouched. A non-object, more than 512 members, a name over
// 512 units or an invalid value refuses, possibly after some members were added, so the caller
// drops the map on false.
bool read_assets(const Value &context, std::map<std::u16string, std::u16string, std::less<>> &assets) {
  const Value *v = context.find(u"assets");
  if (v == nullptr) return true;
  if (!v->is_object() || v->as_object().size() > kMaxAssets) return false;
  for (const auto &[name, asset] : v->as_object()) {
    if (name.size() > kMaxAssetNameUnits || !asset.is_string() || !toolbar_asset_valid(asset.as_string())) return false;
    assets.emplace(name, asset.as_string());
  }
  return true;
}

// Image-session disposal closes the session's toolbar first.
void close_session_toolbar(int32_t session) {
  if (int32_t toolbar = toolbar_of_session(session); toolbar != 0) toolbar_close(toolbar);
}

// Any program that can open a toolbar links this file, so the hook is in place before the
// first toolbar exists.
const bool kHooksInstalled = [] {
  session_hooks().close_toolbar = close_session_toolbar;
  return true;
}();

}  // namespace

bool toolbar_asset_valid(std::u16string_view asset) { return !asset.empty() && ui::toolbar_asset_valid(asset); }

// One failing entry refuses the whole list.
bool toolbar_valid_entries(const std::vector<Contribution> &entries) {
  if (entries.size() > kMaxEntries) return false;
  std::unordered_set<std::u16string_view> ids;
  ids.reserve(entries.size());
  for (const Contribution &c : entries) {
    // Ids starting with host. belong to the items toolbar_items adds itself; ids is a set of views
    // into entries, so a failed insert means a repeated id.
    if (c.id.empty() || c.id.starts_with(u"host.") || !ids.insert(c.id).second || c.id.size() > kMaxIdUnits) {
      return false;
    }
    // Ids of the paging buttons and icon names the item list cannot carry would give a toolbar
    // that can never be drawn; such lists are refused here instead.
    if (c.id.starts_with(u"__toolbar.") || c.icon.size() > kMaxIconUnits) return false;
    if (c.title.size() > kMaxTitleUnits || c.payload.size() > kMaxPayloadUnits) return false;
    // finish is 0 or 1, kind 0 to 4 and interaction 0 to 2; capability is the five-bit mask that
    // toolbar_capable compares.
    if (c.finish < 0 || c.finish > 1 || c.kind < 0 || c.kind > 4 || c.interaction < 0 || c.interaction > 2) return false;
    if (c.capability < 0 || c.capability > 31) return false;
  }
  return true;
}

// Returns the new handle, or 0 with nothing recorded when the snapshot gives no entries, a session
// is unknown, the session already has a toolbar, the registry is full or the list is invalid.
int32_t toolbar_open(int32_t session, int32_t style, int32_t snapshot) {
  (void)kHooksInstalled;
  auto entries = app::tools::capture_entries(snapshot);
  if (!entries) return 0;
  ToolbarRegistry &reg = registry();
  if (image_session(session) == nullptr || editor_style_session(style) == nullptr || reg.owners.count(session) != 0) {
    return 0;
  }
  if (reg.toolbars.full() || !toolbar_valid_entries(*entries)) return 0;
  auto toolbar = std::make_shared<CaptureToolbar>();
  toolbar->session = session;
  toolbar->style = style;
  toolbar->contributions = std::move(*entries);
  // make_shared fixed the object's address, so this reference still reaches it after the move and
  // receives the handle.
  CaptureToolbar &record = *toolbar;
  int32_t handle = reg.toolbars.open(std::move(toolbar));
  record.handle = handle;
  reg.owners[session] = handle;
  return handle;
}

// Runs in an order the tests check: the drag hook by session, the staged-config hook by handle,
// the pending candidate, then the owner entry and the handle. Returns false for an unknown or
// already closed handle.
bool toolbar_close(int32_t handle) {
  ToolbarRegistry &reg = registry();
  // Not looked up through toolbar_current, so a toolbar whose sessions are gone still closes; this
  // pointer keeps the record alive after the registry drops it.
  std::shared_ptr<CaptureToolbar> toolbar = reg.toolbars.shared(handle);
  if (!toolbar) return false;
  toolbar_cancel_plugin_drag(toolbar->session);
  toolbar_retire_staged_config(handle);
  if (toolbar->pending_candidate != 0) candidate_close(toolbar->pending_candidate);
  reg.owners.erase(toolbar->session);
  reg.toolbars.close(handle);
  return true;
}

// Null when the handle is unknown or its image or style session is gone.
CaptureToolbar *toolbar_current(int32_t handle) {
  CaptureToolbar *toolbar = registry().toolbars.get(handle);
  if (toolbar == nullptr || image_session(toolbar->session) == nullptr || editor_style_session(toolbar->style) == nullptr) {
    return nullptr;
  }
  return toolbar;
}

int32_t toolbar_of_session(int32_t session) {
  const auto &owners = registry().owners;
  auto it = owners.find(session);
  return it == owners.end() ? 0 : it->second;
}

// Ids are unique after toolbar_valid_entries, so the first match is the only one.
const Contribution *toolbar_entry(const CaptureToolbar &toolbar, std::u16string_view id) {
  for (const Contribution &c : toolbar.contributions) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

text_edit::TextEdit *toolbar_edit(const CaptureToolbar &toolbar) {
  int32_t edit = text_edit::text_open_edit(toolbar.session);
  return edit == 0 ? nullptr : text_edit::text_current(toolbar.session, edit);
}

// A mask of -1 means the host sent none, so the snapshot's available flag decides. Otherwise the
// mask must hold every needed bit: capability 8 under mask 0 gives 8 & ~0 = 8 and is refused;
// under mask 31 it gives 0 and is allowed.
bool toolbar_capable(const CaptureToolbar &toolbar, const Contribution &contribution) {
  if (toolbar.capabilities == -1) return contribution.available;
  return (contribution.capability & ~toolbar.capabilities) == 0;
}

// Without an open edit, the document is prepared at the session's current revision. With one, the
// last context must name that edit, its style session and its current version; otherwise this
// returns 0 until a newer context is pushed.
int32_t toolbar_prepare(const CaptureToolbar &toolbar) {
  const text_edit::TextEdit *edit = toolbar_edit(toolbar);
  if (edit == nullptr) {
    return image_session_prepare_command(toolbar.session, toolbar.style, u"null", u"null",
                                         image_session_revision(toolbar.session));
  }
  if (edit->style_session != toolbar.style || toolbar.edit != edit->handle || toolbar.edit_version != edit->version) {
    return 0;
  }
  return text_edit::text_prepare(toolbar.session, edit->handle, edit->version, 1, toolbar.measured_height);
}

// Every member is checked before any is stored, so a refused context leaves the previous one in
// force.
bool toolbar_context(int32_t handle, std::u16string_view text) {
  CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr) return false;
  auto context = shared::protocol::request_object(text);
  if (!context.ok()) return false;
  const Value &c = *context;

  auto has_region = required_flag(c, u"hasRegion");
  auto blocked = required_flag(c, u"blocked");
  auto field_focused = required_flag(c, u"fieldFocused");
  if (!has_region || !blocked || !field_focused) return false;
  // An absent member reads false, but a present null or number still refuses.
  auto body_editing = optional_flag(c, u"bodyEditing");
  auto toolbar_focused = optional_flag(c, u"toolbarFocused");
  if (!body_editing || !toolbar_focused) return false;
  auto pin_available = required_flag(c, u"pinAvailable");
  if (!pin_available) return false;
  auto edit = integer_field(c, u"edit", 0, kMaxEdit);
  auto edit_version = integer_field(c, u"editVersion", 0, kMaxEdit);
  if (!edit.ok() || !edit_version.ok()) return false;
  const Value *measured = c.find(u"measuredHeight");
  // The negated range also refuses NaN.
  if (measured == nullptr || !measured->is_number() ||
      !(measured->as_number() >= 0 && measured->as_number() <= kMaxMeasuredHeight)) {
    return false;
  }
  // An absent member keeps -1, so toolbar_capable falls back to each entry's available flag.
  int32_t capabilities = -1;
  if (c.find(u"capabilities") != nullptr) {
    auto read = integer_field(c, u"capabilities", 0, 31);
    if (!read.ok()) return false;
    capabilities = static_cast<int32_t>(*read);
  }

  const auto edit_handle = static_cast<int32_t>(*edit);
  const auto version = static_cast<int32_t>(*edit_version);
  if (edit_handle != 0) {
    const text_edit::TextEdit *open = text_edit::text_current(toolbar->session, edit_handle);
    if (open == nullptr || open->style_session != toolbar->style || open->version != version) return false;
  } else if (version != 0 || text_edit::text_open_edit(toolbar->session) != 0) {
    return false;
  }
  // A local map, so a refused assets member leaves the stored assets as they were.
  std::map<std::u16string, std::u16string, std::less<>> assets;
  if (!read_assets(c, assets)) return false;

  toolbar->context = c;
  toolbar->has_region = *has_region;
  toolbar->blocked = *blocked;
  toolbar->field_focused = *field_focused;
  toolbar->body_editing = *body_editing;
  toolbar->toolbar_focused = *toolbar_focused;
  toolbar->pin_available = *pin_available;
  toolbar->capabilities = capabilities;
  toolbar->edit = edit_handle;
  toolbar->edit_version = version;
  toolbar->measured_height = measured->as_number();
  toolbar->assets = std::move(assets);
  return true;
}

// Presetting 2147483647 makes the next toolbar_open return 0, as the tests show.
void toolbar_preset_counter_for_testing(int32_t next) { registry().toolbars.preset_counter_for_testing(next); }

}  // namespace qs::features::capture::toolbar
