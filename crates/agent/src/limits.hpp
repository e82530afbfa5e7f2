#pragma once
// The agent loop's limits in one place.

#include <chrono>
#include <cstddef>

namespace vantro::agent {

// Characters of a text quoted in an approval prompt; the rest is cut with "…".
inline constexpr std::size_t kMaxApprovalPreviewChars = 300;
// How long a turn's end waits for the background tasks it was told to stop before it ends anyway.
inline constexpr auto kStoppedTasksGrace = std::chrono::seconds(3);

}  // namespace vantro::agent
