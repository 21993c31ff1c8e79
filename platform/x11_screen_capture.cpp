/*
 * Implements screen capture on an X server: it lists displays by matching Qt's screens to RandR
 * monitors, lists windows front to back with a layer for each from the window manager's hints,
 * reads screen pixels, and finds and refocuses the frontmost application. Geometry crosses two
 * spaces, device pixels on the root and Qt's points, converted per screen with its device pixel
 * ratio. Listing and focus queries run on Qt's connection in the calling thread, while grab hands
 * each pixel read to a one-thread pool that opens its own connection on first use and keeps it
 * until the object is destroyed. Screen changes are reported through displaysChanged.
 */
#include "platform/x11_screen_capture.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/keys.h"
#include "platform/x11_pixels.h"
#include "platform/screen_geometry.h"

namespace qs::platform {

namespace {

xcb_connection_t *qtConnection() {
  auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t *c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  return it.rem ? it.data->root : 0;
}

// Owns one malloc'ed xcb reply and frees it at scope end; copying is deleted so the reply is freed
// exactly once.
template <typename T>
struct Reply {
  T *p = nullptr;
  explicit Reply(T *reply) : p(reply) {}
  ~Reply() { std::free(p); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  T *operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  // The atom is created when it does not exist yet (only_if_exists is 0); XCB_ATOM_NONE when the
  // server gives no reply.
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property's 32-bit values; empty when absent.
std::vector<uint32_t> property32(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  std::vector<uint32_t> out;
  // Reads up to 4096 32-bit units from offset 0 without deleting the property; an absent property
  // comes back with format 0 and yields empty, as do 8- and 16-bit properties.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr));
  if (!r || r->format != 32) return out;
  auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r.p));
  // The value length is in bytes, so 16 bytes give four values.
  out.assign(v, v + xcb_get_property_value_length(r.p) / 4);
  return out;
}

// Device pixels of the root to Qt's points: each screen keeps its origin and divides its size.
QRectF pixelsToPoints(const QRectF &px) {
  for (QScreen *s : QGuiApplication::screens()) {
    QRectF g = s->geometry();
    double dpr = s->devicePixelRatio();
    QRectF native(g.topLeft(), g.size() * dpr);
    // A screen's pixel area starts at its point origin with its size times the ratio; at (1920,0)
    // with ratio 2, pixels (2120,100,400,200) become points (2020,50,200,100). No matching screen
    // returns the rectangle unchanged.
    if (native.contains(px.topLeft()))
      return QRectF(g.topLeft() + (px.topLeft() - g.topLeft()) / dpr, px.size() / dpr);
  }
  return px;
}

QRect pointsToPixels(const QRectF &pt, QSize pixelSize) {
  for (QScreen *s : QGuiApplication::screens()) {
    QRectF g = s->geometry();
    if (g.contains(pt.topLeft())) {
      // The inverse for the origin only, since the caller gives the size in pixels: point
      // (2020,50) on that screen becomes pixel (2120,100), rounded to the nearest pixel.
      QPointF origin = g.topLeft() + (pt.topLeft() - g.topLeft()) * s->devicePixelRatio();
      return QRect(QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y()))), pixelSize);
    }
  }
  return QRect(QPoint(static_cast<int>(std::lround(pt.x())), static_cast<int>(std::lround(pt.y()))), pixelSize);
}

