/*
 * Starts a private X desktop: an Xvfb server on a free display number, then openbox and trayer
 * when the options ask for them. Every child process is kept in processes_, so the destructor can
 * stop them newest first and restore DISPLAY. Helper clients report readiness by creating a file
 * in a per-process temporary directory; the rig polls for that file and then waits for the root
 * image to stop changing. Each window query opens its own short-lived xcb connection through
 * Connection, which frees every reply, while image reads go through external programs started by
 * run().
 */
#include "desktop_rig.h"

#include <xcb/xcb.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace blackbox {

namespace {

// Owns one xcb connection; c stays null when the connection fails, and callers check c before
// calling the other members, which use it directly.
struct Connection {
  xcb_connection_t *c = nullptr;
  explicit Connection(const QString &display) {
    QByteArray name = display.toLocal8Bit();
    c = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      c = nullptr;
    }
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  // Interns with only_if_exists 0, so the server creates the atom if it is missing; a failed reply
  // yields XCB_ATOM_NONE.
  xcb_atom_t atom(const char *name) const {
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  // Asks for one 32-bit item only. A missing property, a type mismatch (empty value) or a format
  // other than 32 gives nullopt; otherwise the first item is returned.
  std::optional<uint32_t> cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) const {
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr);
    std::optional<uint32_t> v;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<const uint32_t *>(xcb_get_property_value(r));
    std::free(r);
    return v;
  }
  // Direct children only; a failed query gives an empty list.
  std::vector<xcb_window_t> children(xcb_window_t w) const {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (t) out.assign(xcb_query_tree_children(t), xcb_query_tree_children(t) + xcb_query_tree_children_length(t));
    std::free(t);
    return out;
  }
  bool viewable(xcb_window_t w) const {
    xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return v;
  }
  // Size comes from get_geometry and position from translating the window's (0,0) to root
  // coordinates, so nested windows get absolute positions; if either reply fails the result is an
  // empty QRect.
  QRect geometry(xcb_window_t w) const {
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root(), 0, 0), nullptr);
    QRect r = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    std::free(g);
    std::free(t);
    return r;
  }
  // Every window below w, depth first.
  void walk(xcb_window_t w, const std::function<void(xcb_window_t)> &visit) const {
    // Pre-order: a child is visited before its own descendants, and the recursion goes as deep as
    // the window tree.
    for (xcb_window_t child : children(w)) {
      visit(child);
      walk(child, visit);
    }
  }
  // SHA-1 of the whole root read as a Z pixmap with every plane; empty when the image cannot be
  // read.
  QByteArray rootHash() const {
    xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u), nullptr);
    if (!r) return {};
    QByteArray h = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(xcb_get_image_data(r)), xcb_get_image_data_length(r)),
        QCryptographicHash::Sha1);
    std::free(r);
    return h;
  }
};

// For example, 4194305 becomes "0x400001", the form import accepts as a window id.
QString hexId(unsigned long id) { return QStringLiteral("0x%1").arg(id, 0, 16); }

}  // namespace

