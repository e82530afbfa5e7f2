#pragma once
// The engine's process ledger: the groups of contained children in state.db while they run, so that the
// next start can end what a crash left (engine start-up recovery).

#include <memory>

#include "vantro/common/process_ledger.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::state {

// Never fails a command: a record that cannot be written or removed is logged, and the command runs
// unrecorded (a row left behind is removed by the next start, which finds its group gone). A reaped command's
// row is removed in the transaction of the next record, or when the ledger goes.
std::shared_ptr<common::ProcessLedger> process_ledger(StateDb db);

}  // namespace vantro::state
