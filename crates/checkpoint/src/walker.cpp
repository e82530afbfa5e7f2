#include "vantro/checkpoint/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <unordered_map>

#include "limits.hpp"
#include "stat_preload.hpp"
#include "store_stamps.hpp"
#include "tree_id.hpp"
#include "walk_cache.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::checkpoint {
namespace fs = std::filesystem;
using common::UniqueFd;
using detail::FileStamp;
using objects::ObjectId;
using objects::TreeEntry;
using objects::TreeEntryKind;

namespace {

constexpr std::string_view kExcludeHeader = "# 由 vantro 生成：checkpoint.exclude。不要手改。\n";
// A file or directory changed this recently may change again within the same clock tick, so its
// cached state is not trusted on the next walk.
constexpr std::int64_t kRacyNs = 2'000'000'000;
constexpr int kHashAttempts = 3;
// A walk that stores a few files writes them as loose objects; past this many, the rest of its new
// objects go into one pack, as thousands of small files would cost a file each.
constexpr std::uint64_t kLooseObjects = 64;

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string git_message() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "libgit2 error";
}

std::string child_path(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out.append(prefix).push_back('/');
  out.append(name);
  return out;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t mix_stat(std::uint64_t h, const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return mix(h, 1);
  auto s = FileStamp::of(st);
  return mix(mix(mix(mix(h, s.size), static_cast<std::uint64_t>(s.mtime_ns)), static_cast<std::uint64_t>(s.ctime_ns)),
             s.ino);
}
std::uint64_t mix_text(std::uint64_t h, std::string_view text) { return mix(h, std::hash<std::string_view>{}(text)); }

// Lists a directory's entry names (without "." and ".."), sorted by their bytes.
std::expected<std::vector<std::string>, int> list_names(int dirfd) {
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int err = errno;
    ::close(dup);
    return std::unexpected(err);
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  std::sort(names.begin(), names.end());
  return names;
}

UniqueFd open_dir_at(int dirfd, const char* name) {
  return UniqueFd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Counts what lies below a directory, stopping once the count passes `cap`. Links count as one.
void count_below(int dirfd, std::uint64_t cap, std::uint64_t& n, int depth = 0) {
  if (n > cap) return;
  if (depth >= kMaxWalkDepth) {
    ++n;
    return;
  }
  auto names = list_names(dirfd);
  if (!names) return;
  for (const auto& name : *names) {
    if (n > cap) return;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (auto sub = open_dir_at(dirfd, name.c_str()); sub.valid()) count_below(sub.get(), cap, n, depth + 1);
    } else {
      ++n;
    }
  }
}

std::uint64_t capped_count(int dirfd, std::uint64_t cap) {
  std::uint64_t n = 0;
  count_below(dirfd, cap, n);
  return n;
}

struct BuildDirMark {
  std::int64_t mtime_ns = 0;
  bool over = false;
};
struct CachedTree {
  ObjectId id;
  std::vector<TreeEntry> entries;
  bool verified = true;  // known stored since its object folder last changed
};
// A digest of every ignore source that applies in a directory, and whether one of them changed so
// recently that a later change could leave its stamp as it is.
struct IgnoreSources {
  std::uint64_t digest = 0;
  bool racy = false;
};

template <class T, void (*Free)(T*)>
struct GitHandle {
  T* p = nullptr;
  GitHandle() = default;
  GitHandle(const GitHandle&) = delete;
  GitHandle& operator=(const GitHandle&) = delete;
  ~GitHandle() {
    if (p) Free(p);
  }
};
using Repo = GitHandle<git_repository, git_repository_free>;
using Index = GitHandle<git_index, git_index_free>;

}  // namespace

struct SnapshotWalker::State {
  std::unique_ptr<objects::GitObjectStore> store;
  Repo ignore_repo;
  Repo user_repo;
  std::string user_prefix;  // the folder relative to the user repository's work tree ("" at its top)
  std::string root;
  SnapshotRules rules;
  fs::path cache_file;
  fs::path objects_dir;
  std::uint64_t exclude_digest = 0;

