#pragma once
// What a file's metadata says of it, to tell whether a file read before may have changed since.

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace vantro::permissions::detail {

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

inline FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return {true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A file written within the file system clock's last ticks can be written again with the same size
// and the same timestamps, so its stamp does not prove it unchanged: such a read is not kept.
inline constexpr std::int64_t kRacyMarginNs = 50'000'000;

inline bool racy(const FileStamp& s, std::int64_t now_ns) {
  return s.exists && std::max(s.mtime_ns, s.ctime_ns) + kRacyMarginNs >= now_ns;
}

inline std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace vantro::permissions::detail
