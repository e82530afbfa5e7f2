#pragma once
// The state database's limits in one place.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantro::store {

// Entry data longer than this many bytes of JSON text moves into the object store; shorter data stays in
// its row, read with it in one step.
inline constexpr std::size_t kMaxInlineDataBytes = 8192;
// How long a statement waits for another process's write lock before it fails as busy.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// What the write-ahead log is cut back to when SQLite starts it over after a complete checkpoint, and above which
// an opening cuts a log left behind: a reader held long can grow it far past the few MiB the running checkpoints
// keep (and the state database grows it to ahead of its syncs), and every start would read it whole.
inline constexpr std::int64_t kLogSizeLimit = 8 << 20;

}  // namespace vantro::store
