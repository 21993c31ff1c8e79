/*
 * Builds a scripted desktop from JSON and answers the screen-capture interface from it, mixing in
 * this process's real top-level windows. FakeDesktop::parse checks every field and stops at the
 * first bad one with a message, and read loads a file and hands it to parse. FakeScreenCapture
 * keeps the description, which replace can swap at any time, and derives displays, window order,
 * permission answers and screenshots from it. Screenshots are composed on a pool thread from data
 * copied on the main thread, either at once, after the scripted latency through the clock, or
 * never when the latency is unset. Tests read the request counters and the reactivated pids
 * afterwards.
 */
#include "platform/fake_screen_capture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <QThreadPool>
#include <QWidget>
#include <cmath>
#include <limits>
#include <set>

#include "platform/clock.h"
#include "platform/window_levels.h"

namespace qs::platform {

namespace {

// Stores the reason when the caller asked for one and always yields false, so parse can return the
// message and an empty optional in one statement with the comma operator.
bool fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

// Accepts exactly four finite numbers of magnitude at most 1e6, read as x, y, width, height; a
// zero or negative width or height is refused, so [0, 0, 0, 10] fails while [-50, 0, 10, 10]
// passes.
bool readRect(const Json *v, QRectF *out) {
  if (!v || !v->is_array() || v->as_array().size() != 4) return false;
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    const Json &e = v->as_array()[i];
    if (!e.is_number() || !std::isfinite(e.as_number()) || std::fabs(e.as_number()) > 1e6) return false;
    n[i] = e.as_number();
  }
  if (n[2] <= 0 || n[3] <= 0) return false;
  *out = QRectF(n[0], n[1], n[2], n[3]);
  return true;
}

// A missing value takes the fallback; otherwise only a seven-character string starting with a
// hash, whose remaining six characters parse as hex, is taken, so #ff8000 gives red 255, green
// 128, blue 0.
bool readColor(const Json *v, QColor fallback, QColor *out) {
  if (!v) {
    *out = fallback;
    return true;
  }
  if (!v->is_string()) return false;
  QString text = qstring(v->as_string());
  if (text.size() != 7 || text[0] != QLatin1Char('#')) return false;
  bool ok = false;
  uint rgb = text.mid(1).toUInt(&ok, 16);
  if (!ok) return false;
  *out = QColor::fromRgb(rgb);
  return true;
}

// Only a whole number from 0 to max passes, so 3.5, -1 or NaN are refused; the checked double is
// handed back for the caller to cast.
bool readId(const Json *v, double max, double *out) {
  if (!v || !v->is_number()) return false;
  double n = v->as_number();
  if (!std::isfinite(n) || n < 0 || n > max || n != std::floor(n)) return false;
  *out = n;
  return true;
}

int64_t ownPid() { return QCoreApplication::applicationPid(); }

// This process's windows as the desktop shows them now (main thread): the raised levels
// first, since they stay above the others.
struct OwnWindow {
  CaptureWindow window;
  // A guarded pointer, so a widget destroyed between listing and painting reads as null and grab
  // skips it.
  QPointer<QWidget> widget;
};

std::vector<OwnWindow> visibleOwnWindows() {
  std::vector<OwnWindow> out;
  // Without a QApplication there are no widgets to list, so the list is empty.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return out;
  for (QWidget *w : QApplication::topLevelWidgets()) {
    // Hidden windows, tooltips and desktop-type widgets are left out.
    if (!w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Desktop) continue;
    CaptureWindow c;
    c.number = windowNumber(w);
    c.pid = ownPid();
    // A raised level from levelOf wins; a popup without one ranks at 101, every other window at 0.
    c.layer = levelOf(w) > 0 ? levelOf(w) : (w->windowType() == Qt::Popup ? 101 : 0);
    c.root = QRectF(w->frameGeometry());
    out.push_back({c, w});
  }
  // Stable, so windows of equal layer keep the order topLevelWidgets gave them; the highest layer
  // comes first.
  std::stable_sort(out.begin(), out.end(), [](const OwnWindow &a, const OwnWindow &b) { return a.window.layer > b.window.layer; });
  return out;
}

}  // namespace

