#include "file_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::string_view kMagic = "vantro-file-cache 1\n";

std::int64_t ns(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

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
  std::string_view bytes(std::size_t n) {
    if (in.size() < n) return ok = false, std::string_view();
    auto v = in.substr(0, n);
    in.remove_prefix(n);
    return v;
  }
};

std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return FileStamp{ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::uint64_t>(st.st_ino)};
}

FileCache load_file_cache(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return {};
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.size() < kMagic.size() + 8 || data.compare(0, kMagic.size(), kMagic) != 0) return {};
  std::string_view body(data.data() + kMagic.size(), data.size() - kMagic.size() - 8);
  Reader trailer{std::string_view(data).substr(data.size() - 8)};
  if (trailer.u64() != checksum(body)) return {};
  FileCache cache;
  Reader r{body};
  while (r.ok && !r.in.empty()) {
    FileStamp s;
    s.mtime_ns = static_cast<std::int64_t>(r.u64());
    s.ctime_ns = static_cast<std::int64_t>(r.u64());
    s.size = r.u64();
    s.ino = r.u64();
    std::string_view hex = r.bytes(40);
    std::uint64_t len = r.u64();
    std::string_view path = r.bytes(len);
    if (!r.ok) return {};
    cache.emplace(std::string(path), CachedFile{s, objects::ObjectId{objects::ObjectAlgo::GitSha1, std::string(hex)}});
  }
  return cache;
}

void save_file_cache(const std::filesystem::path& file, const FileCache& cache) {
  std::string out(kMagic);
  out.reserve(cache.size() * 96);
  for (const auto& [path, entry] : cache) {
    if (entry.blob.hex.size() != 40) continue;
    put_u64(out, static_cast<std::uint64_t>(entry.stamp.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(entry.stamp.ctime_ns));
    put_u64(out, entry.stamp.size);
    put_u64(out, entry.stamp.ino);
    out += entry.blob.hex;
    put_u64(out, path.size());
    out += path;
  }
  put_u64(out, checksum(std::string_view(out).substr(kMagic.size())));
  const auto tmp = file.string() + ".tmp" + std::to_string(::getpid());
  common::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return;
  if (common::write_all(fd.get(), out) || fd.close() != 0 || ::rename(tmp.c_str(), file.c_str()) != 0)
    ::unlink(tmp.c_str());
}

}  // namespace vantro::checkpoint::detail
