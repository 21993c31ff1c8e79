/*
 * Freezes one display and lists the windows on it that a click can pick. QSDesktopWindowCandidates
 * walks the front-to-back list and keeps only windows found in the shareable map. It drops other
 * processes' windows that are off layer 0, and this process's windows unless included names them,
 * then clips each window to the display. QSDesktopSnapshotPixels checks the size from
 * QSDesktopPixelSize against the side and area limits before any grab, and QSDesktopSnapshot adds
 * PNG encoding on top of it. QSDisplaySnapshot::png encodes lazily and caches the result.
 */
#include "native/capture/QSDesktopSnapshot.h"

#include <QCoreApplication>
#include <cmath>

#include "platform/images.h"

using namespace qs::platform;

namespace {

// Every error raised here shares this domain and code 1; only the message differs.
QSError snapshotError(const QString &message) {
  return QSError{QStringLiteral("dev.quobisnap.desktop-snapshot"), 1, message};
}

}  // namespace

std::vector<CaptureWindow> QSDesktopOrderedWindows(ScreenCapture &capture) { return capture.orderedWindows(); }

std::vector<QSWindowCandidate> QSDesktopWindowCandidates(const QHash<quint64, CaptureWindow> &shareable,
                                                         const std::vector<CaptureWindow> &ordered,
                                                         const QSWindowNumbers *included, const QRectF &displayFrame) {
  // This process's windows are told apart by process id, so one of them can stay at any layer when
  // included lists it.
  const int64_t self = QCoreApplication::applicationPid();
  std::vector<QSWindowCandidate> out;
  for (const CaptureWindow &entry : ordered) {
    auto found = shareable.find(entry.number);
    if (found == shareable.end()) continue;  // not capturable content
    const CaptureWindow &w = found.value();
    // Own windows pass only when included names them; other windows pass only on layer 0, which
    // drops panels and other raised layers.
    if (w.pid == self) {
      if (!included || !included->contains(w.number)) continue;
    } else if (w.layer != 0) {
      continue;
    }
    // Geometry comes from the shareable entry, not the ordered one. Slivers under 2 points are
    // dropped: a 10-wide window at x 1439 on a 1440-wide display keeps 1 point and is skipped.
    QRectF visible = w.root.intersected(displayFrame);
    if (visible.width() < 2 || visible.height() < 2) continue;
    // Shifted so the display's top-left becomes the origin: x -300 on a display starting at -1920
    // becomes 1620.
    out.push_back(QSWindowCandidate{w.number, visible.translated(-displayFrame.topLeft())});
  }
  return out;
}

QSize QSDesktopPixelSize(const CaptureDisplay &display) {
  // The display's own pixel size where the system gives it: points times a fractional scale,
  // rounded, can miss it by a pixel.
  if (!display.pixels.isEmpty()) return display.pixels.size();
  // std::round rounds halves away from zero; anything beyond int's range is refused below.
  double w = std::round(display.root.width() * display.scale);
  double h = std::round(display.root.height() * display.scale);
  // Non-finite or huge products become 1e9, above kQSDisplayMaxSide, and negative ones become 0,
  // so the caller refuses both instead of overflowing int.
  auto clamp = [](double v) { return v > 1e9 || !std::isfinite(v) ? 1000000000 : static_cast<int>(std::max(v, 0.0)); };
  return QSize(clamp(w), clamp(h));
}

// Encodes on the first call and caches the result in the mutable optional, so a failed encoding
// caches an empty array and is not retried.
const QByteArray &QSDisplaySnapshot::png() const {
  if (!png_) png_ = encodePng(image, 1).value_or(QByteArray());
  return *png_;
}

void QSDesktopSnapshotPixels(ScreenCapture &capture, const CaptureDisplay &display,
                             const std::vector<int64_t> &excludedPids, const std::vector<uint64_t> &exceptedWindows,
                             QSDesktopPixelsDone completion) {
  // Refusal happens before the capture is asked for anything: a zero side, a side over 32768 or
  // more than 80 million pixels calls the completion at once with the size error.
  QSize size = QSDesktopPixelSize(display);
  if (size.width() == 0 || size.height() == 0 || size.width() > kQSDisplayMaxSide || size.height() > kQSDisplayMaxSide ||
      static_cast<qint64>(size.width()) * size.height() > kQSDisplayMaxPixels) {
    completion(QImage(), snapshotError(QStringLiteral("屏幕尺寸无法处理，请调整显示器分辨率后重试。")));
    return;
  }
  capture.grab(display.root, size, excludedPids, exceptedWindows,
               [completion = std::move(completion)](std::optional<QImage> image, std::optional<QSError> error) {
                 // A capture error is passed on with whatever image came with it. A missing or
                 // null image without an error becomes the permission message.
                 if (error) return completion(image ? *image : QImage(), std::move(error));
                 if (!image || image->isNull())
                   return completion(QImage(), snapshotError(QStringLiteral("系统未能生成屏幕快照，请检查屏幕录制权限。")));
                 completion(std::move(*image), std::nullopt);
               });
}

void QSDesktopSnapshot(ScreenCapture &capture, const CaptureDisplay &display, const std::vector<int64_t> &excludedPids,
                       const std::vector<uint64_t> &exceptedWindows, QSDesktopSnapshotDone completion) {
  QSDesktopSnapshotPixels(capture, display, excludedPids, exceptedWindows,
                          [completion = std::move(completion)](QImage image, std::optional<QSError> error) {
                            // Four outcomes. An error is passed on, with the pixels only if they
                            // were encoded. A successful encoding is delivered with its pixels. A
                            // non-null image that fails to encode, with no error, is reported with
                            // the permission message.
                            std::optional<QByteArray> png;
                            // A fast level: the frozen screen is encoded on every capture.
                            if (!image.isNull()) png = encodePng(image, 1);
                            if (error || png)
                              return completion(std::move(png), png ? image : QImage(), std::move(error));
                            completion(std::nullopt, QImage(),
                                       snapshotError(QStringLiteral("系统未能生成屏幕快照，请检查屏幕录制权限。")));
                          });
}
