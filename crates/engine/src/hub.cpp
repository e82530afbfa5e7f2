#include "vantro/engine/hub.hpp"

#include <utility>
#include <vector>

#include "vantro/common/uuid_v7.hpp"

namespace vantro::engine {

Hub::Hub() : instance_id_(common::process_uuid_generator().next()) {}

std::uint64_t Hub::subscribe_notices(NoticeSink sink) {
  std::lock_guard lock(mutex_);
  std::uint64_t token = next_token_++;
  sinks_.emplace(token, std::move(sink));
  return token;
}

void Hub::unsubscribe_notices(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  sinks_.erase(token);
}

// Sinks run outside the lock, so one may subscribe or publish in turn.
void Hub::publish(const StateNotice& notice) const {
  std::vector<NoticeSink> sinks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, sink] : sinks_) sinks.push_back(sink);
  }
  for (const auto& sink : sinks) sink(notice);
}

void Hub::touch_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  ++sessions_[session_id];
}

bool Hub::has_session(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(session_id);
}

void Hub::forget_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session_id);
}

}  // namespace vantro::engine
