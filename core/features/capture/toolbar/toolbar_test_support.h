// Fixtures of the toolbar tests: an image session and style session, toolbars opened from the
// real registry or from prepared tool lists, and contexts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/tools/contributions.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_test_support.h"
#include "features/capture/toolbar/toolbar.h"
#include "plugins/runtime/catalog/catalog_test_support.h"
#include "plugins/runtime/catalog/document.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "plugins/runtime/catalog/snapshot_test_support.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::toolbar::testing {

using shared::protocol::Array;
using shared::protocol::Object;
using shared::protocol::Value;
namespace catalog = plugins::runtime::catalog;
using capture::testing::parse;
using capture::testing::utf8;

// One registry entry as a snapshot holds it.
struct Tool {
  // The defaults give an enabled annotation tool of kind 1 that needs no capability and carries an
  // empty object as payload.
  std::u16string id;
  std::u16string command = u"capture.annotate";
  std::u16string interaction = u"annotation";
  int kind = 1;
  bool finish = false;
  bool enabled = true;
  int capability = 0;
  std::u16string icon = u"rectangle";
  std::u16string title = u"Tool";
  Value payload = Value(Object{});
};

// Writes the member names the snapshot reads; finish becomes slot finish or tools, and a nonzero
// capability adds requires backend.
inline Value entry(const Tool &t) {
  Object o;
  o.append(u"id", Value(t.id));
  o.append(u"title", Value(t.title));
  o.append(u"icon", Value(t.icon));
  o.append(u"slot", Value(t.finish ? u"finish" : u"tools"));
  o.append(u"command", Value(t.command));
  o.append(u"interaction", Value(t.interaction));
  o.append(u"enabled", Value(t.enabled));
  o.append(u"kind", Value(t.kind));
  o.append(u"capability", Value(t.capability));
  o.append(u"requires", Value(t.capability == 0 ? u"" : u"backend"));
  o.append(u"payload", t.payload);
  return Value(std::move(o));
}

// A tool that acts by its command when activated.
inline Tool invoke_tool(std::u16string id, std::u16string command, bool finish = false) {
  // Like the ocr tool in the tests: invoke interaction and kind 0.
  Tool t{std::move(id)};
  t.command = std::move(command);
  t.interaction = u"invoke";
  t.kind = 0;
  t.finish = finish;
  return t;
}

// mask is handed to the prepared snapshot; the tests rely on its default of 31 when the context
// leaves capabilities out.
inline int32_t prepared_snapshot(const std::vector<Tool> &tools, int32_t mask = 31) {
  Array entries;
  for (const Tool &t : tools) entries.push_back(entry(t));
  return catalog::testing::open_prepared_snapshot(std::move(entries), mask);
}

// A snapshot of the registry document for the given package manifests (none: the defaults).
inline int32_t registry_snapshot(const std::vector<std::u16string> &manifests = {}, int32_t mask = 31) {
  // Resolves the registry request for the manifests, then opens a snapshot of the resolved
  // document over the built-in contributions.
  std::u16string document = app::tools::tool_registry_resolve_packages(catalog::testing::registry_request(manifests));
  return catalog::snapshot_open_with_packages(app::tools::contributions(), document, mask,
                                              catalog::Generation::Package);
}

// The defaults form a context that toolbar_context accepts: a region, nothing blocked or focused,
// pin available, no edit, height 0 and mask 31.
struct Context {
  bool has_region = true;
  bool blocked = false;
  bool field_focused = false;
  bool pin_available = true;
  int32_t edit = 0;
  int32_t edit_version = 0;
  double measured_height = 0;
  int32_t capabilities = 31;  // -1: left out
  std::u16string extra;       // more members, written as given after a comma
};