// Interns every atom a listing needs once per call, each a server round trip.
struct Atoms {
  xcb_atom_t stacking, frameExtents, gtkFrameExtents, pid, type, typeDesktop, typeNormal, typeDialog, typeUtility, state, above,
      hidden, active;
  explicit Atoms(xcb_connection_t *c)
      : stacking(atom(c, "_NET_CLIENT_LIST_STACKING")),
        frameExtents(atom(c, "_NET_FRAME_EXTENTS")),
        gtkFrameExtents(atom(c, "_GTK_FRAME_EXTENTS")),
        pid(atom(c, "_NET_WM_PID")),
        type(atom(c, "_NET_WM_WINDOW_TYPE")),
        typeDesktop(atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")),
        typeNormal(atom(c, "_NET_WM_WINDOW_TYPE_NORMAL")),
        typeDialog(atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")),
        typeUtility(atom(c, "_NET_WM_WINDOW_TYPE_UTILITY")),
        state(atom(c, "_NET_WM_STATE")),
        above(atom(c, "_NET_WM_STATE_ABOVE")),
        hidden(atom(c, "_NET_WM_STATE_HIDDEN")),
        active(atom(c, "_NET_ACTIVE_WINDOW")) {}
};

// Layer 0 are ordinary windows: managed, of type normal, dialog or utility, not kept above.
// Nothing for desktop windows and windows not shown.
std::optional<int> layerOf(xcb_connection_t *c, const Atoms &a, xcb_window_t w, bool overrideRedirect) {
  std::vector<uint32_t> types = property32(c, w, a.type, XCB_ATOM_ATOM);
  std::vector<uint32_t> states = property32(c, w, a.state, XCB_ATOM_ATOM);
  // Desktop and hidden windows are dropped before the override-redirect check, so unmanaged
  // windows are filtered the same way.
  if (std::find(types.begin(), types.end(), a.typeDesktop) != types.end()) return std::nullopt;
  if (std::find(states.begin(), states.end(), a.hidden) != states.end()) return std::nullopt;
  // Override-redirect windows get 101, above every managed layer; any other first type gets 25 and
  // kept-above ordinary windows 3, the same numbers as the status and floating window levels.
  if (overrideRedirect) return 101;
  // Only the first listed type is looked at, and a window with no type counts as ordinary.
  bool ordinary = types.empty() || types.front() == a.typeNormal || types.front() == a.typeDialog ||
                  types.front() == a.typeUtility;
  if (!ordinary) return 25;
  if (std::find(states.begin(), states.end(), a.above) != states.end()) return 3;
  return 0;
}

int64_t pidOf(xcb_connection_t *c, const Atoms &a, xcb_window_t w) {
  std::vector<uint32_t> pid = property32(c, w, a.pid, XCB_ATOM_CARDINAL);
  // 0 when the window publishes no process id; frontmostApplication treats that as no application.
  return pid.empty() ? 0 : static_cast<int64_t>(pid.front());
}

// The window's outer frame on the root, device pixels.
std::optional<QRect> rootFrame(xcb_connection_t *c, const Atoms &a, xcb_window_t root, xcb_window_t w) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  // The geometry reply's position is relative to the parent, so the origin is translated to root
  // coordinates instead.
  Reply<xcb_translate_coordinates_reply_t> t(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
  if (!g || !t) return std::nullopt;
  QRect r(t->dst_x, t->dst_y, g->width, g->height);
  std::vector<uint32_t> e = property32(c, w, a.frameExtents, XCB_ATOM_CARDINAL);
  // Frame extents are left, right, top, bottom: {1,1,30,1} grows an 800×600 window at (100,100) to
  // 802×631 at (99,70).
  if (e.size() == 4) r.adjust(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
  // A client that draws its own decorations keeps its shadow inside its window: that margin
  // (left, right, top, bottom) is not part of the window.
  std::vector<uint32_t> shadow = property32(c, w, a.gtkFrameExtents, XCB_ATOM_CARDINAL);
  if (shadow.size() == 4) {
    QRect inner = r.adjusted(static_cast<int>(shadow[0]), static_cast<int>(shadow[2]), -static_cast<int>(shadow[1]),
                             -static_cast<int>(shadow[3]));
    // A margin that would leave an empty rectangle is ignored and the frame kept.
    if (!inner.isEmpty()) r = inner;
  }
  return r;
}

}  // namespace

uint32_t serverModifierFlags() {
  if (xcb_connection_t *c = qtConnection()) {
    // The pointer query returns the modifier state the server holds now, without waiting for key
    // events; without X, Qt's own query answers.
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, rootOf(c)), nullptr));
    if (r) return keys::flagsFromX11Mask(static_cast<uint16_t>(r->mask));
  }
  return keys::flagsFromQt(QGuiApplication::queryKeyboardModifiers());
}

