// The walk lists each folder in one job: its entries read, its ignore files loaded and every entry judged.
// The calling thread goes depth first through the finished listings and visits their entries; with more
// threads, the listings of the folders it will reach are made ahead, nearest in walk order first. An entry
// is judged by the innermost rule that matches it, .ignore before .gitignore at each level, then
// info/exclude and the global excludes file.
#include "vantro/code_grep/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "git_excludes.hpp"
#include "vantro/code_grep/ignore.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/usable_cpus.hpp"

namespace vantro::code_grep {
namespace {

// Entries listed ahead of the calling thread; past this the helpers wait, so a huge tree is never held whole.
constexpr std::size_t kMaxEntriesAhead = 1 << 16;

std::unique_ptr<IgnoreRules> rules_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(*text));
  if (rules->empty()) return nullptr;
  return rules;
}

// The user's own file outside every tree (the global excludes), read by its path.
std::unique_ptr<IgnoreRules> read_rules(const std::string& path) {
  auto text = common::read_file_if_exists(path);
  return text ? rules_of(*text) : nullptr;
}

// An ignore file of a walked folder, read through the folder held open and never through a link: a link
// named .gitignore, or a folder swapped in on the way, cannot feed rules from elsewhere. `rel` may name a
// file below the folder (.git/info/exclude); every component is opened without following links.
std::unique_ptr<IgnoreRules> read_rules_at(int dir, std::string_view rel) {
  if (dir < 0) return nullptr;
  const auto slash = rel.rfind('/');
  std::optional<common::UniqueFd> parent;
  if (slash != std::string_view::npos) {
    auto opened = common::open_beneath(dir, rel.substr(0, slash));
    if (!opened) return nullptr;
    parent = std::move(*opened);
  }
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  auto text = common::read_file_at_if_exists(parent ? parent->get() : dir, name, std::string(rel));
  return text ? rules_of(*text) : nullptr;
}

bool exists_no_follow(int dir, const char* name) {
  struct stat st {};
  return dir >= 0 && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A folder below the held root, reached without following any link and without climbing out: a folder
// above it swapped for a link while the walk runs makes the open fail instead of leading elsewhere. A
// rename elsewhere in the file system may make the kernel answer EAGAIN, which only asks for another try.
int open_folder_beneath(int root, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, name, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
}

// A folder's entries straight from the kernel, in its order: fdopendir would first stat the descriptor and
// set its flags, two calls per folder that the walk does not need.
template <class Each>
void read_entries(int fd, Each&& each) {
  alignas(dirent64) char buffer[32 * 1024];
  while (true) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      each(std::string_view(entry->d_name), entry->d_type);
      at += entry->d_reclen;
    }
  }
}

