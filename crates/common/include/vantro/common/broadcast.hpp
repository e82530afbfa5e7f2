#pragma once
// A broadcast channel of fixed capacity. Every receiver gets every message sent after it subscribed, in
// order. A receiver that falls more than the capacity behind loses the oldest messages and is told how many
// (`RecvStatus::lagged`), then goes on with the oldest one still held. Closing the channel (or destroying
// the `Broadcast`) ends each receiver once it has read what is left (`RecvStatus::closed`). A send with no
// receiver is dropped. A message is released once every receiver read it, so a quiet channel holds nothing.
// A receiver takes what waits in batches under one lock; what it took is its own and no longer counts as lag.
//
// Receivers of several channels may share one `Wakeup`, so that one thread can wait on all of them:
//   auto wake = std::make_shared<Wakeup>();
//   auto a = first.subscribe(wake), b = second.subscribe(wake);
//   while (wake->wait(stop)) { drain a.try_recv() and b.try_recv() until both are empty }

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "vantro/common/thread_scratch.hpp"

namespace vantro::common {
namespace broadcast_detail {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The channel's lock is held for a few copies at a time: a short spin for it is cheaper than sleeping on it
// and being woken by a system call.
inline std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex) {
  constexpr int kTries = 64;
  std::unique_lock lock(mutex, std::try_to_lock);
  for (int i = 0; i < kTries && !lock.owns_lock(); ++i) {
    relax();
    static_cast<void>(lock.try_lock());
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

}  // namespace broadcast_detail

// A latch between senders and the one thread that waits on it: a notification is remembered until that
// thread's next wait. A waiter spins briefly before it sleeps, so a steady sender rarely pays a wake. A sender
// holding a lock of its own may `arm` under it and `signal` after releasing it.
//
// Why no notification is lost, whatever memory order the sender published its data with:
// - Every arm adds one to `epoch_`. The add is a read-modify-write with release: it carries everything the
//   sender did before it, and it continues the release sequence of every earlier add, so a later arm never
//   hides an earlier one.
// - Only senders write `epoch_`. The waiter keeps the last value it consumed in `seen_`, which is its own:
//   nothing a waiter does can undo an arm. (A flag the waiter clears can: a sender that finds it still set
//   adds nothing, and its data may reach the waiter only after the clear.)
// - A wait returns true once it reads (with acquire) a value of `epoch_` other than `seen_`: it then sees
//   everything published before each arm counted in that value.
// - A waiter about to sleep counts itself in `waiting_` and then reads `epoch_`, both under `mutex_`, and the
//   condition releases the mutex only as it sleeps. An arm adds to `epoch_` and then reads `waiting_` (all four
//   in the single total order). If the arm reads no waiter, its add precedes the count, so the waiter's read
//   sees it and it does not sleep. If it reads one, `signal` takes `mutex_`, which it gets only once the
//   waiter sleeps or left, and wakes it.
class Wakeup {
 public:
  void notify() {
    if (arm()) signal();
  }
  // Counts a notification; true when a sleeping waiter must still be signalled.
  bool arm() {
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    return waiting_.load(std::memory_order_seq_cst) > 0;
  }
  void signal() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }
  // Returns true when notified since the last wait (at once if that happened already), false when `stop`
  // was requested first. One thread waits at a time.
  bool wait(std::stop_token stop) {
    if (take()) return true;
    if (spin()) return true;
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    const bool woken = cv_.wait(lock, stop, [this] { return epoch_.load(std::memory_order_seq_cst) != seen_; });
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
    lock.unlock();
    if (!woken) return false;
    static_cast<void>(take());
    // A waiter woken from sleep often runs in its sender's place: let the sender go on, so that what it sends
    // next is read in the same go instead of costing another wake.
    std::this_thread::yield();
    return true;
  }

 private:
  static constexpr int kSpins = 256;
  static constexpr int kSettle = 64;
  // Spinning pays only while cores are spare: with many waiters it would take the sender's time.
  static constexpr int kMaxSpinners = 2;

  // Consumes the notifications counted so far; false when there were none.
  bool take() {
    const auto now = epoch_.load(std::memory_order_acquire);
    if (now == seen_) return false;
    seen_ = now;
    return true;
  }
  // True when notified while spinning (what came is consumed).
  bool spin() {
    static std::atomic<int> spinners = 0;
    if (spinners.fetch_add(1, std::memory_order_relaxed) >= kMaxSpinners) {
      spinners.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    bool woken = false;
    for (int round = 0; round < kSpins && !woken; ++round) {
      broadcast_detail::relax();
      woken = epoch_.load(std::memory_order_relaxed) != seen_;
    }
    spinners.fetch_sub(1, std::memory_order_relaxed);
    if (!woken) return false;
    // A sender is busy: let a few more of its messages gather, to be read in one go.
    for (int settle = 0; settle < kSettle; ++settle) broadcast_detail::relax();
    return take();
  }

  // Written by every arm: on a line of its own, away from what the waiter writes.
  alignas(64) std::atomic<std::uint64_t> epoch_ = 0;
  std::atomic<int> waiting_ = 0;
  alignas(64) std::uint64_t seen_ = 0;  // the waiter's own
  std::mutex mutex_;
  std::condition_variable_any cv_;
};

enum class RecvStatus { item, lagged, empty, closed };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> item{};  // with `item`
  std::uint64_t lost = 0;   // with `lagged`: how many messages this receiver missed
};

namespace broadcast_detail {

template <class T>
struct Slot {
  std::optional<T> value;
  std::size_t unread = 0;  // receivers that have not read it yet
};

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::vector<Slot<T>> slots;  // grows to `capacity` as messages come; message n sits at n % capacity
  std::uint64_t sent = 0;
  // `sent` and `closed` as a receiver may read them without the lock, to learn that nothing is new. They
  // are stored before the wakeups are armed, so a receiver woken by the arm sees them.
  std::atomic<std::uint64_t> published = 0;
  std::atomic<bool> ended = false;
  std::size_t receivers = 0;
  bool closed = false;
  std::vector<std::shared_ptr<Wakeup>> wakeups;  // one entry per receiver that has one

