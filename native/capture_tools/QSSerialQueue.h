// A serial work queue on one thread of its own: blocks run one after the other in the order
// they were submitted. Used where work must never overlap (the recognition engine, stitching).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QSSerialQueue {
 public:
  explicit QSSerialQueue(std::string label);
  // Runs what is queued, then stops the thread.
  ~QSSerialQueue();
  QSSerialQueue(const QSSerialQueue &) = delete;
  QSSerialQueue &operator=(const QSSerialQueue &) = delete;

  void async(std::function<void()> work);
  const std::string &label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

// Runs fn on the main thread's event loop (a later turn), from any thread.
void QSPerformOnMain(std::function<void()> fn);
