#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace qs::platform {

bool onMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void requireMainThread(const char *rule) {
  if (!onMainThread()) qFatal("%s", rule);
}

}  // namespace qs::platform
