// The hub's session streams: numbering, the twice-bounded replay buffer, replay + live subscriptions.
#include "vantro/engine/hub.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "vantro/codec/codec.hpp"
#include "vantro/common/uuid_v7.hpp"

namespace vantro::engine {
namespace {

constexpr auto kHubMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Parent links come from event data; a cycle or an absurd chain must not hang an emit.
constexpr std::size_t kMaxAncestors = 64;

std::uint64_t hub_add(std::uint64_t a, std::uint64_t b) { return a > kHubMaxU64 - b ? kHubMaxU64 : a + b; }

bool is_turn_start(const agent::StreamEvent& e) { return std::holds_alternative<agent::payload::TurnStart>(e.payload); }
bool is_turn_end(const agent::StreamEvent& e) { return std::holds_alternative<agent::payload::TurnEnd>(e.payload); }

// Allocates what `allocate_shared` asks for with `tail` more bytes behind it, and tells where they start.
template <class T>
struct TailAllocator {
  using value_type = T;
  TailAllocator(std::size_t tail_bytes, char** tail_at) : tail(tail_bytes), where(tail_at) {}
  template <class U>
  TailAllocator(const TailAllocator<U>& other)
      : tail(other.tail), where(other.where) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    auto* block = static_cast<char*>(::operator new(n * sizeof(T) + tail));
    *where = block + n * sizeof(T);
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t) { ::operator delete(static_cast<void*>(p)); }
  template <class U>
  bool operator==(const TailAllocator<U>& other) const {
    return tail == other.tail && where == other.where;
  }
  std::size_t tail;
  char** where;
};

// The event and its JSON in one exact-size allocation with the shared count. The text is written into a
// buffer each thread keeps, so an emit allocates once; a buffer grown by one huge event is not kept.
std::shared_ptr<const HubEvent> hub_event(agent::StreamEvent event) {
  constexpr std::size_t kKeptScratch = 64 * 1024;
  thread_local std::string scratch;
  scratch.clear();
  codec::write_json(scratch, event);
  char* text = nullptr;
  auto out = std::allocate_shared<HubEvent>(TailAllocator<HubEvent>(scratch.size(), &text), std::move(event));
  if (!scratch.empty()) std::memcpy(text, scratch.data(), scratch.size());
  out->json = std::string_view(text, scratch.size());
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  return out;
}

// The replay buffer: a ring that grows to its bound as events come, oldest first.
class ReplayRing {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const SequencedEvent& at(std::size_t i) const { return slots_[index(i)]; }
  const SequencedEvent& front() const { return at(0); }
  void push_back(SequencedEvent entry) {
    if (count_ == slots_.size()) grow();
    slots_[index(count_)] = std::move(entry);
    ++count_;
  }
  void pop_front() {
    slots_[head_] = {};
    head_ = index(1);
    --count_;
  }
  void clear() {
    while (!empty()) pop_front();
    head_ = 0;
  }

 private:
  std::size_t index(std::size_t i) const {
    const std::size_t at = head_ + i;
    return at >= slots_.size() ? at - slots_.size() : at;
  }
  void grow() {
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
    slots_.resize(std::clamp<std::size_t>(slots_.size() * 2, 16, Hub::kReplayEvents + 1));
  }
  std::vector<SequencedEvent> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

struct Hub::SessionStream {
  std::mutex mutex;
  ReplayRing events;
  std::optional<std::string> current_turn;
  std::uint64_t turn_start_seq = 0;
  std::uint64_t buffered_bytes = 0;
  std::uint64_t last_seq = 0;
  common::Broadcast<SequencedEvent> sequenced{kSessionCapacity};
  common::Broadcast<std::uint64_t> resets{kSessionResetCapacity};

  // Under `mutex`.
  void record(std::shared_ptr<const HubEvent> recorded, bool own) {
    const agent::StreamEvent& e = recorded->event;
    last_seq = hub_add(last_seq, 1);
    if (own && is_turn_start(e)) {
      current_turn = e.turn_id;
      turn_start_seq = last_seq;
    }
    const std::uint64_t size = recorded->json.size();
    buffered_bytes = hub_add(buffered_bytes, size);
    events.push_back(SequencedEvent{recorded, last_seq, size});
    // An event bigger than the byte bound is appended and evicted at once; receivers still get it.
    while (events.size() > kReplayEvents || (!events.empty() && buffered_bytes > kReplayBytes)) {
      buffered_bytes -= std::min(buffered_bytes, events.front().size);
      events.pop_front();
    }
    if (own && is_turn_end(e) && current_turn == e.turn_id) current_turn.reset();
    sequenced.send(SequencedEvent{std::move(recorded), last_seq, size});
  }

