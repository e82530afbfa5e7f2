#pragma once
// The state database's limits in one place.

#include <chrono>
#include <cstddef>

namespace vantro::store {

// Entry data longer than this many bytes of JSON text moves into the object store; shorter data stays in
// its row, read with it in one step.
inline constexpr std::size_t kMaxInlineDataBytes = 8192;
// How long a statement waits for another process's write lock before it fails as busy.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

}  // namespace vantro::store
