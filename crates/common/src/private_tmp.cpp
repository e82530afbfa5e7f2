// Private temporary folders made ahead and removed behind (see private_tmp.hpp). Making and removing a folder
// costs a journal write each, which on a busy disk is more than the rest of a command's start.
#include "private_tmp.hpp"

#include "fork_pause.hpp"

#include "vantro/common/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

struct TmpSlot {
  std::mutex mutex;
  std::condition_variable wake;
  // The process (and user) the folders are made for; a forked copy has no thread and makes its own.
  pid_t owner = 0;
  uid_t user = 0;
  bool thread = false;
  ForkPause pause;
  std::optional<fs::path> parent;
  // The parent held locked for as long as this process lives (see make_parent); -1 for none.
  int parent_lock = -1;
  std::optional<fs::path> ready;
  // Asked for by a start that found none ready; cleared when the thread tried.
  bool wanted = false;
  std::vector<fs::path> to_remove;
};

// Only the sanitizer's allocator, which keeps no lock across a fork, makes a fork wait for the thread to be idle:
// the thread's work holds no other lock, and the desktop program forks (its web view's processes, a link opened in
// the browser) on the window's thread, which would wait out a large folder's removal.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForksWaitForTheThread = true;
#else
constexpr bool kForksWaitForTheThread = false;
#endif

// Never destroyed: the thread may still use it at exit.
TmpSlot& tmp_slot() {
  static TmpSlot* const slot = [] {
    auto* made = new TmpSlot;
    hold_across_forks<tmp_slot, kForksWaitForTheThread>();
    return made;
  }();
  return *slot;
}

constexpr std::string_view kParentPrefix = "vantro-runs-";
// Made in a parent once it is locked: a parent without it may be one whose lock was not taken yet.
constexpr const char* kOwnedMark = ".owned";

fs::path tmp_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? fs::path(base) : fs::path("/tmp");
}

struct Parent {
  fs::path folder;
  int lock = -1;
};

