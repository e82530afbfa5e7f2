#pragma once
// The end of a turn whose lock was left by a holder that stopped: released at start-up, or taken over by the
// next acquirer while this engine runs.

namespace vantro::state {
class StateDb;
}
namespace vantro::store {
struct SessionLock;
}

namespace vantro::engine {

// Stores the lock's turn as ended "interrupted", so that a turn the model never answered is not sent again
// with the next one's input. Nothing for a turn that stored no input (it is not the session's last), or
// whose end is stored already. A failure is only logged.
void store_interrupted_end(const state::StateDb& db, const store::SessionLock& lock);

}  // namespace vantro::engine
