// The table of questions that wait for the user.
#include "vantro/permissions/interactions.hpp"

#include <fmt/format.h>

namespace vantro::permissions {

// A one-shot channel: one decision, or closed without one.
struct InteractionRegistry::Channel {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<transcript::InteractionDecision> decision;
  bool closed = false;       // the sending side is gone
  bool waiter_gone = false;  // the receiving side is gone

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    ready.notify_all();
  }
  // False when the waiter no longer listens.
  bool send(transcript::InteractionDecision d) {
    std::lock_guard lock(mutex);
    if (waiter_gone) return false;
    decision = std::move(d);
    ready.notify_all();
    return true;
  }
};

std::string_view notice_kind_name(InteractionNotice::Kind kind) {
  return kind == InteractionNotice::Kind::Pending ? "interaction_pending" : "interaction_resolved";
}

std::string InteractionError::message() const { return kind == Kind::NotFound ? "找不到 " + text : text; }

InteractionRegistry::InteractionRegistry(std::function<void(const InteractionNotice&)> publish)
    : publish_(std::move(publish)) {}

transcript::InteractionDecision InteractionRegistry::request(InteractionAsk ask, std::stop_token stop,
                                                             const std::function<bool()>& announce) {
  auto channel = std::make_shared<Channel>();
  std::shared_ptr<Channel> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = table_[ask.interaction_id];
    replaced = std::move(slot.channel);
    slot = Entry{ask.session_id, ask.turn_id, channel, ask.stored_in};
  }
  if (replaced) replaced->close();
  if (publish_) publish_({ask.session_id, ask.turn_id, InteractionNotice::Kind::Pending});
  if (announce && !announce()) {
    channel->close();
  } else {
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(ask.interaction_id); it != table_.end() && it->second.channel == channel)
      it->second.announced = true;
  }

  transcript::InteractionDecision result = transcript::interaction_decision::Cancelled{};
  {
    std::unique_lock lock(channel->mutex);
    channel->ready.wait(lock, stop, [&] { return channel->decision.has_value() || channel->closed; });
    if (channel->decision) result = std::move(*channel->decision);
    channel->waiter_gone = true;
  }
  {
    std::lock_guard lock(mutex_);
    // A later request under the same id owns the entry now; leave it alone.
    if (auto it = table_.find(ask.interaction_id); it != table_.end() && it->second.channel == channel)
      table_.erase(it);
  }
  if (publish_) publish_({ask.session_id, ask.turn_id, InteractionNotice::Kind::Resolved});
  return result;
}

std::expected<void, InteractionError> InteractionRegistry::answer(const common::SessionId& session,
                                                                  const std::string& id,
                                                                  transcript::InteractionDecision decision) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    // Another session's question reads as absent: its id tells the caller nothing.
    if (it == table_.end() || it->second.session_id != session)
      return std::unexpected(InteractionError{InteractionError::Kind::NotFound, "interaction " + id});
    entry = std::move(it->second);
    table_.erase(it);
  }
  if (entry.channel->send(std::move(decision))) return {};
  return std::unexpected(InteractionError{InteractionError::Kind::InvalidArgument,
                                          fmt::format("interaction {} 的等待方已经结束（session {}，turn {}）", id,
                                                      entry.session_id.to_string(), entry.turn_id.to_string())});
}

std::vector<std::string> InteractionRegistry::pending(const common::SessionId& session) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : table_)
    if (entry.session_id == session) out.push_back(id);
  return out;
}

std::vector<WaitingInteraction> InteractionRegistry::waiting(const common::SessionId& session) const {
  std::vector<WaitingInteraction> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : table_)
    if (entry.session_id == session)
      out.push_back({id, entry.turn_id, entry.stored_in.value_or(InteractionPlace{entry.session_id, entry.turn_id}),
                     entry.announced});
  return out;
}

}  // namespace vantro::permissions
