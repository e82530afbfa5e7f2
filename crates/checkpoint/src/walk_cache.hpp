#pragma once
// What a walk learned about the folder and may reuse, and its on-disk copy beside the shadow
// repository: per directory the stamp of its listing, the ignore sources above it, the tree it gave,
// and its kept entries (what the ignore rules left) each with the stamp it was read under and its id.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantro/objects/object_id.hpp"

namespace vantro::checkpoint::detail {

// What must be unchanged for what was learned about a file or directory to be reused.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t ino = 0;

  static FileStamp of(const struct stat& st);
  // Changed within `window_ns` before `now_ns`: the next change may land in the same clock tick and
  // leave the stamp as it is, so nothing learned under it is kept.
  bool racy(std::int64_t now_ns, std::int64_t window_ns) const;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The object store's 256 fan-out folders under objects/, then objects/pack.
inline constexpr std::size_t kStoreFolders = 257;
using StoreStamps = std::array<FileStamp, kStoreFolders>;

// A SHA-1 object id in its 20 bytes; all zero for none.
using RawId = std::array<unsigned char, 20>;
std::optional<RawId> raw_id(const objects::ObjectId& id);
objects::ObjectId object_id(const RawId& raw);

// What a kept name was when last walked. `type` is the S_IFMT bits of its stat.
enum class ItemKind : std::uint8_t { skipped, file, executable, symlink, tree };
struct CachedItem {
  FileStamp stamp;  // all zero: not to be trusted (changed too recently, or a folder)
  RawId id{};       // the blob, or a folder's tree; zero when it gave no entry
  std::uint32_t name_at = 0;
  std::uint32_t name_len = 0;
  std::uint32_t type = 0;
  ItemKind kind = ItemKind::skipped;
  std::uint8_t verified = 0;  // its id known stored when `WalkCache::store` was taken or since
  // A build or dependency folder walked because the user's index tracked it, as it was at the stamp
  // its folder's listing keeps.
  std::uint8_t tracked = 0;
  std::array<std::uint8_t, 5> unused{};  // so that the record, copied whole to the cache file, has no padding
};
static_assert(std::is_trivially_copyable_v<CachedItem> && sizeof(CachedItem) == 72);

struct CachedFolder {
  FileStamp dir;              // the listing's stamp; all zero when the listing is not to be reused
  FileStamp index;            // the user's index when it decided a name here
  std::uint64_t sources = 0;  // the digest of every ignore source that applies here
  bool asked_index = false;   // whether the user's index decided a name here
  RawId tree{};
  bool tree_verified = false;
  std::string_view names;       // the items' names, back to back: in the cache file's copy or `own_names`
  std::span<CachedItem> items;  // sorted by name; likewise
  std::uint32_t walk = 0;       // the walk that last saw it (in memory only)
  bool doubted = false;         // an id here lost the proof of the object folders' stamps (in memory only)

  CachedFolder() = default;
  CachedFolder(CachedFolder&&) = default;
  CachedFolder& operator=(CachedFolder&&) = default;

  // Makes the folder's own copy of these names and items.
  void keep(std::string_view all_names, std::span<const CachedItem> all_items);
  std::string_view name(const CachedItem& item) const { return names.substr(item.name_at, item.name_len); }
  // The item of that name, or nothing.
  CachedItem* find(std::string_view name) const;

 private:
  std::vector<char> own_names_;
  std::vector<CachedItem> own_items_;
};

// The cache file read whole into memory of its own; loaded folders point into it. Read, not mapped:
// another program may cut the file short, and a mapped page past its new end would fault on the next walk.
struct CacheCopy {
  char* at = nullptr;  // page-aligned, so on the items' alignment
  std::size_t size = 0;
  explicit CacheCopy(std::size_t bytes);
  CacheCopy(const CacheCopy&) = delete;
  CacheCopy& operator=(const CacheCopy&) = delete;
  ~CacheCopy();

 private:
  void* region_ = nullptr;
  std::size_t region_size_ = 0;
};

struct WalkCache {
  std::unique_ptr<CacheCopy> copy;                        // declared first, so it is freed after what points into it
  std::unordered_map<std::string, CachedFolder> folders;  // by path relative to the walk's root ("" for it)
  StoreStamps store{};                                    // the object folders' stamps when they were last compared
  // The file as this cache last read or wrote it, where the changes since may be appended.
  std::uint64_t file_end = 0;
  std::uint64_t file_ino = 0;
  std::uint64_t whole_bytes = 0;            // the size of its last whole copy
  std::unordered_set<std::string> changed;  // folders changed or dropped since
};

// Reads the cache file of `folder` (its whole copy, then the changes appended to it); its ids count as
// stored at the object folders' stamps it keeps. A missing, damaged or foreign file (another format or
// another folder) gives an empty cache, and a damaged tail is dropped: it is only a hint, rebuilt by
// the next walk.
WalkCache load_walk_cache(const std::filesystem::path& file, std::string_view folder);
// Appends the changed folders to the file when it is as this cache last saw it and not grown far past
// its whole copy; else (or with `whole`) replaces it through a temporary file and a rename, so a
// reader sees the old or the new file. Not synced: after a crash a torn part is dropped by its
// checksum, and an id is checked before use unless its object folders kept their stamps.
void save_walk_cache(const std::filesystem::path& file, std::string_view folder, WalkCache& cache, bool whole);

}  // namespace vantro::checkpoint::detail
