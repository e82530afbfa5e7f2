// The hub's session streams: numbering, the twice-bounded replay buffer, replay + live subscriptions.
#include "vantro/engine/hub.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "session_feed.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/thread_scratch.hpp"
#include "vantro/common/uuid_v7.hpp"

namespace vantro::engine {
namespace {

static_assert(SessionFeed::kRing == Hub::kSessionCapacity && SessionFeed::kWindowBytes == Hub::kReplayBytes);

constexpr auto kHubMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Parent links come from event data; a cycle or an absurd chain must not hang an emit.
constexpr std::size_t kMaxAncestors = 64;

std::uint64_t hub_add(std::uint64_t a, std::uint64_t b) { return a > kHubMaxU64 - b ? kHubMaxU64 : a + b; }

bool is_turn_start(const agent::StreamEvent& e) { return std::holds_alternative<agent::payload::TurnStart>(e.payload); }
bool is_turn_end(const agent::StreamEvent& e) { return std::holds_alternative<agent::payload::TurnEnd>(e.payload); }

using Sleepers = std::vector<std::shared_ptr<common::Wakeup>>;
// What each thread keeps between emits.
struct EventJson;
struct EmitSleepers;
struct AncestorChain;
struct AncestorSleepers;

// Signals the receivers that were asleep when their stream changed; called with no lock held.
void wake_sleepers(Sleepers& asleep) {
  for (const auto& w : asleep) w->signal();
  asleep.clear();
}

}  // namespace

struct Hub::SessionStream {
  explicit SessionStream(std::shared_ptr<RecordPool> pool) : feed(std::make_shared<SessionFeed>(std::move(pool))) {}
  std::shared_ptr<SessionFeed> feed;  // its mutex is the stream's lock
  std::optional<std::string> current_turn;
  std::uint64_t turn_start_seq = 0;
  common::Broadcast<std::uint64_t> resets{kSessionResetCapacity};

  // Under the lock, after the session's own event was appended.
  void track_turn(const agent::StreamEvent& e) {
    if (is_turn_start(e)) {
      current_turn = e.turn_id;
      turn_start_seq = feed->last_seq();
    } else if (is_turn_end(e) && current_turn == e.turn_id) {
      current_turn.reset();
    }
  }
};

Hub::Hub() : instance_id_(common::process_uuid_generator().next()), pool_(std::make_shared<RecordPool>()) {}

Hub::~Hub() = default;

void Hub::publish(const StateNotice& notice) const { notices_.send(notice); }

NoticeFeeds Hub::subscribe_notices(std::shared_ptr<common::Wakeup> wakeup) {
  NoticeFeeds feeds;
  feeds.notices = notices_.subscribe(wakeup);
  feeds.resets = notice_resets_.subscribe(std::move(wakeup));
  return feeds;
}

void Hub::signal_notice_reset(std::uint64_t count) const { notice_resets_.send(count); }

std::shared_ptr<Hub::SessionStream> Hub::stream(const std::string& session_id) {
  {
    std::shared_lock lock(sessions_mutex_);
    if (auto found = sessions_.find(session_id); found != sessions_.end()) return found->second;
  }
  std::unique_lock lock(sessions_mutex_);
  auto& slot = sessions_[session_id];
  if (!slot) slot = std::make_shared<SessionStream>(pool_);
  return slot;
}

std::size_t Hub::ancestors(const std::string& first, std::vector<std::string>& chain) const {
  std::size_t n = 0;
  std::lock_guard lock(parents_mutex_);
  for (const std::string* next = &first; next && n < kMaxAncestors;) {
    if (std::find(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(n), *next) !=
        chain.begin() + static_cast<std::ptrdiff_t>(n))
      break;
    if (n == chain.size()) chain.emplace_back();
    chain[n++] = *next;
    auto found = parents_.find(*next);
    next = found == parents_.end() ? nullptr : &found->second;
  }
  return n;
}

void Hub::emit(agent::StreamEvent event) {
  // The JSON is written outside every lock, into a buffer each thread keeps; a buffer grown by one huge
  // event is not kept.
  constexpr std::size_t kKeptScratch = 64 * 1024;
  std::string& scratch = common::thread_scratch<std::string, EventJson>();
  Sleepers& asleep = common::thread_scratch<Sleepers, EmitSleepers>();
  scratch.clear();
  codec::write_json(scratch, event);
  const bool fans_out = event.agent.agent_id && event.agent.parent_agent_id;
  if (event.agent.parent_agent_id) {
    std::lock_guard lock(parents_mutex_);
    parents_[event.session_id] = *event.agent.parent_agent_id;
  }
  EventRef shared;
  {
    auto own = stream(event.session_id);
    std::lock_guard lock(own->feed->mutex);
    own->track_turn(own->feed->append(std::move(event), scratch).event);
    if (fans_out) shared = own->feed->newest();
    own->feed->publish(asleep);
  }
  wake_sleepers(asleep);
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  if (fans_out) emit_to_ancestors(shared);
}

void Hub::emit_to_ancestors(const EventRef& shared) {
  auto& chain = common::thread_scratch<std::vector<std::string>, AncestorChain>();
  Sleepers& asleep = common::thread_scratch<Sleepers, AncestorSleepers>();
  const agent::StreamEvent& e = shared->event;
  const std::size_t n = ancestors(*e.agent.parent_agent_id, chain);
  for (std::size_t i = 0; i < n; ++i) {
    // A link back to the event's own session would number the event twice there.
    if (chain[i] == e.session_id) break;
    {
      auto up = stream(chain[i]);
      std::lock_guard lock(up->feed->mutex);
      up->feed->append_shared(shared);
      up->feed->publish(asleep);
    }
    wake_sleepers(asleep);
  }
}

SessionSnapshot Hub::subscribe_session(const std::string& session_id, std::shared_ptr<common::Wakeup> wakeup) {
  SessionSnapshot out;
  out.instance_id = instance_id_.to_string();
  auto s = stream(session_id);
  const auto& feed = s->feed;
  std::lock_guard lock(feed->mutex);
  out.receiver = SessionFeed::subscribe(feed, std::move(wakeup));
  out.latest_seq = feed->last_seq();
  if (!s->current_turn) return out;
  // An empty window starts after the last number.
  if (feed->window_empty() || feed->window_first() > s->turn_start_seq) {
    out.start = ReplayStart::gap;
    out.oldest_available = feed->window_first();
  } else {
    out.replay = feed->window_from(s->turn_start_seq);
  }
  return out;
}

SessionSnapshot Hub::subscribe_session_since(const std::string& session_id, std::uint64_t after_seq,
                                             std::shared_ptr<common::Wakeup> wakeup) {
  SessionSnapshot out;
  out.instance_id = instance_id_.to_string();
  const auto s = stream(session_id);
  const auto& feed = s->feed;
  std::lock_guard lock(feed->mutex);
  out.receiver = SessionFeed::subscribe(feed, std::move(wakeup));
  out.latest_seq = feed->last_seq();
  const std::uint64_t wanted = hub_add(after_seq, 1);
  const std::uint64_t oldest = feed->window_first();
  if (after_seq > feed->last_seq() || (after_seq < feed->last_seq() && oldest > wanted)) {
    out.start = ReplayStart::gap;
    out.oldest_available = oldest;
    return out;
  }
  out.replay = feed->window_from(wanted);
  return out;
}

common::BroadcastReceiver<std::uint64_t> Hub::subscribe_session_resets(const std::string& session_id,
                                                                       std::shared_ptr<common::Wakeup> wakeup) {
  auto s = stream(session_id);
  std::lock_guard lock(s->feed->mutex);
  return s->resets.subscribe(std::move(wakeup));
}

void Hub::reset_session(const std::string& session_id, std::uint64_t count) {
  auto s = stream(session_id);
  std::lock_guard lock(s->feed->mutex);
  s->feed->clear_window();
  s->current_turn.reset();
  s->resets.send(std::max<std::uint64_t>(count, 1));
}

void Hub::remove_session(const std::string& session_id) {
  std::shared_ptr<SessionStream> removed;
  {
    std::unique_lock lock(sessions_mutex_);
    auto found = sessions_.find(session_id);
    if (found == sessions_.end()) return;
    removed = std::move(found->second);
    sessions_.erase(found);
  }
  // An emit that found the stream before it left the map records into it unseen: its receivers are closed.
  std::vector<std::shared_ptr<common::Wakeup>> asleep;
  {
    std::lock_guard lock(removed->feed->mutex);
    removed->feed->close(asleep);
    removed->resets.close();
  }
  wake_sleepers(asleep);
}

bool Hub::has_session(const std::string& session_id) const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.contains(session_id);
}

