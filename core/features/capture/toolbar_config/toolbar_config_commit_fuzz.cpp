// libFuzzer target for the commit of staged toolbar configurations. Each input runs against
// two new editors whose handles are always the same (image sessions, toolbars and
// configurations 1 and 2), so request texts can name them: toolbar 1 keeps its active arrow
// and stages a reordered list without a candidate; toolbar 2 has typed text in an open edit
// and stages a list without the arrow, so its configuration carries the edit's candidate. The
// input is the request text, one UTF-16 unit per byte. A refused commit must change nothing;
// an accepted one must publish each toolbar it names in full and leave the other untouched.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/tools/contributions.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/toolbar/toolbar.h"
#include "features/capture/toolbar_config/toolbar_config.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture;
namespace toolbar = qs::features::capture::toolbar;
namespace config = qs::features::capture::toolbar_config;
namespace catalog = qs::plugins::runtime::catalog;

namespace {

struct Snapshots {
  int32_t defaults;
  int32_t moved;
  int32_t arrow_off;
};

const Snapshots &snapshots() {
  static const Snapshots s = [] {
    qs::runtime::reset_core_state();
    const auto builtins = qs::app::tools::contributions();
    const std::u16string document = qs::app::tools::tool_registry_resolve_packages(u"{\"layout\":null,\"manifests\":[]}");
    Snapshots opened{};
    opened.defaults = catalog::snapshot_open_with_packages(builtins, document, 31, catalog::Generation::Package);
    opened.moved = catalog::snapshot_move(builtins, opened.defaults, u"builtin.image.text", u"builtin.image.rectangle");
    opened.arrow_off = catalog::snapshot_set_enabled(builtins, opened.defaults, u"builtin.image.arrow", 0);
    return opened;
  }();
  return s;
}

const std::u16string kContext =
    u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
    u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":31}";

int32_t editor(int32_t style) {
  const int32_t session = capture::native_image_create(Value(Object{{u"width", Value(320)}, {u"height", Value(200)}}));
  const int32_t t = toolbar::toolbar_open(session, style, snapshots().defaults);
  if (t == 0 || !toolbar::toolbar_context(t, kContext)) __builtin_trap();
  if (toolbar::toolbar_activate(t, toolbar::toolbar_current(t)->generation, u"builtin.image.arrow") != 1) __builtin_trap();
  if (toolbar::toolbar_ack(t, toolbar::toolbar_current(t)->pending_ticket, 1, u"") != 1) __builtin_trap();
  return t;
}

struct Seen {
  int32_t generation;
  int32_t staged;
  double revision;
  std::u16string active_tool;
};

Seen seen(int32_t t) {
  const toolbar::CaptureToolbar &bar = *toolbar::toolbar_current(t);
  return {bar.generation, config::toolbar_config_staged(t), capture::image_session_revision(bar.session),
          bar.active_tool};
}

bool unchanged(const Seen &a, const Seen &b) {
  return a.generation == b.generation && a.staged == b.staged && a.revision == b.revision &&
         a.active_tool == b.active_tool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  snapshots();
  capture::image_session_preset_counter_for_testing(1);
  toolbar::toolbar_preset_counter_for_testing(1);
  config::toolbar_config_preset_counter_for_testing(1);
  const int32_t style = capture::editor_style_create();
  const int32_t t1 = editor(style);
  const int32_t t2 = editor(style);
  const int32_t s2 = toolbar::toolbar_current(t2)->session;

  const int32_t edit = capture::text_edit::text_begin(s2, style, 1, u"", 0, 10, 10, 100, 40);
  const int32_t token = edit != 0 ? capture::text_edit::text_current(s2, edit)->tokens[0] : 0;
  if (token == 0 ||
      !capture::text_edit::text_event_json(
          s2, edit, 0,
          u"{\"type\":\"field\",\"id\":\"annotation.text\",\"token\":" + number_text(token) +
              u",\"expectedVersion\":0,\"edit\":{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"Hi\","
              u"\"selection\":{\"kind\":\"unknown\"}}}") ||
      !toolbar::toolbar_context(t2, u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,"
                                    u"\"pinAvailable\":true,\"edit\":" + number_text(edit) +
                                        u",\"editVersion\":1,\"measuredHeight\":40,\"capabilities\":31}")) {
    __builtin_trap();
  }
  if (config::toolbar_config_prepare(t1, snapshots().moved) != 1) __builtin_trap();
  if (config::toolbar_config_prepare(t2, snapshots().arrow_off) != 2) __builtin_trap();
  if (config::toolbar_configuration(2)->candidate == 0) __builtin_trap();

  const Seen before[2] = {seen(t1), seen(t2)};
  const bool published = config::toolbar_config_commit_many(std::u16string(data, data + size));
  const Seen after[2] = {seen(t1), seen(t2)};
  int changed = 0;
  for (int i = 0; i < 2; ++i) {
    if (unchanged(before[i], after[i])) continue;
    ++changed;
    const bool whole = after[i].generation == before[i].generation + 1 && after[i].staged == 0;
    if (!published || !whole) __builtin_trap();
  }
  if (published && changed == 0) __builtin_trap();
  // Toolbar 2's publication finishes its edit: its text is added and the arrow is no longer active.
  if (after[1].staged == 0 && (after[1].revision != before[1].revision + 1 || after[1].active_tool != u"host.select" ||
                               capture::text_edit::text_open_edit(s2) != 0)) {
    __builtin_trap();
  }
  if (after[0].staged == 0 && after[0].active_tool != u"builtin.image.arrow") __builtin_trap();

  capture::image_session_dispose(toolbar::toolbar_current(t1)->session);
  capture::image_session_dispose(s2);
  capture::editor_style_dispose(style);
  return 0;
}
