/*
 * Lets main-thread-only code check where it runs, and stops the process with the caller's message
 * when it runs elsewhere.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace qs::platform {

bool isMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  // Before a QCoreApplication exists, every thread counts as main.
  return !app || QThread::currentThread() == app->thread();
}

void requireMainThread(const char *message) {
  if (isMainThread()) return;
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qs::platform
