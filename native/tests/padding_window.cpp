// A second X client for the desktop tests whose pixels carry a zero fourth byte: it puts a
// pattern of many colours into its window with the padding byte of every pixel 0, as many
// clients do on a 24-bit screen.
//
//   qs-padding-window READY_FILE X,Y,W,H [TITLE]
//
// READY_FILE is created once the window is mapped and painted. Runs until terminated.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// B, G, R, 0 per pixel: blocks of 8 × 8 in colours that differ from block to block.
std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
      int bx = x / 8, by = y / 8;
      p[0] = static_cast<uint8_t>(bx * 37 + by * 11);
      p[1] = static_cast<uint8_t>(by * 29 + x % 8 * 3);
      p[2] = static_cast<uint8_t>(200 - bx * 5 + y % 8 * 7);
      p[3] = 0;
    }
  return pixels;
}

void paint(xcb_connection_t *c, xcb_window_t win, xcb_gcontext_t gc, int w, int h, const std::vector<uint8_t> &pixels) {
  // A request carries at most about 256 KiB here: rows in bands.
  int rowsPerBand = std::max(1, 60000 / w);
  for (int y = 0; y < h; y += rowsPerBand) {
    int rows = std::min(rowsPerBand, h - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(rows), 0,
                  static_cast<int16_t>(y), 0, 24, static_cast<uint32_t>(rows) * w * 4,
                  &pixels[static_cast<size_t>(y) * w * 4]);
  }
  xcb_flush(c);
}

}  // namespace

int main(int argc, char **argv) {
  int x, y, w, h;
  if (argc < 3 || std::sscanf(argv[2], "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: qs-padding-window READY_FILE X,Y,W,H [TITLE]\n");
    return 2;
  }
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "qs-padding-window: no X display\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (screen->root_depth != 24) {
    std::fprintf(stderr, "qs-padding-window: the screen's depth is not 24\n");
    return 1;
  }
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {0, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const char *title = argc > 3 ? argv[3] : "qs-padding-window";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(std::strlen(title)), title);
  // Placed where asked, even under a window manager.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2;  // USPosition | USSize
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = static_cast<uint32_t>(w);
  hints[4] = static_cast<uint32_t>(h);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const char *pidName = "_NET_WM_PID";
  xcb_intern_atom_reply_t *pidAtom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(pidName)), pidName), nullptr);
  uint32_t pid = static_cast<uint32_t>(getpid());
  if (pidAtom) xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::free(pidAtom);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  std::vector<uint8_t> pixels = pattern(w, h);
  xcb_map_window(c, win);
  xcb_flush(c);
  bool ready = false;
  while (xcb_generic_event_t *e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t *>(e)->count == 0) {
      paint(c, win, gc, w, h, pixels);
      if (!ready) {
        // Painted once the server answers a request sent after the image.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (FILE *f = std::fopen(argv[1], "w")) std::fclose(f);
        ready = true;
      }
    }
    std::free(e);
  }
  return 0;
}
