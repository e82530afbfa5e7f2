// The process-group rows through the shared handle, and the ledger that writes them on a thread of its own.
//
// The window: a record's row is in the log (safe from a kill of this program, not yet from a power cut) once
// the writer has been scheduled and committed, tens to a few hundred microseconds after `record` returns, more
// while another program holds the database's write lock. A kill inside it leaves the command unrecorded; its
// supervisor still ends the group, since the kill closes this program's end of the control pipe. A kill
// before a queued erase is written leaves a row whose group is gone, which the next start drops.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantro/state/process_ledger.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::state {
namespace {

constexpr std::string_view kTarget = "vantro::state::db";
// How long queued erases wait for a record to share its transaction before they are written alone.
constexpr auto kEraseDelay = std::chrono::milliseconds(50);

using WallClock = std::chrono::steady_clock;

struct Pending {
  std::int64_t key = 0;
  common::ProcessGroupMark mark;
};

// What one transaction writes.
struct Batch {
  std::vector<Pending> records;
  std::vector<std::int64_t> erases;  // row ids
  std::uint64_t through = 0;         // the queue's count when it was taken
};

void log_unrecorded(const Batch& batch, const store::StoreError& error) {
  for (const Pending& record : batch.records) {
    telemetry::log(telemetry::Level::warn, kTarget, "cannot record a command's process group: " + error.message(),
                   {{"pgid", std::to_string(record.mark.group)}});
  }
  for (const std::int64_t row : batch.erases) {
    telemetry::log(telemetry::Level::warn, kTarget,
                   "cannot remove a command's process group record: " + error.message(), {{"id", std::to_string(row)}});
  }
}

// The new rows' ids, or nothing when the transaction failed (logged).
std::optional<std::vector<std::int64_t>> write_batch(const StateDb& db, const Batch& batch) {
  std::vector<common::ProcessGroupMark> marks;
  marks.reserve(batch.records.size());
  for (const Pending& record : batch.records) marks.push_back(record.mark);
  auto ids = db.with(
      [&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).write(marks, batch.erases); });
  if (ids) return std::move(*ids);
  log_unrecorded(batch, ids.error());
  return std::nullopt;
}

}  // namespace

// Keys pass through: queued (`records`), taken by the writer (`in_flight`), written (`rows`, with the row id).
// An erase of a queued key drops it; of one in flight, marks it to go once written; of a written one, queues
// its row's removal.
struct QueuedProcessLedger::Queue {
  explicit Queue(StateDb d) : db(std::move(d)) {}

  StateDb db;
  std::mutex mutex;
  std::condition_variable wake;     // the writer waits on it
  std::condition_variable written;  // flushes wait on it
  std::int64_t next_key = 1;
  std::vector<Pending> records;
  std::unordered_set<std::int64_t> in_flight;
  std::unordered_set<std::int64_t> erased_in_flight;
  std::unordered_map<std::int64_t, std::int64_t> rows;
  std::vector<std::int64_t> erases;
  std::optional<WallClock::time_point> erases_due;
  std::uint64_t queued = 0;  // counts work queued, for flushes to wait for
  std::uint64_t done = 0;
  std::uint64_t flush_through = 0;
  bool held = false;
  bool stop = false;
  bool threaded = false;

  bool idle() const { return records.empty() && erases.empty() && in_flight.empty(); }
  bool has_work() const { return !records.empty() || !erases.empty(); }
  bool ready(WallClock::time_point now) const {
    if (!has_work() || (held && !stop)) return false;
    return !records.empty() || stop || flush_through > done || (erases_due && now >= *erases_due);
  }

  void queue_erase(std::int64_t row) {
    erases.push_back(row);
    ++queued;
    if (!erases_due) erases_due = WallClock::now() + kEraseDelay;
  }

  Batch take() {
    Batch batch{.records = std::move(records), .erases = std::move(erases), .through = queued};
    records.clear();
    erases.clear();
    erases_due.reset();
    for (const Pending& record : batch.records) in_flight.insert(record.key);
    return batch;
  }