// Members come in a fixed order; extra is pasted unescaped before the closing brace, so it must
// already be valid member text.
inline std::u16string context_text(const Context &c) {
  auto flag = [](bool b) { return std::u16string(b ? u"true" : u"false"); };
  std::u16string text = u"{\"hasRegion\":" + flag(c.has_region) + u",\"blocked\":" + flag(c.blocked) +
                        u",\"fieldFocused\":" + flag(c.field_focused) + u",\"pinAvailable\":" +
                        flag(c.pin_available) + u",\"edit\":" + shared::protocol::number_text(c.edit) +
                        u",\"editVersion\":" + shared::protocol::number_text(c.edit_version) +
                        u",\"measuredHeight\":" + shared::protocol::number_text(c.measured_height);
  if (c.capabilities >= 0) text += u",\"capabilities\":" + shared::protocol::number_text(c.capabilities);
  if (!c.extra.empty()) text += u"," + c.extra;
  return text + u"}";
}

class ToolbarTest : public capture::testing::CoreTest {
 public:  // open to the lambdas of table-driven tests
  // A 320 by 200 image session and one style session; every toolbar in a test belongs to these
  // unless the test makes its own.
  void SetUp() override {
    CoreTest::SetUp();
    session = image_session_create(320, 200);
    style = editor_style_create();
    ASSERT_NE(session, 0);
    ASSERT_NE(style, 0);
  }

  // A toolbar of the default registry (or the given snapshot) with a context pushed.
  int32_t open(int32_t snapshot = 0, const Context &c = Context{}) {
    if (snapshot == 0) snapshot = registry_snapshot();
    int32_t t = toolbar_open(session, style, snapshot);
    // The snapshot is closed right after the open, and the toolbar keeps the contributions it took
    // from it.
    catalog::snapshot_close(snapshot);
    if (t != 0) {
      EXPECT_TRUE(toolbar_context(t, context_text(c)));
    }
    return t;
  }
  int32_t open_tools(const std::vector<Tool> &tools, const Context &c = Context{}) {
    return open(prepared_snapshot(tools), c);
  }
  bool push(int32_t t, const Context &c) { return toolbar_context(t, context_text(c)); }
  // Reads the generation through toolbar_value, so activate and event always pass the current one.
  int32_t generation(int32_t t) { return static_cast<int32_t>(toolbar_value(t, 2)); }
  int32_t activate(int32_t t, std::u16string_view id) { return toolbar_activate(t, generation(t), id); }
  int32_t ack(int32_t t, int32_t result = 1, std::u16string_view message = u"") {
    return toolbar_ack(t, static_cast<int32_t>(toolbar_value(t, 6)), result, message);
  }
  // Sends one event JSON at the current generation.
  int32_t event(int32_t t, std::u16string_view json) { return toolbar_event(t, generation(t), json); }
  // Ids of the current item list, in order.
  std::vector<std::u16string> item_ids(int32_t t) {
    std::vector<std::u16string> ids;
    for (const auto &item : toolbar_items(*toolbar_current(t))) ids.push_back(item.id);
    return ids;
  }
  // Types into the empty text field of a new text edit (the field's first change).
  bool type_text(int32_t edit, int32_t version, std::u16string_view text) {
    // Uses the edit's first field token, and the given version as expectedVersion; the replace
    // from 0 to 0 inserts text into the empty field.
    return text_edit::text_event_json(
        session, edit, version,
        u"{\"type\":\"field\",\"id\":\"annotation.text\",\"token\":" +
            shared::protocol::number_text(text_edit::text_current(session, edit)->tokens[0]) +
            u",\"expectedVersion\":" + shared::protocol::number_text(version) +
            u",\"edit\":{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"" + std::u16string(text) +
            u"\",\"selection\":{\"kind\":\"unknown\"}}}");
  }
  // Adds one rect annotation with id r at the session's current revision and returns the command's
  // result.
  int32_t add_rect() {
    return image_session_command(
        session, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"r\",\"type\":\"rect\",\"x\":5,\"y\":6,\"width\":50,\"height\":40}]}",
        image_session_revision(session));
  }

  // Set by SetUp; the tests pass them straight to the toolbar and text edit calls.
  int32_t session = 0;
  int32_t style = 0;
};

}  // namespace qs::features::capture::toolbar::testing