  std::uint64_t oldest() const { return sent > capacity ? sent - capacity : 0; }
  // Under `mutex`: arms every wakeup and keeps those with a sleeper in `asleep`, to be signalled once the
  // mutex is released (a woken receiver goes straight for it).
  void arm_all(std::vector<std::shared_ptr<Wakeup>>& asleep) {
    for (const auto& w : wakeups)
      if (w->arm()) asleep.push_back(w);
  }
};

}  // namespace broadcast_detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept { *this = std::move(other); }
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      wakeup_ = std::move(other.wakeup_);
      next_ = other.next_;
      batch_ = std::move(other.batch_);
      taken_ = std::exchange(other.taken_, 0);
      other.batch_.clear();
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  bool valid() const { return state_ != nullptr; }

  // The next message, a lag report, `empty` when nothing waits, or `closed` when nothing ever will. A
  // receiver that was never subscribed is closed.
  Received<T> try_recv() {
    if (taken_ < batch_.size()) return next_taken();
    if (!state_) return {RecvStatus::closed};
    if (next_ >= state_->published.load(std::memory_order_seq_cst) && !state_->ended.load(std::memory_order_seq_cst))
      return {RecvStatus::empty};
    const auto lock = broadcast_detail::lock_briefly(state_->mutex);
    if (const auto oldest = state_->oldest(); next_ < oldest) {
      const auto lost = oldest - next_;
      next_ = oldest;
      return {RecvStatus::lagged, std::nullopt, lost};
    }
    if (next_ < state_->sent) {
      take_batch();
      return next_taken();
    }
    return {state_->closed ? RecvStatus::closed : RecvStatus::empty};
  }

  // Waits for something other than `empty`; `empty` only when `stop` was requested. Needs the receiver's own
  // wakeup (every receiver subscribed without one gets one).
  Received<T> recv(std::stop_token stop) {
    for (;;) {
      auto got = try_recv();
      if (got.status != RecvStatus::empty || !wakeup_) return got;
      if (!wakeup_->wait(stop)) return got;
    }
  }

 private:
  template <class>
  friend class Broadcast;
  BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state, std::shared_ptr<Wakeup> wakeup,
                    std::uint64_t next)
      : state_(std::move(state)), wakeup_(std::move(wakeup)), next_(next) {}

  // Under the channel's lock: moves up to `kBatch` waiting messages into this receiver, so that reading
  // them takes no lock and a sender meets the lock less often. Taken messages can no longer be lost to lag.
  void take_batch() {
    batch_.clear();
    taken_ = 0;
    const auto end = std::min<std::uint64_t>(state_->sent, next_ + kBatch);
    for (; next_ < end; ++next_) {
      auto& slot = state_->slots[next_ % state_->capacity];
      // The last reader takes the message instead of copying it.
      if (slot.unread <= 1) {
        slot.unread = 0;
        batch_.push_back(std::move(*slot.value));
        slot.value.reset();
      } else {
        --slot.unread;
        batch_.push_back(*slot.value);
      }
    }
  }
  Received<T> next_taken() {
    Received<T> out{RecvStatus::item, std::move(batch_[taken_++])};
    if (taken_ == batch_.size()) {
      batch_.clear();
      taken_ = 0;
    }
    return out;
  }

  // Gives back what this receiver still had to read, so those messages can be released.
  void release() {
    batch_.clear();
    taken_ = 0;
    if (!state_) return;
    // The last owner of the channel frees its lock: the lock must be released before the channel is.
    const auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    for (auto n = std::max(next_, state->oldest()); n < state->sent; ++n) {
      auto& slot = state->slots[n % state->capacity];
      if (slot.unread > 0 && --slot.unread == 0) slot.value.reset();
    }
    --state->receivers;
    auto& wakeups = state->wakeups;
    if (auto found = std::find(wakeups.begin(), wakeups.end(), wakeup_); found != wakeups.end()) wakeups.erase(found);
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::shared_ptr<Wakeup> wakeup_;
  std::uint64_t next_ = 0;
  static constexpr std::uint64_t kBatch = 64;
  std::vector<T> batch_;  // taken from the channel, not read yet, from `taken_` on
  std::size_t taken_ = 0;
};

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<broadcast_detail::State<T>>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // A receiver of every message sent from now on. Without `wakeup` it gets one of its own.
  BroadcastReceiver<T> subscribe(std::shared_ptr<Wakeup> wakeup = nullptr) {
    if (!wakeup) wakeup = std::make_shared<Wakeup>();
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    state_->wakeups.push_back(wakeup);
    if (state_->closed) wakeup->notify();
    return BroadcastReceiver<T>(state_, std::move(wakeup), state_->sent);
  }

  // False when no receiver was there (the message is dropped) or the channel is closed.
  bool send(T value) {
    auto& asleep = thread_scratch<std::vector<std::shared_ptr<Wakeup>>, Broadcast>();
    auto lock = broadcast_detail::lock_briefly(state_->mutex);
    auto& s = *state_;
    if (s.receivers == 0 || s.closed) return false;
    if (s.slots.size() < s.capacity) s.slots.resize(std::min<std::size_t>(s.capacity, s.sent + 1));
    auto& slot = s.slots[s.sent % s.capacity];
    slot.value = std::move(value);
    slot.unread = s.receivers;
    ++s.sent;
    s.published.store(s.sent, std::memory_order_seq_cst);
    s.arm_all(asleep);
    lock.unlock();
    signal(asleep);
    return true;
  }

  // Ends every receiver after what it has left to read; later sends are dropped.
  void close() {
    if (!state_) return;
    std::vector<std::shared_ptr<Wakeup>> asleep;
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->ended.store(true, std::memory_order_seq_cst);
    state_->arm_all(asleep);
    lock.unlock();
    signal(asleep);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  static void signal(std::vector<std::shared_ptr<Wakeup>>& asleep) {
    for (const auto& w : asleep) w->signal();
    asleep.clear();
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
};

}  // namespace vantro::common