// Each failure sets error_ and returns at once; processes already started stay in processes_, and
// the destructor stops them. DISPLAY is saved before anything changes it.
DesktopRig::DesktopRig(const Options &options) {
  previousDisplay_ = qgetenv("DISPLAY");
  dir_ = QDir::tempPath() + QStringLiteral("/qs-desktop-rig-%1").arg(getpid());
  QDir().mkpath(dir_);
  // All seven tools are checked before anything starts, so a missing one leaves no process behind.
  for (const char *program : {"Xvfb", "openbox", "trayer", "xterm", "import", "xclip", "xdotool"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      error_ = QStringLiteral("%1 is not installed (tools/install-deps.sh)").arg(QString::fromLatin1(program));
      return;
    }
  }
  QSize size = options.screen;
  // A free display number from a base of this process, so parallel test programs rarely meet.
  int base = 400 + static_cast<int>(getpid() % 300) * 2;
  // For example, pid 12345 gives 12345 % 300 = 45 and base 490, so displays 490 to 529 are tried;
  // bases range from 400 to 998.
  for (int n = base; n < base + 40 && display_.isEmpty(); ++n) {
    // An existing lock file or socket means another server holds that number.
    if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
      continue;
    auto xvfb = std::make_unique<QProcess>();
    xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                         QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // A server that fails to start moves the search to the next number.
    if (!xvfb->waitForStarted(10000)) continue;
    QString name = QStringLiteral(":%1").arg(n);
    // The wait also ends when Xvfb exits (for example when it loses the display number to another
    // server), so a dead server does not cost the full 20 s.
    bool up = waitFor([&] { return xvfb->state() != QProcess::Running || Connection(name).c != nullptr; }, 20000);
    // Only a server that is still running and accepts a connection is kept.
    if (up && xvfb->state() == QProcess::Running) {
      display_ = name;
      processes_.push_back(std::move(xvfb));
    } else {
      xvfb->kill();
      xvfb->waitForFinished(5000);
    }
  }
  if (display_.isEmpty()) {
    error_ = QStringLiteral("no Xvfb display could be started");
    return;
  }
  // Everything started from here on (openbox, trayer, xterm, helpers, import, xclip, xdotool)
  // inherits DISPLAY and so reaches this server.
  qputenv("DISPLAY", display_.toLocal8Bit());
  Connection x(display_);
  if (options.windowManager) {
    if (!startProcess(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")})) return;
    // openbox counts as up once the root carries a _NET_SUPPORTING_WM_CHECK window.
    xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    if (!waitFor([&] { return x.cardinal(x.root(), check, XCB_ATOM_WINDOW).has_value(); })) {
      error_ = QStringLiteral("openbox did not come up");
      return;
    }
  }
  if (options.tray) {
    if (!startProcess(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                       QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("160"),
                       QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("28"),
                       QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--expand"), QStringLiteral("false"),
                       QStringLiteral("--tint"), QStringLiteral("0x303030"), QStringLiteral("--transparent"), QStringLiteral("false")}))
      return;
    // The tray counts as up once a client owns the system tray selection of screen 0; the owner is
    // kept in trayWindow_, and trayIcons returns nothing without it.
    xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
    bool owned = waitFor([&] {
      xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, selection), nullptr);
      trayWindow_ = r ? r->owner : 0;
      std::free(r);
      return trayWindow_ != 0;
    });
    if (!owned) {
      error_ = QStringLiteral("trayer did not take the tray");
      return;
    }
  }
}

DesktopRig::~DesktopRig() {
  // Reverse order stops the clients before openbox and Xvfb last. Each process gets a terminate
  // and 5 s, then a kill.
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    QProcess &p = **it;
    if (p.state() == QProcess::NotRunning) continue;
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  // A null saved value means DISPLAY was unset before the rig, so it is unset again rather than
  // set to empty.
  if (previousDisplay_.isNull())
    qunsetenv("DISPLAY");
  else
    qputenv("DISPLAY", previousDisplay_);
  // Removes the ready files of every helper.
  QDir(dir_).removeRecursively();
}

// Standard output is discarded and standard error goes to the test's own. Only a process that
// started is recorded; a failure sets error_.
bool DesktopRig::startProcess(const QString &program, const QStringList &arguments) {
  auto p = std::make_unique<QProcess>();
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->setStandardOutputFile(QProcess::nullDevice());
  p->start(program, arguments);
  if (!p->waitForStarted(10000)) {
    error_ = QStringLiteral("%1 did not start").arg(program);
    return false;
  }
  processes_.push_back(std::move(p));
  return true;
}

QString DesktopRig::readyFile(const QString &name) const { return dir_ + QLatin1Char('/') + name; }