  std::optional<ObjectId> empty_tree;
  detail::WalkCache cache;
  std::unique_ptr<detail::StatPreload> preload_plan;  // which cached files are stat'ed ahead, kept across walks
  const detail::StatPreload* preload = nullptr;       // this walk's stats of the cached files, taken ahead
  bool cache_dirty = false;
  std::unordered_map<std::string, BuildDirMark> build_dirs;
  std::unordered_map<std::string, CachedTree> trees;
  Index index;               // the user repository's index, read again when it changed on disk
  bool index_read = false;   // read (or found unchanged) in this walk
  bool flush_rules = false;  // an ignore file was racy: libgit2's own copy of it may be stale
  bool packing = false;      // this walk's new objects go into a pack
  // Each directory's .gitignore as the last walk found it (none: absent). libgit2 keeps the rules it
  // read and trusts a file whose time, size and inode stay, so any other change drops its copy.
  std::unordered_map<std::string, std::optional<FileStamp>> rules_seen;

  // Per walk.
  WalkOutput out;
  SnapshotProgress* progress = nullptr;
  const CancelCheck* cancel = nullptr;
  std::int64_t walk_started_ns = 0;

  std::expected<ObjectId, CheckpointError> walk_dir(int dirfd, const std::string& prefix, IgnoreSources sources,
                                                    int depth);
  std::expected<std::optional<TreeEntry>, CheckpointError> visit(int dirfd, const std::string& name,
                                                                 const std::string& rel, const struct stat& st,
                                                                 detail::CachedFile* cached,
                                                                 const IgnoreSources& sources, int depth);
  std::expected<std::optional<TreeEntry>, CheckpointError> visit_dir(int dirfd, const std::string& name,
                                                                     const std::string& rel, const struct stat& st,
                                                                     const IgnoreSources& sources, int depth);
  std::optional<TreeEntry> visit_file(int dirfd, const std::string& name, const std::string& rel, const struct stat& st,
                                      detail::CachedFile* cached);
  bool stat_entry(int dirfd, const std::string& name, const struct stat& dir, const detail::CachedFile* cached,
                  struct stat& st) const;
  std::optional<ObjectId> hash_file(int dirfd, const std::string& name, const std::string& rel, const struct stat& st,
                                    FileStamp& stamp);
  std::expected<ObjectId, CheckpointError> empty_tree_id();
  void check_store();
  std::expected<void, CheckpointError> finish_pack();
  std::uint64_t root_sources();
  IgnoreSources with_gitignore(int dirfd, const std::string& prefix, IgnoreSources sources);
  bool query_ignored(const std::string& rel, bool is_dir);
  bool is_tracked(std::string_view rel);
  git_index* user_index();
  void skip_dir(int dirfd, const std::string& name, const std::string& rel, SkipReason reason);
};

std::string_view skip_reason_text(SkipReason r) {
  switch (r) {
    case SkipReason::too_large: return "too_large";
    case SkipReason::unreadable: return "unreadable";
    case SkipReason::dependency_dir: return "dependency_dir";
    case SkipReason::bulky_build_dir: return "bulky_build_dir";
  }
  return "unreadable";
}

std::optional<std::string> skipped_metadata(const std::vector<SkippedPath>& skipped) {
  if (skipped.empty()) return std::nullopt;
  codec::JsonDocument list = codec::JsonDocument::array();
  for (const auto& s : skipped) {
    codec::JsonDocument o = codec::JsonDocument::object();
    o.insert_or_assign("path", codec::JsonDocument(s.path));
    o.insert_or_assign("bytes", codec::JsonDocument(s.bytes));
    if (s.files) o.insert_or_assign("files", codec::JsonDocument(*s.files));
    o.insert_or_assign("reason", codec::JsonDocument(std::string(skip_reason_text(s.reason))));
    list.push_back(std::move(o));
  }
  codec::JsonDocument meta = codec::JsonDocument::object();
  meta.insert_or_assign("skipped_files", std::move(list));
  return codec::write_json(meta);
}

