// The one handle registry of the core. Every kind of handle follows the same rules:
// handles come from a counter that starts at a fixed value and never goes back, a kind may
// cap its live objects, a refused open leaves the registry and the counter as they were,
// and the counter refuses once it has reached 2,147,483,647.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace qs::runtime {

inline constexpr int32_t kHandleLimit = 2147483647;

template <class T>
class Registry {
 public:
  // cap 0 means no live-object cap.
  explicit Registry(int32_t first = 1, size_t cap = 0) : next_(first), cap_(cap) {}

  // True when an open would be refused by the cap or the counter.
  bool full() const { return next_ >= kHandleLimit || (cap_ != 0 && objects_.size() >= cap_); }

  // Stores the object under a new handle, or answers 0 without using a number. Kinds whose
  // counter starts at 0 hand out 0 as a real handle: they ask full() before opening.
  int32_t open(std::shared_ptr<T> object) {
    if (full()) return 0;
    int32_t handle = next_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  template <class... Args>
  int32_t emplace(Args &&...args) {
    if (full()) return 0;
    return open(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // Uses up the next number without storing anything; for opens that may still fail after
  // their number was taken. Answers 0 when the counter is exhausted or the cap is reached.
  int32_t reserve() {
    if (full()) return 0;
    return next_++;
  }

  // Stores an object under a handle obtained from reserve().
  void attach(int32_t handle, std::shared_ptr<T> object) { objects_[handle] = std::move(object); }

  T *get(int32_t handle) const {
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second.get();
  }

  std::shared_ptr<T> shared(int32_t handle) const {
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  bool contains(int32_t handle) const { return objects_.count(handle) != 0; }

  // Removes a live handle; false when it was not live.
  bool close(int32_t handle) { return objects_.erase(handle) != 0; }

  size_t size() const { return objects_.size(); }
  int32_t next() const { return next_; }

  // Live objects in handle order, which is the order they were opened.
  const std::map<int32_t, std::shared_ptr<T>> &objects() const { return objects_; }

  // Test hook: moves the counter so that exhaustion can be tested without billions of opens.
  void preset_counter_for_testing(int32_t next) { next_ = next; }

 private:
  int32_t next_;
  size_t cap_;
  std::map<int32_t, std::shared_ptr<T>> objects_;
};

}  // namespace qs::runtime
