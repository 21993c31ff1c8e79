// Freezing a display and describing the windows on it, so that a full-screen overlay can offer
// selection by clicking a window over a still image. The functions keep no state; the capture
// controller reads the window list once per capture and calls the other two once per display.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

#include "native/app/controllers/QSHostTypes.h"
#include "platform/screen_capture.h"

// The visible part of one window on a display, in points from the display's top-left corner.
struct QSWindowCandidate {
  quint64 windowID = 0;
  QRectF rect;
  friend bool operator==(const QSWindowCandidate &, const QSWindowCandidate &) = default;
};

// One frozen display: where it is, its pixels and its window candidates, front-most first.
// The overlay is shown from the pixels at once; their PNG is encoded the first time someone
// asks for it, so that encoding a whole display never delays the overlay.
struct QSDisplaySnapshot {
  qs::platform::CaptureDisplay display;  // "displayID" and "frame" (plus the root rectangle)
  QImage image;
  std::vector<QSWindowCandidate> windows;
  // Empty when the pixels cannot be encoded.
  const QByteArray &png() const;

 private:
  mutable std::optional<QByteArray> png_;
};

inline constexpr int kQSDisplayMaxSide = 32768;
inline constexpr qint64 kQSDisplayMaxPixels = 80000000;

// The window list: on-screen windows front to back, desktop elements left out.
std::vector<qs::platform::CaptureWindow> QSDesktopOrderedWindows(qs::platform::ScreenCapture &capture);

// Candidates of one display, front to back. shareable: the capturable windows by number;
// included: this process's windows that stay selectable (null includes none of them);
// displayFrame: the display in root coordinates.
std::vector<QSWindowCandidate> QSDesktopWindowCandidates(const QHash<quint64, qs::platform::CaptureWindow> &shareable,
                                                         const std::vector<qs::platform::CaptureWindow> &ordered,
                                                         const QSWindowNumbers *included, const QRectF &displayFrame);

// The display's pixel size as the screenshot is taken: points × scale, halves away from zero.
QSize QSDesktopPixelSize(const qs::platform::CaptureDisplay &display);

// One screenshot of the display, without the windows of the excluded processes except the
// excepted windows. The completion runs exactly once: on the calling thread at once when the
// display's size is refused, else on the capture's worker thread, after the PNG was encoded.
using QSDesktopSnapshotDone =
    std::function<void(std::optional<QByteArray> png, QImage pixels, std::optional<QSError> error)>;
void QSDesktopSnapshot(qs::platform::ScreenCapture &capture, const qs::platform::CaptureDisplay &display,
                       const std::vector<int64_t> &excludedPids, const std::vector<uint64_t> &exceptedWindows,
                       QSDesktopSnapshotDone completion);
// The same screenshot as pixels only, for callers that show it before (or without) encoding it;
// the same refusals and errors, with a null image in their place.
using QSDesktopPixelsDone = std::function<void(QImage pixels, std::optional<QSError> error)>;
void QSDesktopSnapshotPixels(qs::platform::ScreenCapture &capture, const qs::platform::CaptureDisplay &display,
                             const std::vector<int64_t> &excludedPids, const std::vector<uint64_t> &exceptedWindows,
                             QSDesktopPixelsDone completion);