namespace {
struct NoProgress final : SnapshotProgress {
  void report(std::uint64_t, std::uint64_t) override {}
};
struct NeverCancel final : CancelCheck {
  bool is_cancelled() const override { return false; }
};
}  // namespace

SnapshotProgress& no_progress() {
  static NoProgress p;
  return p;
}
const CancelCheck& never_cancel() {
  static const NeverCancel c;
  return c;
}

SnapshotWalker::SnapshotWalker(std::unique_ptr<State> state) : s_(std::move(state)) {}
SnapshotWalker::~SnapshotWalker() {
  if (s_ && s_->cache_dirty) detail::save_walk_cache(s_->cache_file, s_->root, s_->cache);
}

const objects::GitObjectStore& SnapshotWalker::store() const { return *s_->store; }
const std::string& SnapshotWalker::folder() const { return s_->root; }
const SnapshotRules& SnapshotWalker::rules() const { return s_->rules; }

std::expected<std::unique_ptr<SnapshotWalker>, CheckpointError> SnapshotWalker::open(const fs::path& shadow,
                                                                                     const std::string& folder,
                                                                                     SnapshotRules rules) {
  auto store = objects::GitObjectStore::open(shadow);
  if (!store) return std::unexpected(CheckpointError::object(store.error()));
  auto s = std::make_unique<State>();
  s->store = std::move(*store);
  s->root = folder;
  s->rules = std::move(rules);

  if (git_repository_open_bare(&s->ignore_repo.p, shadow.c_str()) != 0 ||
      git_repository_set_workdir(s->ignore_repo.p, folder.c_str(), 0) != 0)
    return std::unexpected(CheckpointError::git(git_message()));

  if (git_repository_open_ext(&s->user_repo.p, folder.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) == 0) {
    const char* workdir = git_repository_workdir(s->user_repo.p);
    std::error_code ec;
    auto rel =
        workdir ? fs::weakly_canonical(folder, ec).lexically_relative(fs::weakly_canonical(workdir, ec)) : fs::path();
    if (!workdir || rel.empty() || *rel.begin() == "..") {
      git_repository_free(std::exchange(s->user_repo.p, nullptr));
    } else if (rel != ".") {
      s->user_prefix = rel.generic_string() + "/";
    }
  } else {
    s->user_repo.p = nullptr;
  }

  std::error_code ec;
  fs::create_directories(shadow / "info", ec);
  if (ec) return std::unexpected(CheckpointError::io(ec.value(), (shadow / "info").string()));
  std::string exclude(kExcludeHeader);
  for (const auto& p : s->rules.exclude) exclude.append(p).push_back('\n');
  {
    const auto file = shadow / "info" / "exclude";
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return std::unexpected(CheckpointError::io(errno, file.string()));
    if (auto err = common::write_all(fd.get(), exclude))
      return std::unexpected(CheckpointError::io(err.value(), file.string()));
    if (fd.close() != 0) return std::unexpected(CheckpointError::io(errno, file.string()));
  }

  // Several folders of one workspace share the repository: one cache file per folder.
  s->cache_file = shadow / ("vantro-files-" + std::to_string(std::hash<std::string>{}(folder)) + ".cache");
  s->cache = detail::load_walk_cache(s->cache_file, s->root);
  s->objects_dir = shadow / "objects";

  s->exclude_digest = mix_text(0, exclude);
  return std::unique_ptr<SnapshotWalker>(new SnapshotWalker(std::move(s)));
}

bool SnapshotWalker::is_tracked(std::string_view rel) { return s_->is_tracked(rel); }

git_index* SnapshotWalker::State::user_index() {
  if (!index_read) {
    index_read = true;
    if (user_repo.p && !index.p && git_repository_index(&index.p, user_repo.p) != 0) index.p = nullptr;
    // An index that cannot be read again counts as no index, as one that cannot be opened does.
    if (index.p && git_index_read(index.p, 0) != 0) git_index_free(std::exchange(index.p, nullptr));
  }
  return index.p;
}

