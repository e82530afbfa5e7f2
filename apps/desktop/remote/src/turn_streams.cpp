// The per-session stream table: one reader per session with subscribers, counted per subscription.
#include <future>

#include "engine_access.hpp"
#include "replies.hpp"
#include "streams.hpp"

namespace vantro::desktop::remote {

std::expected<void, std::string> RemoteEngine::acquire_turn_stream(const std::string& session_id) {
  // The id names the stream's path, which carries the device token: it may address no other.
  if (!path_segment_safe(session_id)) return std::unexpected("session id 无效：" + session_id);
  std::uint64_t opening = 0;
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    if (found != turn_streams_.end()) {
      ++found->second.subscribers;
      return {};
    }
    opening = ++turn_stream_openings_;
    turn_streams_[session_id] = TurnStream{nullptr, 1, opening};
  }
  auto opened = std::make_shared<FirstOpening>();
  auto outcome = opened->get_future();
  auto reader = start_turn_stream(*this, session_id, last_event_id(session_id), opened);
  auto result = outcome.get();
  std::shared_ptr<TurnReader> drop;
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    const bool own = found != turn_streams_.end() && found->second.opening == opening;
    if (result && own) {
      found->second.reader = std::move(reader);
      return {};
    }
    if (!result && own) turn_streams_.erase(found);
    drop = std::move(reader);  // failed, or every subscriber left while it opened
  }
  drop->thread.request_stop();
  drop->thread.join();
  if (!result) return std::unexpected(result.error());
  return {};
}

void RemoteEngine::release_turn_stream(const std::string& session_id) {
  std::shared_ptr<TurnReader> reader;
  std::vector<std::shared_ptr<TurnReader>> ended;
  {
    std::lock_guard lock(turn_streams_mutex_);
    auto found = turn_streams_.find(session_id);
    if (found == turn_streams_.end()) return;
    if (--found->second.subscribers > 0) return;
    reader = std::move(found->second.reader);
    turn_streams_.erase(found);
    std::erase_if(retired_readers_, [&](auto& retired) {
      if (!retired->ended) return false;
      ended.push_back(std::move(retired));
      return true;
    });
  }
  // A stop wakes the reader's transfer at once: joined, its connection has closed, so a stream opened
  // right after finds the daemon's place free.
  if (reader) {
    reader->thread.request_stop();
    reader->thread.join();
  }
}

std::size_t RemoteEngine::turn_stream_threads() const {
  std::lock_guard lock(turn_streams_mutex_);
  std::size_t running = 0;
  for (const auto& [session, stream] : turn_streams_) running += stream.reader ? 1 : 0;
  return running + retired_readers_.size();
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
