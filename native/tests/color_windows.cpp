// A second X client for the capture tests: it shows plain windows of given colours at given
// places, so an overlay has another application's windows to freeze and offer.
//
//   qs-color-windows READY_FILE X,Y,W,H,RRGGBB ...
//
// READY_FILE is created once every window is mapped and painted. Runs until terminated.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qs-color-windows READY_FILE X,Y,W,H,RRGGBB ...\n");
    return 2;
  }
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "qs-color-windows: no X display\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char *pidName = "_NET_WM_PID";
  xcb_intern_atom_reply_t *pidAtom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(pidName)), pidName), nullptr);
  std::vector<xcb_window_t> windows;
  for (int i = 2; i < argc; ++i) {
    int x, y, w, h;
    unsigned rgb;
    if (std::sscanf(argv[i], "%d,%d,%d,%d,%x", &x, &y, &w, &h, &rgb) != 5) {
      std::fprintf(stderr, "qs-color-windows: bad window %s\n", argv[i]);
      return 2;
    }
    xcb_window_t win = xcb_generate_id(c);
    uint32_t values[] = {rgb, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    uint32_t pid = static_cast<uint32_t>(getpid());
    if (pidAtom) xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Placed where asked, also under a window manager (USPosition, USSize).
    uint32_t hints[18] = {1 | 2, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c, win);
    windows.push_back(win);
  }
  std::free(pidAtom);
  xcb_flush(c);
  // Every window exposed once: mapped and painted with its background.
  size_t exposed = 0;
  while (exposed < windows.size()) {
    xcb_generic_event_t *e = xcb_wait_for_event(c);
    if (!e) return 1;
    if ((e->response_type & 0x7f) == XCB_EXPOSE) ++exposed;
    std::free(e);
  }
  if (FILE *ready = std::fopen(argv[1], "w")) std::fclose(ready);
  while (xcb_generic_event_t *e = xcb_wait_for_event(c)) std::free(e);
  return 0;
}