bool desktopHasWindowManager() {
  xcb_connection_t *c = qtConnection();
  if (!c) return false;
  // The property is present only while a window manager publishes its check window on the root.
  return !property32(c, rootOf(c), atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
}

X11ScreenCapture::X11ScreenCapture() {
  // One thread that never expires, so every read runs in order on the same thread, the only one
  // that uses workerConnection_.
  worker_.setMaxThreadCount(1);
  worker_.setExpiryTimeout(-1);
  watchScreens();
}

X11ScreenCapture::~X11ScreenCapture() {
  // Queued reads finish before the connection they use is closed.
  worker_.waitForDone();
  if (workerConnection_) xcb_disconnect(static_cast<xcb_connection_t *>(workerConnection_));
}

void X11ScreenCapture::watchScreens() {
  if (!qGuiApp) return;
  // Geometry and DPI changes of each screen, added and removed screens and a new primary screen
  // all emit displaysChanged; screens added later get the same per-screen connections.
  auto changed = [this] { emit displaysChanged(); };
  auto watch = [this, changed](QScreen *s) {
    connect(s, &QScreen::geometryChanged, this, changed);
    connect(s, &QScreen::physicalDotsPerInchChanged, this, changed);
  };
  for (QScreen *s : QGuiApplication::screens()) watch(s);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, changed](QScreen *s) {
    watch(s);
    changed();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, changed);
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, changed);
}

std::vector<CaptureDisplay> X11ScreenCapture::screens() {
  std::vector<CaptureDisplay> out;
  xcb_connection_t *c = qtConnection();
  if (!c) return out;
  // Each monitor's name and first output; Qt names its screens after the monitor or output.
  struct Monitor {
    QString name;
    QRect geometry;
    uint32_t output;
  };
  std::vector<Monitor> monitors;
  Reply<xcb_randr_get_monitors_reply_t> m(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, rootOf(c), 1), nullptr));
  if (m) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(m.p); it.rem; xcb_randr_monitor_info_next(&it)) {
      xcb_randr_monitor_info_t *info = it.data;
      // A monitor without outputs is skipped because its first output becomes the display id.
      if (xcb_randr_monitor_info_outputs_length(info) < 1) continue;
      Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
      QString name = n ? QString::fromLatin1(xcb_get_atom_name_name(n.p), xcb_get_atom_name_name_length(n.p)) : QString();
      monitors.push_back({name, QRect(info->x, info->y, info->width, info->height),
                          xcb_randr_monitor_info_outputs(info)[0]});
    }
  }
  QScreen *main = QGuiApplication::primaryScreen();
  std::vector<QScreen *> ordered;
  // The primary screen comes first, then the others in Qt's order.
  if (main) ordered.push_back(main);
  for (QScreen *s : QGuiApplication::screens())
    if (s != main) ordered.push_back(s);
  for (QScreen *s : ordered) {
    QRectF g = s->geometry();
    // Pixel size is points times the ratio with the point origin kept, the same rule as
    // pixelsToPoints: 1280×720 points at ratio 1.5 give 1920×1080.
    QRect native(g.topLeft().toPoint(), (g.size() * s->devicePixelRatio()).toSize());
    std::optional<uint32_t> id;
    for (const Monitor &mon : monitors)
      if (mon.name == s->name()) id = mon.output;
    for (const Monitor &mon : monitors)
      if (!id && mon.geometry == native) id = mon.output;
    if (!id) continue;
    QRect pixels;
    for (const Monitor &mon : monitors)
      if (mon.output == *id) pixels = mon.geometry;
    out.push_back(CaptureDisplay{*id, g, toGlobalUp(g), s->devicePixelRatio(), pixels});
  }
  return out;
}

QPointF X11ScreenCapture::mouseLocation() { return QPointF(QCursor::pos()); }

bool X11ScreenCapture::preflightPermission() {
  xcb_connection_t *c = qtConnection();
  if (!c) return false;
  xcb_generic_error_t *error = nullptr;
  // Reads a single root pixel; a refused or failed read means capturing is not possible, and only
  // the presence of a reply decides.
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, rootOf(c), 0, 0, 1, 1, ~0u), &error));
  std::free(error);
  return static_cast<bool>(r);
}

// Nothing can grant access on X: a request only looks again.
bool X11ScreenCapture::requestPermission() { return preflightPermission(); }

