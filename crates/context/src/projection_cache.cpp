// The projection cache: one projection per session, view and model.

#include "vantro/context/projection_cache.hpp"

#include <algorithm>

namespace vantro::context {

Projected ProjectionCache::find(const ProjectionKey& key, const LastEntry& last) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end() || !(it->second.last == last)) return {};
  return it->second.state.projected();
}

std::optional<ProjectionCache::Item> ProjectionCache::take(const ProjectionKey& key) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  Item item = std::move(it->second);
  items_.erase(it);
  std::erase(order_, key);
  return item;
}

void ProjectionCache::store(const ProjectionKey& key, Item item) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = items_.insert_or_assign(key, std::move(item));
  if (!inserted) return;
  order_.push_back(key);
  if (order_.size() <= capacity_) return;
  items_.erase(order_.front());
  order_.pop_front();
}

}  // namespace vantro::context