// The index is sorted by path: a path is tracked when it is an entry or a prefix of one at a "/".
bool SnapshotWalker::State::is_tracked(std::string_view rel) {
  git_index* idx = user_index();
  if (!idx) return false;
  std::string path = user_prefix;
  path.append(rel);
  std::size_t at = 0;
  if (!rel.empty() && git_index_find(&at, idx, path.c_str()) == 0) return true;
  if (path.empty()) return git_index_entrycount(idx) > 0;
  if (path.back() != '/') path.push_back('/');
  return git_index_find_prefix(&at, idx, path.c_str()) == 0;
}

std::expected<WalkOutput, CheckpointError> SnapshotWalker::walk(SnapshotProgress& progress, const CancelCheck& cancel) {
  auto& s = *s_;
  s.index_read = false;
  if (std::exchange(s.flush_rules, false)) git_attr_cache_flush(s.ignore_repo.p);
  s.out = WalkOutput{};
  s.progress = &progress;
  s.cancel = &cancel;
  s.walk_started_ns = now_ns();
  UniqueFd root(::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return std::unexpected(CheckpointError::io(errno, s.root));
  s.check_store();
  auto tree = [&] {
    if (!s.preload_plan || s.preload_plan->stale(s.cache))
      s.preload_plan = std::make_unique<detail::StatPreload>(s.cache);
    struct Running {
      State& s;
      ~Running() {
        s.preload_plan->stop();
        s.preload = nullptr;
      }
    } running{s};
    s.preload_plan->start(root.get());
    s.preload = s.preload_plan.get();
    return s.walk_dir(root.get(), "", IgnoreSources{s.root_sources(), false}, 0);
  }();
  if (auto packed = s.finish_pack(); !packed && tree) tree = std::unexpected(packed.error());
  if (s.cache_dirty) {
    detail::save_walk_cache(s.cache_file, s.root, s.cache);
    s.cache_dirty = false;
  }
  if (!tree) return std::unexpected(tree.error());
  progress.report(s.out.files, s.out.bytes);
  if (s.out.bytes > s.rules.budget_bytes)
    return std::unexpected(CheckpointError{CheckpointError::BudgetExceeded{s.root, s.out.bytes, s.rules.budget_bytes}});
  s.out.tree = std::move(*tree);
  return std::move(s.out);
}

std::expected<void, CheckpointError> SnapshotWalker::State::finish_pack() {
  if (!std::exchange(packing, false)) return {};
  auto done = store->finish_pack();
  if (done) return {};
  // The pack is lost: nothing learned in this walk may point into it.
  cache = {};
  trees.clear();
  empty_tree.reset();
  cache_dirty = true;
  return std::unexpected(CheckpointError::object(done.error()));
}

// A cached blob whose folder in the store changed since it was known stored may be gone (a loose
// object removed, a pack replaced): it is looked up again before reuse.
void SnapshotWalker::State::check_store() {
  const auto now = detail::take_store_stamps(objects_dir, now_ns(), kRacyNs);
  std::array<bool, detail::kStoreFolders> changed{};
  bool any = false;
  for (std::size_t i = 0; i < detail::kStoreFolders; ++i)
    any |= changed[i] = detail::store_folder_changed(cache.store, now, i);
  if (any) {
    const bool packs = changed[detail::kStoreFolders - 1];
    for (auto& [path, file] : cache.files)
      if (packs || changed[detail::fanout_of(file.blob)]) file.verified = false;
    for (auto& [prefix, tree] : trees)
      if (packs || changed[detail::fanout_of(tree.id)]) tree.verified = false;
  }
  // Stored objects change the stamps on most walks; only a folder that now vouches for its objects
  // is worth a new cache file.
  if (detail::store_newly_settled(cache.store, now)) cache_dirty = true;
  cache.store = now;
}

std::expected<ObjectId, CheckpointError> SnapshotWalker::State::empty_tree_id() {
  if (!empty_tree) {
    auto id = store->write_tree({});
    if (!id) return std::unexpected(CheckpointError::object(id.error()));
    empty_tree = std::move(*id);
  }
  return *empty_tree;
}

// Every ignore source above the folder's own .gitignore files: the exclude rules and the global
// Git configuration and ignore files.
std::uint64_t SnapshotWalker::State::root_sources() {
  std::uint64_t digest = exclude_digest;
  if (const char* home = std::getenv("HOME")) {
    digest = mix_stat(digest, fs::path(home) / ".gitconfig");
    digest = mix_stat(digest, fs::path(home) / ".config/git/config");
    digest = mix_stat(digest, fs::path(home) / ".config/git/ignore");
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) digest = mix_stat(digest, fs::path(xdg) / "git/ignore");
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, ignore_repo.p) == 0) {
    git_buf buf = GIT_BUF_INIT;
    if (git_config_get_path(&buf, cfg, "core.excludesfile") == 0) digest = mix_stat(mix_text(digest, buf.ptr), buf.ptr);
    git_buf_dispose(&buf);
    git_config_free(cfg);
  }
  return digest;
}

