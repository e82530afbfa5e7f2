#pragma once
// Staging folders an ended process left behind: `.install-*` under the data directory (bundles) and `.runtime-*`
// under the runtimes folder. A folder counts as left behind only once it is older than any install can take,
// so a live install of another process on the same home keeps its folder.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace vantro::marketplace {

inline constexpr std::chrono::hours kStaleStagingAge{24};

// Removes the left-behind folders (links are never followed); failures are logged. Yields how many went.
// `runtime_min_age` is the age a runtime staging folder needs.
std::size_t sweep_stale_staging(const std::filesystem::path& data_dir,
                                std::chrono::system_clock::duration min_age = kStaleStagingAge,
                                std::chrono::system_clock::duration runtime_min_age = kStaleStagingAge);

}  // namespace vantro::marketplace
