#pragma once
// The collector of stored objects that nothing in state.db names any more. It runs once per process start on
// a thread of its own, and at most once per interval across every process sharing the database.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vantro/common/clock.hpp"

namespace vantro::objects {
class ObjectStore;
}

namespace vantro::state {

class StateDb;

inline constexpr std::string_view kObjectGcThreadName = "vantro-object-gc";
inline constexpr std::chrono::seconds kObjectGcFirstDelay{30};
inline constexpr std::chrono::hours kObjectGcInterval{24};
// Objects written more recently are never deleted: a writer stores an object before the row naming it.
inline constexpr std::chrono::seconds kObjectGcMinAge{86'400};
inline constexpr std::string_view kObjectGcLogTarget = "vantro::gc";

struct SweepStats {
  std::uint64_t scanned = 0;
  std::uint64_t referenced = 0;  // kept because something names them, or the check could not tell
  std::uint64_t too_young = 0;   // includes objects stored again while the sweep ran
  std::uint64_t deleted = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t delete_failed = 0;
  std::uint64_t temporaries_removed = 0;  // files a crashed write left in the store, past the same age

  friend bool operator==(const SweepStats&, const SweepStats&) = default;
};

// One sweep with `now` as the reference time of every age. Fails (with the failure's text) only when the
// store cannot be listed or the references cannot be read at all.
[[nodiscard]] std::expected<SweepStats, std::string> sweep_objects(const state::StateDb& db,
                                                                   const objects::ObjectStore& store,
                                                                   common::Clock::WallTime now,
                                                                   std::chrono::nanoseconds min_age);

enum class GcPass { claim_failed, too_soon, swept, sweep_failed };

// The thread's work after its first delay: claim the run across processes, sweep, log the outcome.
GcPass run_object_gc_pass(const state::StateDb& db, const objects::ObjectStore& store,
                          std::chrono::nanoseconds interval);

// Starts the collector's thread and returns without waiting for it. False (after a warning) when the
// thread could not be started; the engine then runs without a collector.
bool spawn_object_gc(state::StateDb db, std::shared_ptr<const objects::ObjectStore> store,
                     std::chrono::nanoseconds interval, std::chrono::nanoseconds first_delay);

// The same collector on a thread the caller owns: destroying (or stopping) the returned thread ends its
// first delay at once and joins it, so an engine that shuts down leaves no thread behind. Nothing (after a
// warning) when the thread could not be started.
std::optional<std::jthread> start_object_gc(state::StateDb db, std::shared_ptr<const objects::ObjectStore> store,
                                            std::chrono::nanoseconds interval, std::chrono::nanoseconds first_delay);

}  // namespace vantro::state
