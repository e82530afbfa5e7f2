#pragma once
// Stats of the files a walk cache knows, taken on a few threads while the walk runs, so that the
// walk (on one thread) mostly finds them taken instead of asking the kernel one file at a time.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantro::checkpoint::detail {

struct WalkCache;
struct CachedFile;

class StatPreload {
 public:
  // Points each cached file at its slot (or at none). Too small a cache, or a single processor, is
  // left to the walk. Kept for later walks: a file cached since has no slot and is stat'ed by the walk.
  explicit StatPreload(WalkCache& cache);
  ~StatPreload();
  StatPreload(const StatPreload&) = delete;
  StatPreload& operator=(const StatPreload&) = delete;

  // Whether the cache has grown or shrunk so far from the files given slots that they are given again.
  bool stale(const WalkCache& cache) const;
  // Starts the threads of one walk; `rootfd` stays open until stop().
  void start(int rootfd);
  // Stops the threads; nothing they took is used afterwards.
  void stop();

  // The stat of `file` when it is taken already in this walk and was taken in the directory `dir`
  // (the one the walk lists), else nothing.
  const struct stat* find(const CachedFile& file, const struct stat& dir) const;

 private:
  struct Slot {
    struct stat st {};
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    bool ok = false;
    std::atomic<std::uint32_t> walk{0};  // the walk it was taken in
  };
  struct Folder {
    std::string path;                                          // relative to the walk's root; "" for the root itself
    std::vector<std::pair<std::string, std::uint32_t>> files;  // name, slot
  };
  void group(WalkCache& cache);
  void work();
  void stat_folder(const Folder& folder);

  int rootfd_ = -1;
  std::size_t threads_ = 0;
  std::size_t planned_ = 0;  // the cache's size when the slots were given
  std::uint32_t walk_ = 0;
  std::vector<Folder> folders_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> pool_;
};

}  // namespace vantro::checkpoint::detail
