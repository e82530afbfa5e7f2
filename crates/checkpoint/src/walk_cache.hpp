#pragma once
// What a walk learned about the folder and may reuse, and its on-disk copy beside the shadow
// repository: per file the stat it was hashed under and its blob; per directory the stat of its
// listing, the ignore sources above it and the names those rules left out.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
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

inline constexpr std::uint32_t kNotPreloaded = UINT32_MAX;

struct CachedFile {
  FileStamp stamp;
  objects::ObjectId blob;
  bool verified = false;                    // known stored when `WalkCache::store` was taken or since
  std::uint32_t preloaded = kNotPreloaded;  // its slot in this walk's StatPreload
};

// The names of one directory that the ignore rules match (whether the user's index tracks them is
// asked afresh), valid while the listing's stamp and the digest of every ignore source are unchanged.
struct IgnoredNames {
  FileStamp dir;
  std::uint64_t sources = 0;
  std::vector<std::string> names;  // sorted
};

struct WalkCache {
  std::unordered_map<std::string, CachedFile> files;
  std::unordered_map<std::string, IgnoredNames> ignored;
  StoreStamps store{};  // the object folders' stamps when they were last compared
};

// Reads the cache file of `folder`; its files count as stored at the object folders' stamps it keeps.
// A missing, truncated, damaged or foreign file (another format or
// another folder) gives an empty cache: it is only a hint, rebuilt by the next walk.
WalkCache load_walk_cache(const std::filesystem::path& file, std::string_view folder);
// Replaces the cache file through a temporary file and a rename, so a reader sees the old or the new
// whole file. Only files known stored are kept. Not synced: after a crash the file is whole (checked
// by its trailer) or dropped, and a loaded blob is checked before use unless its folders kept their stamps.
void save_walk_cache(const std::filesystem::path& file, std::string_view folder, const WalkCache& cache);

}  // namespace vantro::checkpoint::detail