IgnoreSources SnapshotWalker::State::with_gitignore(int dirfd, const std::string& prefix, IgnoreSources sources) {
  struct stat gi {};
  std::optional<FileStamp> stamp;
  if (::fstatat(dirfd, ".gitignore", &gi, 0) == 0) stamp = FileStamp::of(gi);
  if (auto [it, added] = rules_seen.try_emplace(prefix, stamp); !added && it->second != stamp) {
    git_attr_cache_flush(ignore_repo.p);
    it->second = stamp;
  }
  if (!stamp) {
    sources.digest = mix(sources.digest, 7);
    return sources;
  }
  const auto& g = *stamp;
  sources.digest = mix(mix(mix(mix(sources.digest, g.size), static_cast<std::uint64_t>(g.mtime_ns)),
                           static_cast<std::uint64_t>(g.ctime_ns)),
                       g.ino);
  if (g.racy(walk_started_ns, kRacyNs)) sources.racy = flush_rules = true;
  return sources;
}

bool SnapshotWalker::State::query_ignored(const std::string& rel, bool is_dir) {
  const std::string query = is_dir ? rel + "/" : rel;
  int is_ignored = 0;
  // A failed query counts as "not ignored".
  if (git_ignore_path_is_ignored(&is_ignored, ignore_repo.p, query.c_str()) != 0) return false;
  return is_ignored != 0;
}

std::expected<ObjectId, CheckpointError> SnapshotWalker::State::walk_dir(int dirfd, const std::string& prefix,
                                                                         IgnoreSources sources, int depth) {
  auto names = list_names(dirfd);
  if (!names) return std::unexpected(CheckpointError::io(names.error(), child_path(root, prefix)));
  struct stat dst {};
  if (::fstat(dirfd, &dst) != 0) return std::unexpected(CheckpointError::io(errno, child_path(root, prefix)));
  sources = with_gitignore(dirfd, prefix, sources);
  const FileStamp dir = FileStamp::of(dst);
  // What the ignore rules matched here last time holds while neither the listing nor a rule changed.
  const detail::IgnoredNames* known = nullptr;
  if (auto it = cache.ignored.find(prefix);
      it != cache.ignored.end() && it->second.dir == dir && it->second.sources == sources.digest)
    known = &it->second;
  std::vector<std::string> matched;

  std::vector<TreeEntry> entries;
  for (const auto& name : *names) {
    if (cancel->is_cancelled()) return std::unexpected(CheckpointError::cancelled());
    // Temporary files of our own atomic writes are never kept; those whose writer is gone are removed.
    if (common::is_atomic_temp_name(name)) {
      common::remove_stale_atomic_temp(dirfd, name);
      continue;
    }
    if (name == ".git") continue;
    const std::string rel = child_path(prefix, name);
    detail::CachedFile* cached = nullptr;
    if (auto it = cache.files.find(rel); it != cache.files.end()) cached = &it->second;
    struct stat st {};
    if (!stat_entry(dirfd, name, dst, cached, st)) continue;
    bool ignored;
    if (known) {
      ignored = std::binary_search(known->names.begin(), known->names.end(), name);
    } else if ((ignored = query_ignored(rel, S_ISDIR(st.st_mode)))) {
      matched.push_back(name);
    }
    if (ignored && !is_tracked(rel)) continue;
    auto entry = visit(dirfd, name, rel, st, cached, sources, depth);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) entries.push_back(std::move(**entry));
  }
  if (!known && !sources.racy && !dir.racy(walk_started_ns, kRacyNs)) {
    cache.ignored[prefix] = detail::IgnoredNames{dir, sources.digest, std::move(matched)};
    cache_dirty = true;
  }

  if (auto it = trees.find(prefix); it != trees.end() && it->second.entries == entries) {
    // The store may have lost it since this walker wrote it.
    CachedTree& t = it->second;
    if (!t.verified) t.verified = store->contains(t.id);
    if (t.verified) return t.id;
  }
  // A new process has no tree cache; a tree already stored needs no building and writing.
  if (auto known_id = detail::tree_id_of(entries); known_id && store->contains(*known_id)) {
    trees[prefix] = CachedTree{*known_id, std::move(entries)};
    return std::move(*known_id);
  }
  auto id = store->write_tree(entries);
  if (!id) return std::unexpected(CheckpointError::object(id.error()));
  trees[prefix] = CachedTree{*id, std::move(entries)};
  return std::move(*id);
}

