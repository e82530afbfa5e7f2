// Rows copied on the reading thread and consumed on a second one, a batch at a time.

#include "entry_handoff.hpp"

#include <utility>

namespace vantro::state {

namespace {

// Rows per batch, and batches queued before the reader waits: enough to ride over a slow row on either
// side, few enough to stay in the caches.
constexpr std::size_t kBatchRows = 128;
constexpr std::size_t kQueuedBatches = 4;

}  // namespace

EntryHandoff::EntryHandoff(Consume consume) : consume_(std::move(consume)), worker_([this] { work(); }) {}

EntryHandoff::~EntryHandoff() { join(); }

bool EntryHandoff::push(store::StoredEntry& entry) {
  if (filling_.used == filling_.rows.size()) {
    filling_.rows.push_back(std::move(entry));
  } else {
    std::swap(filling_.rows[filling_.used], entry);
  }
  if (++filling_.used < kBatchRows) return true;
  hand_over();
  std::lock_guard lock(mutex_);
  return !refused_;
}

void EntryHandoff::hand_over() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return full_.size() < kQueuedBatches || refused_; });
  if (!refused_) {
    full_.push_back(std::move(filling_));
    wake_.notify_one();
  }
  filling_.used = 0;
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
    filling_.used = 0;
  }
}

void EntryHandoff::finish() {
  join();
  // The join orders the worker's write before this read.
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

void EntryHandoff::join() {
  if (!worker_.joinable()) return;
  if (filling_.used > 0) hand_over();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void EntryHandoff::work() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !full_.empty() || closed_; });
      if (full_.empty()) return;
      batch = std::move(full_.front());
      full_.pop_front();
    }
    bool refused = false;
    std::exception_ptr thrown;
    // An exception must not leave the thread: the walk's thread takes it up, as if it had thrown there.
    try {
      for (std::size_t i = 0; i < batch.used && !refused; ++i) refused = !consume_(batch.rows[i]);
    } catch (...) {
      thrown = std::current_exception();
      refused = true;
    }
    {
      std::lock_guard lock(mutex_);
      if (thrown) thrown_ = std::move(thrown);
      refused_ = refused_ || refused;
      // Once refused, the batches still queued are never read.
      if (refused_) full_.clear();
      spare_.push_back(std::move(batch));
    }
    room_.notify_one();
  }
}

}  // namespace vantro::state