// One folder of this process holds those of its children: making one then changes only that folder, never the
// temporary folder itself, which a confinement may be watching. It stays locked (flock, shared with forked
// copies) while this process lives, so that the next start can tell it from one whose owner was killed.
std::expected<Parent, int> make_parent() {
  std::string pattern = (tmp_base() / kParentPrefix).native() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  const int lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return Parent{pattern, -1};
  const int mark = ::flock(lock, LOCK_EX | LOCK_NB) == 0
                       ? ::openat(lock, kOwnedMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1;
  if (mark >= 0) ::close(mark);
  return Parent{pattern, lock};
}

// Removes the parents of this user that a process left behind when it was killed: locked by nobody, marked as
// owned, folders of this user and not links to one.
void remove_abandoned_parents(const fs::path& base, const fs::path& own) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  const int base_fd = ::dirfd(dir);
  const uid_t user = ::geteuid();
  for (const dirent* entry; (entry = ::readdir(dir)) != nullptr;) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kParentPrefix) || base / name == own) continue;
    struct stat st {};
    if (::fstatat(base_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
      continue;
    const int folder = ::openat(base_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat opened {};
    struct stat mark {};
    const bool abandoned = ::fstat(folder, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                           ::fstatat(folder, kOwnedMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode) &&
                           ::flock(folder, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) {
      std::error_code ec;
      fs::remove_all(base / name, ec);
    }
    ::close(folder);
  }
  ::closedir(dir);
}

// The parent and its mark; it is left where a child's folder is still in it.
void remove_parent(const fs::path& parent) {
  ::unlink((parent / kOwnedMark).c_str());
  if (::rmdir(parent.c_str()) != 0 && errno == ENOTEMPTY) {
    const int mark = ::open((parent / kOwnedMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) ::close(mark);
  }
}

std::expected<fs::path, int> make_below(const fs::path& parent) {
  std::string pattern = (parent / "XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  return fs::path(pattern);
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Done by the thread as it starts; nothing of it stays on the thread's stack, which a forked copy's leak check
// would not see.
void remove_abandoned_beside_own() {
  TmpSlot& slot = tmp_slot();
  std::optional<fs::path> own;
  {
    const std::lock_guard lock(slot.mutex);
    own = slot.parent;
  }
  if (own) remove_abandoned_parents(own->parent_path(), *own);
}

[[noreturn]] void keep_folders() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  TmpSlot& slot = tmp_slot();
  remove_abandoned_beside_own();
  for (;;) {
    std::vector<fs::path> removing;
    std::optional<fs::path> parent;
    {
      std::unique_lock lock(slot.mutex);
      slot.pause.end_work();
      slot.wake.wait(lock, [&] { return slot.pause.may_work() && (slot.wanted || !slot.to_remove.empty()); });
      slot.pause.begin_work();
      removing.swap(slot.to_remove);
      if (slot.wanted && !slot.ready) parent = slot.parent;
      slot.wanted = false;
    }
    for (const fs::path& folder : removing) remove_folder(folder);
    if (!parent) continue;
    auto made = make_below(*parent);
    if (!made) continue;
    const std::lock_guard lock(slot.mutex);
    if (!slot.ready && slot.parent == parent) {
      slot.ready = std::move(*made);
    } else {
      slot.to_remove.push_back(std::move(*made));
    }
  }
}

// With the lock held: the parent folder of this process and user, made (and the thread started) the first
// time; false when none can be made.
bool own_parent(TmpSlot& slot) {
  if (slot.parent && slot.owner == ::getpid() && slot.user == ::geteuid()) return true;
  auto parent = make_parent();
  if (!parent) return false;
  const bool forked = slot.owner != 0 && slot.owner != ::getpid();
  const bool first = slot.owner == 0;
  // A forked copy leaves the lock it shares with its parent be: that one still holds it.
  if (!forked && slot.parent_lock >= 0) ::close(slot.parent_lock);
  slot.owner = ::getpid();
  slot.user = ::geteuid();
  slot.parent = std::move(parent->folder);
  slot.parent_lock = parent->lock;
  slot.ready.reset();
  slot.to_remove.clear();
  if (forked) slot.thread = false;
  if (first) {
    // Gone at exit when every child's folder went before it. A forked copy that leaves through exit() runs this
    // too: the folders it names are then still the forking process's, in use after it.
    std::atexit(remove_private_tmp_folders);
    try {
      slot.pause.begin_work();
      std::thread(keep_folders).detach();
      slot.thread = true;
    } catch (const std::exception&) {
      slot.pause.end_work();
      slot.thread = false;
    }
  }
  return true;
}

}  // namespace

std::expected<fs::path, int> take_private_tmp() {
  TmpSlot& slot = tmp_slot();
  std::unique_lock lock(slot.mutex);
  if (!own_parent(slot)) return std::unexpected(errno != 0 ? errno : EACCES);
  std::optional<fs::path> taken = std::exchange(slot.ready, std::nullopt);
  const fs::path parent = *slot.parent;
  if (slot.thread) slot.wanted = true;
  lock.unlock();
  struct stat st {};
  if (taken && ::stat(taken->c_str(), &st) == 0) return *taken;
  auto made = make_below(parent);
  if (made || made.error() != ENOENT) return made;
  // The parent is gone (a cleaner of old folders in /tmp took it): a new one serves this child and the next.
  lock.lock();
  if (slot.parent == parent) slot.parent.reset();
  if (!own_parent(slot)) return std::unexpected(errno != 0 ? errno : EACCES);
  const fs::path again = *slot.parent;
  lock.unlock();
  return make_below(again);
}

void want_private_tmp() {
  TmpSlot& slot = tmp_slot();
  {
    const std::lock_guard lock(slot.mutex);
    if (!slot.wanted || slot.owner != ::getpid()) return;
  }
  slot.wake.notify_one();
}

void remove_private_tmp_folders() {
  TmpSlot& slot = tmp_slot();
  const std::lock_guard lock(slot.mutex);
  if (slot.owner != ::getpid()) return;
  // The folders of children that have ended; one still in use keeps the parent, which is then left behind.
  for (const fs::path& folder : slot.to_remove) remove_folder(folder);
  slot.to_remove.clear();
  if (slot.ready) remove_folder(*slot.ready);
  slot.ready.reset();
  if (slot.parent) remove_parent(*slot.parent);
}

void release_private_tmp(const fs::path& folder) {
  if (folder.empty()) return;
  TmpSlot& slot = tmp_slot();
  {
    const std::lock_guard lock(slot.mutex);
    if (slot.thread && slot.owner == ::getpid()) {
      slot.to_remove.push_back(folder);
      slot.wake.notify_one();
      return;
    }
  }
  remove_folder(folder);
}

}  // namespace vantro::common
