// A fixture for the tests of this folder: a 320 by 200 image session, a style session, and
// short ways to add annotations and send events to an edit.
#pragma once

#include <string>
#include <string_view>

#include "features/capture/session_test_support.h"
#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/text_edit/text_edit.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::text_edit::testing {

using capture::testing::take;
using capture::testing::Text;
using shared::protocol::number_text;
using shared::protocol::to_json;

class EditTest : public capture::testing::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    session = ::image_session_create(320, 200);
    style = ::editor_style_create();
  }

  double revision() const { return ::image_session_revision(session); }
  // Runs a document command at the current revision.
  bool command(std::u16string_view json) { return ::image_session_command(session, Text(json), revision()) == 1; }
  // Adds one annotation given as JSON.
  bool add(std::u16string_view annotation) {
    return command(u"{\"type\":\"add\",\"annotations\":[" + std::u16string(annotation) + u"]}");
  }

  int32_t begin_text(int32_t mode = kNewText, std::u16string_view id = u"", double x = 10, double y = 10,
                     double width = 100, double height = 40) {
    return text_begin(session, style, mode, id, revision(), x, y, width, height);
  }
  int32_t begin_properties(int32_t tool, std::u16string_view id = u"", std::u16string_view contribution = u"") {
    return properties_begin(session, style, tool, id, contribution, revision());
  }

  TextEdit &edit(int32_t handle) { return *text_current(session, handle); }
  bool send(int32_t handle, std::u16string_view json) {
    return text_event_json(session, handle, edit(handle).version, json);
  }
  std::u16string field(int32_t handle, int slot) { return text_raw(edit(handle).tokens[slot]); }
  // Replaces the whole text of one of the edit's fields through a field event.
  bool set_field(int32_t handle, int slot, std::u16string_view text) {
    int32_t token = edit(handle).tokens[slot];
    auto snapshot = shared::ui::fields::snapshot(token);
    if (!snapshot) return false;
    std::u16string json = u"{\"type\":\"field\",\"id\":\"" + std::u16string(kFieldKeys[slot]) + u"\",\"token\":" +
                          number_text(token) + u",\"expectedVersion\":" + number_text(snapshot->version) +
                          u",\"edit\":{\"type\":\"replace\",\"start\":0,\"end\":" +
                          number_text(static_cast<double>(snapshot->text.size())) + u",\"text\":" + to_json(Value(text)) +
                          u",\"selection\":{\"kind\":\"unknown\"}}}";
    return send(handle, json);
  }
  // Panel input with the panel's natural size unless another is given.
  int32_t ui(int32_t handle, std::u16string_view json, double height = 30, double width = 0) {
    if (width == 0) width = property_panel_width(edit(handle));
    return text_ui_event(session, handle, edit(handle).version, json, width, height);
  }

  int32_t session = 0;
  int32_t style = 0;
};

}  // namespace qs::features::capture::text_edit::testing