// The stat taken ahead for this walk when it was taken in this very directory, else a fresh one.
bool SnapshotWalker::State::stat_entry(int dirfd, const std::string& name, const struct stat& dir,
                                       const detail::CachedFile* cached, struct stat& st) const {
  if (const struct stat* ahead = cached && preload ? preload->find(*cached, dir) : nullptr) {
    st = *ahead;
    return true;
  }
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<std::optional<TreeEntry>, CheckpointError> SnapshotWalker::State::visit(
    int dirfd, const std::string& name, const std::string& rel, const struct stat& st, detail::CachedFile* cached,
    const IgnoreSources& sources, int depth) {
  // Tree names must read back as the same text; a name that is not UTF-8 cannot be restored.
  if (common::first_invalid_utf8(name)) {
    out.skipped.push_back(SkippedPath{common::utf8_lossy(rel), static_cast<std::uint64_t>(st.st_size), std::nullopt,
                                      SkipReason::unreadable});
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
    target.resize(static_cast<std::size_t>(n));
    auto id = store->write_blob(target);
    if (!id) return std::unexpected(CheckpointError::object(id.error()));
    ++out.files;
    return TreeEntry{name, std::move(*id), TreeEntryKind::Symlink};
  }
  if (S_ISDIR(st.st_mode)) return visit_dir(dirfd, name, rel, st, sources, depth);
  return visit_file(dirfd, name, rel, st, cached);
}

void SnapshotWalker::State::skip_dir(int dirfd, const std::string& name, const std::string& rel, SkipReason reason) {
  const std::uint64_t cap = std::max<std::uint64_t>(rules.max_build_dir_files, 64);
  std::uint64_t count = 0;
  if (auto sub = open_dir_at(dirfd, name.c_str()); sub.valid()) count = capped_count(sub.get(), cap);
  out.skipped.push_back(SkippedPath{rel, 0, count, reason});
}

std::expected<std::optional<TreeEntry>, CheckpointError> SnapshotWalker::State::visit_dir(
    int dirfd, const std::string& name, const std::string& rel, const struct stat& st, const IgnoreSources& sources,
    int depth) {
  if (depth + 1 >= kMaxWalkDepth) {
    skip_dir(dirfd, name, rel, SkipReason::unreadable);
    return std::nullopt;
  }
  auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  if (listed(rules.dependency_dirs)) {
    if (!is_tracked(rel)) {
      skip_dir(dirfd, name, rel, SkipReason::dependency_dir);
      return std::nullopt;
    }
  } else if (listed(rules.build_dirs) && rules.max_build_dir_files != 0 && !is_tracked(rel)) {
    const std::int64_t mtime = FileStamp::of(st).mtime_ns;
    bool over;
    if (auto it = build_dirs.find(rel); it != build_dirs.end() && it->second.mtime_ns == mtime) {
      over = it->second.over;
    } else {
      std::uint64_t count = 0;
      if (auto sub = open_dir_at(dirfd, name.c_str()); sub.valid())
        count = capped_count(sub.get(), rules.max_build_dir_files);
      over = count > rules.max_build_dir_files;
      build_dirs[rel] = BuildDirMark{mtime, over};
    }
    if (over) {
      skip_dir(dirfd, name, rel, SkipReason::bulky_build_dir);
      return std::nullopt;
    }
  }
  UniqueFd sub = open_dir_at(dirfd, name.c_str());
  if (!sub.valid()) return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
  auto tree = walk_dir(sub.get(), rel, sources, depth + 1);
  if (!tree) return std::unexpected(tree.error());
  auto empty = empty_tree_id();
  if (!empty) return std::unexpected(empty.error());
  if (*tree == *empty) return std::nullopt;
  return TreeEntry{name, std::move(*tree), TreeEntryKind::Tree};
}

std::optional<TreeEntry> SnapshotWalker::State::visit_file(int dirfd, const std::string& name, const std::string& rel,
                                                           const struct stat& st, detail::CachedFile* cached) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Pipes, sockets and devices have no content to keep, and opening a pipe would block the walk.
  if (!S_ISREG(st.st_mode)) {
    out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::unreadable});
    return std::nullopt;
  }
  if (size > rules.max_file_bytes) {
    out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::too_large});
    return std::nullopt;
  }
  FileStamp stamp = FileStamp::of(st);
  std::optional<ObjectId> blob;
  if (cached && cached->stamp == stamp) {
    if (!cached->verified) cached->verified = store->contains(cached->blob);
    if (cached->verified) blob = cached->blob;
  }
  if (!blob) {
    blob = hash_file(dirfd, name, rel, st, stamp);
    if (!blob) {
      out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::unreadable});
      return std::nullopt;
    }
  }
  ++out.files;
  out.bytes += stamp.size;
  if (out.files % 200 == 0) progress->report(out.files, out.bytes);
  const bool executable = (st.st_mode & S_IXUSR) != 0;
  return TreeEntry{name, std::move(*blob), executable ? TreeEntryKind::Executable : TreeEntryKind::File};
}

