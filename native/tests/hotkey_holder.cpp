// A second X client for the hot-key tests: it shows a small window, takes the keyboard focus
// and, when asked, grabs one key combination (in every lock state) before the application
// does. Each key press its window receives is logged as "keycode state" so a test can tell
// that it has the focus and which lock modifiers are on.
//
//   qs-hotkey-holder READY_FILE LOG_FILE [KEYCODE MODIFIERS]
//
// READY_FILE is created once the window has the focus and the grab is in place. Runs until
// it is terminated.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: qs-hotkey-holder READY_FILE LOG_FILE [KEYCODE MODIFIERS]\n");
    return 2;
  }
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "qs-hotkey-holder: no X display\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  if (argc == 5) {
    auto keycode = static_cast<xcb_keycode_t>(std::atoi(argv[3]));
    auto modifiers = static_cast<uint16_t>(std::atoi(argv[4]));
    // Caps Lock and Num Lock (Mod2 on the test server's keymap) in every combination.
    for (int locks : {0, 2, 16, 18}) {
      xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 0, screen->root, static_cast<uint16_t>(modifiers | locks), keycode,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        std::fprintf(stderr, "qs-hotkey-holder: grab refused (error %d)\n", error->error_code);
        return 1;
      }
    }
  }

  xcb_window_t window = xcb_generate_id(c);
  uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 600, 400, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);

  FILE *log = std::fopen(argv[2], "w");
  if (!log) return 1;
  bool ready = false;
  while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
    uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && !ready) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
      ready = focus && focus->focus == window;
      std::free(focus);
      if (ready) {
        if (FILE *f = std::fopen(argv[1], "w")) std::fclose(f);
      }
    } else if (type == XCB_KEY_PRESS) {
      auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
      std::fprintf(log, "%d %d\n", key->detail, key->state);
      std::fflush(log);
    }
    std::free(event);
  }
  std::fclose(log);
  return 0;
}
