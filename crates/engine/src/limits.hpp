#pragma once
// The engine's own limits in one place (the services it wires keep theirs in their components).

#include <cstddef>

namespace vantro::engine {

// A credential check only needs to see the answer flow. A server that streams without end is cut off
// after this much body rather than held in memory until the time limit; the answer text kept for the
// check's report is shorter still.
inline constexpr std::size_t kMaxVerifyBodyBytes = 256 * 1024;
inline constexpr std::size_t kMaxVerifyTextBytes = 4 * 1024;

// A remembered fact goes into every system prompt, whose memory block is cut at 16 KiB: a fact is a
// sentence or two, never a document.
inline constexpr std::size_t kMaxMemoryFactChars = 2000;

}  // namespace vantro::engine
