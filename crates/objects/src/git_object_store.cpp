#include "vantro/objects/git_object_store.hpp"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "chunk.hpp"
#include "pack_sink.hpp"

namespace vantro::objects {
namespace fs = std::filesystem;
namespace {

void init_libgit2() {
  // Initialised once and never shut down: stores may live until the process ends.
  static const int once = git_libgit2_init();
  (void)once;
}

std::string last_git_error() {
  const git_error* e = git_error_last();
  return e && e->message ? std::string(e->message) : std::string("libgit2 error");
}

ObjectError git_failure(int code, const ObjectId& id) {
  if (code == GIT_ENOTFOUND) return ObjectError::NotFound{id};
  return ObjectError::Backend{last_git_error()};
}

std::unexpected<ObjectError> backend() { return std::unexpected(ObjectError(ObjectError::Backend{last_git_error()})); }

std::expected<git_oid, ObjectError> to_oid(const ObjectId& id) {
  if (id.algo != ObjectAlgo::GitSha1) return std::unexpected(ObjectError::AlgoMismatch{ObjectAlgo::GitSha1, id.algo});
  git_oid oid;
  if (id.hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, id.hex.data(), id.hex.size()) != 0)
    return std::unexpected(ObjectError::BadId{id.hex});
  return oid;
}

ObjectId from_oid(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return ObjectId{ObjectAlgo::GitSha1, std::string(buf, GIT_OID_HEXSZ)};
}

TreeEntryKind kind_of(git_filemode_t mode) {
  switch (static_cast<int>(mode)) {
    case 0100755: return TreeEntryKind::Executable;
    case 0040000: return TreeEntryKind::Tree;
    case 0120000: return TreeEntryKind::Symlink;
    default: return TreeEntryKind::File;
  }
}

git_filemode_t mode_of(TreeEntryKind kind) {
  switch (kind) {
    case TreeEntryKind::Executable: return GIT_FILEMODE_BLOB_EXECUTABLE;
    case TreeEntryKind::Tree: return GIT_FILEMODE_TREE;
    case TreeEntryKind::Symlink: return GIT_FILEMODE_LINK;
    case TreeEntryKind::File: break;
  }
  return GIT_FILEMODE_BLOB;
}

template <class T, void (*Free)(T*)>
struct GitPtr {
  T* p = nullptr;
  ~GitPtr() {
    if (p) Free(p);
  }
};
using BlobPtr = GitPtr<git_blob, git_blob_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using OdbPtr = GitPtr<git_odb, git_odb_free>;
using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;
using OdbStreamPtr = GitPtr<git_odb_stream, git_odb_stream_free>;
using TreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;

fs::path loose_path(const fs::path& objects, std::string_view hex) {
  return objects / hex.substr(0, 2) / hex.substr(2);
}

std::unexpected<ObjectError> io_at(int err, const fs::path& path) {
  return std::unexpected(ObjectError::io(err).at(path.string()));
}

std::expected<void, ObjectError> sync_folder(const fs::path& dir) {
  if (auto r = common::sync_directory(dir); !r)
    return std::unexpected(ObjectError(ObjectError::Io{r.error().code, dir.string()}));
  return {};
}

enum class SyncKind { data, whole, folder };

struct SyncTarget {
  fs::path path;
  SyncKind kind;
};

// A file's data (all of it, `whole`, for a file a repository is opened by), or a folder; false for a file not
// there as a loose file (it was in the repository before, in a pack, and the write left it there).
std::expected<bool, ObjectError> sync_one(const SyncTarget& target) {
  if (target.kind == SyncKind::folder) {
    if (auto r = sync_folder(target.path); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  common::UniqueFd fd(::open(target.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() && errno == ENOENT && target.kind == SyncKind::data) return false;
  if (!fd.valid()) return io_at(errno, target.path);
  if ((target.kind == SyncKind::whole ? ::fsync(fd.get()) : ::fdatasync(fd.get())) != 0)
    return io_at(errno, target.path);
  return true;
}

std::vector<SyncTarget> sync_targets(const std::vector<fs::path>& paths, SyncKind kind) {
  std::vector<SyncTarget> targets;
  targets.reserve(paths.size());
  for (const fs::path& path : paths) targets.push_back({path, kind});
  return targets;
}

// The syncs run side by side: the file system commits its journal for all of them at once, where one after
// another each waits for the disk again. A lane whose thread cannot start runs on this one. Which paths were
// there, in order.
std::expected<std::vector<bool>, ObjectError> sync_together(const std::vector<SyncTarget>& paths) {
  constexpr std::size_t kLanes = 16;
  const std::size_t lanes = std::min(kLanes, paths.size());
  std::vector<std::expected<void, ObjectError>> results(lanes);
  std::vector<char> present(paths.size(), 0);
  auto run_lane = [&](std::size_t lane) {
    for (std::size_t i = lane; i < paths.size() && results[lane]; i += lanes) {
      auto synced = sync_one(paths[i]);
      if (!synced) results[lane] = std::unexpected(std::move(synced.error()));
      else present[i] = *synced ? 1 : 0;
    }
  };
  std::vector<std::size_t> inline_lanes;
  if (lanes > 0) inline_lanes.push_back(0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t lane = 1; lane < lanes; ++lane) {
      try {
        threads.emplace_back(run_lane, lane);
      } catch (const std::system_error&) {
        inline_lanes.push_back(lane);
      }
    }
    for (std::size_t lane : inline_lanes) run_lane(lane);
  }
  for (auto& r : results)
    if (!r) return std::unexpected(std::move(r.error()));
  return std::vector<bool>(present.begin(), present.end());
}

// The files first, then the folders that name them.
std::expected<void, ObjectError> sync_objects(const fs::path& objects, std::vector<std::string> loose, bool pack) {
  std::sort(loose.begin(), loose.end());
  loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
  std::vector<fs::path> files;
  for (const auto& hex : loose) files.push_back(loose_path(objects, hex));
  auto present = sync_together(sync_targets(files, SyncKind::data));
  if (!present) return std::unexpected(std::move(present.error()));
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < files.size(); ++i)
    if ((*present)[i] && (folders.empty() || folders.back() != files[i].parent_path()))
      folders.push_back(files[i].parent_path());
  if (pack) folders.push_back(objects / "pack");
  // A fan-out or pack folder these writes made is named in the objects folder.
  if (!folders.empty()) folders.push_back(objects);
  if (auto done = sync_together(sync_targets(folders, SyncKind::folder)); !done)
    return std::unexpected(std::move(done.error()));
  return {};
}

// A read failed on the file's bytes, not on the system (memory, open files) nor because the file went meanwhile: a
// file another engine is fine with is never removed for a failure of this one.
bool torn(int rc) {
  if (rc == 0 || rc == GIT_ENOTFOUND) return false;
  const git_error* e = git_error_last();
  return !e || (e->klass != GIT_ERROR_OS && e->klass != GIT_ERROR_NOMEMORY);
}

// libgit2 takes a loose file under an object's name for the object and writes it no more: a write of content a
// cut left torn there stores nothing. Each written object still loose is read back whole from the files (no cache);
// one that does not read is removed, so that the caller's next write stores it again. The ones still there, in
// order; Corrupt names the first removed.
std::expected<std::vector<std::string>, ObjectError> check_loose(const fs::path& objects,
                                                                 std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> present;
  OdbPtr odb;
  std::optional<ObjectId> removed;
  for (auto& hex : ids) {
    const fs::path file = loose_path(objects, hex);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return io_at(errno, file);
    }
    if (!odb.p) {
      git_odb_backend* loose = nullptr;
      if (git_odb_new(&odb.p) != 0 || git_odb_backend_loose(&loose, objects.c_str(), -1, 0, 0, 0) != 0)
        return std::unexpected(ObjectError::Backend{"cannot read loose objects back"});
      if (git_odb_add_backend(odb.p, loose, 1) != 0) {
        loose->free(loose);
        return std::unexpected(ObjectError::Backend{"cannot read loose objects back"});
      }
    }
    ObjectId id{ObjectAlgo::GitSha1, hex};
    auto oid = to_oid(id);
    if (!oid) return std::unexpected(oid.error());
    OdbObjectPtr obj;
    const int rc = git_odb_read(&obj.p, odb.p, &*oid);
    if (rc == GIT_ENOTFOUND) continue;
    if (!torn(rc)) {
      present.push_back(std::move(hex));
      continue;
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return io_at(errno, file);
    if (!removed) removed = std::move(id);
  }
  if (removed) return std::unexpected(ObjectError::Corrupt{std::move(*removed), "unreadable loose object removed"});
  return present;
}

// A repository just made is synced once, so that a power cut cannot leave one that no longer opens. Nothing names
// it before all of these return, so they run side by side, in one wait for the disk.
std::expected<void, ObjectError> sync_new_repository(const fs::path& dir) {
  const fs::path above = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  const std::vector<SyncTarget> targets{
      {dir / "HEAD", SyncKind::whole},  {dir / "config", SyncKind::whole}, {dir / "objects", SyncKind::folder},
      {dir / "refs", SyncKind::folder}, {dir, SyncKind::folder},           {above, SyncKind::folder}};
  if (auto done = sync_together(targets); !done) return std::unexpected(std::move(done.error()));
  return {};
}

// libgit2 takes any file under an object's loose name for the object and never writes it again. One it cannot
// read is removed; true when it was.
bool remove_unreadable_loose(git_repository* repo, const fs::path& objects, const ObjectId& id, const git_oid& oid) {
  const fs::path file = loose_path(objects, id.hex);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  OdbPtr odb;
  if (git_repository_odb(&odb.p, repo) != 0) return false;
  OdbObjectPtr obj;
  if (!torn(git_odb_read(&obj.p, odb.p, &oid))) return false;
  return ::unlink(file.c_str()) == 0;
}

// Looks up an optional blob; an absent id gives no blob.
std::expected<void, ObjectError> lookup_blob(git_repository* repo, const std::optional<ObjectId>& id, BlobPtr& out) {
  if (!id) return {};
  auto oid = to_oid(*id);
  if (!oid) return std::unexpected(oid.error());
  if (int rc = git_blob_lookup(&out.p, repo, &*oid); rc != 0) return std::unexpected(git_failure(rc, *id));
  return {};
}

struct DiffCollector {
  bool binary = false;
  std::string text;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

int on_binary(const git_diff_delta*, const git_diff_binary*, void* payload) {
  static_cast<DiffCollector*>(payload)->binary = true;
  return 0;
}

int on_hunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
  static_cast<DiffCollector*>(payload)->text.append(hunk->header, hunk->header_len);
  return 0;
}

int on_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* c = static_cast<DiffCollector*>(payload);
  const std::string_view content(line->content, line->content_len);
  // The notes on a missing final line break carry their own "\n\\ No newline..." text; a marker
  // character in front of it would glue onto the previous line.
  if (line->origin != GIT_DIFF_LINE_CONTEXT_EOFNL && line->origin != GIT_DIFF_LINE_ADD_EOFNL &&
      line->origin != GIT_DIFF_LINE_DEL_EOFNL)
    c->text.push_back(line->origin);
  c->text += common::utf8_lossy(content);
  return 0;
}

int on_stat_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* c = static_cast<DiffCollector*>(payload);
  if (line->origin == GIT_DIFF_LINE_ADDITION) ++c->added;
  if (line->origin == GIT_DIFF_LINE_DELETION) ++c->removed;
  return 0;
}

}  // namespace

