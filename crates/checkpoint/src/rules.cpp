#include "vantro/checkpoint/rules.hpp"

#include "vantro/config/sections.hpp"

namespace vantro::checkpoint {
namespace {

const char* const kDependencyDirs[] = {"node_modules", ".pnpm-store", ".yarn",      ".venv",         "venv",
                                       "__pycache__",  ".tox",        ".nox",       ".pytest_cache", ".mypy_cache",
                                       ".ruff_cache",  ".gradle",     ".terraform", ".turbo",        ".parcel-cache"};
const char* const kBuildDirs[] = {"target",
                                  "build",
                                  "out",
                                  "bin",
                                  "obj",
                                  "_build",
                                  "dist",
                                  ".next",
                                  ".nuxt",
                                  ".svelte-kit",
                                  ".output",
                                  ".angular",
                                  "cmake-build-debug",
                                  "cmake-build-release"};

}  // namespace

SnapshotRules SnapshotRules::from_config(const config::CheckpointConfig& c) {
  SnapshotRules r;
  r.exclude.assign(c.exclude.begin(), c.exclude.end());
  r.dependency_dirs.assign(std::begin(kDependencyDirs), std::end(kDependencyDirs));
  r.dependency_dirs.insert(r.dependency_dirs.end(), c.exclude_dirs.begin(), c.exclude_dirs.end());
  r.build_dirs.assign(std::begin(kBuildDirs), std::end(kBuildDirs));
  r.build_dirs.insert(r.build_dirs.end(), c.build_dirs.begin(), c.build_dirs.end());
  r.max_file_bytes = c.max_file_size_mb << 20;
  r.budget_bytes = c.budget_gb << 30;
  r.max_build_dir_files = c.max_build_dir_files;
  r.retention_days = c.retention_days;
  r.enabled = c.enabled;
  return r;
}

SnapshotRules SnapshotRules::defaults() { return from_config(config::CheckpointConfig{}); }

}  // namespace vantro::checkpoint
