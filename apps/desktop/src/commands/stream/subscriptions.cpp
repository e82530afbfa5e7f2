// The subscription table over the engine's hub: one forwarding thread per subscription, which waits on the
// hub's feeds and hands each message to the shell (which queues it for the window thread). A forwarder
// whose feed closed removes its own entry.
#include "subscriptions.hpp"

#include <thread>
#include <utility>

#include "vantro/codec/codec.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/invocation.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {
namespace {

using common::RecvStatus;

// The page is sent the envelopes the daemon's streams carry, in the same bytes.

// A record of the hub's board of workspace snapshots, beside the notices: the board's own record (as the
// daemon sends it too) with the message's kind put first.
std::string board_message(const engine::CheckpointStatus& entry) {
  const std::string record = codec::write_json(entry);
  std::string out = R"({"kind":"checkpoint_status",)";
  out.append(record, 1);
  return out;
}

std::string snapshot_message(bool active) {
  return codec::to_json(codec::JsonDocument::object({{"kind", "snapshot"}, {"active", active}}));
}

// Takes the entry out of the table; the caller stops and joins it outside the table's lock, since a
// forwarder that is ending takes that lock to remove itself.
Subscription take(AppState& state, const std::string& id) {
  auto found = state.subscriptions.find(id);
  if (found == state.subscriptions.end()) return {};
  auto entry = std::move(found->second);
  state.subscriptions.erase(found);
  return entry;
}

// The daemon stream of the entry's session loses one user.
void release(AppState& state, const Subscription& entry) {
  if (state.remote && entry.remote_session) state.remote->release_turn_stream(*entry.remote_session);
}

void stop(AppState& state, Subscription entry) {
  release(state, entry);
  if (!entry.forwarder) return;
  entry.forwarder->request_stop();
  if (entry.forwarder->joinable()) entry.forwarder->join();
}

// Called by a forwarder whose feed closed: its entry goes, and the thread is left to finish by itself.
void remove_self(AppState& state, const std::string& id) {
  Subscription self;
  {
    std::lock_guard lock(state.subscriptions_mutex);
    auto found = state.subscriptions.find(id);
    if (found == state.subscriptions.end() || found->second.forwarder->get_id() != std::this_thread::get_id()) return;
    self = take(state, id);
  }
  release(state, self);
  self.forwarder->detach();
}

// Forwards what one receiver holds now; false when its feed closed.
template <class Receiver, class Render>
bool forward(Receiver& rx, Shell& shell, std::uint64_t channel, Render render) {
  for (;;) {
    auto got = rx.try_recv();
    switch (got.status) {
      case RecvStatus::item: shell.push(channel, render(*got.item)); break;
      case RecvStatus::lagged: shell.push(channel, daemon_wire::subscription_lost_envelope(got.lost)); break;
      case RecvStatus::empty: return true;
      case RecvStatus::closed: return false;
    }
  }
}

// Forwards what the session feed and its resets hold now; false when one closed. A reset goes out before
// any event taken after it was told: the page keeps a turn it then sees from its start as whole, and a
// reopened daemon stream resets the session before it replays the running turn.
bool forward_turns(engine::SessionReceiver& rx, common::BroadcastReceiver<std::uint64_t>& resets, Shell& shell,
                   std::uint64_t channel) {
  for (;;) {
    auto got = rx.try_recv();
    if (!forward(resets, shell, channel, daemon_wire::subscription_lost_envelope)) return false;
    switch (got.status) {
      case RecvStatus::item: shell.push(channel, daemon_wire::event_envelope(got.item->event->json)); break;
      case RecvStatus::lagged: shell.push(channel, daemon_wire::subscription_lost_envelope(got.lost)); break;
      case RecvStatus::empty: return true;
      case RecvStatus::closed: return false;
    }
  }
}

void send_board(AppState& state, Shell& shell, std::uint64_t channel) {
  for (const auto& entry : state.hub->checkpoint_statuses()) shell.push(channel, board_message(entry));
}

// The board's statuses; false when its feed closed. Those missed when the page fell behind may hold a
// folder's last status, which nothing would send again: the whole board goes again instead, as the page
// keeps the latest per key.
bool forward_board(AppState& state, common::BroadcastReceiver<engine::CheckpointStatus>& rx, Shell& shell,
                   std::uint64_t channel) {
  for (;;) {
    auto got = rx.try_recv();
    switch (got.status) {
      case RecvStatus::item: shell.push(channel, board_message(*got.item)); break;
      case RecvStatus::lagged: send_board(state, shell, channel); break;
      case RecvStatus::empty: return true;
      case RecvStatus::closed: return false;
    }
  }
}

// Starts the forwarder and registers it under `id`; an entry registered meanwhile under the same id is
// replaced. The thread cannot remove itself before it is registered: that needs the table's lock.
template <class Loop>
void start(AppState& state, const std::string& id, Loop loop, std::optional<std::string> remote_session = {}) {
  Subscription replaced;
  {
    std::lock_guard lock(state.subscriptions_mutex);
    replaced = take(state, id);
    state.subscriptions[id] = Subscription{std::make_shared<std::jthread>(std::move(loop)), std::move(remote_session)};
  }
  stop(state, std::move(replaced));
}

}  // namespace