// Each check returns at the first malformed field, leaving error with that field's message and the
// result empty; nothing partial is returned.
std::optional<FakeDesktop> FakeDesktop::parse(const Json &d, QString *error) {
  FakeDesktop out;
  if (!d.is_object()) return fail(error, QStringLiteral("a fake desktop is a JSON object")), std::nullopt;
  const Json *displays = d.find(u"displays");
  if (!displays || !displays->is_array()) return fail(error, QStringLiteral("\"displays\" must be an array")), std::nullopt;
  for (const Json &e : displays->as_array()) {
    FakeDesktopDisplay disp;
    double id;
    // Display ids must fit a uint32_t, hence the bound 4294967295.
    if (!e.is_object() || !readId(e.find(u"id"), 4294967295.0, &id))
      return fail(error, QStringLiteral("a display needs an \"id\" (an integer of 0 to 4294967295)")), std::nullopt;
    disp.id = static_cast<uint32_t>(id);
    if (!readRect(e.find(u"frame"), &disp.root))
      return fail(error, QStringLiteral("a display needs a \"frame\" [x, y, w, h] of positive size")), std::nullopt;
    const Json *scale = e.find(u"scale");
    disp.scale = 1;
    if (scale) {
      // The negated comparison also refuses NaN; when absent, the scale stays 1.
      if (!scale->is_number() || !(scale->as_number() > 0) || scale->as_number() > 16)
        return fail(error, QStringLiteral("a display's \"scale\" is a number above 0 and at most 16")), std::nullopt;
      disp.scale = scale->as_number();
    }
    if (!readColor(e.find(u"background"), QColor(0, 0, 0), &disp.background))
      return fail(error, QStringLiteral("\"background\" is \"#rrggbb\"")), std::nullopt;
    const Json *capturable = e.find(u"capturable");
    if (capturable && !capturable->is_bool()) return fail(error, QStringLiteral("\"capturable\" is a boolean")), std::nullopt;
    // An absent flag means capturable.
    disp.capturable = !capturable || capturable->as_bool();
    out.displays.push_back(disp);
  }
  if (const Json *windows = d.find(u"windows")) {
    if (!windows->is_array()) return fail(error, QStringLiteral("\"windows\" must be an array")), std::nullopt;
    for (const Json &e : windows->as_array()) {
      FakeDesktopWindow w;
      double id;
      // 9007199254740991 is the largest integer a double holds exactly, so the cast to uint64_t
      // keeps the id as written.
      if (!e.is_object() || !readId(e.find(u"id"), 9007199254740991.0, &id))
        return fail(error, QStringLiteral("a window needs an \"id\" (an integer of at least 0)")), std::nullopt;
      w.id = static_cast<uint64_t>(id);
      const Json *pid = e.find(u"pid");
      double pidNumber = 0;
      // The string self takes this process's pid, so grab excludes the window like one of the
      // program's own.
      if (pid && pid->is_string() && pid->as_string() == u"self")
        w.pid = ownPid();
      else if (readId(pid, 4194304.0, &pidNumber))
        w.pid = static_cast<int64_t>(pidNumber);
      else
        return fail(error, QStringLiteral("a window's \"pid\" is a process number or \"self\"")), std::nullopt;
      double layer = 0;
      // The layer is optional and stays 0 when absent; a present one must be a whole number up to
      // 100000.
      if (e.find(u"layer") && !readId(e.find(u"layer"), 100000, &layer))
        return fail(error, QStringLiteral("a window's \"layer\" is an integer of at least 0")), std::nullopt;
      w.layer = static_cast<int>(layer);
      if (!readRect(e.find(u"frame"), &w.root))
        return fail(error, QStringLiteral("a window needs a \"frame\" [x, y, w, h] of positive size")), std::nullopt;
      if (!readColor(e.find(u"fill"), QColor(128, 128, 128), &w.fill))
        return fail(error, QStringLiteral("\"fill\" is \"#rrggbb\"")), std::nullopt;
      out.windows.push_back(w);
    }
  }
  if (const Json *p = d.find(u"permission")) {
    if (*p == Json(u"granted"))
      out.permission = Permission::Granted;
    else if (*p == Json(u"denied"))
      out.permission = Permission::Denied;
    else if (*p == Json(u"deniedThenGranted"))
      out.permission = Permission::DeniedThenGranted;
    else
      return fail(error, QStringLiteral("\"permission\" is \"granted\", \"denied\" or \"deniedThenGranted\"")), std::nullopt;
  }
  // When absent, the default of 0 seconds stays; the string never clears the optional, which makes
  // grab never answer.
  if (const Json *l = d.find(u"latency")) {
    if (l->is_string() && l->as_string() == u"never")
      out.latency.reset();
    else if (l->is_number() && l->as_number() >= 0 && l->as_number() <= 3600)
      out.latency = l->as_number();
    else
      return fail(error, QStringLiteral("\"latency\" is a number of seconds (0 to 3600) or \"never\"")), std::nullopt;
  }
  // A frontmost of 0 is accepted, but frontmostApplication then reports none.
  if (const Json *f = d.find(u"frontmost")) {
    double pid;
    if (!readId(f, 4194304.0, &pid)) return fail(error, QStringLiteral("\"frontmost\" is a process number")), std::nullopt;
    out.frontmost = static_cast<int64_t>(pid);
  }
  return out;
}