std::vector<CaptureWindow> X11ScreenCapture::orderedWindows() {
  std::vector<CaptureWindow> out;
  xcb_connection_t *c = qtConnection();
  if (!c) return out;
  Atoms a(c);
  xcb_window_t root = rootOf(c);
  // The stacking list names managed windows bottom to top, and the tree query's children come in
  // the same bottom-to-top order.
  std::vector<uint32_t> managed = property32(c, root, a.stacking, XCB_ATOM_WINDOW);
  bool withManager = !managed.empty();
  std::vector<xcb_window_t> bottomToTop;
  if (withManager) {
    bottomToTop.assign(managed.begin(), managed.end());
  } else {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return out;
    xcb_window_t *children = xcb_query_tree_children(tree.p);
    bottomToTop.assign(children, children + xcb_query_tree_children_length(tree.p));
  }
  // Override-redirect windows (menus, tool tips) lie above the managed ones.
  std::vector<CaptureWindow> managedOut, overrides;
  // Walking from the top makes each list front to back.
  for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
    xcb_window_t w = *it;
    Reply<xcb_get_window_attributes_reply_t> attr(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // Only viewable InputOutput windows are kept; InputOnly windows have no pixels.
    if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    std::optional<int> layer = layerOf(c, a, w, attr->override_redirect);
    if (!layer) continue;
    std::optional<QRect> frame = rootFrame(c, a, root, w);
    if (!frame || frame->isEmpty()) continue;
    CaptureWindow cw{w, pidOf(c, a, w), *layer, pixelsToPoints(QRectF(*frame))};
    (attr->override_redirect ? overrides : managedOut).push_back(cw);
  }
  if (withManager) {
    // The manager lists only its own windows; the unmanaged ones still cover them.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
      xcb_window_t *children = xcb_query_tree_children(tree.p);
      for (int i = xcb_query_tree_children_length(tree.p) - 1; i >= 0; --i) {
        Reply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        // Only override-redirect windows, since the stacking list already supplied the managed
        // ones.
        if (!attr || !attr->override_redirect || attr->map_state != XCB_MAP_STATE_VIEWABLE ||
            attr->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
          continue;
        std::optional<QRect> frame = rootFrame(c, a, root, children[i]);
        if (frame && !frame->isEmpty())
          overrides.push_back(CaptureWindow{children[i], pidOf(c, a, children[i]), 101, pixelsToPoints(QRectF(*frame))});
      }
    }
  }
  // Overrides come first, then managed windows, each front to back.
  out = std::move(overrides);
  out.insert(out.end(), managedOut.begin(), managedOut.end());
  return out;
}

void X11ScreenCapture::requestShareableContent(ContentDone done) {
  ShareableContent content;
  content.displays = screens();
  content.windows = orderedWindows();
  std::set<int64_t> pids;
  for (const CaptureWindow &w : content.windows)
    if (pids.insert(w.pid).second) content.applications.push_back(w.pid);
  // The listing runs on the calling thread; only the callback is moved to the global pool, so done
  // runs on a pool thread rather than inside this call.
  QThreadPool::globalInstance()->start([done = std::move(done), content = std::move(content)]() mutable {
    done(std::move(content), std::nullopt);
  });
}

std::optional<QImage> X11ScreenCapture::readRoot(void *connection, const QRect &px, QString *error) {
  auto *c = static_cast<xcb_connection_t *>(connection);
  const xcb_setup_t *setup = xcb_get_setup(c);
  xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
  // Only 24 and 32-bit depths are read, since the data is taken as four bytes per pixel, B, G, R,
  // X.
  if (screen->root_depth != 24 && screen->root_depth != 32) {
    if (error) *error = QStringLiteral("无法读取屏幕：显示器的色深不是 24 或 32 位。");
    return std::nullopt;
  }
  xcb_generic_error_t *e = nullptr;
  xcb_get_image_reply_t *r = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(px.x()), static_cast<int16_t>(px.y()),
                    static_cast<uint16_t>(px.width()), static_cast<uint16_t>(px.height()), ~0u),
      &e);
  if (!r) {
    if (error) *error = QStringLiteral("X 服务器拒绝读取屏幕（错误 %1），请重新截图。").arg(e ? e->error_code : 0);
    std::free(e);
    return std::nullopt;
  }
  int length = xcb_get_image_data_length(r);
  // A 100×50 rectangle needs at least 20000 bytes; rows are taken to be exactly width × 4 bytes
  // apart.
  if (static_cast<qint64>(length) < static_cast<qint64>(px.width()) * px.height() * 4) {
    std::free(r);
    if (error) *error = QStringLiteral("X 服务器返回的屏幕画面不完整，请重新截图。");
    return std::nullopt;
  }
  // 24-bit depth at 32 bits per pixel is B, G, R, X in memory: Qt's RGB32 once X is 0xff, which
  // RGB32 promises and conversions to formats with alpha rely on.
  makeOpaque(xcb_get_image_data(r), px.width(), px.height(), static_cast<size_t>(px.width()) * 4);
  // The image wraps the reply's data without copying, and the cleanup function frees the reply
  // when the last copy of the image goes, so r is not freed here.
  QImage image(xcb_get_image_data(r), px.width(), px.height(), px.width() * 4, QImage::Format_RGB32,
               [](void *reply) { std::free(reply); }, r);
  return image;
}

