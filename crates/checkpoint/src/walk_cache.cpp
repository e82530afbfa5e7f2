#include "walk_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::string_view kMagic = "vantro-walk-cache 4\n";
constexpr std::size_t kStampBytes = 4 * 8;
constexpr std::size_t kItemBytes = kStampBytes + 20 + 4 + 4 + 4 + 1 + 1;
constexpr std::size_t kFolderBytes = 8 + kStampBytes + 8 + 1 + 20 + 1 + 8 + 8;

std::int64_t ns(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Writer {
  std::string out;
  void u64(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
  void u32(std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void text(std::string_view s) {
    u64(s.size());
    out += s;
  }
  void raw(const RawId& id) { out.append(reinterpret_cast<const char*>(id.data()), id.size()); }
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
  template <class T>
  T fixed() {
    T v{};
    if (in.size() < sizeof v) return ok = false, v;
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return v;
  }
  std::uint64_t u64() { return fixed<std::uint64_t>(); }
  std::string_view bytes(std::uint64_t n) {
    if (in.size() < n) return ok = false, std::string_view();
    auto v = in.substr(0, n);
    in.remove_prefix(n);
    return v;
  }
  std::string_view text() { return bytes(u64()); }
  RawId raw() {
    RawId id{};
    auto b = bytes(id.size());
    if (ok) std::memcpy(id.data(), b.data(), id.size());
    return id;
  }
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

bool read_item(Reader& r, CachedFolder& f, CachedItem& item) {
  item.stamp = r.stamp();
  item.id = r.raw();
  item.name_at = r.fixed<std::uint32_t>();
  item.name_len = r.fixed<std::uint32_t>();
  item.type = r.fixed<std::uint32_t>();
  const auto kind = r.fixed<std::uint8_t>();
  item.verified = r.fixed<std::uint8_t>() != 0;
  item.kind = static_cast<ItemKind>(kind);
  return r.ok && kind <= static_cast<std::uint8_t>(ItemKind::tree) &&
         std::uint64_t(item.name_at) + item.name_len <= f.names.size();
}

bool read_folder(Reader& r, WalkCache& cache) {
  std::string prefix(r.text());
  CachedFolder f;
  f.dir = r.stamp();
  f.sources = r.u64();
  f.asked_index = r.fixed<std::uint8_t>() != 0;
  f.tree = r.raw();
  f.tree_verified = r.fixed<std::uint8_t>() != 0;
  f.names = std::string(r.text());
  const std::uint64_t n = r.count(kItemBytes);
  f.items.resize(n);
  for (auto& item : f.items)
    if (!read_item(r, f, item)) return false;
  if (!r.ok) return false;
  cache.folders.emplace(std::move(prefix), std::move(f));
  return true;
}

void write_folder(Writer& w, const std::string& prefix, const CachedFolder& f) {
  w.text(prefix);
  w.stamp(f.dir);
  w.u64(f.sources);
  w.u8(f.asked_index);
  w.raw(f.tree);
  w.u8(f.tree_verified);
  w.text(f.names);
  w.u64(f.items.size());
  for (const auto& item : f.items) {
    w.stamp(item.stamp);
    w.raw(item.id);
    w.u32(item.name_at);
    w.u32(item.name_len);
    w.u32(item.type);
    w.u8(static_cast<std::uint8_t>(item.kind));
    w.u8(item.verified);
  }
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return FileStamp{ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::uint64_t>(st.st_ino)};
}

bool FileStamp::racy(std::int64_t now_ns, std::int64_t window_ns) const { return mtime_ns >= now_ns - window_ns; }

std::optional<RawId> raw_id(const objects::ObjectId& id) {
  if (id.algo != objects::ObjectAlgo::GitSha1 || id.hex.size() != 40) return std::nullopt;
  RawId out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = common::hex_digit_value(id.hex[2 * i]), lo = common::hex_digit_value(id.hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

objects::ObjectId object_id(const RawId& raw) {
  return objects::ObjectId{objects::ObjectAlgo::GitSha1, common::hex_encode(std::span<const unsigned char>(raw))};
}

const CachedItem* CachedFolder::find(std::string_view n) const {
  auto it = std::lower_bound(items.begin(), items.end(), n,
                             [this](const CachedItem& item, std::string_view key) { return name(item) < key; });
  return it != items.end() && name(*it) == n ? &*it : nullptr;
}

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
  cache.index = r.stamp();
  const std::uint64_t n = r.count(kFolderBytes);
  cache.folders.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i)
    if (!read_folder(r, cache)) return {};
  if (!r.ok || !r.in.empty()) return {};
  return cache;
}

void save_walk_cache(const std::filesystem::path& file, std::string_view folder, const WalkCache& cache) {
  Writer w;
  std::size_t items = 0;
  for (const auto& [prefix, f] : cache.folders) items += f.items.size() * kItemBytes + f.names.size() + prefix.size();
  w.out.reserve(kMagic.size() + 64 + kStoreFolders * kStampBytes + cache.folders.size() * kFolderBytes + items);
  w.out += kMagic;
  w.text(folder);
  for (const auto& folder_stamp : cache.store) w.stamp(folder_stamp);
  w.stamp(cache.index);
  w.u64(cache.folders.size());
  for (const auto& [prefix, f] : cache.folders) write_folder(w, prefix, f);
  w.u64(checksum(std::string_view(w.out).substr(kMagic.size())));
  const auto tmp = file.string() + ".tmp" + std::to_string(::getpid());
  common::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return;
  if (common::write_all(fd.get(), w.out) || fd.close() != 0 || ::rename(tmp.c_str(), file.c_str()) != 0)
    ::unlink(tmp.c_str());
}

}  // namespace vantro::checkpoint::detail
