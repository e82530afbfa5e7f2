#pragma once
// The engine's process ledger: the groups of contained children in state.db while they run, so that the
// next start can end what a crash left (engine start-up recovery).

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "vantro/common/process_ledger.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::state {

// Writes on a thread of its own, so that a command's start and reap never wait for the database: a record
// hands back its key at once and its row follows as soon as the writer is scheduled; an erase is queued and
// written with the next record, or a little later, and one whose row is not written yet only cancels it.
// Never fails a command: a record that cannot be written or removed is logged, and the command runs
// unrecorded (a row left behind is removed by the next start, which finds its group gone).
class QueuedProcessLedger final : public common::ProcessLedger {
 public:
  explicit QueuedProcessLedger(StateDb db);
  // Writes what is still queued, then ends the writer.
  ~QueuedProcessLedger() override;
  QueuedProcessLedger(const QueuedProcessLedger&) = delete;
  QueuedProcessLedger& operator=(const QueuedProcessLedger&) = delete;

  // Always a key: one of this ledger's own, not the row's id.
  std::optional<std::int64_t> record(const common::ProcessGroupMark& mark) override;
  void erase(std::int64_t key) override;

  // Waits until what was queued before the call is written, the erases included.
  void flush() override;
  // While held, the writer leaves the queue alone: for a test that needs a record still unwritten.
  void hold(bool held);

  struct Queue;

 private:
  std::unique_ptr<Queue> queue_;
  std::thread writer_;
};

std::shared_ptr<QueuedProcessLedger> process_ledger(StateDb db);

}  // namespace vantro::state
