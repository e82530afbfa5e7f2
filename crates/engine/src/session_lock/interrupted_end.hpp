#pragma once
// The end of a turn whose lock was left by a holder that stopped: released at start-up, or taken over by the
// next acquirer while this engine runs.

#include <expected>

#include "vantro/store/error.hpp"

namespace vantro::common {
class Clock;
}
namespace vantro::state {
class StateDb;
}
namespace vantro::store {
struct SessionLock;
namespace sqlite {
class Connection;
}
}  // namespace vantro::store

namespace vantro::engine {

// Stores the session's last turn as ended "interrupted", so that a turn the model never answered is not sent
// again with the next one's input. That turn is not always the lock's: a taker that died before its own turn
// stored anything leaves the one it took over unended. Nothing when that turn's end is stored already. Meant to
// run in the transaction that releases or takes over the lock, so the two hold or fail together.
[[nodiscard]] std::expected<void, store::StoreError> store_interrupted_end(store::sqlite::Connection& conn,
                                                                           const common::Clock& clock,
                                                                           const store::SessionLock& lock);

// Releases the abandoned `lock` and stores its owed end in one transaction. False when another took it first.
[[nodiscard]] std::expected<bool, store::StoreError> release_with_interrupted_end(const state::StateDb& db,
                                                                                  const store::SessionLock& lock);

}  // namespace vantro::engine
