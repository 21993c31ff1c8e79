/*
 * SystemClock runs each timer as a single-shot Qt timer, kept by id in a shared map so that cancel
 * and the destructor can stop it. ManualClock keeps pending timers in a multimap ordered by due
 * time and then id, and fires them only from advance. On both clocks a timer armed with a context
 * is skipped once that context is destroyed.
 */
#include "platform/clock.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QTimer>
#include <unordered_map>

namespace qs::platform {

struct SystemClock::Timers {
  QElapsedTimer elapsed;
  Clock::TimerId next = 1;
  // QPointer reads null once Qt has deleted the timer. An id leaves the map when its timer fires
  // or is cancelled.
  std::unordered_map<Clock::TimerId, QPointer<QTimer>> live;
};

SystemClock::SystemClock() : timers_(new Timers) { timers_->elapsed.start(); }

SystemClock::~SystemClock() {
  for (auto &[id, timer] : timers_->live)
    if (timer) timer->deleteLater();
  delete timers_;
}

double SystemClock::now() const { return static_cast<double>(timers_->elapsed.nsecsElapsed()) / 1e9; }

QDateTime SystemClock::wallTime() const { return QDateTime::currentDateTime(); }

Clock::TimerId SystemClock::after(double seconds, QObject *context, std::function<void()> fn) {
  TimerId id = timers_->next++;
  auto *timer = new QTimer;
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QPointer<QObject> guard(context);
  // A null QPointer cannot tell "no context given" (always run) from "context given and since
  // destroyed" (skip), so the flag records which case it was.
  bool hadContext = context != nullptr;
  // The lambda captures the Timers block rather than this.
  Timers *timers = timers_;
  QObject::connect(timer, &QTimer::timeout, timer, [timers, id, timer, guard, hadContext, fn = std::move(fn)] {
    timers->live.erase(id);
    timer->deleteLater();
    if (!hadContext || guard) fn();
  });
  timers_->live.emplace(id, timer);
  // Negative delays become 0. The millisecond count is capped at 2e9 so the int conversion cannot
  // overflow: 1e7 s gives 1e10 ms, which is cut to 2e9.
  timer->start(static_cast<int>(seconds <= 0 ? 0 : std::min(seconds * 1000.0, 2.0e9)));
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto it = timers_->live.find(id);
  if (it == timers_->live.end()) return;
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  timers_->live.erase(it);
}

ManualClock::ManualClock(QDateTime wall) : wall_(std::move(wall)) {}

// The wall time is the starting wall time plus the elapsed manual seconds: after advance(1.5) it
// is 1500 ms later.
QDateTime ManualClock::wallTime() const { return wall_.addMSecs(static_cast<qint64>(now_ * 1000.0)); }

Clock::TimerId ManualClock::after(double seconds, QObject *context, std::function<void()> fn) {
  TimerId id = next_++;
  // The key (due, id) makes timers that fall due at the same moment fire in the order they were
  // armed, because ids increase.
  timers_.emplace(std::make_pair(now_ + (seconds > 0 ? seconds : 0), id), Timer{context, context != nullptr, std::move(fn)});
  return id;
}

void ManualClock::cancel(TimerId id) {
  // A linear scan is needed because the map is keyed by due time, not by id.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void ManualClock::advance(double seconds) {
  double end = now_ + seconds;
  // begin() is read again on each pass, so a timer that a callback arms inside the span also
  // fires. now_ moves to each timer's due time first, so now() inside a callback reads that due
  // time.
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto it = timers_.begin();
    now_ = std::max(now_, it->first.first);
    // The timer is moved out and erased before its callback runs, so the callback may arm or
    // cancel timers without invalidating this iterator.
    Timer timer = std::move(it->second);
    timers_.erase(it);
    if (!timer.hadContext || timer.context) timer.fn();
  }
  now_ = end;
}

}  // namespace qs::platform