bool DesktopRig::startXterm(QPoint at, const QStringList &lines) {
  // Numbering by processes_.size() gives each xterm a distinct title and ready file.
  QString title = QStringLiteral("qs-rig-xterm-%1").arg(processes_.size());
  QString ready = readyFile(title);
  // Run as sh -c with "sh" as $0 and the lines as $1 onward: it prints one argument per line,
  // creates the ready file, then execs sleep to keep the terminal open.
  QString script = QStringLiteral("printf '%s\\n' \"$@\"; : > '%1'; exec sleep 100000").arg(ready);
  QStringList args{QStringLiteral("-fn"), QStringLiteral("fixed"), QStringLiteral("-T"), title, QStringLiteral("-geometry"),
                   QStringLiteral("80x20+%1+%2").arg(at.x()).arg(at.y()), QStringLiteral("-bg"), QStringLiteral("white"),
                   QStringLiteral("-fg"), QStringLiteral("black"), QStringLiteral("-e"), QStringLiteral("sh"),
                   QStringLiteral("-c"), script, QStringLiteral("sh")};
  args += lines;
  if (!startProcess(QStringLiteral("xterm"), args)) return false;
  // The shell wrote its lines; the window shows them once the screen stops changing.
  if (!waitFor([&] { return QFileInfo::exists(ready); })) {
    error_ = QStringLiteral("xterm did not run its lines");
    return false;
  }
  return waitForStillScreen();
}

bool DesktopRig::startColorWindows(const QStringList &windows) {
  QString ready = readyFile(QStringLiteral("colors-%1").arg(processes_.size()));
  // The helper's path comes from QS_COLOR_WINDOWS; its first argument is the ready file, followed
  // by one "x,y,w,h,rrggbb" spec per window.
  if (!startProcess(qEnvironmentVariable("QS_COLOR_WINDOWS"), QStringList{ready} + windows)) return false;
  return waitFor([&] { return QFileInfo::exists(ready); }) && waitForStillScreen();
}

bool DesktopRig::startPaddingWindow(const QRect &geometry) {
  QString ready = readyFile(QStringLiteral("padding-%1").arg(processes_.size()));
  // For example, QRect(10, 20, 300, 200) is passed as "10,20,300,200".
  QString where = QStringLiteral("%1,%2,%3,%4").arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height());
  if (!startProcess(qEnvironmentVariable("QS_PADDING_WINDOW"), {ready, where})) return false;
  return waitFor([&] { return QFileInfo::exists(ready); }) && waitForStillScreen();
}

// The condition is tried before any sleep, so one that already holds returns at once. The deadline
// is checked only after a failed try, so the last try can run past timeoutMs.
bool DesktopRig::waitFor(const std::function<bool()> &condition, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

// Returns false when no connection can be made. The lambda's own 50 ms sleep plus waitFor's puts
// reads about 100 ms apart; two equal comparisons in a row, i.e. three identical hashes, count as
// still.
bool DesktopRig::waitForStillScreen(int timeoutMs) {
  Connection x(display_);
  if (!x.c) return false;
  QByteArray last = x.rootHash();
  int still = 0;
  return waitFor(
      [&] {
        QThread::msleep(50);
        QByteArray now = x.rootHash();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 2;
      },
      timeoutMs);
}

// A timeout, a crash or a nonzero exit code all give nullopt, and the process is killed in case it
// is still running. Only standard output is returned.
std::optional<QByteArray> DesktopRig::run(const QString &program, const QStringList &arguments, int timeoutMs) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    p.kill();
    p.waitForFinished(2000);
    return std::nullopt;
  }
  return p.readAllStandardOutput();
}

QImage DesktopRig::screenshot() const {
  // "png:-" makes import write the PNG to its standard output, which run() returns.
  std::optional<QByteArray> png = run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
  return png ? QImage::fromData(*png, "PNG") : QImage();
}

QImage DesktopRig::windowImage(unsigned long window) const {
  // The window is named by its hex id from hexId.
  std::optional<QByteArray> png = run(QStringLiteral("import"), {QStringLiteral("-window"), hexId(window), QStringLiteral("png:-")});
  return png ? QImage::fromData(*png, "PNG") : QImage();
}

QImage DesktopRig::clipboardImage() const {
  std::optional<QByteArray> png = run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
  // xclip can succeed with no output when the clipboard has no PNG; that is treated as no image.
  return png && !png->isEmpty() ? QImage::fromData(*png, "PNG") : QImage();
}

// Walks the whole tree below the root, so a client window inside a window manager frame is found
// as well as a top-level one. It keeps viewable windows whose _NET_WM_PID equals pid.
std::vector<DesktopRig::Window> DesktopRig::windowsOf(qint64 pid) const {
  std::vector<Window> out;
  Connection x(display_);
  if (!x.c) return out;
  xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
  x.walk(x.root(), [&](xcb_window_t w) {
    std::optional<uint32_t> owner = x.cardinal(w, pidAtom, XCB_ATOM_CARDINAL);
    if (owner && static_cast<qint64>(*owner) == pid && x.viewable(w)) out.push_back(Window{w, x.geometry(w)});
  });
  return out;
}

