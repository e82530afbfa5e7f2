#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_id.hpp"

struct git_repository;

namespace vantro::objects {
namespace detail {
struct PackSink;
}

enum class TreeEntryKind : std::uint8_t { File = 0, Executable = 1, Tree = 2, Symlink = 3 };

struct TreeEntry {
  std::string name;  // empty when the stored name is not UTF-8
  ObjectId id;       // GitSha1
  TreeEntryKind kind = TreeEntryKind::File;

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// Objects in the object database of a bare Git repository. One lock serialises every operation on
// the repository, so one store may be shared between threads.
class GitObjectStore {
 public:
  // Opens the bare repository in `dir`, or creates one there (with missing folders) when that fails.
  [[nodiscard]] static std::expected<std::unique_ptr<GitObjectStore>, ObjectError> open(
      const std::filesystem::path& dir);
  ~GitObjectStore();
  GitObjectStore(const GitObjectStore&) = delete;
  GitObjectStore& operator=(const GitObjectStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] std::expected<std::string, ObjectError> read_blob(const ObjectId& id) const;
  // Whether the object database holds the object; a bad id or another algorithm is false.
  bool contains(const ObjectId& id) const;
  [[nodiscard]] std::expected<ObjectId, ObjectError> write_blob(std::string_view bytes) const;
  // Streams the file into the object database in constant memory. A file whose length changes
  // during the copy is refused with "file changed while hashing: ...".
  [[nodiscard]] std::expected<ObjectId, ObjectError> write_blob_stream(const std::filesystem::path& file) const;
  // Streams `length` bytes from the open descriptor (read from its current offset) into the object
  // database. Fewer or more bytes than `length` is refused as above; the descriptor stays open.
  [[nodiscard]] std::expected<ObjectId, ObjectError> write_blob_fd(int fd, std::uint64_t length,
                                                                   std::string_view name) const;
  // Writes a tree of the entries (any order; Git's own order is applied). An empty list is the empty
  // tree. A name that is empty, ".", "..", holds "/" or a NUL is refused as Backend.
  // An entry naming a loose object that cannot be read (a file a power cut left empty or torn) removes that
  // file, so that the next write of its content stores it again, and fails as Corrupt for that entry; any other
  // refused entry fails as Backend.
  [[nodiscard]] std::expected<ObjectId, ObjectError> write_tree(const std::vector<TreeEntry>& entries) const;

  // Makes every object this store wrote since the last call durable: each loose file, each published pack
  // (synced as it is published), and the folders that name them; nothing written, nothing synced. A record
  // that names an object is made only after this returns. On failure the objects stay due for the next call.
  // A loose object that does not read back whole (a write found it torn by a cut and left it) is removed and
  // fails this as Corrupt: writing its content again stores it.
  [[nodiscard]] std::expected<void, ObjectError> sync_written() const;
  // Removes every empty loose object file (what a power cut leaves of an object written but not yet synced), so
  // that the next write of its content stores it again; how many went. Reads only listings and sizes.
  std::uint64_t remove_empty_loose() const;

  // Until finish_pack, new objects go into one pack file instead of a loose file each, so a batch of
  // thousands costs a few files; this store reads them meanwhile. finish_pack publishes the pack
  // with its index (nothing written: no file); until then other readers of the repository do not
  // see them. A store dropped with a batch open publishes it.
  [[nodiscard]] std::expected<void, ObjectError> start_pack() const;
  [[nodiscard]] std::expected<void, ObjectError> finish_pack() const;

  [[nodiscard]] std::expected<std::vector<TreeEntry>, ObjectError> list_tree(const ObjectId& tree) const;
  // The entry at a relative "/"-separated path, or nothing (also for empty, ".", ".." components).
  [[nodiscard]] std::expected<std::optional<TreeEntry>, ObjectError> entry_at_path(const ObjectId& tree,
                                                                                   std::string_view path) const;

  // A unified diff ("--- a/path", "+++ b/path", hunks) of two blobs, either side absent meaning no
  // file; the empty text for equal content; nothing for binary content.
  [[nodiscard]] std::expected<std::optional<std::string>, ObjectError> diff_blobs(const std::optional<ObjectId>& old_id,
                                                                                  const std::optional<ObjectId>& new_id,
                                                                                  std::string_view path) const;
  // (lines added, lines removed), or nothing for binary content.
  [[nodiscard]] std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, ObjectError> diff_stat(
      const std::optional<ObjectId>& old_id, const std::optional<ObjectId>& new_id) const;

 private:
  GitObjectStore(std::filesystem::path path, git_repository* repo) : path_(std::move(path)), repo_(repo) {}

  [[nodiscard]] std::expected<std::vector<TreeEntry>, ObjectError> list_tree_locked(const ObjectId& tree) const;
  // Notes an object just written (the lock held) for the next sync_written.
  void note_written(const ObjectId& id) const;

  std::filesystem::path path_;
  git_repository* repo_;
  mutable detail::PackSink* sink_ = nullptr;   // owned by the repository's object database
  mutable std::vector<std::string> unsynced_;  // loose objects written since the last sync, by id
  mutable bool pack_unsynced_ = false;         // a pack published since the last sync
  mutable std::mutex mutex_;
  // Held through a sync_written, so that a caller finding nothing due waits for the sync of what another took.
  mutable std::mutex sync_mutex_;
};

}  // namespace vantro::objects