void X11ScreenCapture::grab(const QRectF &root, QSize pixelSize, const std::vector<int64_t> &,
                            const std::vector<uint64_t> &, ImageDone done) {
  // This process's windows that should not appear have been hidden by the caller; make sure the
  // server has seen that before the worker's connection reads the screen.
  if (xcb_connection_t *c = qtConnection()) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // A whole display is read as the server lays it out; a part of one from its display's pixel
  // origin, so a fractional scale never moves it off by a rounding.
  QRect px = pointsToPixels(root, pixelSize);
  for (const CaptureDisplay &d : screens()) {
    if (d.pixels.isEmpty() || !d.root.contains(root.topLeft())) continue;
    if (d.root == root) {
      px = QRect(d.pixels.topLeft(), pixelSize);
    } else {
      // A display at points (1280,0) with pixels starting at (2560,0) and scale 1.5 puts a
      // selection at (1380,100) at pixel (2710,150).
      QPointF origin = QPointF(d.pixels.topLeft()) + (root.topLeft() - d.root.topLeft()) * d.scale;
      px = QRect(QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y()))), pixelSize);
    }
    break;
  }
  // px and done are captured by value; done is called on the worker thread.
  worker_.start([this, px, done = std::move(done)] {
    if (!workerConnection_) {
      // A null display name takes the DISPLAY environment variable; xcb_connect returns a
      // connection object even on failure, which must still be disconnected.
      xcb_connection_t *c = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return done(std::nullopt, Error{QStringLiteral("dev.quobisnap.desktop-snapshot"), 1,
                                        QStringLiteral("无法连接显示服务器。")});
      }
      workerConnection_ = c;
    }
    QString why;
    std::optional<QImage> image = readRoot(workerConnection_, px, &why);
    if (!image) return done(std::nullopt, Error{QStringLiteral("dev.quobisnap.desktop-snapshot"), 1, why});
    done(std::move(image), std::nullopt);
  });
}

std::optional<FrontApplication> X11ScreenCapture::frontmostApplication() {
  xcb_connection_t *c = qtConnection();
  if (!c) return std::nullopt;
  Atoms a(c);
  xcb_window_t root = rootOf(c);
  std::vector<uint32_t> active = property32(c, root, a.active, XCB_ATOM_WINDOW);
  // Without the active-window property, or when it holds 0, the focus window is used instead.
  xcb_window_t w = active.empty() ? 0 : active.front();
  if (!w) {
    // No window manager: the focus window, or the top-level window above it.
    Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    w = f ? f->focus : 0;
    // Focus values 0 and 1 stand for None and PointerRoot; the climb stops at the child of the
    // root.
    while (w > 1 && w != root) {
      Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
      if (!t || t->parent == root) break;
      w = t->parent;
    }
  }
  if (w <= 1 || w == root) return std::nullopt;
  int64_t pid = pidOf(c, a, w);
  // A window that publishes no process id yields no front application.
  if (pid <= 0) return std::nullopt;
  return FrontApplication{pid, w};
}

void X11ScreenCapture::reactivate(const FrontApplication &app) {
  xcb_connection_t *c = qtConnection();
  // Gives up when the process has no /proc entry or the window is no longer viewable, so a window
  // that has gone is not refocused.
  if (!c || !app.window || !QFileInfo::exists(QStringLiteral("/proc/%1").arg(app.pid))) return;
  Atoms a(c);
  xcb_window_t root = rootOf(c);
  Reply<xcb_get_window_attributes_reply_t> attr(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(app.window)), nullptr));
  if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE) return;
  // A stacking list means a window manager runs; the activation request goes to the root with the
  // substructure masks it listens on.
  if (!property32(c, root, a.stacking, XCB_ATOM_WINDOW).empty()) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = static_cast<xcb_window_t>(app.window);
    m.type = a.active;
    m.data.data32[0] = 2;  // a pager's request: managers honour it without a user time
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&m));
  } else {
    // Without a manager the focus is set directly, falling back to the pointer root if the window
    // goes away.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, static_cast<xcb_window_t>(app.window), XCB_CURRENT_TIME);
  }
  // Flushed because nothing else may send the queued request soon.
  xcb_flush(c);
}

}  // namespace qs::platform
