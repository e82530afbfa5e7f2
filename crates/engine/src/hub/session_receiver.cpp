// A receiver's walk along its session's ring.
#include <algorithm>

#include "hub/session_feed.hpp"

namespace vantro::engine {

using common::RecvStatus;

namespace {

// A drained receiver watches its feed's number for a while before it waits on its wakeup, so that a steady
// sender and a receiver that keeps up pay no sleep and no signal for every event. Few watch at once, and only
// on a feed with few receivers: there the sender's core is worth more than a wake.
constexpr int kWatchRounds = 512;
constexpr int kMaxWatchers = 1;
constexpr std::size_t kMaxReadersWatched = 2;
std::atomic<int> watchers = 0;

}  // namespace

SessionReceiver::SessionReceiver() = default;

SessionReceiver::SessionReceiver(std::shared_ptr<SessionFeed> feed, std::unique_ptr<FeedReader> reader,
                                 std::uint64_t next)
    : feed_(std::move(feed)), reader_(std::move(reader)), next_(next) {}

SessionReceiver::SessionReceiver(SessionReceiver&& other) noexcept { *this = std::move(other); }

SessionReceiver& SessionReceiver::operator=(SessionReceiver&& other) noexcept {
  if (this != &other) {
    release();
    feed_ = std::move(other.feed_);
    reader_ = std::move(other.reader_);
    next_ = other.next_;
    known_ = other.known_;
  }
  return *this;
}

SessionReceiver::~SessionReceiver() { release(); }

void SessionReceiver::release() {
  if (!feed_) return;
  // The last owner of the feed frees its lock: the lock must be released before the feed is.
  const auto feed = std::exchange(feed_, nullptr);
  feed->forget(reader_.get());
  reader_.reset();
}

common::Received<SequencedEvent> SessionReceiver::try_recv() {
  if (!feed_) return {RecvStatus::closed};
  const SessionFeed& feed = *feed_;
  if (next_ > known_) {
    // Closing comes after the last number is published: a closed feed read after it has nothing more.
    const bool closed = feed.closed();
    known_ = feed.published();
    if (next_ > known_) return {closed ? RecvStatus::closed : RecvStatus::empty};
  }
  const std::uint64_t oldest = known_ >= SessionFeed::kRing ? known_ - SessionFeed::kRing + 1 : 1;
  std::uint64_t resume = oldest;
  if (next_ >= oldest) {
    auto got = feed.read(next_);
    if (got.record) {
      const std::uint64_t size = got.record->json.size();
      common::Received<SequencedEvent> out{RecvStatus::item, SequencedEvent{std::move(got.record), next_, size}};
      reader_->cursor.store(++next_, std::memory_order_release);
      return out;
    }
    // Rewritten while we looked: by a number at least one ring further on.
    resume = std::max(next_ + 1, got.holder >= SessionFeed::kRing ? got.holder - SessionFeed::kRing + 1 : 0);
  }
  const std::uint64_t lost = resume - next_;
  next_ = resume;
  reader_->cursor.store(next_, std::memory_order_release);
  return {RecvStatus::lagged, std::nullopt, lost};
}

bool SessionReceiver::watch() const {
  if (feed_->reader_count() > kMaxReadersWatched) return false;
  if (watchers.fetch_add(1, std::memory_order_relaxed) >= kMaxWatchers) {
    watchers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  bool moved = false;
  for (int round = 0; round < kWatchRounds && !moved; ++round) {
    common::broadcast_detail::relax();
    moved = feed_->published() > known_ || feed_->closed();
  }
  watchers.fetch_sub(1, std::memory_order_relaxed);
  return moved;
}

common::Received<SequencedEvent> SessionReceiver::recv(std::stop_token stop) {
  for (;;) {
    auto got = try_recv();
    if (got.status != RecvStatus::empty || !reader_) return got;
    if (!stop.stop_requested() && watch()) continue;
    if (!reader_->wakeup->wait(stop)) return got;
  }
}

}  // namespace vantro::engine
