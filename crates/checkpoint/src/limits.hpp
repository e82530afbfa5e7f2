#pragma once
// The checkpoint service's limits in one place.

#include <cstddef>
#include <cstdint>

namespace vantro::checkpoint {

// Each folder level a walk holds an open descriptor and a few stack frames: deeper folders are skipped,
// not walked, so a planted tree thousands of levels deep cannot exhaust either.
inline constexpr int kMaxWalkDepth = 256;
// Modified files of one comparison whose added and removed lines are counted; each count diffs two blobs.
inline constexpr std::size_t kMaxLineCountedFiles = 200;
// Checkpoints one timeline page may list.
inline constexpr std::uint32_t kMaxTimelinePage = 500;

}  // namespace vantro::checkpoint
