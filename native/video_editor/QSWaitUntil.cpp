#include "native/video_editor/QSWaitUntil.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool QSWaitUntil(const std::function<bool()> &condition, double seconds) {
  if (condition()) return true;
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
  while (!deadline.hasExpired()) {
    QEventLoop slice;
    QTimer::singleShot(10, &slice, &QEventLoop::quit);
    slice.exec();
    if (condition()) return true;
  }
  return condition();
}
