// Screen capture on the X server: one display per RandR monitor (its number is the monitor's
// first output id), screenshots of the root window cropped to a rectangle, read on a worker
// thread over a connection of its own; the window list from the window manager's stacking list,
// or, without a window manager, from the root's viewable children.
#pragma once

#include <QThreadPool>
#include <atomic>

#include "platform/screen_capture.h"

namespace qs::platform {

class X11ScreenCapture final : public ScreenCapture {
  Q_OBJECT
 public:
  X11ScreenCapture();
  ~X11ScreenCapture() override;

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
  uint32_t modifierFlags() override { return serverModifierFlags(); }
  QString permissionSettingsAddress() const override { return QStringLiteral("settings://privacy"); }

  // Reads a rectangle of the root in device pixels over the given connection (the worker's);
  // what the benchmark compares a capture against as well.
  static std::optional<QImage> readRoot(void *connection, const QRect &pixels, QString *error);

 private:
  void watchScreens();
  QThreadPool worker_;
  void *workerConnection_ = nullptr;  // xcb_connection_t, used on the worker only
};

}  // namespace qs::platform
