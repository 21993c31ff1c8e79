/*
 * Runs submitted blocks one at a time, in order, on a thread the queue owns, and posts functions
 * to the main event loop.
 */
#include "native/capture_tools/QSSerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

// thread_ is declared last, so the mutex, condition variable and deque exist before run starts.
QSSerialQueue::QSSerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

QSSerialQueue::~QSSerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void QSSerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void QSSerialQueue::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // Returns only once stopping is set and the deque is drained, so the destructor's join waits
      // for every queued block.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}

void QSPerformOnMain(std::function<void()> fn) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
