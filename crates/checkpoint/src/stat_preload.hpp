#pragma once
// Stats of the files a walk cache knows, taken on a few threads before the walk, so that the walk
// (which runs on one thread) mostly reads them instead of asking the kernel one file at a time.

#include <sys/stat.h>

#include <vector>

namespace vantro::checkpoint::detail {

struct WalkCache;

struct PreloadedStat {
  struct stat st {};
  // The directory the stat was taken in: the walk uses it only while it lists that same directory.
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  bool ok = false;
};

// Fills `out` and points each cached file at its slot (or at none). Directories are opened without
// following a link, as the walk opens them. Too small a cache is left to the walk.
void preload_stats(int rootfd, WalkCache& cache, std::vector<PreloadedStat>& out);

}  // namespace vantro::checkpoint::detail