std::optional<FakeDesktop> FakeDesktop::read(const QString &path, QString *error) {
  // The file read is bounded by the given JsonReadLimits; a read failure has already filled error,
  // so parse runs only on JSON that loaded.
  std::optional<Json> json = readJsonFile(path, error, JsonReadLimits{1u << 22, 32});
  if (!json) return std::nullopt;
  return parse(*json, error);
}

FakeScreenCapture::FakeScreenCapture(FakeDesktop desktop, Clock &clock) : desktop_(std::move(desktop)), clock_(clock) {}

// Counters, requested_ and reactivated_ survive the swap; only the description changes before
// listeners hear of it.
void FakeScreenCapture::replace(FakeDesktop desktop) {
  desktop_ = std::move(desktop);
  emit displaysChanged();
}

// Turns a root rectangle (origin at the main display's top-left, y down) into a frame with its
// origin at the first display's bottom-left and y up: with the main display at (0, 0, 1920, 1080)
// and another at (1920, 0, 1280, 1024), the frame is (1920, 56, 1280, 1024), since 1080 - 1024 =
// 56.
CaptureDisplay FakeScreenCapture::displayOf(const FakeDesktopDisplay &d) const {
  const QRectF main = desktop_.displays.front().root;
  CaptureDisplay c;
  c.id = d.id;
  c.root = d.root;
  c.frame = QRectF(d.root.x() - main.x(), main.bottom() - d.root.bottom(), d.root.width(), d.root.height());
  c.scale = d.scale;
  return c;
}

std::vector<CaptureDisplay> FakeScreenCapture::screens() {
  std::vector<CaptureDisplay> out;
  for (const FakeDesktopDisplay &d : desktop_.displays) out.push_back(displayOf(d));
  return out;
}

// A scripted pointer source wins over the real cursor position.
QPointF FakeScreenCapture::mouseLocation() { return pointerSource ? pointerSource() : QPointF(QCursor::pos()); }

bool FakeScreenCapture::preflightPermission() {
  switch (desktop_.permission) {
    case FakeDesktop::Permission::Granted:
      return true;
    case FakeDesktop::Permission::Denied:
      return false;
    case FakeDesktop::Permission::DeniedThenGranted:
      // DeniedThenGranted reads as granted only once requestPermission has run.
      return requested_;
  }
  return false;
}

bool FakeScreenCapture::requestPermission() {
  ++permissionRequests_;
  requested_ = true;
  // Sets requested_, so DeniedThenGranted answers true here and in every later preflight; only
  // Denied refuses.
  return desktop_.permission != FakeDesktop::Permission::Denied;
}

std::vector<CaptureWindow> FakeScreenCapture::ownRealWindows() const {
  std::vector<CaptureWindow> out;
  for (const OwnWindow &w : visibleOwnWindows()) out.push_back(w.window);
  return out;
}

// Own real windows come first, sorted by level, then the fake windows in their listed
// front-to-back order, so the program's windows always sit in front of the scripted ones.
std::vector<CaptureWindow> FakeScreenCapture::orderedWindows() {
  std::vector<CaptureWindow> out = ownRealWindows();
  for (const FakeDesktopWindow &w : desktop_.windows) out.push_back(CaptureWindow{w.id, w.pid, w.layer, w.root});
  return out;
}

void FakeScreenCapture::requestShareableContent(ContentDone done) {
  ShareableContent content;
  // Only capturable displays are offered here, while screens lists them all.
  for (const FakeDesktopDisplay &d : desktop_.displays)
    if (d.capturable) content.displays.push_back(displayOf(d));
  content.windows = orderedWindows();
  std::set<int64_t> pids;
  // Each pid appears once, in the order of its first window.
  for (const CaptureWindow &w : content.windows)
    if (pids.insert(w.pid).second) content.applications.push_back(w.pid);
  // The answer comes from another thread, as a capture framework's does.
  QThreadPool::globalInstance()->start([done = std::move(done), content = std::move(content)]() mutable {
    // done runs on a pool thread, not the main thread.
    done(std::move(content), std::nullopt);
  });
}

