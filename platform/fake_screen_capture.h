// A fake desktop for test identities, described in JSON:
//   {"displays": [{"id", "frame": [x, y, w, h], "scale", "background": "#rrggbb",
//                  "capturable" (default true)}],
//    "windows": [{"id", "pid" (a number or "self"), "layer", "frame", "fill"}]  (front to back),
//    "permission": "granted" | "denied" | "deniedThenGranted",
//    "latency": seconds or "never" (each screenshot), "frontmost": pid}
// Frames are X root coordinates in points; the first display is the main one. A screenshot
// paints the background, then the windows back to front at the display's scale, leaving out
// this process's windows unless excepted; this process's real windows that are excepted are
// painted as they look. The pointer and the modifier keys are the real ones.
#pragma once

#include <QColor>
#include <QHash>

#include "platform/json.h"
#include "platform/screen_capture.h"

namespace qs::platform {

class Clock;

struct FakeDesktopDisplay {
  uint32_t id;
  QRectF root;
  double scale;
  QColor background;
  bool capturable;
};

struct FakeDesktopWindow {
  uint64_t id;
  int64_t pid;  // "self" is this process
  int layer;
  QRectF root;
  QColor fill;
};

struct FakeDesktop {
  std::vector<FakeDesktopDisplay> displays;
  std::vector<FakeDesktopWindow> windows;
  enum class Permission { Granted, Denied, DeniedThenGranted } permission = Permission::Granted;
  std::optional<double> latency = 0.0;  // nothing: never answers
  int64_t frontmost = 0;

  // A description as above; nothing with a clear reason when it is malformed.
  static std::optional<FakeDesktop> parse(const Json &description, QString *error);
  static std::optional<FakeDesktop> read(const QString &path, QString *error);
};

class FakeScreenCapture final : public ScreenCapture {
  Q_OBJECT
 public:
  FakeScreenCapture(FakeDesktop desktop, Clock &clock);

  // Replaces the description, then signals a display change.
  void replace(FakeDesktop desktop);
  const FakeDesktop &desktop() const { return desktop_; }

  std::vector<CaptureDisplay> screens() override;
  QPointF mouseLocation() override;
  bool preflightPermission() override;
  bool requestPermission() override;
  void requestShareableContent(ContentDone done) override;
  std::vector<CaptureWindow> orderedWindows() override;
  void grab(const QRectF &root, QSize pixelSize, const std::vector<int64_t> &excludedPids,
            const std::vector<uint64_t> &exceptedWindows, ImageDone done) override;
  std::optional<FrontApplication> frontmostApplication() override;
  void reactivate(const FrontApplication &application) override;
  uint32_t modifierFlags() override;
  QString permissionSettingsAddress() const override;

  // What tests read: requests since launch and the processes brought back.
  int permissionRequests() const { return permissionRequests_; }
  int screenshotRequests() const { return screenshotRequests_; }
  const std::vector<int64_t> &reactivated() const { return reactivated_; }
  // Tests script the modifier keys here; unset, the real ones answer.
  std::function<uint32_t()> modifierSource;
  // Tests script the pointer here; unset, the real one answers.
  std::function<QPointF()> pointerSource;

 private:
  CaptureDisplay displayOf(const FakeDesktopDisplay &d) const;
  std::vector<CaptureWindow> ownRealWindows() const;

  FakeDesktop desktop_;
  Clock &clock_;
  bool requested_ = false;
  int permissionRequests_ = 0;
  int screenshotRequests_ = 0;
  std::vector<int64_t> reactivated_;
};

}  // namespace qs::platform