std::expected<std::unique_ptr<GitObjectStore>, ObjectError> GitObjectStore::open(const fs::path& dir) {
  init_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_bare(&repo, dir.c_str()) != 0) {
    if (git_repository_init(&repo, dir.c_str(), /*is_bare=*/1) != 0) return backend();
    if (auto synced = sync_new_repository(dir); !synced) {
      git_repository_free(repo);
      return std::unexpected(std::move(synced.error()));
    }
  }
  return std::unique_ptr<GitObjectStore>(new GitObjectStore(dir, repo));
}

GitObjectStore::~GitObjectStore() {
  if (sink_) (void)detail::close_pack(*sink_);
  git_repository_free(repo_);
}

std::expected<void, ObjectError> GitObjectStore::start_pack() const {
  std::lock_guard lock(mutex_);
  if (!sink_) {
    OdbPtr odb;
    if (git_repository_odb(&odb.p, repo_) != 0) return backend();
    auto sink = detail::attach_pack_sink(odb.p, path_ / "objects" / "pack");
    if (!sink) return std::unexpected(ObjectError::Backend{sink.error()});
    sink_ = *sink;
  }
  if (auto r = detail::open_pack(*sink_); !r) return std::unexpected(ObjectError::Backend{r.error()});
  return {};
}

std::expected<void, ObjectError> GitObjectStore::finish_pack() const {
  std::lock_guard lock(mutex_);
  if (!sink_) return {};
  const bool was_open = detail::pack_open(*sink_);
  if (auto r = detail::close_pack(*sink_); !r) return std::unexpected(ObjectError::Backend{r.error()});
  pack_unsynced_ = pack_unsynced_ || was_open;
  return {};
}

