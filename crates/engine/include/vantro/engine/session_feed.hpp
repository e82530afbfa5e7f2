#pragma once
// What a session's watchers hold and read: shared event records and the receivers of a session stream.
//
// A session stream keeps its newest events in one numbered ring; each receiver reads that ring by position,
// so an event is stored once however many watch it. A receiver that falls more than the ring behind is told
// how many events it lost (`RecvStatus::lagged`) and goes on with the oldest one still held. Records are
// counted references into a pool of the hub: an event handed out stays alive and unchanged as long as its
// holder keeps it, while the ring goes on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

#include "vantro/agent/stream_event.hpp"
#include "vantro/common/broadcast.hpp"

namespace vantro::engine {

class SessionFeed;
class RecordPool;
struct FeedReader;
struct PooledEvent;

// One event as the hub keeps it: the record and its JSON text, written once and shared by every stream
// and receiver that holds it; never copied.
struct HubEvent {
  HubEvent(const HubEvent&) = delete;
  HubEvent& operator=(const HubEvent&) = delete;
  agent::StreamEvent event;
  std::string_view json;

 private:
  friend class EventRef;
  friend class SessionFeed;
  friend class RecordPool;
  friend struct PooledEvent;
  HubEvent() = default;
  ~HubEvent() = default;
  // Holders of the record; 0 while it waits in its pool or is being rewritten.
  mutable std::atomic<std::uint32_t> refs_ = 0;
};

// A counted reference to a pooled `HubEvent`; the last one to go gives the record back to its pool.
class EventRef {
 public:
  EventRef() = default;
  EventRef(const EventRef& other) noexcept : p_(other.p_) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  EventRef(EventRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  EventRef& operator=(EventRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~EventRef() {
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) recycle(p_);
  }

  const HubEvent* get() const { return p_; }
  const HubEvent* operator->() const { return p_; }
  const HubEvent& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const EventRef& a, const EventRef& b) { return a.p_ == b.p_; }

 private:
  friend class SessionFeed;
  // Takes over one count that the caller holds.
  explicit EventRef(const HubEvent* adopted) : p_(adopted) {}
  static void recycle(const HubEvent* record);
  const HubEvent* p_ = nullptr;
};

// An event with the number one session stream gave it (independent of the event's own `seq`) and the
// byte length of its JSON.
struct SequencedEvent {
  EventRef event;
  std::uint64_t seq = 0;
  std::uint64_t size = 0;
};

// Reads one session stream from a position on. Move-only; reading needs no lock.
class SessionReceiver {
 public:
  SessionReceiver();
  SessionReceiver(SessionReceiver&& other) noexcept;
  SessionReceiver& operator=(SessionReceiver&& other) noexcept;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  bool valid() const { return feed_ != nullptr; }

  // The next event, a lag report, `empty` when nothing waits, or `closed` when the stream was removed and
  // everything was read. A receiver that was never subscribed is closed.
  common::Received<SequencedEvent> try_recv();
  // Waits for something other than `empty`; `empty` only when `stop` was requested.
  common::Received<SequencedEvent> recv(std::stop_token stop);

 private:
  friend class SessionFeed;
  SessionReceiver(std::shared_ptr<SessionFeed> feed, std::unique_ptr<FeedReader> reader, std::uint64_t next);
  void release();
  // Spins a little for a new number or the close; true when one came.
  bool watch() const;

  std::shared_ptr<SessionFeed> feed_;
  std::unique_ptr<FeedReader> reader_;
  std::uint64_t next_ = 0;   // the number to read next
  std::uint64_t known_ = 0;  // the stream's last published number, as last seen
};

}  // namespace vantro::engine
