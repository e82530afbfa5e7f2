#pragma once
// The engine's event hub: the fan-out point for what clients watch live. It carries
// - state notices (re-read what you show) and notice resets (re-read everything), on broadcast feeds;
// - each session's turn events, numbered per session by the hub, with a replay buffer of the newest events
//   (at most 2,048 of them and 8 MiB of their JSON), so that a client that subscribes in the middle of a
//   turn gets the turn's events so far and then the live ones, with no gap and no duplicate;
// - each session's resets (drop what you hold and subscribe again);
// - the checkpoint board: the latest status of each workspace-open snapshot, and a feed of every one posted.
// A sub-agent's events also go, unchanged but numbered again, to the streams of its parent and further
// ancestors. A receiver that falls behind its feed's capacity learns how many items it lost. No hub operation
// fails; an operation that names a session creates its stream, except `remove_session`.
//
// Each session stream has its own lock, under which an event is numbered and put in the stream's ring; a
// subscription takes its replay and its receiver's starting position under the same lock, which is what
// makes replay + live exact. Session receivers read the ring by position, without the lock. The event's JSON
// is written once, outside every lock, into a pooled record shared by all streams and receivers.

#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/common/broadcast.hpp"
#include "vantro/common/uuid.hpp"
#include "vantro/engine/session_feed.hpp"

namespace vantro::engine {

class RecordPool;

enum class StateNoticeKind {
  turn_state_changed,
  interaction_pending,
  interaction_resolved,
  session_meta_changed,
  mailbox_changed
};
// The one table of the names: the daemon writes them, the remote client reads them, the page is sent them.
constexpr auto describe(codec::tag_t<StateNoticeKind>) {
  return codec::unit_enum<StateNoticeKind>("StateNoticeKind", "turn_state_changed", "interaction_pending",
                                           "interaction_resolved", "session_meta_changed", "mailbox_changed");
}

// Both ids are the text received, unparsed; a notice that names no turn has none (written as null).
struct StateNotice {
  std::string session_id;
  std::optional<std::string> turn_id;
  StateNoticeKind change = StateNoticeKind::turn_state_changed;
  friend bool operator==(const StateNotice&, const StateNotice&) = default;
};
constexpr auto describe(codec::tag_t<StateNotice>) {
  using namespace codec;
  return record<StateNotice>("StateNotice", required("session_id", &StateNotice::session_id),
                             defaulted("turn_id", &StateNotice::turn_id), required("change", &StateNotice::change));
}

// complete: the replay holds everything asked for (or there was nothing to hold); gap: the start is no
// longer buffered, and `oldest_available` is the first number that can still be delivered.
enum class ReplayStart { complete, gap };

struct SessionSnapshot {
  ReplayStart start = ReplayStart::complete;
  std::uint64_t oldest_available = 0;  // with `gap`
  std::string instance_id;
  std::vector<SequencedEvent> replay;  // oldest first
  SessionReceiver receiver;
  std::uint64_t latest_seq = 0;  // the stream's last number when the snapshot was taken
};

// One snapshot operation's status on the board: `key` names the operation (a time-ordered UUID, so the board's
// order is the order they started), `label` the workspace and folder it snapshots.
struct CheckpointStatus {
  std::string key;
  std::string label;
  checkpoint::WorkspaceSnapshotStatus status;
};
constexpr auto describe(codec::tag_t<CheckpointStatus>) {
  using namespace codec;
  return record<CheckpointStatus>("CheckpointStatus", required("key", &CheckpointStatus::key),
                                  required("label", &CheckpointStatus::label),
                                  required("status", &CheckpointStatus::status));
}

struct NoticeFeeds {
  common::BroadcastReceiver<StateNotice> notices;
  common::BroadcastReceiver<std::uint64_t> resets;  // counts of notices to treat as lost
};

class Hub {
 public:
  static constexpr std::size_t kReplayEvents = 2048;
  static constexpr std::uint64_t kReplayBytes = 8ull << 20;
  static constexpr std::size_t kNoticeCapacity = 256;
  static constexpr std::size_t kNoticeResetCapacity = 16;
  static constexpr std::size_t kSessionCapacity = 2048;
  static constexpr std::size_t kSessionResetCapacity = 16;
  static_assert(kReplayEvents == kSessionCapacity, "the replay window is the newest part of the session ring");