  void settle(const Batch& batch, const std::optional<std::vector<std::int64_t>>& ids) {
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
      const std::int64_t key = batch.records[i].key;
      in_flight.erase(key);
      const bool erased = erased_in_flight.erase(key) > 0;
      if (!ids) continue;
      if (erased) {
        queue_erase((*ids)[i]);
      } else {
        rows.emplace(key, (*ids)[i]);
      }
    }
    done = std::max(done, batch.through);
    written.notify_all();
  }

  // One batch written outside the queue's lock; `lock` holds it on entry and on return.
  void write_one(std::unique_lock<std::mutex>& lock) {
    Batch batch = take();
    lock.unlock();
    auto ids = write_batch(db, batch);
    lock.lock();
    settle(batch, ids);
  }

  // Waits for work; false once stopped with nothing left. While rows are written the wait has a deadline, so
  // that the erases queued meanwhile (which do not wake the writer) go in time without a record.
  bool await(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      const auto now = WallClock::now();
      if (ready(now)) return true;
      if (stop && !has_work()) return false;
      if (erases_due) {
        wake.wait_until(lock, *erases_due);
      } else if (!rows.empty()) {
        wake.wait_until(lock, now + kEraseDelay);
      } else {
        wake.wait(lock);
      }
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    while (await(lock)) write_one(lock);
  }
};

QueuedProcessLedger::QueuedProcessLedger(StateDb db) : queue_(std::make_unique<Queue>(std::move(db))) {
  try {
    writer_ = std::thread([queue = queue_.get()] {
      ::pthread_setname_np(::pthread_self(), "process ledger");
      queue->run();
    });
    queue_->threaded = true;
  } catch (const std::system_error& error) {
    telemetry::log(telemetry::Level::warn, kTarget,
                   std::string("no thread for the process ledger, it writes on the caller's: ") + error.what());
  }
}

QueuedProcessLedger::~QueuedProcessLedger() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stop = true;
  }
  queue_->wake.notify_one();
  if (writer_.joinable()) writer_.join();
}

std::optional<std::int64_t> QueuedProcessLedger::record(const common::ProcessGroupMark& mark) {
  std::unique_lock lock(queue_->mutex);
  const std::int64_t key = queue_->next_key++;
  queue_->records.push_back(Pending{.key = key, .mark = mark});
  ++queue_->queued;
  if (!queue_->threaded) {
    queue_->write_one(lock);
    return key;
  }
  lock.unlock();
  queue_->wake.notify_one();
  return key;
}

void QueuedProcessLedger::erase(std::int64_t key) {
  std::unique_lock lock(queue_->mutex);
  Queue& q = *queue_;
  if (std::erase_if(q.records, [&](const Pending& p) { return p.key == key; }) > 0) return;
  if (q.in_flight.contains(key)) {
    q.erased_in_flight.insert(key);
    ++q.queued;
    return;
  }
  auto row = q.rows.extract(key);
  if (row.empty()) return;  // never written: its failure was logged
  q.queue_erase(row.mapped());
  if (!q.threaded) q.write_one(lock);
}

void QueuedProcessLedger::flush() {
  std::unique_lock lock(queue_->mutex);
  Queue& q = *queue_;
  const std::uint64_t target = q.queued;
  q.flush_through = std::max(q.flush_through, target);
  q.wake.notify_one();
  q.written.wait(lock, [&] { return !q.threaded || q.done >= target || (q.idle() && !q.held); });
}

void QueuedProcessLedger::hold(bool held) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->held = held;
  }
  queue_->wake.notify_one();
}

std::expected<std::int64_t, store::StoreError> StateDb::process_group_record(
    const common::ProcessGroupMark& mark) const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).insert(mark); });
}

std::expected<bool, store::StoreError> StateDb::process_group_erase(std::int64_t id) const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).remove(id); });
}

std::expected<std::vector<store::ProcessGroupRow>, store::StoreError> StateDb::process_groups() const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).list(); });
}

std::shared_ptr<QueuedProcessLedger> process_ledger(StateDb db) {
  return std::make_shared<QueuedProcessLedger>(std::move(db));
}

}  // namespace vantro::state
