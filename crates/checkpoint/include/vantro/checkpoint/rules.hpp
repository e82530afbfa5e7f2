#pragma once
// What a snapshot holds: the walk's skip lists and limits, built from the `checkpoint` section.

#include <cstdint>
#include <string>
#include <vector>

namespace vantro::config {
struct CheckpointConfig;
}

namespace vantro::checkpoint {

struct SnapshotRules {
  std::vector<std::string> exclude{};          // Git ignore patterns of the exclude file
  std::vector<std::string> dependency_dirs{};  // skipped unless tracked: built-in names, then `exclude_dirs`
  std::vector<std::string> build_dirs{};       // counted against max_build_dir_files
  std::uint64_t max_file_bytes = 20ull << 20;
  std::uint64_t budget_bytes = 2ull << 30;
  std::uint64_t max_build_dir_files = 2000;  // 0: no limit
  std::uint32_t retention_days = 30;
  bool enabled = true;

  // The built-in lists and the section's values; configured names are appended, never replace.
  static SnapshotRules from_config(const config::CheckpointConfig& config);
  // The rules of an absent section.
  static SnapshotRules defaults();
};

}  // namespace vantro::checkpoint
