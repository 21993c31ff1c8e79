#include "features/video_editor/editor_ui.h"

namespace qs::features::video_editor {

namespace {

// Stands in until the video editor UI core is linked: it refuses every snapshot, so no editor
// opens without a UI behind it.
class NoUi final : public EditorUi {
 public:
  int32_t open(std::u16string_view) override { return -1; }
  shared::protocol::Result<shared::protocol::Value> event(int32_t, std::u16string_view) override {
    return shared::protocol::CoreError{u"unknown_session", u"Shared editor has closed"};
  }
  shared::protocol::Result<shared::protocol::Value> frame(int32_t, double, double) override {
    return shared::protocol::CoreError{u"unknown_session", u"Shared editor has closed"};
  }
  void close(int32_t) override {}
};

EditorUi *installed = nullptr;

}  // namespace

EditorUi &editor_ui() {
  static NoUi real;
  return installed != nullptr ? *installed : real;
}

void install_editor_ui_for_testing(EditorUi *ui) { installed = ui; }

}  // namespace qs::features::video_editor