std::optional<ObjectId> SnapshotWalker::State::hash_file(int dirfd, const std::string& name, const std::string& rel,
                                                         const struct stat& st, FileStamp& stamp) {
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_ino != st.st_ino) return std::nullopt;
  // A file being written while it is read is read again, so a torn copy is not taken for the file.
  for (int attempt = 0; attempt < kHashAttempts; ++attempt) {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
    auto id = store->write_blob_fd(fd.get(), static_cast<std::uint64_t>(before.st_size), child_path(root, rel));
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) return std::nullopt;
    bool steady = FileStamp::of(after) == FileStamp::of(before);
    // Writes within one clock tick of the last change leave the timestamps as they were, so a file
    // changed that recently is read a second time and kept only when both reads agree.
    if (id && steady && FileStamp::of(before).mtime_ns >= now_ns() - kRacyNs) {
      if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
      auto again = store->write_blob_fd(fd.get(), static_cast<std::uint64_t>(before.st_size), child_path(root, rel));
      struct stat last {};
      steady = again && *again == *id && ::fstat(fd.get(), &last) == 0 && FileStamp::of(last) == FileStamp::of(before);
    }
    if (id && steady) {
      stamp = FileStamp::of(after);
      if (++out.hashed == kLooseObjects && !packing) packing = store->start_pack().has_value();
      if (!stamp.racy(walk_started_ns, kRacyNs)) {
        auto& entry = cache.files[rel];  // keeps its slot in the stats taken ahead
        entry.stamp = stamp;
        entry.blob = *id;
        entry.verified = true;
        cache_dirty = true;
      } else if (cache.files.erase(rel)) {
        cache_dirty = true;
      }
      return std::move(*id);
    }
    before = after;
  }
  return std::nullopt;
}

}  // namespace vantro::checkpoint
