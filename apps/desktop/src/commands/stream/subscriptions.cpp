// The subscription table over the engine's hub. Hub sinks run on the publishing thread and must not block:
// they only hand the written message to the shell, which queues it for the window thread.
#include "subscriptions.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/invocation.hpp"
#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {
namespace {

std::string notice_json(const engine::StateNotice& notice) {
  static constexpr const char* kChanges[] = {"turn_state_changed", "interaction_pending", "interaction_resolved",
                                             "session_meta_changed", "mailbox_changed"};
  std::string out = "{\"session_id\":" + json_string(notice.session_id) + ",\"turn_id\":";
  out.append(notice.turn_id.empty() ? "null" : json_string(notice.turn_id));
  out.append(",\"change\":\"").append(kChanges[static_cast<int>(notice.change)]).append("\"}");
  return out;
}

void drop(AppState& state, const std::string& id) {
  auto found = state.subscriptions.find(id);
  if (found == state.subscriptions.end()) return;
  if (found->second.notices) {
    state.hub->unsubscribe_notices(found->second.token);
  } else {
    state.hub->unsubscribe_events(found->second.token);
  }
  state.subscriptions.erase(found);
}

}  // namespace

void subscribe_turns(AppState& state, Shell& shell, const std::string& id, const std::string& session_id,
                     std::uint64_t channel) {
  std::lock_guard lock(state.subscriptions_mutex);
  drop(state, id);
  // The hub keeps a running turn's events per turn and offers no session-wide replay, so a subscriber is told
  // only about what comes from now on.
  shell.push(channel, R"({"kind":"snapshot","active":false})");
  const auto token = state.hub->subscribe_events(session_id, [&shell, channel](const agent::StreamEvent& event) {
    std::string message = R"({"kind":"event","event":)";
    codec::write_json(message, event);
    message.push_back('}');
    shell.push(channel, std::move(message));
  });
  state.subscriptions[id] = Subscription{token, false};
}

void subscribe_notices(AppState& state, Shell& shell, const std::string& id, std::uint64_t channel) {
  std::lock_guard lock(state.subscriptions_mutex);
  drop(state, id);
  const auto token = state.hub->subscribe_notices([&shell, channel](const engine::StateNotice& notice) {
    shell.push(channel, R"({"kind":"event","event":)" + notice_json(notice) + "}");
  });
  state.subscriptions[id] = Subscription{token, true};
}

void unsubscribe(AppState& state, const std::string& id) {
  std::lock_guard lock(state.subscriptions_mutex);
  drop(state, id);
}

void unsubscribe_all(AppState& state) {
  std::lock_guard lock(state.subscriptions_mutex);
  while (!state.subscriptions.empty()) drop(state, state.subscriptions.begin()->first);
}

}  // namespace vantro::desktop
