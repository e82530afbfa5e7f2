#pragma once
// The permission layer's limits in one place.

#include <cstddef>

namespace vantro::permissions {

// Effective policies cached, one per workspace, session and trust; past this the cache starts over
// rather than grow with every session a long-running process has seen.
inline constexpr std::size_t kMaxCachedPolicies = 64;
// The recent transcript a review model is shown, in bytes of JSON: the oldest items go first.
inline constexpr std::size_t kMaxReviewTranscriptBytes = 65'536;

}  // namespace vantro::permissions
