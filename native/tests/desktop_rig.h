// A desktop for the black-box tests, of their own: an Xvfb server with a window manager
// (openbox), a tray (trayer), and real clients with known content (an xterm with core-font
// text, plain coloured windows, a client whose pixels have a zero padding byte). Each test asks
// for what it needs; everything started here is stopped with the rig. While a rig lives, DISPLAY
// names its server, so programs started by the test (the program under test, xdotool, xclip,
// import) use it.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace blackbox {

class DesktopRig {
 public:
  struct Options {
    QSize screen{1920, 1080};
    bool windowManager = true;
    bool tray = true;
  };
  explicit DesktopRig(const Options &options);
  ~DesktopRig();
  DesktopRig(const DesktopRig &) = delete;
  DesktopRig &operator=(const DesktopRig &) = delete;

  // Whether everything asked for came up; why not.
  bool ok() const { return error_.isEmpty(); }
  const QString &error() const { return error_; }
  QString display() const { return display_; }

  // An xterm showing lines of text in the core font "fixed", its window at (x, y).
  bool startXterm(QPoint at, const QStringList &lines);
  // Another client's plain windows ("x,y,w,h,rrggbb" each).
  bool startColorWindows(const QStringList &windows);
  // A window whose pixels have a zero fourth byte.
  bool startPaddingWindow(const QRect &geometry);

  // Polls condition every 50 ms until it holds or timeoutMs passed.
  static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000);
  // Until two reads of the whole screen 100 ms apart are equal: clients have painted.
  bool waitForStillScreen(int timeoutMs = 20000);

  // The whole screen as another client reads it (ImageMagick's import), device pixels.
  QImage screenshot() const;
  // One window's content as import reads it.
  QImage windowImage(unsigned long window) const;
  // The clipboard's PNG as another client reads it (xclip); null when there is none.
  QImage clipboardImage() const;

  // Viewable windows of a process, with their root geometry in device pixels.
  struct Window {
    unsigned long id = 0;
    QRect geometry;
  };
  std::vector<Window> windowsOf(qint64 pid) const;
  // The tray icon windows embedded in the tray (its children), with their geometry.
  std::vector<Window> trayIcons() const;
  // A window's place on the root (device pixels) and its frame extents as the window manager
  // set them (left, right, top, bottom; zeros when none).
  QRect geometryOf(unsigned long window) const;
  std::vector<uint32_t> frameExtents(unsigned long window) const;
  // The window manager's managed windows, bottom to top; the window with the keyboard.
  std::vector<unsigned long> stackingOrder() const;
  unsigned long activeWindow() const;
  // Whether another client can take the pointer grab now (it is released at once).
  bool pointerGrabbable() const;

  // Runs a program to its end: its standard output, or nothing when it failed.
  static std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int timeoutMs = 20000);

 private:
  bool startProcess(const QString &program, const QStringList &arguments);
  QString readyFile(const QString &name) const;

  QString error_;
  QString display_;
  QByteArray previousDisplay_;
  QString dir_;
  std::vector<std::unique_ptr<QProcess>> processes_;  // last started, first stopped
  unsigned long trayWindow_ = 0;
};

// Pixels that differ between two images of the same size (alpha included); -1 when the sizes differ.
qint64 differingPixels(const QImage &a, const QImage &b);
// Pixels whose alpha is not 255.
qint64 translucentPixels(const QImage &image);

}  // namespace blackbox
