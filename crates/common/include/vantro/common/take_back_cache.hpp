#pragma once
// A few values kept by key for callers that take one out, extend it and store it back; the key stored longest
// ago goes first when the cache is full. Shared between threads: of two takers of one key at once, one gets the
// value and the other nothing, and the later store wins.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace vantro::common {

template <class Key, class Value>
class TakeBackCache {
 public:
  explicit TakeBackCache(std::size_t capacity) : capacity_(capacity) {}

  // Removes and returns what the key held.
  std::optional<Value> take(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    Value value = std::move(it->second);
    items_.erase(it);
    std::erase(order_, key);
    return value;
  }

  // Replaces what the key held.
  void store(const Key& key, Value value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = items_.insert_or_assign(key, std::move(value));
    if (!inserted) return;
    order_.push_back(key);
    if (order_.size() <= capacity_) return;
    items_.erase(order_.front());
    order_.pop_front();
  }

  // `look` applied to what the key holds (null for nothing), under the lock.
  template <class Look>
  auto peek(const Key& key, Look&& look) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    return look(it == items_.end() ? nullptr : &it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, Value> items_;
  std::deque<Key> order_;
  std::size_t capacity_;
};

}  // namespace vantro::common
