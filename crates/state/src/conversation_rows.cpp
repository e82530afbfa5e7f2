// The conversation rows cache: the entries of a few sessions, oldest session dropped first.

#include "conversation_rows.hpp"

#include <algorithm>

namespace vantro::state {

std::optional<ConversationRowCache::Item> ConversationRowCache::take(const std::string& session) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(session);
  if (it == items_.end()) return std::nullopt;
  Item item = std::move(it->second);
  items_.erase(it);
  std::erase(order_, session);
  return item;
}

void ConversationRowCache::store(const std::string& session, Item item) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = items_.insert_or_assign(session, std::move(item));
  if (!inserted) return;
  order_.push_back(session);
  if (order_.size() <= capacity_) return;
  items_.erase(order_.front());
  order_.pop_front();
}

}  // namespace vantro::state