  // Under `mutex`: the buffered events numbered `from` or later.
  std::vector<SequencedEvent> from(std::uint64_t first) const {
    std::size_t i = events.size();
    while (i > 0 && events.at(i - 1).seq >= first) --i;
    std::vector<SequencedEvent> out;
    out.reserve(events.size() - i);
    for (; i < events.size(); ++i) out.push_back(events.at(i));
    return out;
  }
};

Hub::Hub() : instance_id_(common::process_uuid_generator().next()) {}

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
  if (!slot) slot = std::make_shared<SessionStream>();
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
  auto recorded = hub_event(std::move(event));
  const agent::StreamEvent& e = recorded->event;
  const auto& parent = e.agent.parent_agent_id;
  if (parent) {
    std::lock_guard lock(parents_mutex_);
    parents_[e.session_id] = *parent;
  }
  const bool fans_out = e.agent.agent_id && parent;
  {
    auto own = stream(e.session_id);
    std::lock_guard lock(own->mutex);
    // Without ancestors the hub's reference goes with the event (after which `e` may be gone).
    own->record(fans_out ? recorded : std::move(recorded), true);
  }
  if (!fans_out) return;
  thread_local std::vector<std::string> chain;
  const std::size_t n = ancestors(*parent, chain);
  for (std::size_t i = 0; i < n; ++i) {
    // A link back to the event's own session would number the event twice there.
    if (chain[i] == e.session_id) break;
    auto up = stream(chain[i]);
    std::lock_guard lock(up->mutex);
    up->record(recorded, false);
  }
}

SessionSnapshot Hub::subscribe_session(const std::string& session_id, std::shared_ptr<common::Wakeup> wakeup) {
  SessionSnapshot out;
  out.instance_id = instance_id_.to_string();
  auto s = stream(session_id);
  std::lock_guard lock(s->mutex);
  out.receiver = s->sequenced.subscribe(std::move(wakeup));
  out.latest_seq = s->last_seq;
  if (!s->current_turn) return out;
  if (s->events.empty()) {
    out.start = ReplayStart::gap;
    out.oldest_available = hub_add(s->last_seq, 1);
  } else if (s->events.front().seq > s->turn_start_seq) {
    out.start = ReplayStart::gap;
    out.oldest_available = s->events.front().seq;
  } else {
    out.replay = s->from(s->turn_start_seq);
  }
  return out;
}

SessionSnapshot Hub::subscribe_session_since(const std::string& session_id, std::uint64_t after_seq,
                                             std::shared_ptr<common::Wakeup> wakeup) {
  SessionSnapshot out;
  out.instance_id = instance_id_.to_string();
  auto s = stream(session_id);
  std::lock_guard lock(s->mutex);
  out.receiver = s->sequenced.subscribe(std::move(wakeup));
  out.latest_seq = s->last_seq;
  const std::uint64_t wanted = hub_add(after_seq, 1);
  const std::uint64_t oldest = s->events.empty() ? hub_add(s->last_seq, 1) : s->events.front().seq;
  if (after_seq > s->last_seq || (after_seq < s->last_seq && oldest > wanted)) {
    out.start = ReplayStart::gap;
    out.oldest_available = oldest;
    return out;
  }
  out.replay = s->from(wanted);
  return out;
}

common::BroadcastReceiver<std::uint64_t> Hub::subscribe_session_resets(const std::string& session_id,
                                                                       std::shared_ptr<common::Wakeup> wakeup) {
  auto s = stream(session_id);
  std::lock_guard lock(s->mutex);
  return s->resets.subscribe(std::move(wakeup));
}

void Hub::reset_session(const std::string& session_id, std::uint64_t count) {
  auto s = stream(session_id);
  std::lock_guard lock(s->mutex);
  s->events.clear();
  s->buffered_bytes = 0;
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
  std::lock_guard lock(removed->mutex);
  removed->sequenced.close();
  removed->resets.close();
}

bool Hub::has_session(const std::string& session_id) const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.contains(session_id);
}

}  // namespace vantro::engine
