// A small map that keeps its entries in insertion order: setting an existing key replaces the
// value in place, erasing keeps the order of the rest. Lookups scan, which suits the few dozen
// entries of the plug-in bookkeeping.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace qs::plugins::runtime::lifecycle {

template <class K, class V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  template <class Key>
  V *find(const Key &key) {
    auto it = position(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  template <class Key>
  const V *find(const Key &key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  template <class Key>
  bool contains(const Key &key) const {
    return find(key) != nullptr;
  }

  // Replaces the value of an existing key in place, or appends.
  void set(K key, V value) {
    if (V *existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }

  template <class Key>
  bool erase(const Key &key) {
    auto it = position(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const std::vector<Entry> &entries() const { return entries_; }

 private:
  template <class Key>
  typename std::vector<Entry>::iterator position(const Key &key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.first == key; });
  }

  std::vector<Entry> entries_;
};

}  // namespace qs::plugins::runtime::lifecycle
