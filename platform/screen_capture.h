// Screen capture and the window list: the displays with their numbers, the pointer, the
// permission to read the screen, the shareable content (displays and windows, front to back),
// single screenshots taken off the main thread, the frontmost application and its
// reactivation, and the modifier keys held now. Two implementations: the X server
// (X11ScreenCapture) and a fake desktop described in JSON (FakeScreenCapture, test identities).
//
// Coordinates: "root" rectangles are X root coordinates in points (Qt's global coordinates),
// top-left origin; "frame" rectangles are global y-up points from the main display's
// bottom-left corner. Images are in device pixels.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/errors.h"

namespace qs::platform {

struct CaptureDisplay {
  uint32_t id = 0;      // the display number (an X11 RandR output id, or the fake's "id")
  QRectF root;          // where the display lies, X root coordinates in points
  QRectF frame;         // global y-up points
  double scale = 1;     // device pixels per point
  QRect pixels;         // the display's own pixel rectangle on the root (RandR); empty when unknown
};

struct CaptureWindow {
  uint64_t number = 0;  // X11 window id (or the fake's "id")
  int64_t pid = 0;      // owning process; 0 when unknown
  int layer = 0;        // 0 ordinary application windows; higher for panels, menus, "above"
  QRectF root;          // the window's frame, root coordinates in points
};

struct ShareableContent {
  std::vector<CaptureDisplay> displays;  // the displays that can be captured now
  std::vector<CaptureWindow> windows;    // on-screen windows, front to back, desktop left out
  std::vector<int64_t> applications;     // the processes owning them
};

// The application that was in front, to be brought back later.
struct FrontApplication {
  int64_t pid = 0;
  uint64_t window = 0;  // its active window, where known
};

class ScreenCapture : public QObject {
  Q_OBJECT
 public:
  using ContentDone = std::function<void(std::optional<ShareableContent>, std::optional<Error>)>;
  using ImageDone = std::function<void(std::optional<QImage>, std::optional<Error>)>;

  ~ScreenCapture() override = default;

  // Every screen that has a display number, in the system's order (the main one first).
  virtual std::vector<CaptureDisplay> screens() = 0;
  // The pointer, root coordinates in points.
  virtual QPointF mouseLocation() = 0;
  // Whether the screen can be read now; and asking for it (which may answer at once).
  virtual bool preflightPermission() = 0;
  virtual bool requestPermission() = 0;
  // The shareable content; done may run on any thread.
  virtual void requestShareableContent(ContentDone done) = 0;
  // On-screen windows front to back, desktop elements left out (main thread).
  virtual std::vector<CaptureWindow> orderedWindows() = 0;
  // One image of a root rectangle at scale pixels per point, of pixelSize pixels, without the
  // windows of the excluded processes except the excepted windows. done runs on a worker
  // thread, exactly once (or never, for a fake desktop that never answers).
  virtual void grab(const QRectF &root, QSize pixelSize, const std::vector<int64_t> &excludedPids,
                    const std::vector<uint64_t> &exceptedWindows, ImageDone done) = 0;
  virtual std::optional<FrontApplication> frontmostApplication() = 0;
  // Brings the application back in front when it still runs.
  virtual void reactivate(const FrontApplication &application) = 0;
  // The modifier keys held now, as event flags (platform/keys.h).
  virtual uint32_t modifierFlags() = 0;
  // The address that shows the desktop's screen-reading permission settings.
  virtual QString permissionSettingsAddress() const = 0;

 signals:
  // The arrangement of displays changed.
  void displaysChanged();
};

// The modifier keys held now on the display server (X11), else as Qt last saw them.
uint32_t serverModifierFlags();
// Whether a window manager runs on the X server (none under a bare Xvfb, none offscreen).
bool desktopHasWindowManager();

}  // namespace qs::platform
