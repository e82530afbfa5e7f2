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
#include <future>
#include <system_error>
#include <unordered_map>

#include "ignore_repo.hpp"
#include "limits.hpp"
#include "stat_preload.hpp"
#include "store_stamps.hpp"
#include "tree_id.hpp"
#include "walk_cache.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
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
std::optional<FileStamp> stamp_at(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}
std::uint64_t mix_stamp(std::uint64_t h, const std::optional<FileStamp>& s) {
  if (!s) return mix(h, 1);
  return mix(
      mix(mix(mix(h, s->size), static_cast<std::uint64_t>(s->mtime_ns)), static_cast<std::uint64_t>(s->ctime_ns)),
      s->ino);
}
std::uint64_t mix_stat(std::uint64_t h, const fs::path& p) { return mix_stamp(h, stamp_at(p)); }
std::uint64_t mix_text(std::uint64_t h, std::string_view text) { return mix(h, std::hash<std::string_view>{}(text)); }

// A descriptor of `dirfd` to read its entries from. One opened only as a path is opened again through
// /proc, which, as opening it from its parent, asks to read the folder but not to search it.
int open_for_listing(int dirfd) {
  const int flags = ::fcntl(dirfd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_PATH) == 0) return ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  const std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
  const int fd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names of one read of a listing, without "." and "..".
void take_names(const char* buf, ssize_t size, std::vector<std::string>& names) {
  for (ssize_t at = 0; at < size;) {
    const auto* e = reinterpret_cast<const dirent64*>(buf + at);
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    at += e->d_reclen;
  }
}

// Lists a directory's entry names (without "." and ".."), sorted by their bytes. Read straight from the
// descriptor, from its start: a duplicate would share its offset anyway, and setting one up costs more calls
// than the listing. One opened as a path only is listed through a descriptor of its own.
std::expected<std::vector<std::string>, int> list_names(int dirfd) {
  alignas(dirent64) char buf[32768];
  std::vector<std::string> names;
  if (::lseek(dirfd, 0, SEEK_SET) < 0 && errno != EBADF) return std::unexpected(errno);
  ssize_t got = ::getdents64(dirfd, buf, sizeof buf);
  common::UniqueFd own;
  if (got < 0 && errno == EBADF) {
    own = common::UniqueFd(open_for_listing(dirfd));
    if (!own.valid()) return std::unexpected(errno);
    got = ::getdents64(own.get(), buf, sizeof buf);
  }
  const int fd = own.valid() ? own.get() : dirfd;
  for (; got > 0; got = ::getdents64(fd, buf, sizeof buf)) take_names(buf, got, names);
  if (got < 0) return std::unexpected(errno);
  std::sort(names.begin(), names.end());
  return names;
}

// The walk cache, loaded on a thread of its own, or on this one when no thread can start.
std::future<detail::WalkCache> load_cache_beside(const fs::path& file, const std::string& folder) {
  auto load = [file, folder] { return detail::load_walk_cache(file, folder); };
  try {
    return std::async(std::launch::async, load);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, load);
  }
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
// A folder's entries as a walk finds them, before they are compared with the cached ones.
struct Scratch {
  std::string names;
  std::vector<detail::CachedItem> items;
};
// A name a walk goes on to visit: from a fresh listing, or from the cached one when that still holds.
struct Candidate {
  std::string_view name;
  detail::CachedItem* prev = nullptr;  // what the last walk found at this name
  detail::Seen seen = detail::Seen::unknown;
  bool tracked = false;  // a build or dependency folder the index tracks, known from a listing kept under its stamp
  struct stat st {};     // taken when `seen` is unknown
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
using Config = GitHandle<git_config, git_config_free>;

// The excludes file the Git configuration named when it was last read, and the stamps of the configuration
// files it was read from: while they hold, the configuration would name the same file again.
struct ConfigRead {
  bool read = false;
  std::uint64_t files = 0;
  bool trusted = false;  // no file changed too recently for its stamp to show the next change, none includes another
  std::optional<std::string> excludes;
};

// The Git configuration files that name the excludes file, each with its stamp (none: absent).
struct ConfigFiles {
  std::uint64_t key = 0;  // what finds them
  std::vector<fs::path> files;
  std::vector<std::optional<FileStamp>> stamps;
  void add(fs::path file) {
    stamps.push_back(stamp_at(file));
    files.push_back(std::move(file));
  }
};

// A configuration file that may include another, whose stamp is not among those kept: any include
// section names "include" in its header, whatever the letters' case.
bool may_include(const fs::path& path) {
  // Only a file is read: a pipe in its place would hold the walk.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  auto text = common::read_file_if_exists(path);
  if (!text) return true;
  return *text && common::ascii_lower(**text).find("include") != std::string::npos;
}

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
  fs::path ignore_config;  // the ignore repository's own configuration file
  ConfigRead config_read;
  std::optional<std::uint64_t> last_root_sources;

