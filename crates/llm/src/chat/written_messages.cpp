// The written messages of recent sessions, the session put longest ago dropped first.

#include "vantro/llm/chat/written_messages.hpp"

#include <algorithm>

namespace vantro::llm::chat {

WrittenMessages::Record WrittenMessages::take(const std::string& session) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(session);
  if (it == items_.end()) return {};
  Record record = std::move(it->second);
  items_.erase(it);
  std::erase(order_, session);
  return record;
}

void WrittenMessages::put(const std::string& session, Record record) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = items_.insert_or_assign(session, std::move(record));
  if (!inserted) return;
  order_.push_back(session);
  if (order_.size() <= capacity_) return;
  items_.erase(order_.front());
  order_.pop_front();
}

}  // namespace vantro::llm::chat