std::expected<void, std::string> subscribe_turns(AppState& state, Shell& shell, const std::string& id,
                                                 const std::string& session_id, std::uint64_t channel) {
  unsubscribe(state, id);
  std::optional<std::string> remote_session;
  if (state.remote) {
    if (auto opened = state.remote->acquire_turn_stream(session_id); !opened) return std::unexpected(opened.error());
    remote_session = session_id;
  }
  auto wake = std::make_shared<common::Wakeup>();
  auto snapshot = state.hub->subscribe_session(session_id, wake);
  auto resets = state.hub->subscribe_session_resets(session_id, wake);
  start(
      state, id,
      [&state, &shell, id, channel, wake, snapshot = std::move(snapshot),
       resets = std::move(resets)](std::stop_token stop) mutable {
        const bool gap = snapshot.start == engine::ReplayStart::gap;
        const bool active = gap || !snapshot.replay.empty();
        shell.push(channel, snapshot_message(active));
        if (gap) shell.push(channel, daemon_wire::subscription_lost_envelope(1));
        for (const auto& e : snapshot.replay) shell.push(channel, daemon_wire::event_envelope(e.event->json));
        snapshot.replay.clear();
        while (!stop.stop_requested()) {
          if (!forward_turns(snapshot.receiver, resets, shell, channel)) return remove_self(state, id);
          if (!wake->wait(stop)) return;
        }
      },
      std::move(remote_session));
  return {};
}

void subscribe_notices(AppState& state, Shell& shell, const std::string& id, std::uint64_t channel) {
  unsubscribe(state, id);
  auto wake = std::make_shared<common::Wakeup>();
  auto feeds = state.hub->subscribe_notices(wake);
  // Subscribed before the board is read: a status posted in between comes twice, and the page keeps the
  // latest per key.
  auto board = state.hub->subscribe_checkpoint_statuses(wake);
  send_board(state, shell, channel);
  start(state, id,
        [&state, &shell, id, channel, wake, feeds = std::move(feeds),
         board = std::move(board)](std::stop_token stop) mutable {
          const auto render_notice = [](const engine::StateNotice& n) {
            return daemon_wire::event_envelope(codec::write_json(n));
          };
          while (!stop.stop_requested()) {
            if (!forward(feeds.notices, shell, channel, render_notice) ||
                !forward(feeds.resets, shell, channel, daemon_wire::subscription_lost_envelope) ||
                !forward_board(state, board, shell, channel)) {
              return remove_self(state, id);
            }
            if (!wake->wait(stop)) return;
          }
        });
}

void unsubscribe(AppState& state, const std::string& id) {
  Subscription entry;
  {
    std::lock_guard lock(state.subscriptions_mutex);
    entry = take(state, id);
  }
  stop(state, std::move(entry));
}

void unsubscribe_all(AppState& state) {
  std::map<std::string, Subscription> all;
  {
    std::lock_guard lock(state.subscriptions_mutex);
    all.swap(state.subscriptions);
  }
  for (auto& [id, entry] : all) stop(state, std::move(entry));
}

}  // namespace vantro::desktop
