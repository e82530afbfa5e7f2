// The session ring: slots rewritten in place under the stream's lock, read by position without it.
#include "hub/session_feed.hpp"

#include <algorithm>

namespace vantro::engine {
namespace {

// A record keeps the room of a usual event, so that rewriting it allocates nothing; more it gives back, or
// idle records would hold far more than the window's bytes.
constexpr std::size_t kFeedKeptText = 4 * 1024;

}  // namespace

// A count on a record that is in use; fails on one that waits in its pool or is being rewritten.
bool SessionFeed::try_ref(const PooledEvent* record) {
  auto n = record->refs_.load(std::memory_order_acquire);
  while (n != 0)
    if (record->refs_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_acquire))
      return true;
  return false;
}

namespace {

void feed_set_text(PooledEvent& record, std::string_view json) {
  if (record.text.capacity() > kFeedKeptText && json.size() <= kFeedKeptText) std::string().swap(record.text);
  record.text.assign(json);
  record.json = record.text;
}

}  // namespace

void EventRef::recycle(const HubEvent* record) {
  // The record is ours alone now; the pool is kept alive through the hand-back.
  auto* pooled = static_cast<PooledEvent*>(const_cast<HubEvent*>(record));
  const auto home = std::move(pooled->home);
  home->give_back(pooled);
}

void SessionFeed::drop(PooledEvent* record) {
  if (record) EventRef gone(record);
}

RecordPool::~RecordPool() {
  delete spare_.load(std::memory_order_acquire);
  for (auto* record : free_) delete record;
}

PooledEvent* RecordPool::take() {
  PooledEvent* record = spare_.exchange(nullptr, std::memory_order_acquire);
  if (!record) {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      record = free_.back();
      free_.pop_back();
    }
  }
  if (!record) record = new PooledEvent();
  record->home = shared_from_this();
  record->refs_.store(1, std::memory_order_release);
  return record;
}