std::vector<DesktopRig::Window> DesktopRig::trayIcons() const {
  std::vector<Window> out;
  Connection x(display_);
  // Empty without a connection or when no tray was started.
  if (!x.c || !trayWindow_) return out;
  xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
  std::vector<xcb_window_t> tops = x.children(x.root());
  // An embedded icon is another client's small window below the tray's own windows; it carries
  // its owner's pid.
  for (xcb_window_t candidate : tops) {
    x.walk(candidate, [&](xcb_window_t w) {
      // A candidate is a viewable window with a _NET_WM_PID, no larger than 64×64, whose parent is
      // not the root.
      if (x.viewable(w) && x.cardinal(w, pidAtom, XCB_ATOM_CARDINAL)) {
        QRect g = x.geometry(w);
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, w), nullptr);
        xcb_window_t parent = t ? t->parent : 0;
        std::free(t);
        // Embedded: the parent is not the root and not a window manager's frame of the same size.
        if (parent != x.root() && g.width() <= 64 && g.height() <= 64) out.push_back(Window{w, g});
      }
    });
  }
  return out;
}

QRect DesktopRig::geometryOf(unsigned long window) const {
  Connection x(display_);
  // An empty QRect when no connection can be made.
  return x.c ? x.geometry(static_cast<xcb_window_t>(window)) : QRect();
}

std::vector<uint32_t> DesktopRig::frameExtents(unsigned long window) const {
  // Four zeros unless the property holds exactly four 32-bit values.
  std::vector<uint32_t> out{0, 0, 0, 0};
  Connection x(display_);
  if (!x.c) return out;
  xcb_get_property_reply_t *r = xcb_get_property_reply(
      x.c, xcb_get_property(x.c, 0, static_cast<xcb_window_t>(window), x.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
    auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
    out.assign(v, v + 4);
  }
  std::free(r);
  return out;
}

std::vector<unsigned long> DesktopRig::stackingOrder() const {
  std::vector<unsigned long> out;
  Connection x(display_);
  if (!x.c) return out;
  xcb_get_property_reply_t *r = xcb_get_property_reply(
      x.c, xcb_get_property(x.c, 0, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (r && r->format == 32) {
    auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

unsigned long DesktopRig::activeWindow() const {
  Connection x(display_);
  if (!x.c) return 0;
  // 0 when the property is unset or no connection can be made.
  return x.cardinal(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW).value_or(0);
}

bool DesktopRig::pointerGrabbable() const {
  Connection x(display_);
  if (!x.c) return false;
  // A successful grab on the root means no other client holds the pointer now. The grab is
  // released at once and flushed so the release reaches the server before the connection closes.
  xcb_grab_pointer_reply_t *r = xcb_grab_pointer_reply(
      x.c,
      xcb_grab_pointer(x.c, 0, x.root(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                       XCB_NONE, XCB_CURRENT_TIME),
      nullptr);
  bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  if (ok) xcb_ungrab_pointer(x.c, XCB_CURRENT_TIME);
  xcb_flush(x.c);
  return ok;
}

qint64 differingPixels(const QImage &a, const QImage &b) {
  // Both images are converted to ARGB32, so different formats compare by pixel value. For example,
  // two 2×2 images that differ only in one pixel's alpha give 1.
  if (a.size() != b.size()) return -1;
  QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  qint64 n = 0;
  for (int row = 0; row < x.height(); ++row) {
    auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
    auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) n += p[col] != q[col];
  }
  return n;
}

qint64 translucentPixels(const QImage &image) {
  // An image without alpha converts to alpha 255 everywhere and so gives 0; a single pixel with
  // alpha 254 counts 1.
  QImage x = image.convertToFormat(QImage::Format_ARGB32);
  qint64 n = 0;
  for (int row = 0; row < x.height(); ++row) {
    auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) n += qAlpha(p[col]) != 255;
  }
  return n;
}

}  // namespace blackbox
