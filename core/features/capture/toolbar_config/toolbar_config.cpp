/*
 * Stages toolbar configurations and publishes them in groups. Prepare refuses unless the toolbar
 * is idle, works out whether its active tool and open edit survive the new entries, and prepares a
 * finishing candidate when they do not. Only after that does it retire the toolbar's previous
 * configuration and register the new one. Ready compares every value recorded at staging with the
 * toolbar's present state. Commit runs ready on each requested pair before changing anything, then
 * publishes candidates, then swaps lists. The registry and owners map hold at most one staged
 * configuration per toolbar, and retire is the only code that removes one, also reached through
 * the toolbar hooks.
 */
#include "features/capture/toolbar_config/toolbar_config.h"

#include <map>
#include <memory>
#include <set>

#include "app/tools/capture_entries.h"
#include "features/capture/candidate.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_gestures.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/toolbar_hooks.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::toolbar_config {
namespace {

using toolbar::CaptureToolbar;
using toolbar::Contribution;

// Limits passed to the JSON parser: a request of exactly 65536 units and 32 levels of nesting is
// read, one unit or one level more is refused.
inline constexpr size_t kMaxRequestUnits = 65536;
inline constexpr int kMaxRequestDepth = 32;
// A commit names at most 16 toolbars; 17 entries refuse the whole request.
inline constexpr size_t kMaxRequestEntries = 16;
// Handles read from a request must lie in 1..2147483646, so 2147483647 is refused before any
// lookup.
inline constexpr double kMaxHandle = 2147483646;
// Publication raises the generation by one, which must stay below the counter limit.
inline constexpr int32_t kStagingGenerationLimit = 2147483646;

// The registry and the owners map change together: every id in owners is open in configurations
// until retire closes both.
struct ConfigState {
  runtime::Registry<ToolbarConfiguration> configurations{1};
  std::map<int32_t, int32_t> owners;  // toolbar -> its staged configuration
};

ConfigState &state() { return runtime::core_state().get<ConfigState>(); }

// The new list offers a tool when it is enabled and the host can run it now.
bool offered(const CaptureToolbar &t, const Contribution &c) { return c.enabled && toolbar::toolbar_capable(t, c); }

// Select needs no entry. Any other active tool needs an offered entry with the same id whose
// interaction is not invoke, so an entry that now only invokes ends the tool.
bool active_tool_survives(const CaptureToolbar &t, const std::vector<Contribution> &entries) {
  if (t.active_tool == toolbar::kSelect) return true;
  for (const Contribution &c : entries) {
    if (c.id == t.active_tool && c.interaction != app::tools::kInvoke && offered(t, c)) return true;
  }
  return false;
}

// An edit survives when a tool of the new list could have opened it.
bool edit_survives(const CaptureToolbar &t, const text_edit::TextEdit *edit, const std::vector<Contribution> &entries) {
  // No open edit means nothing can be lost.
  if (edit == nullptr) return true;
  for (const Contribution &c : entries) {
    if (!offered(t, c)) continue;
    // An edit without a contribution command needs an offered annotation tool of its kind, so a
    // kind-3 text edit is kept by any kind-3 annotation and not by a dragRect tool. An edit with a
    // command needs an offered dragRect tool running that same command.
    if (edit->contribution.empty() ? c.interaction == app::tools::kAnnotation && c.kind == edit->tool
                                   : c.interaction == app::tools::kDragRect && c.command == edit->contribution) {
      return true;
    }
  }
  return false;
}

// Adapts the id lookup to the yes/no question the hook asks.
bool has_staged_config(int32_t toolbar) { return toolbar_config_staged(toolbar) != 0; }

// The toolbar calls up into this package when it closes, and the plug-in drag asks whether a
// configuration is staged; no configuration exists before the first prepare, which is what
// references this.
const bool kHooksInstalled = [] {
  ToolbarHooks &hooks = toolbar_hooks();
  hooks.retire_staged_config = toolbar_config_retire;
  hooks.has_staged_config = has_staged_config;
  return true;
}();

}  // namespace

