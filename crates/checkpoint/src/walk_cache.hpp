#pragma once
// What a walk learned about the folder and may reuse, and its on-disk copy beside the shadow
// repository: per directory the stamp of its listing, the ignore sources above it, the tree it gave,
// and its kept entries (what the ignore rules left) each with the stamp it was read under and its id.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  bool verified = false;  // its id known stored when `WalkCache::store` was taken or since
};

struct CachedFolder {
  FileStamp dir;              // the listing's stamp; all zero when the listing is not to be reused
  std::uint64_t sources = 0;  // the digest of every ignore source that applies here
  bool asked_index = false;   // whether the user's index decided a name here
  RawId tree{};
  bool tree_verified = false;
  std::string names;              // the items' names, back to back
  std::vector<CachedItem> items;  // sorted by name
  std::uint32_t walk = 0;         // the walk that last saw it (in memory only)

  std::string_view name(const CachedItem& item) const {
    return std::string_view(names).substr(item.name_at, item.name_len);
  }
  // The item of that name, or nothing.
  const CachedItem* find(std::string_view name) const;
};

struct WalkCache {
  std::unordered_map<std::string, CachedFolder> folders;  // by path relative to the walk's root ("" for it)
  StoreStamps store{};                                    // the object folders' stamps when they were last compared
  FileStamp index;                                        // the user's index when the listings that asked it were taken
};

// Reads the cache file of `folder` with one read and no allocation per entry; its ids count as stored
// at the object folders' stamps it keeps. A missing, truncated, damaged or foreign file (another
// format or another folder) gives an empty cache: it is only a hint, rebuilt by the next walk.
WalkCache load_walk_cache(const std::filesystem::path& file, std::string_view folder);
// Replaces the cache file through a temporary file and a rename, so a reader sees the old or the new
// whole file. Not synced: after a crash the file is whole (checked by its trailer) or dropped, and
// an id is checked before use unless its object folders kept their stamps.
void save_walk_cache(const std::filesystem::path& file, std::string_view folder, const WalkCache& cache);

}  // namespace vantro::checkpoint::detail
