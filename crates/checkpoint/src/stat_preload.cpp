#include "stat_preload.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/common/usable_cpus.hpp"
#include "walk_cache.hpp"

namespace vantro::checkpoint::detail {
namespace {

// Fewer entries than this per thread cost more in starting threads than the stats save.
constexpr std::size_t kItemsPerThread = 1000;
constexpr std::size_t kMaxThreads = 8;
// Of the descriptors the process may open, the share folders kept open for the walk may take, so that
// the walk and everything beside it can still open theirs.
constexpr std::size_t kHeldShare = 4;
constexpr std::size_t kMaxHeld = 4096;

std::size_t max_held() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxHeld;
  return std::min<std::size_t>(limit.rlim_cur / kHeldShare, kMaxHeld);
}

// Opens a folder below the root refusing a link in any part of the path, as the walk does step by
// step; a folder that cannot be opened this way is left to the walk.
common::UniqueFd open_beneath(int rootfd, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  return common::UniqueFd(static_cast<int>(::syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how)));
}

// A new thread is often left on its parent's processor for longer than a walk lasts: each stat
// thread asks for the others, so that it runs beside the walk.
void away_from_walk(int walk_cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (walk_cpu < 0 || ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
  CPU_CLR(walk_cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

void see_items(int dirfd, const CachedFolder& folder, Seen* seen) {
  std::string name;
  for (std::size_t i = 0; i < folder.items.size(); ++i) {
    const CachedItem& item = folder.items[i];
    name.assign(folder.name(item));
    struct stat st {};
    seen[i] = Seen::unknown;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & S_IFMT) != item.type) continue;
    if (S_ISDIR(st.st_mode)) seen[i] = Seen::folder;
    else if (item.stamp != FileStamp{} && FileStamp::of(st) == item.stamp) seen[i] = Seen::same;
  }
}

StatPreload::~StatPreload() { stop(); }

void StatPreload::start(int rootfd, const WalkCache& cache) {
  stop();
  std::size_t items = 0;
  for (const auto& [path, folder] : cache.folders) items += folder.items.size();
  count_ = 0;
  index_.clear();
  // A small folder, as most are, is left to the walk without asking how many processors there are.
  if (items < kItemsPerThread) return;
  const std::size_t threads = std::min({common::usable_cpus() - 1, kMaxThreads, items / kItemsPerThread});
  if (threads == 0) return;
  rootfd_ = rootfd;
  held_.store(0, std::memory_order_relaxed);
  max_held_ = max_held();
  tasks_ = std::make_unique<Task[]>(cache.folders.size());
  seen_ = std::make_unique<Seen[]>(items);
  // In path order, so that the threads keep ahead of the walk, which goes through them in about that order.
  std::vector<const std::pair<const std::string, CachedFolder>*> order;
  order.reserve(cache.folders.size());
  for (const auto& entry : cache.folders) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  index_.reserve(order.size());
  std::size_t first = 0;
  for (const auto* entry : order) {
    Task& t = tasks_[count_];
    t.path = &entry->first;
    t.folder = &entry->second;
    t.first = first;
    first += entry->second.items.size();
    index_.emplace(t.folder, count_++);
  }
  next_.store(0, std::memory_order_relaxed);
  back_ = count_;
  stop_.store(false, std::memory_order_relaxed);
  pool_.reserve(threads);
  const int walk_cpu = ::sched_getcpu();
  try {
    for (std::size_t t = 0; t < threads; ++t)
      pool_.emplace_back([this, walk_cpu] {
        away_from_walk(walk_cpu);
        work();
      });
  } catch (const std::system_error&) {
    // Fewer threads only take fewer stats ahead; the walk takes the rest itself.
  }
}

void StatPreload::stop() {
  stop_.store(true, std::memory_order_relaxed);
  for (auto& t : pool_) t.join();
  pool_.clear();
  count_ = 0;
  index_.clear();
  tasks_.reset();  // and with them the folders no walk took
}

void StatPreload::work() {
  for (std::size_t i;
       !stop_.load(std::memory_order_relaxed) && (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
    Task& t = tasks_[i];
    std::uint8_t expected = untaken;
    if (!t.state.compare_exchange_strong(expected, working, std::memory_order_acquire)) continue;
    run(t);
    t.state.store(done, std::memory_order_release);
    t.state.notify_all();
  }
}

void StatPreload::run(Task& task) {
  common::UniqueFd own;
  int dirfd = rootfd_;
  if (!task.path->empty()) {
    own = open_beneath(rootfd_, *task.path);
    if (!own.valid()) return;
    dirfd = own.get();
  }
  if (::fstat(dirfd, &task.dir) != 0) return;
  see_items(dirfd, *task.folder, seen_.get() + task.first);
  task.ok = true;
  // Kept, the walk need not open and stat the folder again.
  if (own.valid() && held_.fetch_add(1, std::memory_order_relaxed) < max_held_) task.fd = std::move(own);
  else if (own.valid()) held_.fetch_sub(1, std::memory_order_relaxed);
}

bool StatPreload::help() {
  while (back_ > next_.load(std::memory_order_relaxed)) {
    Task& t = tasks_[--back_];
    std::uint8_t expected = untaken;
    if (!t.state.compare_exchange_strong(expected, working, std::memory_order_acquire)) continue;
    run(t);
    t.state.store(done, std::memory_order_release);
    return true;
  }
  return false;
}

StatPreload::Taken StatPreload::take(const CachedFolder& folder) {
  Taken taken;
  auto it = index_.find(&folder);
  if (it == index_.end()) return taken;
  Task& t = tasks_[it->second];
  std::uint8_t state = untaken;
  if (t.state.compare_exchange_strong(state, walked, std::memory_order_acquire)) return taken;
  // Rather than wait, the walk stats the folders it reaches last, from the far end of the list.
  while (state == working && help()) state = t.state.load(std::memory_order_acquire);
  while (state == working) {
    t.state.wait(working, std::memory_order_acquire);
    state = t.state.load(std::memory_order_acquire);
  }
  if (state != done || !t.ok) return taken;
  t.state.store(walked, std::memory_order_relaxed);  // taken once
  taken.seen = seen_.get() + t.first;
  taken.dir = t.dir;
  if (t.fd.valid()) {
    taken.fd = std::move(t.fd);
    taken.opened = true;
    held_.fetch_sub(1, std::memory_order_relaxed);
  }
  return taken;
}

}  // namespace vantro::checkpoint::detail
