#pragma once
// The start-up write of the built-in runtime catalogue into the state database.

namespace vantro::state {
class StateDb;
}

namespace vantro::marketplace::runtimes {

// Inserts or refreshes one row per built-in runtime (install state untouched) and one per group with its
// member list replaced. A row that cannot be written is logged as a warning and the others are still
// written; nothing is returned.
void sync_runtime_catalogue(const state::StateDb& db);

}  // namespace vantro::marketplace::runtimes
