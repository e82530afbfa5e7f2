#include "stat_preload.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "vantro/common/unique_fd.hpp"
#include "walk_cache.hpp"

namespace vantro::checkpoint::detail {
namespace {

// Fewer files than this per thread cost more in starting threads than the stats save.
constexpr std::size_t kFilesPerThread = 1000;
constexpr std::size_t kMaxThreads = 8;

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// Opens a folder below the root refusing a link in any part of the path, as the walk does step by
// step; a folder that cannot be opened this way is left to the walk.
common::UniqueFd open_beneath(int rootfd, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  return common::UniqueFd(static_cast<int>(::syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how)));
}

}  // namespace

StatPreload::StatPreload(WalkCache& cache) : planned_(cache.files.size()) {
  // The walk's own thread is the one left out.
  threads_ = std::min({usable_cpus() - 1, kMaxThreads, cache.files.size() / kFilesPerThread});
  if (threads_ == 0) {
    for (auto& [path, file] : cache.files) file.preloaded = kNotPreloaded;
    return;
  }
  group(cache);
  slots_ = std::make_unique<Slot[]>(count_);
}

bool StatPreload::stale(const WalkCache& cache) const {
  const std::size_t now = cache.files.size();
  return now > planned_ + planned_ / 8 + kFilesPerThread || now + planned_ / 8 < planned_;
}

void StatPreload::start(int rootfd) {
  stop();
  if (threads_ == 0) return;
  rootfd_ = rootfd;
  ++walk_;
  next_.store(0, std::memory_order_relaxed);
  stop_.store(false, std::memory_order_relaxed);
  pool_.reserve(threads_);
  try {
    for (std::size_t t = 0; t < threads_; ++t) pool_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads only take fewer stats ahead; the walk takes the rest itself.
  }
}

void StatPreload::stop() {
  stop_.store(true, std::memory_order_relaxed);
  for (auto& t : pool_) t.join();
  pool_.clear();
}

// Gives every cached file a slot and lists the files by folder, the folders in path order: so the
// threads keep ahead of the walk, which goes through them in about that order. Names are copied, as
// the walk may drop a cache entry while a thread still reads it.
void StatPreload::group(WalkCache& cache) {
  std::unordered_map<std::string_view, std::size_t> index;
  std::uint32_t slot = 0;
  for (auto& [path, file] : cache.files) {
    const auto cut = path.rfind('/');
    const std::string_view parent =
        cut == std::string::npos ? std::string_view() : std::string_view(path).substr(0, cut);
    auto [it, added] = index.try_emplace(parent, folders_.size());
    if (added) folders_.push_back(Folder{std::string(parent), {}});
    folders_[it->second].files.emplace_back(path.substr(cut == std::string::npos ? 0 : cut + 1), slot);
    file.preloaded = slot++;
  }
  std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) { return a.path < b.path; });
  count_ = slot;
}

StatPreload::~StatPreload() { stop(); }

void StatPreload::work() {
  for (std::size_t i;
       !stop_.load(std::memory_order_relaxed) && (i = next_.fetch_add(1, std::memory_order_relaxed)) < folders_.size();)
    stat_folder(folders_[i]);
}

void StatPreload::stat_folder(const Folder& folder) {
  common::UniqueFd own;
  int dirfd = rootfd_;
  if (!folder.path.empty()) {
    own = open_beneath(rootfd_, folder.path);
    if (!own.valid()) return;
    dirfd = own.get();
  }
  struct stat dir {};
  if (::fstat(dirfd, &dir) != 0) return;
  for (const auto& [name, index] : folder.files) {
    Slot& slot = slots_[index];
    slot.dir_dev = dir.st_dev;
    slot.dir_ino = dir.st_ino;
    slot.ok = ::fstatat(dirfd, name.c_str(), &slot.st, AT_SYMLINK_NOFOLLOW) == 0;
    slot.walk.store(walk_, std::memory_order_release);
  }
}

const struct stat* StatPreload::find(const CachedFile& file, const struct stat& dir) const {
  if (file.preloaded >= count_) return nullptr;
  const Slot& slot = slots_[file.preloaded];
  if (slot.walk.load(std::memory_order_acquire) != walk_ || !slot.ok) return nullptr;
  if (slot.dir_dev != dir.st_dev || slot.dir_ino != dir.st_ino) return nullptr;
  return &slot.st;
}

}  // namespace vantro::checkpoint::detail
