/*
 * Implements the black-box helpers: readers of the program's JSON dump that tolerate missing
 * members, script running with "@/" expanded to the case folder, xdotool wrappers, and polling for
 * marker files and screen contents. A phased case drives a running program by touching go<n>,
 * waiting for done<n>, then reading dump<n>.json. A helper X client that it starts is terminated
 * by its destructor.
 */
#include "blackbox_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace blackbox {

using namespace qs::platform;

const Json &at(const Json &v, std::u16string_view key) {
  // A function-local static is returned for a missing member, so the reference stays valid after
  // the call; the index overload keeps its own.
  static const Json null;
  const Json *m = v.find(key);
  return m ? *m : null;
}

const Json &at(const Json &v, size_t i) {
  static const Json null;
  return v.is_array() && i < v.as_array().size() ? v.as_array()[i] : null;
}

size_t count(const Json &v) { return v.is_array() ? v.as_array().size() : 0; }
double num(const Json &v) { return v.is_number() ? v.as_number() : -1; }
QString text(const Json &v) { return v.is_string() ? qstring(v.as_string()) : QString(); }
Json parse(const QString &t) { return parseJson(t).value_or(Json()); }
Json rect(double x, double y, double w, double h) { return Json(JsonArray{Json(x), Json(y), Json(w), Json(h)}); }

QString scriptIn(const BlackboxApp &app, QString json) {
  // Every occurrence is replaced, e.g. "@/x.png" under root /tmp/qs-blackbox/a becomes
  // /tmp/qs-blackbox/a/x.png.
  return json.replace(QStringLiteral("@/"), app.root() + QLatin1Char('/'));
}

RunResult runScript(BlackboxApp &app, const QStringList &arguments, QString script, int timeoutMs) {
  app.setScript(scriptIn(app, std::move(script)));
  RunResult r = app.run(arguments, timeoutMs);
  // EXPECT instead of ASSERT still hands the result back to the caller; stderr is attached to each
  // failure.
  EXPECT_TRUE(r.finished) << s(r.err);
  EXPECT_EQ(r.status, 0) << s(r.err);
  return r;
}

bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }
bool hasProgram(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }
bool xAvailable() { return hasDisplay() && hasProgram(QStringLiteral("xdotool")); }

bool xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

QString xdotoolOutput(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

bool waitForFile(const QString &path, int timeoutMs) {
  // Polls every 50 ms; a timeout of 0 skips the loop but still checks once at the end.
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (QFileInfo::exists(path)) return true;
    QThread::msleep(50);
  }
  return QFileInfo::exists(path);
}

QImage grabScreen() {
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  QImage out;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, ~0u),
        nullptr);
    // 24-bit depth in 32-bit pixels, as Xvfb's screens are.
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) == int(screen->width_in_pixels) * screen->height_in_pixels * 4) {
      // copy() detaches the image from the reply buffer, which is freed just below.
      out = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels, QImage::Format_RGB32).copy();
    }
    std::free(reply);
  }
  xcb_disconnect(c);
  return out;
}

QImage waitForScreen(const std::function<bool(const QImage &)> &ready, int timeoutMs) {
  QImage image;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    image = grabScreen();
    // A failed grab never counts as ready; once the time is up the last grab is returned even if
    // it is null or not ready.
    if ((!image.isNull() && ready(image)) || clock.elapsed() > timeoutMs) return image;
    QThread::msleep(50);
  }
}

void touch(const QString &path) { QFile(path).open(QIODevice::WriteOnly); }

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

PhasedCase::PhasedCase(const QString &name, const QString &info, int waitSeconds)
    : app_(name, info), waitSeconds_(waitSeconds) {}

PhasedCase::~PhasedCase() {
  if (helper_.state() != QProcess::NotRunning) {
    helper_.terminate();
    helper_.waitForFinished(5000);
  }
}

bool PhasedCase::waitFile(const QString &name, int seconds) {
  // A seconds value of zero or less falls back to the case's default wait.
  return waitForFile(app_.path(name), (seconds > 0 ? seconds : waitSeconds_) * 1000);
}

Json PhasedCase::phase(int n) {
  // The marker names resolve inside the case folder, matching the "@/go<n>" and "@/done<n>" paths
  // the phased script waits on and marks.
  touch(QStringLiteral("go%1").arg(n));
  EXPECT_TRUE(waitFile(QStringLiteral("done%1").arg(n))) << "phase " << n;
  return app_.readJson(QStringLiteral("dump%1.json").arg(n)).value_or(Json());
}

bool PhasedCase::startWindows(const QStringList &windows) {
  return startHelper(qEnvironmentVariable("QS_COLOR_WINDOWS"), QStringLiteral("windows-ready"), windows);
}

bool PhasedCase::startHelper(const QString &program, const QString &readyName, const QStringList &arguments) {
  // Whether the helper actually started is not checked, only whether its ready file appears in
  // time.
  helper_.start(program, QStringList{app_.path(readyName)} + arguments);
  return waitFile(readyName);
}

}  // namespace blackbox
