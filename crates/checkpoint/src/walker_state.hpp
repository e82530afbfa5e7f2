#pragma once
// The walker's state and what its files share: walker.cpp opens the walker and runs a walk, walker_visit.cpp goes
// through the folders, walker_ignore.cpp asks the ignore rules and the user's index, and walker_store.cpp keeps the
// cache and the store in step (reused ids, trees, the pack).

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

namespace walking {

// A file or directory changed this recently may change again within the same clock tick, so its
// cached state is not trusted on the next walk.
constexpr std::int64_t kRacyNs = 2'000'000'000;
constexpr int kHashAttempts = 3;
// A walk that stores a few files writes them as loose objects; past this many, the rest of its new
// objects go into one pack, as thousands of small files would cost a file each.
constexpr std::uint64_t kLooseObjects = 64;

inline std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::string child_path(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out.append(prefix).push_back('/');
  out.append(name);
  return out;
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
inline std::optional<FileStamp> stamp_at(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}
inline std::uint64_t mix_stamp(std::uint64_t h, const std::optional<FileStamp>& s) {
  if (!s) return mix(h, 1);
  return mix(
      mix(mix(mix(h, s->size), static_cast<std::uint64_t>(s->mtime_ns)), static_cast<std::uint64_t>(s->ctime_ns)),
      s->ino);
}
inline std::uint64_t mix_stat(std::uint64_t h, const fs::path& p) { return mix_stamp(h, stamp_at(p)); }
inline std::uint64_t mix_text(std::uint64_t h, std::string_view text) {
  return mix(h, std::hash<std::string_view>{}(text));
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

}  // namespace walking

using namespace walking;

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

}  // namespace vantro::checkpoint
