/*
 * Chooses the UI the editor host talks to: CoreUi forwards each call unchanged to the ui namespace
 * functions, and a test may install another EditorUi to be used in its place.
 */
#include "features/video_editor/editor_ui.h"

#include "features/video_editor/ui/video_ui.h"

namespace qs::features::video_editor {

namespace {

// The video editor UI core itself.
class CoreUi final : public EditorUi {
 public:
  int32_t open(std::u16string_view snapshot) override { return ui::open(snapshot); }
  shared::protocol::Result<shared::protocol::Value> event(int32_t session, std::u16string_view event) override {
    return ui::event(session, event);
  }
  shared::protocol::Result<shared::protocol::Value> frame(int32_t session, double width, double height) override {
    return ui::frame(session, width, height);
  }
  void close(int32_t session) override { ui::close(session); }
};

// Not owned here; the installed object must outlive every call made through editor_ui().
EditorUi *installed = nullptr;

}  // namespace

EditorUi &editor_ui() {
  static CoreUi core_ui;
  // Falls back to the static CoreUi whenever no test UI is installed.
  return installed != nullptr ? *installed : core_ui;
}

void install_editor_ui_for_testing(EditorUi *ui) { installed = ui; }

}  // namespace qs::features::video_editor
