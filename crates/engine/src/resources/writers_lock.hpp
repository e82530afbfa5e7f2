#pragma once
// A lock file that serializes the writers of managed resources across the processes sharing one state
// folder: a resource's secret moves between its two vault entries in steps that must not interleave.

#include <expected>
#include <filesystem>
#include <string>

#include "vantro/common/unique_fd.hpp"

namespace vantro::engine::resources {

// Waits for the exclusive lock on `path` and holds it while the result lives; closing it (or the process
// ending, killed or not) releases it. An empty path takes no lock.
[[nodiscard]] std::expected<common::UniqueFd, std::string> lock_writers(const std::filesystem::path& path);

}  // namespace vantro::engine::resources