int32_t toolbar_config_prepare(int32_t handle, int32_t snapshot) {
  (void)kHooksInstalled;
  // An unknown snapshot yields no entries and a refusal before any toolbar is looked at.
  auto entries = app::tools::capture_entries(snapshot);
  if (!entries) return 0;
  const CaptureToolbar *t = toolbar::toolbar_current(handle);
  if (t == nullptr || !toolbar::toolbar_valid_entries(*entries)) return 0;
  ConfigState &st = state();
  const text_edit::TextEdit *edit = toolbar::toolbar_edit(*t);
  // Each refusal returns before retire, so the previous configuration stays staged: a plugin drag
  // in progress, a pending effect, a blocked context, an edit with an error, a full registry, or a
  // generation that publishing could not raise.
  if (toolbar_plugin_active(t->session) || t->pending_kind != toolbar::kNoEffect || t->blocked ||
      (edit != nullptr && !text_edit::text_error(*edit).empty()) || st.configurations.full() ||
      t->generation >= kStagingGenerationLimit) {
    return 0;
  }
  // Both must survive to keep the active tool; losing either one resets it and needs a candidate.
  const bool keep = active_tool_survives(*t, *entries) && edit_survives(*t, edit, *entries);
  int32_t candidate = 0;
  if (!keep) {
    // The candidate is prepared before retire, so a candidate that cannot be made refuses the
    // prepare without touching the previous configuration.
    candidate = toolbar::toolbar_prepare(*t);
    if (candidate == 0) return 0;
  }
  // Every refusal is behind us: nothing below can fail.
  toolbar_config_retire(handle);
  auto config = std::make_shared<ToolbarConfiguration>();
  config->toolbar = handle;
  // These recorded values are what ready compares later; a change to any one makes the
  // configuration stale.
  config->generation = t->generation;
  config->revision = image_session_revision(t->session);
  config->style_version = editor_style_session(t->style)->version;
  config->edit = edit != nullptr ? edit->handle : 0;
  config->edit_version = edit != nullptr ? edit->version : 0;
  config->context = t->context;
  config->contributions = std::move(*entries);
  config->candidate = candidate;
  config->reset_tool = !keep;
  // The new id becomes the toolbar's only staged configuration because retire above has removed
  // any previous entry in owners.
  const int32_t id = st.configurations.open(std::move(config));
  st.owners[handle] = id;
  return id;
}

bool toolbar_config_ready(int32_t handle, int32_t id) {
  const CaptureToolbar *t = toolbar::toolbar_current(handle);
  const ToolbarConfiguration *c = toolbar_configuration(id);
  // An id that exists but is not the one this toolbar currently has staged is never ready, even
  // for its own toolbar after a newer prepare.
  if (t == nullptr || c == nullptr || c->toolbar != handle || toolbar_config_staged(handle) != id) return false;
  if (toolbar_plugin_active(t->session) || t->pending_kind != toolbar::kNoEffect || t->blocked ||
      t->generation != c->generation) {
    return false;
  }
  // Contexts compare as Value equality, not as text: the tests push the same members reordered,
  // with 31.0 for 31, and stay ready.
  if (!(t->context == c->context)) return false;
  if (image_session_revision(t->session) != c->revision ||
      editor_style_session(t->style)->version != c->style_version) {
    return false;
  }
  // A recorded edit must still be current, at the same version and without an error. With no
  // recorded edit, any edit opened since makes the configuration stale.
  if (c->edit != 0) {
    const text_edit::TextEdit *edit = text_edit::text_current(t->session, c->edit);
    if (edit == nullptr || edit->version != c->edit_version || !text_edit::text_error(*edit).empty()) return false;
  } else if (text_edit::text_open_edit(t->session) != 0) {
    return false;
  }
  // A candidate replaced on the session since staging is no longer ready, and neither is this
  // configuration.
  return c->candidate == 0 || candidate_ready(t->session, c->candidate);
}

