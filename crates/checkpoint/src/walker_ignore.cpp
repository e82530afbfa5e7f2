// The ignore rules a walk asks and their sources' digests, and the user's index.
#include "walker_state.hpp"

namespace vantro::checkpoint {

namespace {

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

}  // namespace vantro::checkpoint