  std::optional<detail::RawId> empty_tree;
  detail::WalkCache cache;
  detail::StatPreload preload;  // this walk's stats of the cached entries, taken ahead
  bool cache_dirty = false;
  std::uint32_t walks = 0;
  std::vector<Scratch> scratch = std::vector<Scratch>(kMaxWalkDepth + 1);  // one per depth
  std::unordered_map<std::string, BuildDirMark> build_dirs;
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
  FileStamp index_stamp;  // the user's index as this walk found it

  std::expected<detail::RawId, CheckpointError> walk_dir(int dirfd, const std::string& prefix, IgnoreSources sources,
                                                         int depth, const detail::StatPreload::Taken& ahead);
  bool cached_listing(int dirfd, detail::CachedFolder& folder, const detail::Seen* seen,
                      std::vector<Candidate>& listing);
  std::expected<std::vector<Candidate>, CheckpointError> fresh_listing(int dirfd, const std::string& prefix,
                                                                       detail::CachedFolder* folder,
                                                                       std::vector<std::string>& names,
                                                                       bool& asked_index);
  bool listing_holds(const detail::CachedFolder* folder, const FileStamp& dir, const IgnoreSources& sources) const;
  std::expected<detail::CachedItem, CheckpointError> visit(int dirfd, Candidate& c, const std::string& rel,
                                                           const IgnoreSources& sources, int depth);
  std::expected<detail::CachedItem, CheckpointError> visit_dir(int dirfd, const Candidate& c, const std::string& rel,
                                                               const IgnoreSources& sources, int depth);
  std::expected<detail::CachedItem, CheckpointError> visit_link(int dirfd, const Candidate& c, const std::string& rel);
  detail::CachedItem visit_file(int dirfd, const Candidate& c, const std::string& rel);
  bool reusable(detail::CachedItem& item);
  std::optional<detail::CachedItem> kept(const Candidate& c);
  void count_file(std::uint64_t bytes);
  std::optional<ObjectId> hash_file(int dirfd, const std::string& name, const std::string& rel, const struct stat& st,
                                    FileStamp& stamp);
  std::expected<detail::RawId, CheckpointError> store_tree(const std::string& prefix, detail::CachedFolder* old,
                                                           detail::CachedFolder& fresh);
  std::expected<detail::RawId, CheckpointError> empty_tree_id();
  void doubt_store();
  void check_store();
  void take_index_stamp();
  void forget_unwalked();
  std::expected<void, CheckpointError> finish_pack();
  std::expected<void, CheckpointError> sync_written();
  std::uint64_t root_sources();
  std::optional<std::string> excludes_file(const ConfigFiles& config);
  std::optional<std::string> read_excludes_file(bool& trusted);
  IgnoreSources with_gitignore(int dirfd, const std::string& prefix, IgnoreSources sources,
                               const detail::CachedFolder* old, const FileStamp& dir);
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
  if (s_ && s_->cache_dirty) detail::save_walk_cache(s_->cache_file, s_->root, s_->cache, true);
}

const objects::GitObjectStore& SnapshotWalker::store() const { return *s_->store; }
const std::string& SnapshotWalker::folder() const { return s_->root; }
const SnapshotRules& SnapshotWalker::rules() const { return s_->rules; }

