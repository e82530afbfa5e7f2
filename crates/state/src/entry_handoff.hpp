#pragma once
// A long walk over a session's rows split over two threads: the caller's thread steps the statement and
// puts each row into a batch, a second thread hands the entries of the full batches to `consume`, in
// order. Decoding the rows then overlaps reading them. Batches are recycled: a row is swapped into a
// batch, and the next row is read into the buffers of one consumed before. Only a few are in flight, so a
// long session costs bounded memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vantro/store/entry.hpp"

namespace vantro::state {

class EntryHandoff {
 public:
  // Returns false to take no more entries. It runs on the second thread, never concurrently with itself;
  // what it throws counts as a refusal and is thrown again by `finish`.
  using Consume = std::function<bool(const store::StoredEntry&)>;

  explicit EntryHandoff(Consume consume);
  EntryHandoff(const EntryHandoff&) = delete;
  EntryHandoff& operator=(const EntryHandoff&) = delete;
  // Finishes, if `finish` was not called, dropping what `consume` threw.
  ~EntryHandoff();

  // The caller's thread: takes the entry's contents for `consume`, leaving it those of an entry consumed
  // before (to be refilled); false once `consume` has refused one, when the walk can stop.
  bool push(store::StoredEntry& entry);
  // Hands over what is left and waits until `consume` has seen every entry (or refused one): what it
  // wrote is then the caller's to read. Throws what `consume` threw.
  void finish();

 private:
  struct Batch {
    std::vector<store::StoredEntry> rows;  // kept at their largest size: `used` of them are this batch's
    std::size_t used = 0;
  };

  void hand_over();
  void join();
  void work();

  Consume consume_;
  Batch filling_;  // the caller's thread only
  std::mutex mutex_;
  std::condition_variable wake_;  // the worker: a batch came, or the walk ended
  std::condition_variable room_;  // the caller: a batch was taken back, or the worker stopped
  std::deque<Batch> full_;
  std::vector<Batch> spare_;
  bool closed_ = false;
  bool refused_ = false;
  std::exception_ptr thrown_;
  std::thread worker_;
};

}  // namespace vantro::state