bool toolbar_config_commit_many(std::u16string_view request) {
  std::optional<Value> list = shared::protocol::parse_json(
      request, shared::protocol::ParseOptions{kMaxRequestUnits, kMaxRequestDepth, true});
  // Anything but a parsed array is refused, including empty text, unterminated text and an object.
  if (!list || !list->is_array()) return false;
  const auto &entries = list->as_array();
  if (entries.empty() || entries.size() > kMaxRequestEntries) return false;

  struct Staged {
    CaptureToolbar *toolbar;
    const ToolbarConfiguration *config;
  };
  std::vector<Staged> staged;
  std::set<int32_t> toolbars;
  std::set<int32_t> patched_styles;
  for (const Value &entry : entries) {
    if (!entry.is_object()) return false;
    // Each field must be an integer in 1..kMaxHandle; 0, 2.5, a string, or a missing field refuses
    // the whole request.
    auto toolbar_handle = shared::protocol::integer_field(entry, u"toolbar", 1, kMaxHandle);
    auto id = shared::protocol::integer_field(entry, u"candidate", 1, kMaxHandle);
    if (!toolbar_handle.ok() || !id.ok()) return false;
    const auto t = static_cast<int32_t>(*toolbar_handle);
    const auto c = static_cast<int32_t>(*id);
    // A toolbar named twice is refused, and every pair must be ready; this loop returns before
    // anything is published.
    if (!toolbars.insert(t).second || !toolbar_config_ready(t, c)) return false;
    // Not null here, because ready has just found this configuration.
    const ToolbarConfiguration *config = toolbar_configuration(c);
    if (config->candidate != 0) {
      const TextCandidate *prepared = capture::candidate(config->candidate);
      // Two candidates patching one style session refuse the whole commit, whichever order the
      // request lists them in.
      if (prepared->style_patch && !patched_styles.insert(prepared->style_session).second) return false;
    }
    staged.push_back({toolbar::toolbar_current(t), config});
  }
  // An edit that stays open was checked against its style session's version; a patch published
  // now would leave it stale on the far side of the commit.
  for (const Staged &s : staged) {
    if (s.config->candidate == 0 && s.config->edit != 0 && patched_styles.count(s.toolbar->style) != 0) return false;
  }

  // All checks have passed, and no step after this point returns false. Candidates publish first
  // and change their documents, then each toolbar takes its new list.
  for (const Staged &s : staged) {
    if (s.config->candidate != 0) candidate_publish(s.config->candidate);
  }
  for (const Staged &s : staged) {
    CaptureToolbar &t = *s.toolbar;
    // The list is copied, not moved, from a configuration that retire frees a few lines below.
    t.contributions = s.config->contributions;
    if (s.config->reset_tool) t.active_tool = toolbar::kSelect;
    // Raising the generation is what makes an older recorded generation stale, and it is why
    // prepare refuses at the staging limit.
    ++t.generation;
    ui::toolbar_clear_pointer(t.state);
    toolbar_config_retire(t.handle);  // the configuration goes with it: copy nothing out after this
  }
  return true;
}

// Unknown and already retired ids both answer false.
bool toolbar_config_close(int32_t id) {
  const ToolbarConfiguration *c = toolbar_configuration(id);
  if (c == nullptr) return false;
  toolbar_config_retire(c->toolbar);
  return true;
}

void toolbar_config_retire(int32_t toolbar) {
  ConfigState &st = state();
  auto owner = st.owners.find(toolbar);
  if (owner == st.owners.end()) return;
  // A shared reference keeps the configuration alive past close, so its candidate can still be
  // read and closed after the registry and owners entries are gone.
  std::shared_ptr<ToolbarConfiguration> config = st.configurations.shared(owner->second);
  st.configurations.close(owner->second);
  st.owners.erase(owner);
  // A toolbar with no staged configuration returns early above and closes nothing.
  if (config && config->candidate != 0) candidate_close(config->candidate);
}

int32_t toolbar_config_staged(int32_t toolbar) {
  const auto &owners = state().owners;
  auto it = owners.find(toolbar);
  return it == owners.end() ? 0 : it->second;
}

const ToolbarConfiguration *toolbar_configuration(int32_t id) { return state().configurations.get(id); }

void toolbar_config_preset_counter_for_testing(int32_t next) {
  state().configurations.preset_counter_for_testing(next);
}

}  // namespace qs::features::capture::toolbar_config