  // A fresh time-ordered instance id; no session, no receiver.
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  const common::Uuid& instance_id() const { return instance_id_; }

  void publish(const StateNotice& notice) const;
  // Receivers of the notice feed and of the notice-reset feed; pass one wakeup to wait on both.
  NoticeFeeds subscribe_notices(std::shared_ptr<common::Wakeup> wakeup = nullptr);
  void signal_notice_reset(std::uint64_t count) const;

  // Numbers, buffers and broadcasts the event in its session's stream and in every ancestor's stream.
  void emit(agent::StreamEvent event);

  // The current turn's buffered events and a receiver of what follows, taken together. No turn in progress:
  // complete and empty. The turn's start no longer buffered: gap and empty.
  SessionSnapshot subscribe_session(const std::string& session_id, std::shared_ptr<common::Wakeup> wakeup = nullptr);
  // For a client resuming after hub number `after_seq` (an event stream's Last-Event-ID): the buffered events
  // numbered after it and a receiver of what follows, taken together. Complete when nothing between lies
  // outside the buffer; gap when some of it was evicted or reset away, or when `after_seq` is past the
  // stream's last number (a number this hub never gave, so the client must reload).
  SessionSnapshot subscribe_session_since(const std::string& session_id, std::uint64_t after_seq,
                                          std::shared_ptr<common::Wakeup> wakeup = nullptr);
  // Counts of events that the session's watchers must treat as lost (each at least 1).
  common::BroadcastReceiver<std::uint64_t> subscribe_session_resets(const std::string& session_id,
                                                                    std::shared_ptr<common::Wakeup> wakeup = nullptr);
  // Empties the session's buffer and turn mark and signals max(count, 1) on its resets; numbering goes on.
  void reset_session(const std::string& session_id, std::uint64_t count);
  // Drops the session's stream: its receivers end, and a later use of the id starts again from 1.
  void remove_session(const std::string& session_id);
  bool has_session(const std::string& session_id) const;

  static constexpr std::size_t kCheckpointCapacity = 32;
  // Keeps the status as its operation's latest and sends it on the board's feed; nothing leaves the board.
  void post_checkpoint_status(CheckpointStatus status);
  // The latest status of every operation posted, in the order the operations started.
  std::vector<CheckpointStatus> checkpoint_statuses() const;
  common::BroadcastReceiver<CheckpointStatus> subscribe_checkpoint_statuses(
      std::shared_ptr<common::Wakeup> wakeup = nullptr);

 private:
  struct SessionStream;
  std::shared_ptr<SessionStream> stream(const std::string& session_id);
  // Numbers a sub-agent's event again in each of its ancestors' streams.
  void emit_to_ancestors(const EventRef& shared);
  // Puts `first` and its known ancestors, nearest first, at the front of `chain` and returns how many; stops
  // at a cycle. The strings already in `chain` are reused, so a steady walk allocates nothing.
  std::size_t ancestors(const std::string& first, std::vector<std::string>& chain) const;

  common::Uuid instance_id_;
  std::shared_ptr<RecordPool> pool_;
  // Sending is not a change of the hub that its holders see: publishing through a const hub is allowed.
  mutable common::Broadcast<StateNotice> notices_{kNoticeCapacity};
  mutable common::Broadcast<std::uint64_t> notice_resets_{kNoticeResetCapacity};
  mutable std::shared_mutex sessions_mutex_;
  std::unordered_map<std::string, std::shared_ptr<SessionStream>> sessions_;
  mutable std::mutex parents_mutex_;
  std::unordered_map<std::string, std::string> parents_;
  // Never held together with another of the hub's locks.
  mutable std::mutex board_mutex_;
  common::Broadcast<CheckpointStatus> board_feed_{kCheckpointCapacity};
  std::map<std::string, CheckpointStatus> board_;
};

// The checkpoint router's statuses on the hub's board: each workspace-open snapshot of a folder is one
// operation, from its first status (started, or disabled) to its end.
std::shared_ptr<checkpoint::SnapshotStatusSink> checkpoint_board_sink(std::shared_ptr<Hub> hub);

}  // namespace vantro::engine

// Compiled once, in src/api/session_codecs.cpp, for the daemon, the desktop and the remote client.
VANTRO_CODEC_DECLARE(vantro::engine::StateNotice);
VANTRO_CODEC_DECLARE(vantro::engine::CheckpointStatus);
