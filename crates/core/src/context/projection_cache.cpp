// The projection cache: one projection per session, view and model.

#include "vantro/core/context/projection_cache.hpp"

namespace vantro::core::context {

Messages ProjectionCache::find(const ProjectionKey& key, const LastEntry& last) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end() || !(it->second.last == last)) return nullptr;
  return it->second.messages;
}

void ProjectionCache::store(const ProjectionKey& key, const LastEntry& last, Messages messages) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = items_.insert_or_assign(key, Item{last, std::move(messages)});
  if (!inserted) return;
  order_.push_back(key);
  if (order_.size() <= capacity_) return;
  items_.erase(order_.front());
  order_.pop_front();
}

}  // namespace vantro::core::context
