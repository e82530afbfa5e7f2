// Comparing the files that tools run later before and after a call, and setting one back.
#include "runs_later_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <mutex>
#include <string_view>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/runs_later.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::agent {
namespace {

// Deeper than any project's folders; a tree made to be deeper is not walked to its end.
constexpr int kMaxDepth = 64;
// Far past any settings file or hook: a bigger one is compared by its identity, so a call cannot make the
// comparison hold gigabytes.
constexpr off_t kMaxHeldBytes = off_t{16} << 20;

std::string joined(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

std::optional<WatchedFile> read_entry(int dir, const char* name, const struct stat& st) {
  WatchedFile file;
  file.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode) && st.st_size > kMaxHeldBytes) {
    file.held = false;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.inode = st.st_ino;
    file.changed_ns =
        static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
    return file;
  }
  if (S_ISLNK(st.st_mode)) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    file.link = true;
    file.bytes.assign(target.data(), static_cast<std::size_t>(n));
    return file;
  }
  const common::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    file.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return file;
}

std::uint64_t nanoseconds(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// A folder's stamp and what of its listing the walk uses: a folder whose stamp is unchanged has the same names as
// when it was listed, if the stamp was already old then (a change in the same clock tick as the listing would
// not move it).
struct Folder {
  std::uint64_t inode = 0, modified_ns = 0, changed_ns = 0;
  bool settled = false;                // the stamp was old when the names were listed
  std::vector<std::string> folders{};  // walked beneath it
  std::vector<std::string> files{};    // of the list
};

using Folders = std::map<std::string, Folder, std::less<>>;

// The last walk of each workspace, so that the next one lists only the folders that changed since.
struct LastWalks {
  std::mutex mutex;
  std::map<std::string, Folders, std::less<>> by_root;
};

LastWalks& last_walks() {
  static LastWalks walks;
  return walks;
}

// How a folder's entries are looked at. In a repository's own folder only what runs anything: its settings and
// hooks, and the repositories of its submodules and worktrees, which have their own.
enum class Kind {
  Tree,          // the workspace's folders: the files of the list
  Repository,    // a .git folder: config, config.worktree, hooks, modules, worktrees
  Repositories,  // .git/modules, .git/worktrees
  Module,        // beneath those: a repository, or a folder of a submodule's name that holds one
  Hooks,         // every file
};

Kind kind_beneath(Kind parent, std::string_view name) {
  switch (parent) {
    case Kind::Tree: return name == ".git" ? Kind::Repository : Kind::Tree;
    case Kind::Repository:
    case Kind::Module:
      return name == "hooks"                            ? Kind::Hooks
             : name == "modules" || name == "worktrees" ? Kind::Repositories
                                                        : Kind::Module;
    case Kind::Repositories: return Kind::Module;
    case Kind::Hooks: return Kind::Hooks;
  }
  return Kind::Tree;
}

// A repository's own folders that hold no settings and no hooks, and many files.
bool repository_store(std::string_view name) {
  for (std::string_view store : {"objects", "refs", "logs", "info", "lfs", "rr-cache", "branches"})
    if (name == store) return true;
  return false;
}

// A repository's settings, or a link put where its hooks or other repositories are.
bool repository_own(std::string_view name) {
  for (std::string_view own : {"config", "config.worktree", "hooks", "modules", "worktrees"})
    if (name == own) return true;
  return false;
}

// Whether `name` of a folder of `kind` is looked at (a file compared, a folder walked).
bool looked_at(Kind kind, std::string_view name, bool folder, const std::string& path) {
  switch (kind) {
    case Kind::Tree: return folder ? name != "node_modules" : common::is_runs_later_path_after_commands(path);
    case Kind::Repository:
      return folder ? (name == "hooks" || name == "modules" || name == "worktrees") : repository_own(name);
    case Kind::Module: return folder ? !repository_store(name) : repository_own(name);
    case Kind::Repositories: return folder;
    case Kind::Hooks: return true;
  }
  return false;
}

// Anything changed this recently is listed again: a folder's times may not move within one clock tick.
constexpr std::uint64_t kTrustAfterNs = 2'000'000'000u;

class Walk {
 public:
  Walk(Folders* last, std::map<std::string, WatchedFile>& files) : last_(last), files_(files) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    cutoff_ns_ = nanoseconds(now) - kTrustAfterNs;
  }

  void folder(int dir, const std::string& rel, Kind kind, int depth) {
    struct stat ds {};
    if (::fstat(dir, &ds) != 0) return;
    Folder info{ds.st_ino, nanoseconds(ds.st_mtim), nanoseconds(ds.st_ctim)};
    Folder* known = nullptr;
    if (last_)
      if (const auto it = last_->find(rel); it != last_->end()) known = &it->second;
    info.settled = info.modified_ns < cutoff_ns_ && info.changed_ns < cutoff_ns_;
    if (known && known->settled && known->inode == info.inode && known->modified_ns == info.modified_ns &&
        known->changed_ns == info.changed_ns) {
      // Each folder is walked once: its last listing is not needed again.
      info.folders = std::move(known->folders);
      info.files = std::move(known->files);
      for (const std::string& name : info.files) file(dir, rel, name);
      for (const std::string& name : info.folders) sub(dir, rel, name, kind, depth);
    } else {
      list(dir, rel, kind, depth, info);
    }
    folders.insert_or_assign(rel, std::move(info));
  }

  Folders folders;

 private:
  void file(int dir, const std::string& rel, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    if (auto read = read_entry(dir, name.c_str(), st)) files_.insert_or_assign(joined(rel, name), std::move(*read));
  }

  void sub(int dir, const std::string& rel, const std::string& name, Kind kind, int depth) {
    const common::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) folder(fd.get(), joined(rel, name), kind_beneath(kind, name), depth + 1);
  }

  void list(int dir, const std::string& rel, Kind kind, int depth, Folder& info) {
    const int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
      ::close(copy);
      return;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name(entry->d_name);
      if (name == "." || name == "..") continue;
      // The listing's own type spares a stat of every entry; only a file of the list is looked at closer.
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (depth < kMaxDepth && looked_at(kind, name, true, name)) info.folders.push_back(name);
        continue;
      }
      if ((type != DT_REG && type != DT_LNK) || !looked_at(kind, name, false, joined(rel, name))) continue;
      info.files.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : info.files) file(dir, rel, name);
    for (const std::string& name : info.folders) sub(dir, rel, name, kind, depth);
  }

  Folders* last_;
  std::map<std::string, WatchedFile>& files_;
  std::uint64_t cutoff_ns_ = 0;
};

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