std::expected<std::unique_ptr<SnapshotWalker>, CheckpointError> SnapshotWalker::open(const fs::path& shadow,
                                                                                     const std::string& folder,
                                                                                     SnapshotRules rules) {
  // Several folders of one workspace share the repository: one cache file per folder.
  const fs::path cache_file = shadow / ("vantro-files-" + std::to_string(std::hash<std::string>{}(folder)) + ".cache");
  // A new process spends this long loading libgit2 and opening the repositories, which the cache needs
  // neither of: it is read meanwhile.
  auto cache = load_cache_beside(cache_file, folder);
  auto store = objects::GitObjectStore::open(shadow);
  if (!store) return std::unexpected(CheckpointError::object(store.error()));
  auto s = std::make_unique<State>();
  s->store = std::move(*store);
  s->root = folder;
  s->rules = std::move(rules);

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
  const std::string exclude = detail::exclude_text(s->rules);
  {
    const auto file = shadow / "info" / "exclude";
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return std::unexpected(CheckpointError::io(errno, file.string()));
    if (auto err = common::write_all(fd.get(), exclude))
      return std::unexpected(CheckpointError::io(err.value(), file.string()));
    if (fd.close() != 0) return std::unexpected(CheckpointError::io(errno, file.string()));
  }
  if (auto opened = detail::open_ignore_repo(shadow, folder, exclude, &s->ignore_repo.p); !opened)
    return std::unexpected(opened.error());

  s->cache_file = cache_file;
  s->cache = cache.get();
  s->objects_dir = shadow / "objects";

  s->exclude_digest = mix_text(0, exclude);
  s->ignore_config = fs::path(git_repository_path(s->ignore_repo.p)) / "config";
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

namespace {
bool removed_unreadable_object(const std::expected<WalkOutput, CheckpointError>& walked) {
  if (walked) return false;
  const auto* object = std::get_if<CheckpointError::Object>(&walked.error().value);
  return object && object->error.is<objects::ObjectError::Corrupt>();
}
}  // namespace

std::expected<WalkOutput, CheckpointError> SnapshotWalker::walk(SnapshotProgress& progress, const CancelCheck& cancel,
                                                                bool past_budget) {
  auto walked = walk_once(progress, cancel, past_budget);
  // The store removed a loose object it could not read (a power cut left it empty), and a cut leaves every object
  // of its last unsynced writes so: those go too, and the walk runs once more with every id the cache takes as
  // stored looked up again, so that it writes them anew.
  if (removed_unreadable_object(walked)) {
    (void)s_->store->remove_empty_loose();
    s_->doubt_store();
    walked = walk_once(progress, cancel, past_budget);
  }
  return walked;
}

// Every cached id is looked up in the store again before it is reused.
void SnapshotWalker::State::doubt_store() {
  for (auto& [prefix, folder] : cache.folders) {
    folder.tree_verified = false;
    for (auto& item : folder.items) item.verified = 0;
    folder.doubted = true;
  }
  empty_tree.reset();
}

std::expected<WalkOutput, CheckpointError> SnapshotWalker::walk_once(SnapshotProgress& progress,
                                                                     const CancelCheck& cancel, bool past_budget) {
  auto& s = *s_;
  s.index_read = false;
  if (std::exchange(s.flush_rules, false)) git_attr_cache_flush(s.ignore_repo.p);
  s.out = WalkOutput{};
  s.progress = &progress;
  s.cancel = &cancel;
  s.walk_started_ns = now_ns();
  ++s.walks;
  UniqueFd root(::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return std::unexpected(CheckpointError::io(errno, s.root));
  auto tree = [&] {
    struct Running {
      State& s;
      ~Running() { s.preload.stop(); }
    } running{s};
    // The stats taken ahead read only names, types and stamps, which neither step below changes.
    s.preload.start(root.get(), s.cache);
    s.check_store();
    s.take_index_stamp();
    detail::StatPreload::Taken ahead;
    if (auto it = s.cache.folders.find(""); it != s.cache.folders.end()) ahead = s.preload.take(it->second);
    return s.walk_dir(root.get(), "", IgnoreSources{s.root_sources(), false}, 0, ahead);
  }();
  if (auto packed = s.finish_pack(); !packed && tree) tree = std::unexpected(packed.error());
  if (auto synced = s.sync_written(); !synced && tree) tree = std::unexpected(synced.error());
  if (tree) s.forget_unwalked();
  // A walk that stopped early leaves doubts it did not look into: the whole file is written.
  if (s.cache_dirty || !tree) {
    detail::save_walk_cache(s.cache_file, s.root, s.cache, !tree);
    s.cache_dirty = false;
  }
  if (!tree) return std::unexpected(tree.error());
  progress.report(s.out.files, s.out.bytes);
  if (!past_budget && s.out.bytes > s.rules.budget_bytes)
    return std::unexpected(CheckpointError{CheckpointError::BudgetExceeded{s.root, s.out.bytes, s.rules.budget_bytes}});
  s.out.tree = detail::object_id(*tree);
  return std::move(s.out);
}

// What the cache file is about to vouch for, and what the rows after this walk name, is made durable first: a
// power cut must not leave a cache or a row naming an object the shadow repository lost.
std::expected<void, CheckpointError> SnapshotWalker::State::sync_written() {
  auto synced = store->sync_written();
  if (synced) return {};
  cache = {};
  empty_tree.reset();
  cache_dirty = true;
  return std::unexpected(CheckpointError::object(synced.error()));
}

std::expected<void, CheckpointError> SnapshotWalker::State::finish_pack() {
  if (!std::exchange(packing, false)) return {};
  auto done = store->finish_pack();
  if (done) return {};
  // The pack is lost: nothing learned in this walk may point into it.
  cache = {};
  empty_tree.reset();
  cache_dirty = true;
  return std::unexpected(CheckpointError::object(done.error()));
}

// A folder this walk did not reach (gone, or now ignored) is forgotten, so that its entry is not
// taken for current later, when the index it asked may have changed.
void SnapshotWalker::State::forget_unwalked() {
  std::erase_if(cache.folders, [&](const auto& entry) {
    if (entry.second.walk == walks) return false;
    cache.changed.insert(entry.first);
    cache_dirty = true;
    return true;
  });
  // What the walk found stored again is on file already; what it did not look up again must be
  // written as doubted, since the file now keeps the object folders' new stamps.
  for (auto& [prefix, folder] : cache.folders) {
    if (!std::exchange(folder.doubted, false)) continue;
    bool doubts = !folder.tree_verified;
    for (const auto& item : folder.items) doubts |= item.verified == 0;
    if (doubts) cache.changed.insert(prefix);
  }
}

// The user's index decides which ignored names are kept: a listing that asked it holds while the
// index keeps its stamp. One changed too recently matches no stamp, as it may change again unseen.
void SnapshotWalker::State::take_index_stamp() {
  index_stamp = FileStamp{};
  if (!user_repo.p) return;
  const fs::path file = fs::path(git_repository_path(user_repo.p)) / "index";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  index_stamp = FileStamp::of(st);
  if (index_stamp.racy(walk_started_ns, kRacyNs)) index_stamp = FileStamp{-1, -1, 0, 0};
}

// A cached id whose folder in the store changed since it was known stored may be gone (a loose
// object removed, a pack replaced): it is looked up again before reuse.
namespace {

bool stored_as_blob(const detail::CachedItem& item) {
  return item.kind == detail::ItemKind::file || item.kind == detail::ItemKind::executable ||
         item.kind == detail::ItemKind::symlink;
}

// The store folders of every id the cache takes as stored, and the packs, which may hold any of them.
detail::StoreFolders vouched_folders(const detail::WalkCache& cache) {
  detail::StoreFolders wanted;
  wanted.set(detail::kPackFolder);
  for (const auto& [prefix, folder] : cache.folders) {
    if (folder.tree_verified) wanted.set(detail::fanout_of(folder.tree));
    for (const auto& item : folder.items)
      if (item.verified && stored_as_blob(item)) wanted.set(detail::fanout_of(item.id));
  }
  return wanted;
}

}  // namespace

// Only the folders of ids taken as stored are read: any other holds nothing the cache relies on, and
// its stamp, taken as unsettled, makes an id found there later be looked up again.
void SnapshotWalker::State::check_store() {
  const auto wanted = vouched_folders(cache);
  const auto now = detail::take_store_stamps(objects_dir, wanted, now_ns(), kRacyNs);
  std::array<bool, detail::kStoreFolders> changed{};
  bool any = false;
  for (std::size_t i = 0; i < detail::kStoreFolders; ++i) {
    changed[i] = detail::store_folder_changed(cache.store, now, i);
    any |= wanted[i] && changed[i];
  }
  if (any) {
    const bool packs = changed[detail::kPackFolder];
    auto gone = [&](const detail::RawId& id) { return packs || changed[detail::fanout_of(id)]; };
    for (auto& [prefix, folder] : cache.folders) {
      if (gone(folder.tree)) folder.tree_verified = false;
      for (auto& item : folder.items)
        if (item.verified && stored_as_blob(item) && gone(item.id)) item.verified = 0;
      folder.doubted = true;
    }
  }
  // Stored objects change the stamps on most walks; only a folder that now vouches for its objects
  // is worth a new cache file.
  if (detail::store_newly_settled(cache.store, now)) cache_dirty = true;
  cache.store = now;
}

std::expected<detail::RawId, CheckpointError> SnapshotWalker::State::empty_tree_id() {
  if (!empty_tree) {
    auto id = store->write_tree({});
    if (!id) return std::unexpected(CheckpointError::object(id.error()));
    auto raw = detail::raw_id(*id);
    if (!raw) return std::unexpected(CheckpointError::git("tree id is not SHA-1: " + id->hex));
    empty_tree = *raw;
  }
  return *empty_tree;
}

// Every ignore source above the folder's own .gitignore files: the exclude rules and the global
// Git configuration and ignore files.
std::uint64_t SnapshotWalker::State::root_sources() {
  std::uint64_t digest = exclude_digest;
  ConfigFiles config;
  const char* home = std::getenv("HOME");
  if (home) {
    config.add(fs::path(home) / ".gitconfig");
    config.add(fs::path(home) / ".config/git/config");
    digest = mix_stamp(mix_stamp(digest, config.stamps[0]), config.stamps[1]);
    digest = mix_stat(digest, fs::path(home) / ".config/git/ignore");
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg) digest = mix_stat(digest, fs::path(xdg) / "git/ignore");
  config.key = mix_text(mix_text(0, home ? home : "-"), xdg ? xdg : "-");
  if (xdg) config.add(fs::path(xdg) / "git/config");
  config.add(ignore_config);
  config.add("/etc/gitconfig");
  if (auto excludes = excludes_file(config)) digest = mix_stat(mix_text(digest, *excludes), *excludes);
  // libgit2 keeps an ignore file it read while the file's time, size and inode stay the same.
  if (std::exchange(last_root_sources, digest).value_or(digest) != digest) git_attr_cache_flush(ignore_repo.p);
  return digest;
}

// The configuration is read again only when a file it comes from changed, or may have changed unseen.
std::optional<std::string> SnapshotWalker::State::excludes_file(const ConfigFiles& config) {
  std::uint64_t key = config.key;
  bool trusted = true;
  for (const auto& stamp : config.stamps) {
    key = mix_stamp(key, stamp);
    trusted = trusted && !(stamp && stamp->racy(walk_started_ns, kRacyNs));
  }
  if (config_read.trusted && config_read.files == key) return config_read.excludes;
  for (std::size_t i = 0; i < config.files.size(); ++i)
    trusted = trusted && !(config.stamps[i] && may_include(config.files[i]));
  // Where a stamp of ours changed, libgit2's own (time, size, inode) may not have.
  if (config_read.read && config_read.files != key && !detail::reopen_ignore_repo(root, &ignore_repo.p))
    trusted = false;
  auto excludes = read_excludes_file(trusted);
  // libgit2 reads the excludes file's name once, with the first ignore rules it needs.
  if (excludes != config_read.excludes) git_attr_cache_flush(ignore_repo.p);
  config_read = ConfigRead{true, key, trusted, excludes};
  return excludes;
}

std::optional<std::string> SnapshotWalker::State::read_excludes_file(bool& trusted) {
  Config cfg;
  if (git_repository_config_snapshot(&cfg.p, ignore_repo.p) != 0) {
    trusted = false;
    return std::nullopt;
  }
  git_buf buf = GIT_BUF_INIT;
  std::optional<std::string> excludes;
  if (git_config_get_path(&buf, cfg.p, "core.excludesfile") == 0) excludes = std::string(buf.ptr);
  git_buf_dispose(&buf);
  return excludes;
}

namespace {
constexpr std::uint64_t kNoGitignore = 7;
// A .gitignore that is there yet cannot be followed (a link to nothing yet): not absent, as its target
// may come without moving the folder's stamp.
constexpr std::uint64_t kUnfollowedGitignore = 11;
}  // namespace

// `old` is the folder as last walked and `dir` its listing's stamp now.
IgnoreSources SnapshotWalker::State::with_gitignore(int dirfd, const std::string& prefix, IgnoreSources sources,
                                                    const detail::CachedFolder* old, const FileStamp& dir) {
  // A listing that kept its stamp had no name added: a .gitignore absent then is absent now.
  const bool was_absent = old && old->dir != FileStamp{} && old->dir == dir &&
                          old->sources == mix(sources.digest, kNoGitignore) && !old->find(".gitignore");
  struct stat gi {};
  std::optional<FileStamp> stamp;
  bool unfollowed = false;
  // The link itself first: a missing file, by far the most common case, then costs one call.
  if (!was_absent && ::fstatat(dirfd, ".gitignore", &gi, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(gi.st_mode) || ::fstatat(dirfd, ".gitignore", &gi, 0) == 0) stamp = FileStamp::of(gi);
    else unfollowed = true;
  }
  if (auto [it, added] = rules_seen.try_emplace(prefix, stamp); !added && it->second != stamp) {
    git_attr_cache_flush(ignore_repo.p);
    it->second = stamp;
  }
  if (!stamp) {
    sources.digest = mix(sources.digest, unfollowed ? kUnfollowedGitignore : kNoGitignore);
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

// The names the last walk kept here still hold when neither the listing, nor a rule above it, nor
// (where it decided) the user's index changed since.
bool SnapshotWalker::State::listing_holds(const detail::CachedFolder* folder, const FileStamp& dir,
                                          const IgnoreSources& sources) const {
  if (!folder || folder->dir == FileStamp{} || folder->dir != dir || folder->sources != sources.digest || sources.racy)
    return false;
  return !folder->asked_index || (folder->index == index_stamp && index_stamp != FileStamp{-1, -1, 0, 0});
}

// The cached names, each with what its stat showed; false when one is gone or became another kind of
// entry, which a listing that kept its stamp does not allow but a clock tick can hide.
bool SnapshotWalker::State::cached_listing(int dirfd, detail::CachedFolder& folder, const detail::Seen* seen,
                                           std::vector<Candidate>& listing) {
  listing.resize(folder.items.size());
  std::string name;
  for (std::size_t i = 0; i < folder.items.size(); ++i) {
    Candidate& c = listing[i];
    c.name = folder.name(folder.items[i]);
    c.prev = &folder.items[i];
    c.seen = seen[i];
    c.tracked = folder.asked_index && c.prev->tracked != 0;
    if (c.seen != detail::Seen::unknown) continue;
    name.assign(c.name);
    if (::fstatat(dirfd, name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0 || (c.st.st_mode & S_IFMT) != c.prev->type)
      return false;
  }
  return true;
}

// The names of a listing read afresh that the ignore rules leave, or that the user's index tracks.
std::expected<std::vector<Candidate>, CheckpointError> SnapshotWalker::State::fresh_listing(
    int dirfd, const std::string& prefix, detail::CachedFolder* folder, std::vector<std::string>& names,
    bool& asked_index) {
  auto listed = list_names(dirfd);
  if (!listed) return std::unexpected(CheckpointError::io(listed.error(), child_path(root, prefix)));
  names = std::move(*listed);
  std::vector<Candidate> kept;
  kept.reserve(names.size());
  for (const auto& name : names) {
    // Temporary files of our own atomic writes are never kept; those whose writer is gone are removed.
    if (common::is_atomic_temp_name(name)) {
      common::remove_stale_atomic_temp(dirfd, name);
      continue;
    }
    if (name == ".git") continue;
    Candidate c;
    if (::fstatat(dirfd, name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string rel = child_path(prefix, name);
    if (query_ignored(rel, S_ISDIR(c.st.st_mode))) {
      asked_index = true;
      if (!is_tracked(rel)) continue;
    }
    c.name = name;
    c.prev = folder ? folder->find(name) : nullptr;
    kept.push_back(c);
  }
  return kept;
}

// `ahead` is what a stat thread took of the folder, and `dirfd` the folder it opened when `ahead.opened`.
std::expected<detail::RawId, CheckpointError> SnapshotWalker::State::walk_dir(int dirfd, const std::string& prefix,
                                                                              IgnoreSources sources, int depth,
                                                                              const detail::StatPreload::Taken& ahead) {
  // The listing's stamp is taken before the listing, so a change made while it is read moves it.
  struct stat dst = ahead.dir;
  if (!ahead.opened && ::fstat(dirfd, &dst) != 0)
    return std::unexpected(CheckpointError::io(errno, child_path(root, prefix)));
  const FileStamp dir = FileStamp::of(dst);
  detail::CachedFolder* old = nullptr;
  if (auto it = cache.folders.find(prefix); it != cache.folders.end()) old = &it->second;
  sources = with_gitignore(dirfd, prefix, sources, old, dir);
  detail::CachedFolder fresh;
  fresh.sources = sources.digest;
  fresh.index = index_stamp;
  std::vector<Candidate> candidates;
  std::vector<std::string> names;
  bool cached = false;
  if (listing_holds(old, dir, sources)) {
    // Taken of another directory, the stats ahead are of no use.
    const detail::Seen* seen = ahead.dir.st_dev == dst.st_dev && ahead.dir.st_ino == dst.st_ino ? ahead.seen : nullptr;
    std::vector<detail::Seen> own;
    if (!seen) {
      own.resize(old->items.size());
      detail::see_items(dirfd, *old, own.data());
      seen = own.data();
    }
    cached = cached_listing(dirfd, *old, seen, candidates);
  }
  if (cached) {
    fresh.asked_index = old->asked_index;
    fresh.index = old->index;
  } else {
    auto listed = fresh_listing(dirfd, prefix, old, names, fresh.asked_index);
    if (!listed) return std::unexpected(listed.error());
    candidates = std::move(*listed);
  }
  // Built in this depth's scratch space, kept across walks, and copied only when it differs.
  scratch[depth].names.clear();
  scratch[depth].items.clear();
  for (auto& c : candidates) {
    if (cancel->is_cancelled()) return std::unexpected(CheckpointError::cancelled());
    // Most names are kept as they were, and need no path of their own.
    std::expected<detail::CachedItem, CheckpointError> item;
    if (auto same = kept(c)) item = *same;
    else item = visit(dirfd, c, child_path(prefix, c.name), sources, depth);
    if (!item) return std::unexpected(item.error());
    // The index decided that this folder is kept: the listing holds only while the index keeps its stamp.
    if (item->tracked) {
      fresh.asked_index = true;
      fresh.index = index_stamp;
    }
    Scratch& built = scratch[depth];
    item->name_at = static_cast<std::uint32_t>(built.names.size());
    item->name_len = static_cast<std::uint32_t>(c.name.size());
    built.names += c.name;
    built.items.push_back(*item);
  }
  if (!fresh.asked_index) fresh.index = FileStamp{};
  if (!sources.racy && !dir.racy(walk_started_ns, kRacyNs)) fresh.dir = dir;
  fresh.names = scratch[depth].names;
  fresh.items = scratch[depth].items;
  return store_tree(prefix, old, fresh);
}

namespace {

bool same_items(const detail::CachedFolder& a, const detail::CachedFolder& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto &x = a.items[i], &y = b.items[i];
    if (x.kind != y.kind || x.id != y.id || a.name(x) != b.name(y)) return false;
  }
  return true;
}

// The entries of a folder's tree: its kept names less those that gave nothing, or an empty folder.
std::vector<TreeEntry> tree_entries(const detail::CachedFolder& folder, const detail::RawId& empty) {
  std::vector<TreeEntry> entries;
  entries.reserve(folder.items.size());
  for (const auto& item : folder.items) {
    if (item.kind == detail::ItemKind::skipped || (item.kind == detail::ItemKind::tree && item.id == empty)) continue;
    const auto kind = item.kind == detail::ItemKind::tree         ? TreeEntryKind::Tree
                      : item.kind == detail::ItemKind::symlink    ? TreeEntryKind::Symlink
                      : item.kind == detail::ItemKind::executable ? TreeEntryKind::Executable
                                                                  : TreeEntryKind::File;
    entries.push_back(TreeEntry{std::string(folder.name(item)), detail::object_id(item.id), kind});
  }
  return entries;
}

bool same_record(const detail::CachedFolder& a, const detail::CachedFolder& b) {
  if (a.dir != b.dir || a.index != b.index || a.sources != b.sources || a.asked_index != b.asked_index ||
      a.tree != b.tree || a.tree_verified != b.tree_verified || a.names != b.names || !same_items(a, b))
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto &x = a.items[i], &y = b.items[i];
    if (x.stamp != y.stamp || x.type != y.type || x.verified != y.verified || x.tracked != y.tracked) return false;
  }
  return true;
}

}  // namespace

// The folder's tree: the last one when its entries are the same and it is still stored, else built,
// and written only when the store lacks it.
std::expected<detail::RawId, CheckpointError> SnapshotWalker::State::store_tree(const std::string& prefix,
                                                                                detail::CachedFolder* old,
                                                                                detail::CachedFolder& fresh) {
  if (old && old->tree != detail::RawId{} && same_items(*old, fresh)) {
    if (!old->tree_verified) old->tree_verified = store->contains(detail::object_id(old->tree));
    if (old->tree_verified) fresh.tree = old->tree;
  }
  if (fresh.tree == detail::RawId{}) {
    auto empty = empty_tree_id();
    if (!empty) return std::unexpected(empty.error());
    const std::vector<TreeEntry> entries = tree_entries(fresh, *empty);
    // A new process has no tree of its own; a tree already stored needs no writing.
    std::optional<ObjectId> id = detail::tree_id_of(entries);
    if (!id || !store->contains(*id)) {
      auto written = store->write_tree(entries);
      if (!written) return std::unexpected(CheckpointError::object(written.error()));
      id = std::move(*written);
    }
    auto raw = detail::raw_id(*id);
    if (!raw) return std::unexpected(CheckpointError::git("tree id is not SHA-1: " + id->hex));
    fresh.tree = *raw;
  }
  fresh.tree_verified = true;
  if (old && same_record(*old, fresh)) {
    old->walk = walks;
    return old->tree;
  }
  fresh.keep(fresh.names, fresh.items);
  fresh.walk = walks;
  cache_dirty = true;
  cache.changed.insert(prefix);
  const detail::RawId tree = fresh.tree;
  if (old) *old = std::move(fresh);
  else cache.folders.emplace(prefix, std::move(fresh));
  return tree;
}

// A cached id that its object folder no longer vouches for is looked up once.
bool SnapshotWalker::State::reusable(detail::CachedItem& item) {
  if (!item.verified) item.verified = store->contains(detail::object_id(item.id));
  return item.verified;
}

void SnapshotWalker::State::count_file(std::uint64_t bytes) {
  ++out.files;
  out.bytes += bytes;
  if (out.files % 200 == 0) progress->report(out.files, out.bytes);
}

// The last walk's item, when its stat showed it unchanged and its id is still stored.
std::optional<detail::CachedItem> SnapshotWalker::State::kept(const Candidate& c) {
  if (c.seen != detail::Seen::same) return std::nullopt;
  const bool link = c.prev->kind == detail::ItemKind::symlink;
  // A file kept under other rules may be too large for these.
  if ((!link && c.prev->stamp.size > rules.max_file_bytes) || !reusable(*c.prev)) return std::nullopt;
  if (link) ++out.files;
  else count_file(c.prev->stamp.size);
  return *c.prev;
}

std::expected<detail::CachedItem, CheckpointError> SnapshotWalker::State::visit(int dirfd, Candidate& c,
                                                                                const std::string& rel,
                                                                                const IgnoreSources& sources,
                                                                                int depth) {
  if (c.seen == detail::Seen::folder) return visit_dir(dirfd, c, rel, sources, depth);
  // Seen unchanged, yet not kept: stat'ed again to be read.
  if (c.seen == detail::Seen::same) {
    const std::string name(c.name);
    if (::fstatat(dirfd, name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
    c.seen = detail::Seen::unknown;
  }
  detail::CachedItem skipped;
  skipped.type = c.st.st_mode & S_IFMT;
  // Tree names must read back as the same text; a name that is not UTF-8 cannot be restored.
  if (common::first_invalid_utf8(c.name)) {
    out.skipped.push_back(SkippedPath{common::utf8_lossy(rel), static_cast<std::uint64_t>(c.st.st_size), std::nullopt,
                                      SkipReason::unreadable});
    return skipped;
  }
  if (S_ISLNK(c.st.st_mode)) return visit_link(dirfd, c, rel);
  if (S_ISDIR(c.st.st_mode)) return visit_dir(dirfd, c, rel, sources, depth);
  return visit_file(dirfd, c, rel);
}

void SnapshotWalker::State::skip_dir(int dirfd, const std::string& name, const std::string& rel, SkipReason reason) {
  const std::uint64_t cap = std::max<std::uint64_t>(rules.max_build_dir_files, 64);
  std::uint64_t count = 0;
  if (auto sub = open_dir_at(dirfd, name.c_str()); sub.valid()) count = capped_count(sub.get(), cap);
  out.skipped.push_back(SkippedPath{rel, 0, count, reason});
}

std::expected<detail::CachedItem, CheckpointError> SnapshotWalker::State::visit_dir(int dirfd, const Candidate& c,
                                                                                    const std::string& rel,
                                                                                    const IgnoreSources& sources,
                                                                                    int depth) {
  detail::CachedItem item;
  item.type = S_IFDIR;
  const std::string name(c.name);
  if (depth + 1 >= kMaxWalkDepth) {
    skip_dir(dirfd, name, rel, SkipReason::unreadable);
    return item;
  }
  auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const bool dependency = listed(rules.dependency_dirs);
  const bool build = !dependency && listed(rules.build_dirs) && rules.max_build_dir_files != 0;
  if (dependency || build) item.tracked = c.tracked || is_tracked(rel);
  if (dependency && !item.tracked) {
    skip_dir(dirfd, name, rel, SkipReason::dependency_dir);
    return item;
  }
  if (build && !item.tracked) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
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
      return item;
    }
  }
  // Once the walk is here no stat thread reads the folder, which may be changing.
  detail::StatPreload::Taken ahead;
  if (auto it = cache.folders.find(rel); it != cache.folders.end()) ahead = preload.take(it->second);
  UniqueFd sub = ahead.opened ? std::move(ahead.fd) : open_dir_at(dirfd, name.c_str());
  if (!sub.valid()) return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
  auto tree = walk_dir(sub.get(), rel, sources, depth + 1, ahead);
  if (!tree) return std::unexpected(tree.error());
  item.kind = detail::ItemKind::tree;
  item.id = *tree;
  item.verified = true;
  return item;
}

std::expected<detail::CachedItem, CheckpointError> SnapshotWalker::State::visit_link(int dirfd, const Candidate& c,
                                                                                     const std::string& rel) {
  detail::CachedItem item;
  item.type = S_IFLNK;
  item.kind = detail::ItemKind::symlink;
  ++out.files;
  // A link is never changed in place: one with the same stamp has the same target.
  const FileStamp stamp = FileStamp::of(c.st);
  if (c.prev && c.prev->kind == detail::ItemKind::symlink && c.prev->stamp == stamp && stamp != FileStamp{} &&
      reusable(*c.prev))
    return *c.prev;
  std::string target(static_cast<std::size_t>(c.st.st_size > 0 ? c.st.st_size : 256) + 1, '\0');
  const std::string name(c.name);
  ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(CheckpointError::io(errno, child_path(root, rel)));
  target.resize(static_cast<std::size_t>(n));
  auto id = store->write_blob(target);
  if (!id) return std::unexpected(CheckpointError::object(id.error()));
  auto raw = detail::raw_id(*id);
  if (!raw) return std::unexpected(CheckpointError::git("blob id is not SHA-1: " + id->hex));
  item.id = *raw;
  item.verified = true;
  if (!stamp.racy(walk_started_ns, kRacyNs)) item.stamp = stamp;
  return item;
}

detail::CachedItem SnapshotWalker::State::visit_file(int dirfd, const Candidate& c, const std::string& rel) {
  const struct stat& st = c.st;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  detail::CachedItem item;
  item.type = st.st_mode & S_IFMT;
  // Pipes, sockets and devices have no content to keep, and opening a pipe would block the walk.
  if (!S_ISREG(st.st_mode)) {
    out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::unreadable});
    return item;
  }
  if (size > rules.max_file_bytes) {
    out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::too_large});
    return item;
  }
  FileStamp stamp = FileStamp::of(st);
  const bool executable = (st.st_mode & S_IXUSR) != 0;
  const auto kind = executable ? detail::ItemKind::executable : detail::ItemKind::file;
  if (c.prev && c.prev->kind == kind && c.prev->stamp == stamp && stamp != FileStamp{} && reusable(*c.prev)) {
    count_file(size);
    return *c.prev;
  }
  const std::string name(c.name);
  auto blob = hash_file(dirfd, name, rel, st, stamp);
  std::optional<detail::RawId> raw = blob ? detail::raw_id(*blob) : std::nullopt;
  if (!raw) {
    out.skipped.push_back(SkippedPath{rel, size, std::nullopt, SkipReason::unreadable});
    return item;
  }
  count_file(stamp.size);
  item.kind = kind;
  item.id = *raw;
  item.verified = true;
  // A stamp taken within a clock tick of the last change may not move with the next one.
  if (!stamp.racy(walk_started_ns, kRacyNs)) item.stamp = stamp;
  return item;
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
      return std::move(*id);
    }
    before = after;
  }
  return std::nullopt;
}

}  // namespace vantro::checkpoint
