/*
 * Keeps observers in a mutex-guarded list, each with a token from a counter that starts at 1. A
 * post copies out the matching handlers under the lock and calls them after releasing it. An
 * observer whose QObject context has been destroyed counts as gone in every query and is pruned on
 * the next post.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace qs::platform {

NotificationCenter::Token NotificationCenter::observe(const QString &name, const void *object, QObject *context,
                                                      Handler handler) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  // The handler is held by shared_ptr so a post can still call it after the lock is dropped, even
  // if remove() erases the observer meanwhile. hadContext tells a destroyed context apart from a
  // null one passed in.
  observers_.push_back(
      Observer{token, name, object, context, context != nullptr, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::remove(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const Observer &o) { return o.token == token; });
}

void NotificationCenter::post(const QString &name, const void *object, Json userInfo) {
  Notification note{name, object, std::move(userInfo)};
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(name);
    // Pruning here keeps dead-context entries from piling up; between posts they stay in the list
    // but are ignored.
    std::erase_if(observers_, [](const Observer &o) { return o.hadContext && !o.context; });
    for (const Observer &o : observers_)
      if (o.name == name && (!o.object || o.object == object)) targets.emplace_back(o.token, o.handler);
  }
  // Handlers run without the lock, so they may observe, remove or post again without deadlocking.
  // Observers added during this post are not in targets and first hear the next one.
  for (auto &[token, handler] : targets) {
    // An observer removed by an earlier handler of this post is not called.
    bool live;
    {
      std::lock_guard lock(mutex_);
      live = std::any_of(observers_.begin(), observers_.end(),
                         [&](const Observer &o) { return o.token == token && (!o.hadContext || o.context); });
    }
    if (live) (*handler)(note);
  }
}

size_t NotificationCenter::observerCount(const QString &name) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(), [&](const Observer &o) {
    return o.name == name && (!o.hadContext || o.context);
  }));
}

std::vector<QString> NotificationCenter::postedNames() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace qs::platform
