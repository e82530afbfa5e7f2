#pragma once
// The stats of the entries a walk cache knows, taken folder by folder on a few threads while the
// walk runs and compared there with the cached stamps, so that the walk (on one thread) mostly finds
// each folder's entries already proved unchanged. A folder no thread has begun is taken by the walk.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {

struct WalkCache;
struct CachedFolder;

// What a stat showed of a cached item.
enum class Seen : std::uint8_t {
  unknown,  // not taken, failed, or another kind of entry
  same,     // its stamp and kind are as cached
  folder,   // a folder, as cached (a folder's stamp is not compared)
};

// Stats the items of `folder` in `dirfd`, no link followed, into `seen` (one per item).
void see_items(int dirfd, const CachedFolder& folder, Seen* seen);

class StatPreload {
 public:
  // What a thread took of a folder ahead of the walk.
  struct Taken {
    const Seen* seen = nullptr;  // its items; nothing when no thread took it
    struct stat dir {};          // the folder's own stat, taken before its items'
    common::UniqueFd fd;         // the folder opened below the root for the walk (O_PATH), when kept
    bool opened = false;         // `fd` was given, and `dir` is its stat
  };

  StatPreload() = default;
  ~StatPreload();
  StatPreload(const StatPreload&) = delete;
  StatPreload& operator=(const StatPreload&) = delete;

  // Starts the threads of one walk on the folders of `cache`; `rootfd` stays open until stop(). Too
  // small a cache, or a single processor, is left to the walk.
  void start(int rootfd, const WalkCache& cache);
  // Stops the threads; nothing they took is used afterwards.
  void stop();

  // What was taken of `folder` (the cache's entry for it), waiting for the thread that took it; nothing
  // when no thread took it. No thread takes it afterwards.
  Taken take(const CachedFolder& folder);

 private:
  enum State : std::uint8_t { untaken, working, walked, done };
  struct Task {
    const std::string* path = nullptr;  // relative to the walk's root; "" for the root itself
    const CachedFolder* folder = nullptr;
    std::size_t first = 0;  // its items' place in seen_
    struct stat dir {};
    common::UniqueFd fd;
    bool ok = false;
    std::atomic<std::uint8_t> state{untaken};
  };
  void work();
  void run(Task& task);
  // Takes one folder no thread has begun from the end of the list; false when none is left.
  bool help();

  int rootfd_ = -1;
  std::unique_ptr<Task[]> tasks_;
  std::size_t count_ = 0;
  std::unordered_map<const CachedFolder*, std::size_t> index_;
  std::unique_ptr<Seen[]> seen_;
  std::atomic<std::size_t> next_{0};
  std::size_t back_ = 0;  // the walk's own thread takes folders from here down
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};  // folders kept open for the walk
  std::size_t max_held_ = 0;
  std::vector<std::thread> pool_;
};

}  // namespace vantro::checkpoint::detail