EntryKind kind_of(unsigned char d_type, int dir, const std::string& name) {
  switch (d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::dir;
    case DT_LNK: return EntryKind::symlink;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
  }
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::dir;
  if (S_ISLNK(st.st_mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// The repository rules in force below the folder that holds .git or .jj.
struct Repo {
  // Where the paths below the repository's folder begin inside an entry's path.
  std::size_t offset = 0;
  std::unique_ptr<IgnoreRules> exclude;
  std::unique_ptr<IgnoreRules> global;
};

// What judges the entries of one folder: its own ignore files and, through `parent`, those of the folders
// above it. Shared by the listings below, never changed once made.
struct Scope {
  std::shared_ptr<const Scope> parent;
  // Where the paths below this level's folder begin inside an entry's path.
  std::size_t offset = 0;
  std::unique_ptr<IgnoreRules> dot_ignore;
  std::unique_ptr<IgnoreRules> git_ignore;
  std::shared_ptr<const Repo> repo;
  // Git's ignore files count here (set when git_ignores is on and, if required, a repository encloses).
  bool git = false;
};

struct Item {
  std::string name;
  EntryKind kind;
  bool timed = false;
  FileTime modified{};
};

FileTime modified_at(int dir, const std::string& name) {
  struct stat st {};
  if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// One folder's listing, made by whichever thread gets to it first.
struct Listing {
  std::string path;
  std::size_t depth = 0;
  std::shared_ptr<const Scope> scope;
  // Position in walk order: the indexes of the folders leading to it.
  std::vector<std::uint32_t> order;
  enum class State { pending, running, done };
  // Changed under the walk's lock; read without it only to see that the listing is done.
  std::atomic<State> state = State::pending;
  std::vector<Item> items;
  // The listings of the kept folders among `items`, in the same order.
  std::vector<std::shared_ptr<Listing>> children;
};

struct LaterInWalk {
  bool operator()(const std::shared_ptr<Listing>& a, const std::shared_ptr<Listing>& b) const {
    return a->order > b->order;
  }
};

class Walk {
 public:
  Walk(const WalkOptions& options, const WalkVisitor& visitor) : options_(options), visitor_(visitor) {
    if (options_.git_ignores) global_path_ = detail::global_excludes_path();
  }

  ~Walk() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    helpers_.clear();
  }

  void run(std::string root, bool root_is_dir, int root_fd) {
    root_fd_ = root_fd;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    path_ = std::move(root);
    root_offset_ = path_ == "/" ? 1 : path_.size() + 1;
    WalkEntry entry{path_, {}, path_, root_is_dir ? EntryKind::dir : EntryKind::file, 0, false, {}};
    if (auto slash = path_.rfind('/'); slash != std::string::npos && path_.size() > 1) {
      entry.name = std::string_view(path_).substr(slash + 1);
    }
    if (visitor_.visit(entry) == WalkStep::stop || !root_is_dir) return;
    auto listing = std::make_shared<Listing>();
    listing->path = path_;
    listing->scope = options_.parent_ignores ? load_parents() : nullptr;
    for (std::size_t i = 1; i < options_.threads; ++i) helpers_.emplace_back([this] { help(); });
    schedule(listing);
    visit_listing(listing);
  }

 private:
  bool git_applies(bool in_repo) const { return options_.git_ignores && (!options_.require_git || in_repo); }

  // The folders above the held root, outermost first, reached by ".." from it (never by their paths).
  std::vector<common::UniqueFd> open_ancestors(std::size_t count) const {
    std::vector<common::UniqueFd> up;
    int from = root_fd_;
    for (std::size_t i = 0; i < count; ++i) {
      up.emplace_back(from >= 0 ? ::openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
      from = up.back().get();
    }
    std::reverse(up.begin(), up.end());
    return up;
  }

  // Ignore files of the folders above the root, outermost first, and the repository that encloses it.
  std::shared_ptr<const Scope> load_parents() {
    if (path_.empty() || path_.front() != '/') return nullptr;
    std::vector<std::string> dirs;
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (path_[i] == '/') dirs.push_back(i == 0 ? "/" : path_.substr(0, i));
    }
    const auto up = open_ancestors(dirs.size());
    std::optional<std::size_t> repo_at;
    for (std::size_t i = dirs.size(); i-- > 0;) {
      if (exists_no_follow(up[i].get(), ".git") || exists_no_follow(up[i].get(), ".jj")) {
        repo_at = i;
        break;
      }
    }
    bool root_repo = exists_no_follow(root_fd_, ".git") || exists_no_follow(root_fd_, ".jj");
    std::shared_ptr<const Repo> repo;
    if (root_repo) repo = load_repo(path_, root_fd_);
    else if (repo_at) repo = load_repo(dirs[*repo_at], up[*repo_at].get());
    std::shared_ptr<const Scope> scope;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      std::string base = dirs[i] == "/" ? "" : dirs[i];
      auto level = std::make_shared<Scope>();
      level->parent = scope;
      level->offset = base.size() + 1;
      level->repo = repo;
      level->git = git_applies(repo != nullptr);
      if (options_.ignore_files) level->dot_ignore = read_rules_at(up[i].get(), ".ignore");
      bool in_repo = repo_at && i >= *repo_at;
      if (options_.git_ignores && (in_repo || !options_.require_git))
        level->git_ignore = read_rules_at(up[i].get(), ".gitignore");
      if (level->dot_ignore || level->git_ignore || !scope) scope = std::move(level);
    }
    return scope;
  }

  std::shared_ptr<const Repo> load_repo(const std::string& repo_dir, int dir) const {
    auto repo = std::make_shared<Repo>();
    repo->offset = repo_dir.size() + 1;
    if (options_.git_ignores) {
      repo->exclude = read_rules_at(dir, ".git/info/exclude");
      if (global_path_) repo->global = read_rules(*global_path_);
    }
    return repo;
  }

  IgnoreVerdict judge(const Scope* scope, std::string_view path, bool is_dir) const {
    if (scope == nullptr) return IgnoreVerdict::none;
    bool git = scope->git;
    for (const Scope* level = scope; level != nullptr; level = level->parent.get()) {
      if (level->offset > path.size() || (!level->dot_ignore && !level->git_ignore)) continue;
      std::string_view rel = path.substr(level->offset);
      if (level->dot_ignore) {
        if (auto v = level->dot_ignore->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
      }
      if (git && level->git_ignore) {
        if (auto v = level->git_ignore->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
      }
    }
    const Repo* repo = scope->repo.get();
    if (!git || repo == nullptr || repo->offset > path.size()) return IgnoreVerdict::none;
    std::string_view rel = path.substr(repo->offset);
    for (const auto* rules : {repo->exclude.get(), repo->global.get()}) {
      if (rules == nullptr) continue;
      if (auto v = rules->judge(rel, is_dir); v != IgnoreVerdict::none) return v;
    }
    return IgnoreVerdict::none;
  }

  bool rules_keep(const Scope* scope, const WalkEntry& entry) const {
    if (entry.kind != EntryKind::dir && options_.include != nullptr) {
      bool hit = options_.include->matches(entry.relative);
      if (hit) return !options_.include_negated;
      if (!options_.include_negated) return false;
    }
    if (options_.skip_hidden && entry.name.starts_with('.')) return false;
    return judge(scope, entry.path, entry.kind == EntryKind::dir) != IgnoreVerdict::ignore;
  }

  // Lists a folder whole before judging its entries, so its own ignore files apply to all of them.
  void make(Listing& listing) {
    struct Raw {
      std::string name;
      unsigned char type;
    };
    std::vector<Raw> raw;
    bool has_dot_ignore = false, has_git_ignore = false, has_repo = false;
    // Every folder is opened beneath the held root, never by its path: one swapped for a link after it was
    // listed must not lead the walk out of the tree.
    // Kept open past the listing for the kinds that the listing leaves unknown.
    common::UniqueFd dir(
        open_folder_beneath(root_fd_, listing.path.substr(std::min(root_offset_, listing.path.size()))));
    if (dir.valid()) {
      read_entries(dir.get(), [&](std::string_view name, unsigned char type) {
        if (name == "." || name == "..") return;
        has_dot_ignore = has_dot_ignore || name == ".ignore";
        has_git_ignore = has_git_ignore || name == ".gitignore";
        has_repo = has_repo || name == ".git" || name == ".jj";
        raw.push_back({std::string(name), type});
      });
    }
    const std::string& base = listing.path;
    std::shared_ptr<const Repo> repo = listing.scope ? listing.scope->repo : nullptr;
    bool entered_repo = has_repo && repo == nullptr;
    const int held = dir.valid() ? dir.get() : -1;
    if (entered_repo) repo = load_repo(base, held);
    bool git = git_applies(repo != nullptr);
    auto scope = std::make_shared<Scope>();
    scope->parent = listing.scope;
    scope->offset = base.size() + 1;
    scope->repo = repo;
    scope->git = git;
    if (has_dot_ignore && options_.ignore_files) scope->dot_ignore = read_rules_at(held, ".ignore");
    if (has_git_ignore && git) scope->git_ignore = read_rules_at(held, ".gitignore");
    std::shared_ptr<const Scope> effective = scope;
    if (!scope->dot_ignore && !scope->git_ignore && !entered_repo && (!listing.scope || listing.scope->git == git)) {
      effective = listing.scope;
    }

    std::string path = base;
    std::uint32_t index = 0;
    for (Raw& item : raw) {
      path.resize(base.size());
      path += '/';
      path += item.name;
      std::string_view full = path;
      WalkEntry entry{full,
                      full.substr(std::min(root_offset_, full.size())),
                      full.substr(base.size() + 1),
                      kind_of(item.type, held, item.name),
                      listing.depth + 1,
                      false,
                      {}};
      if (!rules_keep(effective.get(), entry) || (visitor_.keep && !visitor_.keep(entry))) continue;
      if (entry.kind == EntryKind::dir) {
        auto child = std::make_shared<Listing>();
        child->path = path;
        child->depth = listing.depth + 1;
        child->scope = effective;
        child->order = listing.order;
        child->order.push_back(index++);
        listing.children.push_back(std::move(child));
      }
      bool timed = visitor_.timed && visitor_.timed(entry);
      FileTime modified = timed ? modified_at(held, item.name) : FileTime{};
      listing.items.push_back({std::move(item.name), entry.kind, timed, modified});
    }
  }

  void schedule(const std::shared_ptr<Listing>& listing) {
    if (helpers_.empty()) return;
    std::lock_guard lock(mutex_);
    queue_.push(listing);
    work_.notify_one();
  }

  // A helper makes the pending listings nearest in walk order while the calling thread is not too far behind.
  void help() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [&] {
        return closing_ || (!queue_.empty() && ahead_.load(std::memory_order_relaxed) < kMaxEntriesAhead);
      });
      if (closing_) return;
      auto listing = queue_.top();
      queue_.pop();
      if (listing->state != Listing::State::pending) continue;
      listing->state = Listing::State::running;
      lock.unlock();
      make(*listing);
      lock.lock();
      finish(*listing);
    }
  }

  // With the lock held. Wakes only whom the listing concerns: the calling thread if it waits for it, and a
  // helper for each new folder.
  void finish(Listing& listing) {
    ahead_.fetch_add(listing.items.size(), std::memory_order_relaxed);
    for (const auto& child : listing.children) queue_.push(child);
    if (listing.children.size() > 1) {
      work_.notify_all();
    } else if (!listing.children.empty()) {
      work_.notify_one();
    }
    // Last: once it is seen done without the lock, the walk takes the children away.
    listing.state.store(Listing::State::done, std::memory_order_release);
    if (awaited_ == &listing) done_.notify_one();
  }

  // The listing, made here if no helper has started it; while a helper makes it, the calling thread lists
  // the next folders instead of sleeping. One made ahead costs no lock: the calling thread waiting on a lock
  // the helpers hold is the walk's slowest path.
  void await(const std::shared_ptr<Listing>& listing) {
    if (helpers_.empty()) {
      make(*listing);
      return;
    }
    if (listing->state.load(std::memory_order_acquire) == Listing::State::done) return;
    std::unique_lock lock(mutex_);
    while (listing->state != Listing::State::done) {
      if (listing->state == Listing::State::pending) {
        listing->state = Listing::State::running;
        lock.unlock();
        make(*listing);
        lock.lock();
        finish(*listing);
        return;
      }
      // A helper has it: rather than sleep, list the next folder the walk will reach, as a helper would.
      if (queue_.empty() || ahead_.load(std::memory_order_relaxed) >= kMaxEntriesAhead) break;
      auto next = queue_.top();
      queue_.pop();
      if (next->state != Listing::State::pending) continue;
      next->state = Listing::State::running;
      lock.unlock();
      make(*next);
      lock.lock();
      finish(*next);
    }
    awaited_ = listing.get();
    done_.wait(lock, [&] { return listing->state == Listing::State::done; });
    awaited_ = nullptr;
  }

  // Takes the lock only to wake the helpers once the count falls below the bound; a helper reads the count
  // under the lock before it waits, so the wake cannot fall between its reading and its waiting.
  void consumed(std::size_t entries) {
    if (helpers_.empty() || entries == 0) return;
    const std::size_t before = ahead_.fetch_sub(entries, std::memory_order_relaxed);
    if (before < kMaxEntriesAhead || before - entries >= kMaxEntriesAhead) return;
    std::lock_guard lock(mutex_);
    work_.notify_all();
  }

  bool visit_listing(std::shared_ptr<Listing> listing) {
    await(listing);
    std::size_t base = listing->path.size();
    std::size_t next_child = 0;
    bool go_on = true;
    for (const Item& item : listing->items) {
      path_.resize(base);
      path_ += '/';
      path_ += item.name;
      std::string_view full = path_;
      WalkEntry entry{full,
                      full.substr(std::min(root_offset_, full.size())),
                      full.substr(base + 1),
                      item.kind,
                      listing->depth + 1,
                      item.timed,
                      item.modified};
      if (visitor_.visit(entry) == WalkStep::stop) {
        go_on = false;
        break;
      }
      // A folder's listing goes once it has been walked.
      if (item.kind == EntryKind::dir && !visit_listing(std::move(listing->children[next_child++]))) {
        go_on = false;
        break;
      }
    }
    path_.resize(base);
    consumed(listing->items.size());
    // Its folders' listings hold their own entries; this one's are no longer needed.
    listing->items = {};
    return go_on;
  }

  const WalkOptions& options_;
  const WalkVisitor& visitor_;
  std::optional<std::string> global_path_;
  std::string path_;
  std::size_t root_offset_ = 0;
  int root_fd_ = -1;

  std::mutex mutex_;
  // Helpers wait on `work_` for folders to list, the calling thread on `done_` for the one it needs.
  std::condition_variable work_;
  std::condition_variable done_;
  const Listing* awaited_ = nullptr;
  std::priority_queue<std::shared_ptr<Listing>, std::vector<std::shared_ptr<Listing>>, LaterInWalk> queue_;
  // Entries listed and not yet visited: added with the lock held, taken off without it.
  std::atomic<std::size_t> ahead_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> helpers_;
};

}  // namespace

std::expected<void, std::error_code> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                                               const WalkVisitor& visitor) {
  const auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  common::UniqueFd held(options.root_fd >= 0 ? ::fcntl(options.root_fd, F_DUPFD_CLOEXEC, 0)
                                             : ::open(root.c_str(), O_PATH | O_CLOEXEC));
  if (!held.valid()) return failed();
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return failed();
  Walk(options, visitor).run(root.string(), S_ISDIR(st.st_mode), held.get());
  return {};
}

std::size_t walk_threads(std::size_t most) { return std::clamp<std::size_t>(common::usable_cpus(), 1, most); }

}  // namespace vantro::code_grep