// One the pack took is noted too: a write finds a loose file already under its name (torn, maybe) and leaves it.
void GitObjectStore::note_written(const ObjectId& id) const { unsynced_.push_back(id.hex); }

std::expected<void, ObjectError> GitObjectStore::sync_written() const {
  std::lock_guard syncing(sync_mutex_);
  std::vector<std::string> loose;
  bool pack = false;
  {
    std::lock_guard lock(mutex_);
    loose.swap(unsynced_);
    pack = std::exchange(pack_unsynced_, false);
  }
  if (loose.empty() && !pack) return {};
  // Checked and synced without the lock: the store's readers and writers go on meanwhile.
  auto checked = check_loose(path_ / "objects", loose);
  auto synced = checked ? sync_objects(path_ / "objects", std::move(*checked), pack)
                        : std::expected<void, ObjectError>(std::unexpected(std::move(checked.error())));
  if (!synced) {
    std::lock_guard lock(mutex_);
    unsynced_.insert(unsynced_.end(), loose.begin(), loose.end());
    pack_unsynced_ = pack_unsynced_ || pack;
  }
  return synced;
}

std::uint64_t GitObjectStore::remove_empty_loose() const {
  std::uint64_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator folder(path_ / "objects", ec), end; !ec && folder != end; folder.increment(ec)) {
    const std::string name = folder->path().filename().string();
    if (name.size() != 2 || !std::isxdigit(static_cast<unsigned char>(name[0])) ||
        !std::isxdigit(static_cast<unsigned char>(name[1])))
      continue;
    std::error_code listing;
    for (fs::directory_iterator it(folder->path(), listing); !listing && it != end; it.increment(listing)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

std::expected<std::string, ObjectError> GitObjectStore::read_blob(const ObjectId& id) const {
  auto oid = to_oid(id);
  if (!oid) return std::unexpected(oid.error());
  std::lock_guard lock(mutex_);
  OdbPtr odb;
  if (git_repository_odb(&odb.p, repo_) != 0) return backend();
  OdbObjectPtr obj;
  if (int rc = git_odb_read(&obj.p, odb.p, &*oid); rc != 0) return std::unexpected(git_failure(rc, id));
  return std::string(static_cast<const char*>(git_odb_object_data(obj.p)), git_odb_object_size(obj.p));
}

bool GitObjectStore::contains(const ObjectId& id) const {
  auto oid = to_oid(id);
  if (!oid) return false;
  std::lock_guard lock(mutex_);
  OdbPtr odb;
  if (git_repository_odb(&odb.p, repo_) != 0) return false;
  return git_odb_exists(odb.p, &*oid) == 1;
}

std::expected<ObjectId, ObjectError> GitObjectStore::write_blob(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  git_oid oid;
  if (git_blob_create_from_buffer(&oid, repo_, bytes.data(), bytes.size()) != 0) return backend();
  ObjectId id = from_oid(oid);
  note_written(id);
  return id;
}

std::expected<ObjectId, ObjectError> GitObjectStore::write_blob_stream(const fs::path& file) const {
  common::UniqueFd src(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.valid()) return std::unexpected(ObjectError::io(errno));
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return std::unexpected(ObjectError::io(errno));
  return write_blob_fd(src.get(), static_cast<std::uint64_t>(st.st_size), file.string());
}

std::expected<ObjectId, ObjectError> GitObjectStore::write_blob_fd(int fd, std::uint64_t expected_len,
                                                                   std::string_view name) const {
  auto changed = [&](std::uint64_t read_total) {
    return std::unexpected(ObjectError::Backend{"file changed while hashing: " + std::string(name) + " (expected " +
                                                std::to_string(expected_len) + " bytes, read " +
                                                std::to_string(read_total) + ")"});
  };

  std::lock_guard lock(mutex_);
  OdbPtr odb;
  if (git_repository_odb(&odb.p, repo_) != 0) return backend();
  OdbStreamPtr stream;
  if (git_odb_open_wstream(&stream.p, odb.p, expected_len, GIT_OBJECT_BLOB) != 0) return backend();

  std::vector<char> buf(detail::kChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ObjectError::io(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Writing past the declared length would fail inside libgit2 with a vaguer text.
    if (total > expected_len) return changed(total);
    if (git_odb_stream_write(stream.p, buf.data(), static_cast<std::size_t>(n)) != 0)
      return std::unexpected(ObjectError::io_text("Write error"));
  }
  if (total != expected_len) return changed(total);
  git_oid oid;
  if (git_odb_stream_finalize_write(&oid, stream.p) != 0) return backend();
  ObjectId id = from_oid(oid);
  note_written(id);
  return id;
}

std::expected<ObjectId, ObjectError> GitObjectStore::write_tree(const std::vector<TreeEntry>& entries) const {
  std::lock_guard lock(mutex_);
  TreeBuilderPtr builder;
  if (git_treebuilder_new(&builder.p, repo_, nullptr) != 0) return backend();
  for (const auto& e : entries) {
    auto oid = to_oid(e.id);
    if (!oid) return std::unexpected(oid.error());
    // The builder checks the other names ("", ".", "..", "/"); c_str() would cut at a NUL.
    if (e.name.find('\0') != std::string::npos)
      return std::unexpected(ObjectError::Backend{"tree entry name holds NUL"});
    if (git_treebuilder_insert(nullptr, builder.p, e.name.c_str(), &*oid, mode_of(e.kind)) != 0) {
      auto refused = backend();
      if (remove_unreadable_loose(repo_, path_ / "objects", e.id, *oid))
        return std::unexpected(ObjectError::Corrupt{e.id, "unreadable loose object removed"});
      return refused;
    }
  }
  git_oid oid;
  if (git_treebuilder_write(&oid, builder.p) != 0) return backend();
  ObjectId id = from_oid(oid);
  note_written(id);
  return id;
}

std::expected<std::vector<TreeEntry>, ObjectError> GitObjectStore::list_tree(const ObjectId& tree) const {
  std::lock_guard lock(mutex_);
  return list_tree_locked(tree);
}

std::expected<std::vector<TreeEntry>, ObjectError> GitObjectStore::list_tree_locked(const ObjectId& tree) const {
  auto oid = to_oid(tree);
  if (!oid) return std::unexpected(oid.error());
  TreePtr t;
  if (int rc = git_tree_lookup(&t.p, repo_, &*oid); rc != 0) return std::unexpected(git_failure(rc, tree));
  std::vector<TreeEntry> out;
  const std::size_t n = git_tree_entrycount(t.p);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(t.p, i);
    std::string name = git_tree_entry_name(e);
    if (common::first_invalid_utf8(name)) name.clear();
    out.push_back(TreeEntry{std::move(name), from_oid(*git_tree_entry_id(e)), kind_of(git_tree_entry_filemode(e))});
  }
  return out;
}

std::expected<std::optional<TreeEntry>, ObjectError> GitObjectStore::entry_at_path(const ObjectId& tree,
                                                                                   std::string_view path) const {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::lock_guard lock(mutex_);
  ObjectId current = tree;
  for (;;) {
    auto slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return std::nullopt;
    auto entries = list_tree_locked(current);
    if (!entries) return std::unexpected(entries.error());
    const TreeEntry* found = nullptr;
    for (const auto& e : *entries) {
      if (e.name == component) {
        found = &e;
        break;
      }
    }
    if (!found) return std::nullopt;
    if (slash == std::string_view::npos) return *found;
    if (found->kind != TreeEntryKind::Tree) return std::nullopt;
    current = found->id;
    path.remove_prefix(slash + 1);
  }
}

std::expected<std::optional<std::string>, ObjectError> GitObjectStore::diff_blobs(const std::optional<ObjectId>& old_id,
                                                                                  const std::optional<ObjectId>& new_id,
                                                                                  std::string_view path) const {
  std::lock_guard lock(mutex_);
  BlobPtr old_blob, new_blob;
  if (auto r = lookup_blob(repo_, old_id, old_blob); !r) return std::unexpected(r.error());
  if (auto r = lookup_blob(repo_, new_id, new_blob); !r) return std::unexpected(r.error());
  const std::string name(path);
  DiffCollector c;
  if (git_diff_blobs(old_blob.p, name.c_str(), new_blob.p, name.c_str(), nullptr, nullptr, on_binary, on_hunk, on_line,
                     &c) != 0)
    return backend();
  if (c.binary) return std::nullopt;
  if (c.text.empty()) return std::string();
  std::string out = "--- " + (old_id ? "a/" + name : std::string("/dev/null")) + "\n";
  out += "+++ " + (new_id ? "b/" + name : std::string("/dev/null")) + "\n";
  out += c.text;
  return out;
}

std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, ObjectError> GitObjectStore::diff_stat(
    const std::optional<ObjectId>& old_id, const std::optional<ObjectId>& new_id) const {
  std::lock_guard lock(mutex_);
  BlobPtr old_blob, new_blob;
  if (auto r = lookup_blob(repo_, old_id, old_blob); !r) return std::unexpected(r.error());
  if (auto r = lookup_blob(repo_, new_id, new_blob); !r) return std::unexpected(r.error());
  DiffCollector c;
  if (git_diff_blobs(old_blob.p, "f", new_blob.p, "f", nullptr, nullptr, on_binary, nullptr, on_stat_line, &c) != 0)
    return backend();
  if (c.binary) return std::nullopt;
  return std::pair{c.added, c.removed};
}

}  // namespace vantro::objects