void Hub::post_checkpoint_status(CheckpointStatus status) {
  std::lock_guard lock(board_mutex_);
  board_.insert_or_assign(status.key, status);
  board_feed_.send(std::move(status));
}

std::vector<CheckpointStatus> Hub::checkpoint_statuses() const {
  std::lock_guard lock(board_mutex_);
  std::vector<CheckpointStatus> out;
  out.reserve(board_.size());
  for (const auto& [key, status] : board_) out.push_back(status);
  return out;
}

common::BroadcastReceiver<CheckpointStatus> Hub::subscribe_checkpoint_statuses(std::shared_ptr<common::Wakeup> wakeup) {
  std::lock_guard lock(board_mutex_);
  return board_feed_.subscribe(std::move(wakeup));
}

namespace {

class BoardSink final : public checkpoint::SnapshotStatusSink {
 public:
  explicit BoardSink(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  void set_workspace_status(const std::string& workspace_id, const std::string& folder,
                            const checkpoint::WorkspaceSnapshotStatus& status) override {
    hub_->post_checkpoint_status({operation_key(workspace_id, folder, status), workspace_id + " " + folder, status});
  }

 private:
  // A start (or a disabled snapshot, which never starts) opens a new operation of the folder; what follows
  // belongs to it.
  std::string operation_key(const std::string& workspace_id, const std::string& folder,
                            const checkpoint::WorkspaceSnapshotStatus& status) {
    const bool opens = std::holds_alternative<checkpoint::snapshot_status::Started>(status) ||
                       std::holds_alternative<checkpoint::snapshot_status::Disabled>(status);
    std::lock_guard lock(mutex_);
    auto& key = keys_[workspace_id + '\n' + folder];
    if (opens || key.empty()) key = common::process_uuid_generator().next().to_string();
    return key;
  }

  std::shared_ptr<Hub> hub_;
  std::mutex mutex_;
  std::map<std::string, std::string> keys_;
};

}  // namespace

std::shared_ptr<checkpoint::SnapshotStatusSink> checkpoint_board_sink(std::shared_ptr<Hub> hub) {
  return std::make_shared<BoardSink>(std::move(hub));
}

}  // namespace vantro::engine
