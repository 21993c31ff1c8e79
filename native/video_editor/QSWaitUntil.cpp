#include "native/video_editor/QSWaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

bool QSWaitUntil(const std::function<bool()> &condition, double seconds) {
  if (condition()) return true;
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
  while (!deadline.hasExpired()) {
    // One 10 ms slice of the event loop. Events are processed directly rather than in a nested
    // loop, which would return at once after the application was asked to exit.
    bool sliceOver = false;
    QTimer slice;
    slice.setSingleShot(true);
    QObject::connect(&slice, &QTimer::timeout, [&sliceOver] { sliceOver = true; });
    slice.start(10);
    while (!sliceOver) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (condition()) return true;
  }
  return condition();
}