void RecordPool::give_back(PooledEvent* record) {
  record->event = {};
  record->json = {};
  if (record->text.capacity() > kFeedKeptText) std::string().swap(record->text);
  PooledEvent* none = nullptr;
  if (spare_.compare_exchange_strong(none, record, std::memory_order_release, std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  free_.push_back(record);
}

SessionFeed::~SessionFeed() {
  for (auto& chunk : chunks_) {
    Slot* slots = chunk.load(std::memory_order_relaxed);
    if (!slots) continue;
    for (std::size_t i = 0; i < kChunk; ++i) drop(slots[i].record.load(std::memory_order_relaxed));
    delete[] slots;
  }
}

SessionFeed::Slot& SessionFeed::slot(std::uint64_t seq) {
  const auto at = seq % kRing;
  auto& chunk = chunks_[at / kChunk];
  Slot* slots = chunk.load(std::memory_order_relaxed);
  if (!slots) {
    slots = new Slot[kChunk];
    chunk.store(slots, std::memory_order_release);
  }
  return slots[at % kChunk];
}

const SessionFeed::Slot* SessionFeed::find_slot(std::uint64_t seq) const {
  const auto at = seq % kRing;
  const Slot* slots = chunks_[at / kChunk].load(std::memory_order_acquire);
  return slots ? &slots[at % kChunk] : nullptr;
}

// A number in the window always has its slot and record; the checks keep a fault from becoming a wild read.
std::uint64_t SessionFeed::counted_size(std::uint64_t seq) const {
  const Slot* s = find_slot(seq);
  const PooledEvent* record = s ? s->record.load() : nullptr;
  return record ? record->json.size() : 0;
}

// Counts the next number and marks its slot as being rewritten. The window would hold more than the ring:
// its oldest goes first, while its size can still be read.
SessionFeed::Slot& SessionFeed::begin_slot() {
  const std::uint64_t seq = last_seq_ + 1;
  if (!window_empty() && window_first_ + kRing <= seq) {
    window_bytes_ -= std::min(window_bytes_, counted_size(window_first_));
    ++window_first_;
  }
  Slot& s = slot(seq);
  s.seq.store(kBusy, std::memory_order_release);
  return s;
}

void SessionFeed::end_slot(Slot& s, std::uint64_t size) {
  s.seq.store(++last_seq_, std::memory_order_release);
  account(size);
}

const HubEvent& SessionFeed::append(agent::StreamEvent&& event, std::string_view json) {
  Slot& s = begin_slot();
  PooledEvent* old = s.record.load(std::memory_order_relaxed);
  // Rewritten in place when nobody else holds it: its count goes 1 -> 0, so no reader can take it meanwhile.
  std::uint32_t sole = 1;
  const bool reuse = old && old->refs_.compare_exchange_strong(sole, 0, std::memory_order_acq_rel);
  PooledEvent* record = reuse ? old : pool_->take();
  record->event = std::move(event);
  feed_set_text(*record, json);
  if (reuse) {
    record->refs_.store(1, std::memory_order_release);
  } else {
    s.record.store(record, std::memory_order_release);
    drop(old);
  }
  end_slot(s, record->json.size());
  return *record;
}

void SessionFeed::append_shared(const EventRef& record) {
  auto* pooled = static_cast<PooledEvent*>(const_cast<HubEvent*>(record.get()));
  pooled->refs_.fetch_add(1, std::memory_order_relaxed);
  Slot& s = begin_slot();
  drop(s.record.exchange(pooled, std::memory_order_acq_rel));
  end_slot(s, pooled->json.size());
}

EventRef SessionFeed::newest() const {
  auto* record = find_slot(last_seq_)->record.load(std::memory_order_relaxed);
  record->refs_.fetch_add(1, std::memory_order_relaxed);
  return EventRef(record);
}

void SessionFeed::account(std::uint64_t size) {
  window_bytes_ = window_bytes_ > ~0ull - size ? ~0ull : window_bytes_ + size;
  // A single event over the bound leaves the window at once; receivers still get it.
  while (!window_empty() && window_bytes_ > kWindowBytes) {
    window_bytes_ -= std::min(window_bytes_, counted_size(window_first_));
    ++window_first_;
  }
  let_go_outside_window();
}

void SessionFeed::let_go_outside_window() {
  const std::uint64_t ring_oldest = last_seq_ >= kRing ? last_seq_ - kRing + 1 : 1;
  held_from_ = std::max(held_from_, ring_oldest);
  if (held_from_ >= window_first_) return;
  std::uint64_t bound = window_first_;
  for (const auto* reader : readers_) bound = std::min(bound, reader->cursor.load(std::memory_order_acquire));
  for (; held_from_ < bound; ++held_from_) empty_slot(held_from_);
}

// Only for a number no receiver will read again.
void SessionFeed::empty_slot(std::uint64_t seq) {
  Slot& s = slot(seq);
  s.seq.store(kBusy, std::memory_order_release);
  drop(s.record.exchange(nullptr, std::memory_order_acq_rel));
  s.seq.store(0, std::memory_order_release);
}

void SessionFeed::publish(std::vector<std::shared_ptr<common::Wakeup>>& asleep) {
  if (closed_.load(std::memory_order_relaxed)) return;
  published_.store(last_seq_, std::memory_order_seq_cst);
  for (const auto* reader : readers_)
    if (reader->wakeup->arm()) asleep.push_back(reader->wakeup);
}

std::vector<SequencedEvent> SessionFeed::window_from(std::uint64_t first) const {
  std::vector<SequencedEvent> out;
  const std::uint64_t from = std::max(first, window_first_);
  if (from > last_seq_) return out;
  out.reserve(last_seq_ - from + 1);
  for (std::uint64_t seq = from; seq <= last_seq_; ++seq) {
    auto* record = find_slot(seq)->record.load(std::memory_order_relaxed);
    record->refs_.fetch_add(1, std::memory_order_relaxed);
    out.push_back(SequencedEvent{EventRef(record), seq, record->json.size()});
  }
  return out;
}

void SessionFeed::clear_window() {
  window_first_ = last_seq_ + 1;
  window_bytes_ = 0;
  let_go_outside_window();
}

SessionReceiver SessionFeed::subscribe(const std::shared_ptr<SessionFeed>& feed,
                                       std::shared_ptr<common::Wakeup> wakeup) {
  auto reader = std::make_unique<FeedReader>();
  reader->wakeup = wakeup ? std::move(wakeup) : std::make_shared<common::Wakeup>();
  const std::uint64_t next = feed->last_seq_ + 1;
  reader->cursor.store(next, std::memory_order_relaxed);
  feed->readers_.push_back(reader.get());
  feed->reader_count_.store(feed->readers_.size(), std::memory_order_relaxed);
  if (feed->closed_.load(std::memory_order_relaxed)) reader->wakeup->notify();
  return SessionReceiver(feed, std::move(reader), next);
}

void SessionFeed::close(std::vector<std::shared_ptr<common::Wakeup>>& asleep) {
  if (closed_.exchange(true, std::memory_order_seq_cst)) return;
  for (const auto* reader : readers_)
    if (reader->wakeup->arm()) asleep.push_back(reader->wakeup);
}

void SessionFeed::forget(FeedReader* reader) {
  std::lock_guard lock(mutex);
  if (auto found = std::find(readers_.begin(), readers_.end(), reader); found != readers_.end()) readers_.erase(found);
  reader_count_.store(readers_.size(), std::memory_order_relaxed);
  // What only this receiver still had to read can go.
  let_go_outside_window();
}

SessionFeed::Read SessionFeed::read(std::uint64_t seq) const {
  const Slot* s = find_slot(seq);
  for (;;) {
    const auto at = s->seq.load(std::memory_order_acquire);
    if (at != seq) return {{}, at == kBusy ? 0 : at};
    auto* record = s->record.load(std::memory_order_acquire);
    if (record && try_ref(record)) {
      EventRef held(record);
      // The slot may have moved on between the look and the count.
      const auto again = s->seq.load(std::memory_order_acquire);
      if (again == seq) return {std::move(held), 0};
      return {{}, again == kBusy ? 0 : again};
    }
  }
}

}  // namespace vantro::engine
