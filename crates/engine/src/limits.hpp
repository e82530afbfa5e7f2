#pragma once
// The engine's own limits in one place (the services it wires keep theirs in their components).

#include <cstddef>

namespace vantro::engine {

// A credential check only needs to see the answer flow. A server that streams without end is cut off
// after this much body rather than held in memory until the time limit; the answer text kept for the
// check's report is shorter still.
inline constexpr std::size_t kMaxVerifyBodyBytes = 256 * 1024;
inline constexpr std::size_t kMaxVerifyTextBytes = 4 * 1024;

}  // namespace vantro::engine