void FakeScreenCapture::grab(const QRectF &root, QSize pixelSize, const std::vector<int64_t> &excludedPids,
                             const std::vector<uint64_t> &exceptedWindows, ImageDone done) {
  // Counted before the latency check, so a request that is never answered still shows in
  // screenshotRequests.
  ++screenshotRequests_;
  if (!desktop_.latency) return;  // never answers
  // A window drops out only when its pid is excluded and its number is not among the excepted
  // windows.
  auto excluded = [&](int64_t pid, uint64_t number) {
    return std::find(excludedPids.begin(), excludedPids.end(), pid) != excludedPids.end() &&
           std::find(exceptedWindows.begin(), exceptedWindows.end(), number) == exceptedWindows.end();
  };
  // Everything the worker paints is copied now, on the main thread.
  struct Layer {
    QRectF root;
    QColor fill;
    QImage pixmap;
  };
  std::vector<Layer> backToFront;
  std::vector<Layer> backgrounds;
  for (const FakeDesktopDisplay &d : desktop_.displays) backgrounds.push_back({d.root, d.background, {}});
  // The description lists windows front to back, so walking it backwards paints the backmost first
  // and lets nearer windows cover it.
  for (auto it = desktop_.windows.rbegin(); it != desktop_.windows.rend(); ++it)
    if (!excluded(it->pid, it->id)) backToFront.push_back({it->root, it->fill, {}});
  std::vector<OwnWindow> own = visibleOwnWindows();
  // Own windows come highest layer first, so the reverse walk paints them back to front, and they
  // are painted after every fake window so they cover them; the widget image is taken here because
  // grabbing a widget belongs on the main thread.
  for (auto it = own.rbegin(); it != own.rend(); ++it)
    if (!excluded(it->window.pid, it->window.number) && it->widget)
      backToFront.push_back({it->window.root, QColor(), it->widget->grab().toImage()});
  // Captures copies of the layers, so the worker touches no widget and no member state.
  auto compose = [root, pixelSize, backgrounds, backToFront, done = std::move(done)] {
    QImage image(pixelSize, QImage::Format_RGB32);
    // A size that yields a null image is answered with no image and no error.
    if (image.isNull()) return done(std::nullopt, std::nullopt);
    image.fill(Qt::black);
    QPainter p(&image);
    // Maps root points to pixels: a root of 1920 by 1080 points drawn into 3840 by 2160 pixels
    // scales by 2, and the translation puts the root's corner at the image origin.
    p.scale(pixelSize.width() / root.width(), pixelSize.height() / root.height());
    p.translate(-root.topLeft());
    // Display backgrounds go first, under every window; layers without a pixmap are fake windows
    // painted in their fill.
    for (const Layer &l : backgrounds) p.fillRect(l.root, l.fill);
    for (const Layer &l : backToFront) {
      if (l.pixmap.isNull())
        p.fillRect(l.root, l.fill);
      else
        p.drawImage(l.root, l.pixmap, QRectF(l.pixmap.rect()));
    }
    // The painter must end before the image moves into the callback.
    p.end();
    done(std::move(image), std::nullopt);
  };
  // Zero latency composes at once on a pool thread; a positive one waits on the clock first, so a
  // test's clock decides when the answer arrives.
  double latency = *desktop_.latency;
  if (latency <= 0) {
    QThreadPool::globalInstance()->start(std::move(compose));
    return;
  }
  clock_.after(latency, this, [compose = std::move(compose)]() mutable {
    QThreadPool::globalInstance()->start(std::move(compose));
  });
}

std::optional<FrontApplication> FakeScreenCapture::frontmostApplication() {
  // Zero or below means no frontmost application; the second field is always 0.
  if (desktop_.frontmost <= 0) return std::nullopt;
  return FrontApplication{desktop_.frontmost, 0};
}

// Only records the pid for tests; nothing is brought to the front.
void FakeScreenCapture::reactivate(const FrontApplication &application) { reactivated_.push_back(application.pid); }

uint32_t FakeScreenCapture::modifierFlags() { return modifierSource ? modifierSource() : serverModifierFlags(); }

QString FakeScreenCapture::permissionSettingsAddress() const { return QStringLiteral("settings://privacy"); }

}  // namespace qs::platform
