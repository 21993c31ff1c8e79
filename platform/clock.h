// Time for the shell: a monotonic clock with one-shot timers on the main loop. The app uses the
// system clock (Qt timers, which fire in modal loops and during menu tracking too); unit tests
// use the manual clock and advance it without sleeping.
#pragma once

#include <QDateTime>
#include <algorithm>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>

namespace qs::platform {

class Clock {
 public:
  using TimerId = uint64_t;
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; only differences mean anything.
  virtual double now() const = 0;
  // Local wall-clock time (file names, dates shown to the user).
  virtual QDateTime wallTime() const = 0;
  // Runs fn once, on the main thread, after the delay; not when context is gone by then.
  virtual TimerId after(double seconds, QObject *context, std::function<void()> fn) = 0;
  // Forgets a timer that has not fired; unknown ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  double now() const override;
  QDateTime wallTime() const override;
  TimerId after(double seconds, QObject *context, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Timers;
  Timers *timers_;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime wall = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
  double now() const override { return now_; }
  QDateTime wallTime() const override;
  TimerId after(double seconds, QObject *context, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Moves time forward, firing every timer that falls due, in due order (timers a callback
  // arms within the span fire too).
  void advance(double seconds);
  size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    QPointer<QObject> context;
    bool hadContext;
    std::function<void()> fn;
  };
  double now_ = 0;
  QDateTime wall_;
  TimerId next_ = 1;
  std::multimap<std::pair<double, TimerId>, Timer> timers_;
};

}  // namespace qs::platform