RunsLaterFiles RunsLaterFiles::take(const std::filesystem::path& root) {
  RunsLaterFiles out;
  const common::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return out;
  LastWalks& walks = last_walks();
  // Taken out while walking, so that two calls in one workspace never wait on each other's walk.
  Folders last;
  {
    std::lock_guard lock(walks.mutex);
    if (auto it = walks.by_root.find(root.native()); it != walks.by_root.end()) last = std::move(it->second);
  }
  Walk walk(last.empty() ? nullptr : &last, out.files);
  walk.folder(top.get(), "", Kind::Tree, 0);
  std::lock_guard lock(walks.mutex);
  walks.by_root.insert_or_assign(root.native(), std::move(walk.folders));
  return out;
}

std::vector<PlantedFile> RunsLaterFiles::planted_since(const RunsLaterFiles& now) const {
  std::vector<PlantedFile> out;
  for (const auto& [path, after] : now.files) {
    const auto it = files.find(path);
    if (it != files.end() && it->second == after) continue;
    out.push_back(PlantedFile{path, it == files.end() ? std::nullopt : std::optional(it->second), after});
  }
  return out;
}

std::optional<std::string> set_planted(const std::filesystem::path& root, const PlantedFile& file, bool keep) {
  const std::optional<WatchedFile>& wanted = keep ? std::optional(file.after) : file.before;
  if (wanted && !wanted->held) return "`" + file.path + "` is too large to be written back";
  const common::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return "cannot open the workspace";
  const std::string name(name_of(file.path));
  auto dir = common::open_beneath(top.get(), parent_of(file.path), {.create = wanted.has_value()});
  if (!dir) return "cannot open the folder of `" + file.path + "`: " + dir.error().code.message();
  // Whatever is there now goes first: a link is replaced, never written through.
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return "cannot remove `" + file.path + "`: " + std::error_code(errno, std::generic_category()).message();
  if (!wanted) return std::nullopt;
  if (wanted->link) {
    if (::symlinkat(wanted->bytes.c_str(), dir->get(), name.c_str()) != 0)
      return "cannot link `" + file.path + "`: " + std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  const std::string_view pieces[] = {wanted->bytes};
  if (auto written = common::write_file_atomic_at(dir->get(), name, pieces, root / file.path, {.mode = wanted->mode});
      !written)
    return written.error().message();
  return std::nullopt;
}

}  // namespace vantro::agent
