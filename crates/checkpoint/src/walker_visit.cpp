// Going through the folders: listings, kept or read afresh, and what each entry gives.
#include "walker_state.hpp"

namespace vantro::checkpoint {

namespace {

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

}  // namespace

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
