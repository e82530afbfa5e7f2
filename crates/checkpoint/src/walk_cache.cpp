#include "walk_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::string_view kMagic = "vantro-walk-cache 3\n";
constexpr std::size_t kHexLen = 40;

std::int64_t ns(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Writer {
  std::string out;
  void u64(std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
  }
  void text(std::string_view s) {
    u64(s.size());
    out += s;
  }
  void stamp(const FileStamp& s) {
    u64(static_cast<std::uint64_t>(s.mtime_ns));
    u64(static_cast<std::uint64_t>(s.ctime_ns));
    u64(s.size);
    u64(s.ino);
  }
};

struct Reader {
  std::string_view in;
  bool ok = true;
  std::uint64_t u64() {
    if (in.size() < 8) return ok = false, 0;
    std::uint64_t v;
    std::memcpy(&v, in.data(), 8);
    in.remove_prefix(8);
    return v;
  }
  std::string_view bytes(std::uint64_t n) {
    if (in.size() < n) return ok = false, std::string_view();
    auto v = in.substr(0, n);
    in.remove_prefix(n);
    return v;
  }
  std::string_view text() { return bytes(u64()); }
  FileStamp stamp() {
    FileStamp s;
    s.mtime_ns = static_cast<std::int64_t>(u64());
    s.ctime_ns = static_cast<std::int64_t>(u64());
    s.size = u64();
    s.ino = u64();
    return s;
  }
  // A count read from the file, refused when the rest could not hold that many records.
  std::uint64_t count(std::size_t smallest_record) {
    std::uint64_t n = u64();
    if (n > in.size() / smallest_record) ok = false;
    return ok ? n : 0;
  }
};

std::uint64_t checksum(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

bool read_files(Reader& r, WalkCache& cache) {
  const std::uint64_t n = r.count(4 * 8 + kHexLen + 8);
  cache.files.reserve(n);
  for (std::uint64_t i = 0; i < n && r.ok; ++i) {
    FileStamp s = r.stamp();
    std::string_view hex = r.bytes(kHexLen);
    std::string_view path = r.text();
    if (!r.ok) break;
    cache.files.emplace(std::string(path),
                        CachedFile{s, objects::ObjectId{objects::ObjectAlgo::GitSha1, std::string(hex)}, true});
  }
  return r.ok;
}

bool read_ignored(Reader& r, WalkCache& cache) {
  const std::uint64_t n = r.count(4 * 8 + 8 + 8 + 8);
  for (std::uint64_t i = 0; i < n && r.ok; ++i) {
    IgnoredNames d;
    d.dir = r.stamp();
    d.sources = r.u64();
    std::string prefix(r.text());
    const std::uint64_t names = r.count(8);
    for (std::uint64_t k = 0; k < names && r.ok; ++k) d.names.emplace_back(r.text());
    if (r.ok) cache.ignored.emplace(std::move(prefix), std::move(d));
  }
  return r.ok;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return FileStamp{ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::uint64_t>(st.st_ino)};
}

bool FileStamp::racy(std::int64_t now_ns, std::int64_t window_ns) const { return mtime_ns >= now_ns - window_ns; }

WalkCache load_walk_cache(const std::filesystem::path& file, std::string_view folder) {
  auto read = common::read_file_if_exists(file);
  if (!read || !*read) return {};
  const std::string& data = **read;
  if (data.size() < kMagic.size() + 8 || data.compare(0, kMagic.size(), kMagic) != 0) return {};
  std::string_view body(data.data() + kMagic.size(), data.size() - kMagic.size() - 8);
  Reader trailer{std::string_view(data).substr(data.size() - 8)};
  if (trailer.u64() != checksum(body)) return {};
  Reader r{body};
  if (r.text() != folder || !r.ok) return {};
  WalkCache cache;
  for (auto& folder_stamp : cache.store) folder_stamp = r.stamp();
  if (!read_files(r, cache) || !read_ignored(r, cache) || !r.in.empty()) return {};
  return cache;
}

void save_walk_cache(const std::filesystem::path& file, std::string_view folder, const WalkCache& cache) {
  Writer w;
  w.out.reserve(kMagic.size() + cache.files.size() * 128);
  w.out += kMagic;
  w.text(folder);
  for (const auto& folder_stamp : cache.store) w.stamp(folder_stamp);
  auto kept = [](const CachedFile& entry) { return entry.verified && entry.blob.hex.size() == kHexLen; };
  std::uint64_t files = 0;
  for (const auto& [path, entry] : cache.files) files += kept(entry);
  w.u64(files);
  for (const auto& [path, entry] : cache.files) {
    if (!kept(entry)) continue;
    w.stamp(entry.stamp);
    w.out += entry.blob.hex;
    w.text(path);
  }
  w.u64(cache.ignored.size());
  for (const auto& [prefix, d] : cache.ignored) {
    w.stamp(d.dir);
    w.u64(d.sources);
    w.text(prefix);
    w.u64(d.names.size());
    for (const auto& n : d.names) w.text(n);
  }
  w.u64(checksum(std::string_view(w.out).substr(kMagic.size())));
  const auto tmp = file.string() + ".tmp" + std::to_string(::getpid());
  common::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return;
  if (common::write_all(fd.get(), w.out) || fd.close() != 0 || ::rename(tmp.c_str(), file.c_str()) != 0)
    ::unlink(tmp.c_str());
}

}  // namespace vantro::checkpoint::detail
