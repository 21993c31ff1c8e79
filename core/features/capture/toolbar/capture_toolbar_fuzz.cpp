// libFuzzer target for the capture toolbar. Each input runs on a new image session with one
// toolbar of the default tools and two plug-in tools, all closed again at its end; the registry
// snapshot stays open across inputs. The input is a list of steps separated by zero
// bytes; a step's first byte picks the operation (context, event, activation, acknowledgement,
// a text edit or a document change) and the rest is its text, one UTF-16 unit per byte. After
// every step the toolbar's frame, light or dark at one of several widths, must be written and
// must open with ui_frame_open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/tools/contributions.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/toolbar/toolbar.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"
#include "shared/protocol/json.h"
#include "shared/ui/frame/frame_registry.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture;
namespace toolbar = qs::features::capture::toolbar;
namespace catalog = qs::plugins::runtime::catalog;

namespace {

int32_t snapshot() {
  static const int32_t handle = [] {
    qs::runtime::reset_core_state();
    const std::u16string document = qs::app::tools::tool_registry_resolve_packages(
      u"{\"layout\":null,\"manifests\":[{\"apiVersion\":2,\"pluginId\":\"org.sample.fuzz\",\"name\":\"Fuzz\","
      u"\"version\":\"1.0.0\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{\"toolId\":"
      u"\"drag\",\"title\":\"Drag\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},{\"toolId\":"
      u"\"run\",\"title\":\"Run\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}]}");
    return catalog::snapshot_open_with_packages(qs::app::tools::contributions(), document, 31,
                                                catalog::Generation::Package);
  }();
  return handle;
}

constexpr double kWidths[] = {32, 50, 86, 200, 384, 640};

// The frame in the appearance and width the byte picks must be written and must decode.
void check_frame(int32_t t, uint8_t pick) {
  const std::u16string frame = toolbar::toolbar_frame(t, pick & 1, kWidths[(pick >> 1) % 6]);
  if (frame.empty()) __builtin_trap();
  int32_t handle = qs::shared::ui::frame::open(frame);
  if (handle == 0) __builtin_trap();
  qs::shared::ui::frame::close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int32_t registry = snapshot();
  int32_t session = capture::native_image_create(Value(Object{{u"width", Value(320)}, {u"height", Value(200)}}));
  int32_t style = capture::editor_style_create();
  int32_t t = toolbar::toolbar_open(session, style, registry);
  if (t == 0) __builtin_trap();

  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && data[end] != 0) ++end;
    if (end > start) {
      const uint8_t op = data[start];
      const std::u16string text(data + start + 1, data + end);
      const int32_t generation = static_cast<int32_t>(toolbar::toolbar_value(t, 2));
      switch (op % 7) {
        case 0:
          toolbar::toolbar_context(t, text);
          break;
        case 1:
          toolbar::toolbar_event(t, generation, text);
          break;
        case 2:
          toolbar::toolbar_activate(t, generation, text);
          break;
        case 3:
          toolbar::toolbar_ack(t, static_cast<int32_t>(toolbar::toolbar_value(t, 6)), (op >> 3) & 1, text);
          break;
        case 4:
          capture::text_edit::text_begin(session, style, 1, u"", capture::image_session_revision(session), 10, 10,
                                         60, 20);
          break;
        case 5:
          capture::image_session_command(
              session, u"{\"type\":\"add\",\"annotations\":[{\"id\":\"a" + std::u16string(1, u'a' + op % 26) +
                           u"\",\"type\":\"rect\",\"x\":1,\"y\":1,\"width\":20,\"height\":20}]}",
              capture::image_session_revision(session));
          break;
        default:
          capture::image_session_command(session, u"{\"type\":\"undo\"}", capture::image_session_revision(session));
          break;
      }
      // The editor draws the toolbar again after every change.
      check_frame(t, op >> 3);
    }
    start = end + 1;
  }
  capture::image_session_dispose(session);
  capture::editor_style_dispose(style);
  return 0;
}
