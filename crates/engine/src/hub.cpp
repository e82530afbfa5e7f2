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
  if (auto found = events_.find(session_id); found != events_.end()) {
    for (const auto& [token, sink] : found->second.sinks) event_tokens_.erase(token);
    events_.erase(found);
  }
}

std::uint64_t Hub::subscribe_events(const std::string& session_id, EventSink sink) {
  std::lock_guard lock(mutex_);
  std::uint64_t token = next_token_++;
  events_[session_id].sinks.emplace(token, std::move(sink));
  event_tokens_.emplace(token, session_id);
  ++sessions_[session_id];
  return token;
}

void Hub::unsubscribe_events(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto found = event_tokens_.find(token);
  if (found == event_tokens_.end()) return;
  if (auto session = events_.find(found->second); session != events_.end()) session->second.sinks.erase(token);
  event_tokens_.erase(found);
}

void Hub::publish_event(const agent::StreamEvent& event) {
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(mutex_);
    SessionEvents& session = events_[event.session_id];
    session.kept.push_back(event);
    if (session.kept.size() > kEventCapacity) session.kept.pop_front();
    for (const auto& [token, sink] : session.sinks) sinks.push_back(sink);
    ++sessions_[event.session_id];
  }
  for (const auto& sink : sinks) sink(event);
}

EventReplay Hub::replay(const std::string& session_id, const std::string& turn_id, std::uint64_t after_seq) const {
  std::lock_guard lock(mutex_);
  EventReplay out;
  auto found = events_.find(session_id);
  if (found == events_.end()) return out;
  bool first = true;
  for (const auto& event : found->second.kept) {
    if (event.turn_id != turn_id) continue;
    // The turn's oldest kept event should directly follow what the client has.
    if (first && event.seq > after_seq + 1) out.lagged = true;
    first = false;
    if (event.seq > after_seq) out.events.push_back(event);
  }
  return out;
}

}  // namespace vantro::engine
