#pragma once
// The walker's file cache (relative path -> the stat it was hashed under and its blob), and its
// on-disk copy beside the shadow repository.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "vantro/objects/object_id.hpp"

namespace vantro::checkpoint::detail {

// What must be unchanged for a file's stored blob to be reused.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t ino = 0;

  static FileStamp of(const struct stat& st);
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct CachedFile {
  FileStamp stamp;
  objects::ObjectId blob;
  bool verified = false;  // loaded from disk: the blob's presence is checked once before reuse
};

using FileCache = std::unordered_map<std::string, CachedFile>;

// Reads the cache file; a missing, truncated or corrupt file gives an empty cache (it is only a hint).
FileCache load_file_cache(const std::filesystem::path& file);
// Replaces the cache file through a temporary file and a rename. Not synced: after a crash the file
// is either whole (checked by its trailer) or dropped, and every loaded blob is checked before use.
void save_file_cache(const std::filesystem::path& file, const FileCache& cache);

}  // namespace vantro::checkpoint::detail
