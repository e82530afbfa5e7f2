#pragma once
// A session stream's ring of numbered events, its replay window and its receivers.
//
// Writers hold `mutex`; receivers read slots without it. A slot is (number, record). A writer that reuses a
// slot first takes the record out of circulation (its count 1 -> 0, so no reader can take it), or, when some
// holder still has it, leaves it to them and puts a record from the pool in its place. A reader takes a count
// on the record it found and then checks that the slot still carries the number it wanted; records are never
// freed while their pool lives, so a reader that lost that race only touched a count.
// The replay window is the newest part of the ring, bounded in events and in JSON bytes. Records that fell
// out of the window by bytes are let go as soon as every receiver read past them.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/engine/session_feed.hpp"

namespace vantro::engine {

class RecordPool;

struct PooledEvent : HubEvent {
  std::string text;                  // `json` points into it
  std::shared_ptr<RecordPool> home;  // set while the record is in use
};

// Records shared by every stream of one hub. Records are deleted only with the pool.
class RecordPool : public std::enable_shared_from_this<RecordPool> {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool();
  // A record with count 1, owned by the caller.
  PooledEvent* take();
  void give_back(PooledEvent* record);

 private:
  // The record given back last waits here, so that a steady give-and-take (a sub-agent's event leaving its
  // parent's ring as the next one is written) passes no lock.
  std::atomic<PooledEvent*> spare_ = nullptr;
  std::mutex mutex_;
  std::vector<PooledEvent*> free_;
};

// The receiver moves its cursor for every event while the writer reads the wakeup for every event: they are
// kept on lines of their own.
struct FeedReader {
  std::shared_ptr<common::Wakeup> wakeup;
  alignas(64) std::atomic<std::uint64_t> cursor = 0;  // the next number this receiver will read
};

class SessionFeed {
 public:
  static constexpr std::size_t kRing = 2048;
  static constexpr std::uint64_t kWindowBytes = 8ull << 20;

  explicit SessionFeed(std::shared_ptr<RecordPool> pool) : pool_(std::move(pool)) {}
  SessionFeed(const SessionFeed&) = delete;
  SessionFeed& operator=(const SessionFeed&) = delete;
  ~SessionFeed();

  // The stream's lock: held by writers and subscriptions, never by readers.
  std::mutex mutex;

  // Under `mutex` from here to `close`.
  std::uint64_t last_seq() const { return last_seq_; }
  // Numbers `event` and stores it with its JSON text; the record is the ring's, valid under the lock.
  const HubEvent& append(agent::StreamEvent&& event, std::string_view json);
  // Numbers a record already written for another stream.
  void append_shared(const EventRef& record);
  // A counted reference to the newest record.
  EventRef newest() const;
  // Makes what was appended readable; sleeping receivers go into `asleep`, to be signalled unlocked.
  void publish(std::vector<std::shared_ptr<common::Wakeup>>& asleep);
  bool window_empty() const { return window_first_ > last_seq_; }
  // The number of the window's oldest event (last number + 1 when it is empty).
  std::uint64_t window_first() const { return window_first_; }
  // The window's events numbered `first` or later, oldest first.
  std::vector<SequencedEvent> window_from(std::uint64_t first) const;
  void clear_window();
  // A receiver of every event numbered after the last one.
  static SessionReceiver subscribe(const std::shared_ptr<SessionFeed>& feed, std::shared_ptr<common::Wakeup> wakeup);
  // Ends the receivers once they read what is left; later appends reach nobody.
  void close(std::vector<std::shared_ptr<common::Wakeup>>& asleep);

  // Without the lock.
  std::uint64_t published() const { return published_.load(std::memory_order_seq_cst); }
  bool closed() const { return closed_.load(std::memory_order_seq_cst); }
  std::size_t reader_count() const { return reader_count_.load(std::memory_order_relaxed); }
  struct Read {
    EventRef record;           // set when the slot still held `seq`
    std::uint64_t holder = 0;  // otherwise the number that replaced it (0: being replaced)
  };
  Read read(std::uint64_t seq) const;
  void forget(FeedReader* reader);

 private:
  static constexpr std::size_t kChunk = 64;
  static constexpr std::uint64_t kBusy = ~0ull;
  // A slot of its own line: the writer fills the next slot while receivers read the one before.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> seq = 0;
    std::atomic<PooledEvent*> record = nullptr;
  };
  Slot& slot(std::uint64_t seq);
  const Slot* find_slot(std::uint64_t seq) const;
  std::uint64_t counted_size(std::uint64_t seq) const;
  Slot& begin_slot();
  void end_slot(Slot& s, std::uint64_t size);
  // Lets go of the count the caller held on `record` (none).
  static void drop(PooledEvent* record);
  static bool try_ref(const PooledEvent* record);
  void account(std::uint64_t size);
  void let_go_outside_window();
  void empty_slot(std::uint64_t seq);

  std::shared_ptr<RecordPool> pool_;
  std::array<std::atomic<Slot*>, kRing / kChunk> chunks_{};  // allocated as the ring fills
  std::uint64_t last_seq_ = 0;
  std::uint64_t window_first_ = 1;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t held_from_ = 1;  // numbers below it that left the window hold no record
  std::vector<FeedReader*> readers_;
  // Read by every receiver for every event: away from what the writer changes under the lock.
  alignas(64) std::atomic<std::uint64_t> published_ = 0;
  std::atomic<bool> closed_ = false;
  std::atomic<std::size_t> reader_count_ = 0;
};

}  // namespace vantro::engine
