// The per-session stream table: one reader per session with subscribers, counted per subscription.
#include <future>

#include "engine_access.hpp"
#include "streams.hpp"

namespace vantro::desktop::remote {

std::expected<void, std::string> RemoteEngine::acquire_turn_stream(const std::string& session_id) {
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    if (found != turn_streams_.end()) {
      ++found->second.subscribers;
      return {};
    }
    turn_streams_[session_id] = TurnStream{nullptr, 1};
  }
  auto opened = std::make_shared<FirstOpening>();
  auto outcome = opened->get_future();
  auto reader = start_turn_stream(*this, session_id, last_event_id(session_id), opened);
  auto result = outcome.get();
  std::shared_ptr<std::jthread> drop;
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    if (result && found != turn_streams_.end()) {
      found->second.reader = std::move(reader);
      return {};
    }
    if (!result && found != turn_streams_.end() && !found->second.reader) turn_streams_.erase(found);
    drop = std::move(reader);  // failed, or every subscriber left while it opened
  }
  drop->request_stop();
  drop->join();
  if (!result) return std::unexpected(result.error());
  return {};
}

void RemoteEngine::release_turn_stream(const std::string& session_id) {
  std::shared_ptr<std::jthread> reader;
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    if (found == turn_streams_.end()) return;
    if (--found->second.subscribers > 0) return;
    reader = std::move(found->second.reader);
    turn_streams_.erase(found);
    // Joined when the engine goes: the reader may be inside a transfer that ends at its next check.
    if (reader) retired_readers_.push_back(reader);
  }
  if (reader) reader->request_stop();
}

void RemoteEngine::reset_turn_stream(const std::string& session_id) {
  hub_->reset_session(session_id, 1);
  Private::forget_event_id(*this, session_id);
}

std::optional<std::string> RemoteEngine::last_event_id(const std::string& session_id) const {
  std::lock_guard lock(last_event_ids_mutex_);
  auto found = last_event_ids_.find(session_id);
  if (found == last_event_ids_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vantro::desktop::remote
