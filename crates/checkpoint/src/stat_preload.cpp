#include "stat_preload.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "vantro/common/unique_fd.hpp"
#include "walk_cache.hpp"

namespace vantro::checkpoint::detail {
namespace {

// Fewer files than this per thread cost more in starting threads than the stats save.
constexpr std::size_t kFilesPerThread = 1000;
constexpr unsigned kMaxThreads = 8;

struct Item {
  const char* name;  // the tail of the cache key, which ends the key's own text
  std::uint32_t slot;
};
struct Folder {
  std::string path;  // relative to the walk's root; "" for the root itself
  std::vector<Item> items;
};

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

// Opens a folder below the root refusing a link in any part of the path, as the walk does step by
// step; a folder that cannot be opened this way is left to the walk.
common::UniqueFd open_beneath(int rootfd, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  return common::UniqueFd(static_cast<int>(::syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how)));
}

void stat_folder(int rootfd, const Folder& folder, std::vector<PreloadedStat>& out) {
  common::UniqueFd own;
  int dirfd = rootfd;
  if (!folder.path.empty()) {
    own = open_beneath(rootfd, folder.path);
    if (!own.valid()) return;
    dirfd = own.get();
  }
  struct stat dir {};
  if (::fstat(dirfd, &dir) != 0) return;
  for (const auto& item : folder.items) {
    auto& slot = out[item.slot];
    slot.dir_dev = dir.st_dev;
    slot.dir_ino = dir.st_ino;
    slot.ok = ::fstatat(dirfd, item.name, &slot.st, AT_SYMLINK_NOFOLLOW) == 0;
  }
}

std::vector<Folder> group_by_folder(WalkCache& cache) {
  std::vector<Folder> folders;
  std::unordered_map<std::string_view, std::size_t> index;
  std::uint32_t slot = 0;
  for (auto& [path, file] : cache.files) {
    const auto cut = path.rfind('/');
    const std::string_view parent =
        cut == std::string::npos ? std::string_view() : std::string_view(path).substr(0, cut);
    auto [it, added] = index.try_emplace(parent, folders.size());
    if (added) folders.push_back(Folder{std::string(parent), {}});
    folders[it->second].items.push_back(Item{path.c_str() + (cut == std::string::npos ? 0 : cut + 1), slot});
    file.preloaded = slot++;
  }
  return folders;
}

}  // namespace

void preload_stats(int rootfd, WalkCache& cache, std::vector<PreloadedStat>& out) {
  out.clear();
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>({usable_cpus(), kMaxThreads, cache.files.size() / kFilesPerThread}));
  if (threads < 2) {
    for (auto& [path, file] : cache.files) file.preloaded = kNotPreloaded;
    return;
  }
  const std::vector<Folder> folders = group_by_folder(cache);
  out.resize(cache.files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < folders.size();)
      stat_folder(rootfd, folders[i], out);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower; this one takes what the others would have.
  }
  work();
  for (auto& t : pool) t.join();
}

}  // namespace vantro::checkpoint::detail
