#include "walk_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::string_view kMagic = "vantro-walk-cache 5\n";
constexpr std::size_t kStampBytes = 4 * 8;
constexpr std::size_t kItemBytes = sizeof(CachedItem);
constexpr std::size_t kFolderBytes = 8 + 2 * kStampBytes + 8 + 1 + 20 + 1 + 8 + 8;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Changes are appended until the file is this much bigger than its last whole copy.
constexpr std::uint64_t kAppendSlack = 64 * 1024;

std::int64_t ns(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Writes a part of the file that will start at `origin`, so items can be placed on their alignment.
struct Writer {
  std::uint64_t origin = 0;
  std::string out;
  void u64(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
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
  void align() {
    while ((origin + out.size()) % alignof(CachedItem) != 0) out.push_back('\0');
  }
};

struct Reader {
  char* at;
  char* end;
  bool ok = true;
  std::size_t left() const { return static_cast<std::size_t>(end - at); }
  char* bytes(std::uint64_t n) {
    if (left() < n) return ok = false, nullptr;
    char* v = at;
    at += n;
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    if (char* b = bytes(8)) std::memcpy(&v, b, 8);
    return v;
  }
  std::uint8_t u8() {
    char* b = bytes(1);
    return b ? static_cast<std::uint8_t>(*b) : 0;
  }
  std::string_view text() {
    const std::uint64_t n = u64();
    char* b = bytes(n);
    return b ? std::string_view(b, n) : std::string_view();
  }
  RawId raw() {
    RawId id{};
    if (char* b = bytes(id.size())) std::memcpy(id.data(), b, id.size());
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
    if (n > left() / smallest_record) ok = false;
    return ok ? n : 0;
  }
  void align() {
    const auto pad =
        (alignof(CachedItem) - reinterpret_cast<std::uintptr_t>(at) % alignof(CachedItem)) % alignof(CachedItem);
    bytes(pad);
  }
};

std::uint64_t checksum(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// The items stay in the file's copy; only what could point outside it is checked.
bool read_items(Reader& r, CachedFolder& f) {
  const std::uint64_t n = r.count(kItemBytes);
  r.align();
  char* bytes = r.bytes(n * kItemBytes);
  if (!r.ok) return false;
  f.items = std::span<CachedItem>(reinterpret_cast<CachedItem*>(bytes), n);
  for (const auto& item : f.items)
    if (item.kind > ItemKind::tree || item.verified > 1 || item.tracked > 1 ||
        std::uint64_t(item.name_at) + item.name_len > f.names.size())
      return false;
  return true;
}

bool read_folder(Reader& r, WalkCache& cache) {
  std::string prefix(r.text());
  CachedFolder f;
  f.dir = r.stamp();
  f.index = r.stamp();
  f.sources = r.u64();
  f.asked_index = r.u8() != 0;
  f.tree = r.raw();
  f.tree_verified = r.u8() != 0;
  f.names = r.text();
  if (!r.ok || !read_items(r, f)) return false;
  cache.folders.insert_or_assign(std::move(prefix), std::move(f));
  return true;
}

void write_folder(Writer& w, const std::string& prefix, const CachedFolder& f) {
  w.text(prefix);
  w.stamp(f.dir);
  w.stamp(f.index);
  w.u64(f.sources);
  w.u8(f.asked_index);
  w.raw(f.tree);
  w.u8(f.tree_verified);
  w.text(f.names);
  w.u64(f.items.size());
  w.align();
  w.out.append(reinterpret_cast<const char*>(f.items.data()), f.items.size() * sizeof(CachedItem));
}

// One part of the file: its length, then the folder it is of, the object folders' stamps, whether it
// is a whole copy, the folders it gives and the folders it drops, then a checksum of it all.
bool read_part(Reader& r, std::string_view folder, bool first, WalkCache& cache) {
  const std::uint64_t len = r.u64();
  if (!r.ok || len > r.left() || r.left() - len < 8) return false;
  Reader body{r.at, r.at + len};
  r.at += len;
  if (r.u64() != checksum(std::string_view(body.at, len))) return false;
  if (body.text() != folder) return false;
  StoreStamps store{};
  for (auto& folder_stamp : store) folder_stamp = body.stamp();
  if ((body.u8() != 0) != first || !body.ok) return false;
  const std::uint64_t n = body.count(kFolderBytes);
  for (std::uint64_t i = 0; i < n; ++i)
    if (!read_folder(body, cache)) return false;
  const std::uint64_t dropped = body.count(8);
  for (std::uint64_t i = 0; i < dropped && body.ok; ++i) cache.folders.erase(std::string(body.text()));
  if (!body.ok || body.left() != 0) return false;
  cache.store = store;
  return true;
}

std::string part(std::uint64_t origin, std::string_view folder, const WalkCache& cache, bool whole) {
  Writer w{origin + 8, {}};
  std::size_t items = 0;
  for (const auto& [prefix, f] : cache.folders) items += f.items.size() * kItemBytes + f.names.size() + prefix.size();
  w.out.reserve(whole ? 64 + kStoreFolders * kStampBytes + cache.folders.size() * (kFolderBytes + 8) + items : 4096);
  w.text(folder);
  for (const auto& folder_stamp : cache.store) w.stamp(folder_stamp);
  w.u8(whole);
  std::vector<const std::string*> dropped;
  if (whole) {
    w.u64(cache.folders.size());
    for (const auto& [prefix, f] : cache.folders) write_folder(w, prefix, f);
  } else {
    std::vector<std::pair<const std::string*, const CachedFolder*>> given;
    for (const auto& prefix : cache.changed)
      if (auto it = cache.folders.find(prefix); it != cache.folders.end()) given.emplace_back(&it->first, &it->second);
      else dropped.push_back(&prefix);
    w.u64(given.size());
    for (const auto& [prefix, f] : given) write_folder(w, *prefix, *f);
  }
  w.u64(dropped.size());
  for (const auto* prefix : dropped) w.text(*prefix);
  std::string out;
  out.reserve(w.out.size() + 16);
  const std::uint64_t len = w.out.size();
  out.append(reinterpret_cast<const char*>(&len), 8);
  out += w.out;
  const std::uint64_t sum = checksum(w.out);
  out.append(reinterpret_cast<const char*>(&sum), 8);
  return out;
}

// Appends when the file is still the one this cache last saw, to the byte; another writer's part
// in between makes it write the whole file instead.
bool append_part(const std::filesystem::path& file, std::string_view folder, WalkCache& cache) {
  if (cache.file_end == 0 || cache.file_end > 2 * cache.whole_bytes + kAppendSlack) return false;
  common::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != cache.file_end ||
      static_cast<std::uint64_t>(st.st_ino) != cache.file_ino)
    return false;
  const std::string bytes = part(cache.file_end, folder, cache, false);
  if (common::write_all(fd.get(), bytes)) {
    cache.file_end = 0;  // a torn part: the next save writes the whole file
    return true;
  }
  cache.file_end += bytes.size();
  return true;
}

// Unique to the write, as walkers of one folder in one process save the same file.
std::string temp_name(const std::filesystem::path& file) {
  static std::atomic<std::uint64_t> writes{0};
  return file.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++writes);
}

void write_whole(const std::filesystem::path& file, std::string_view folder, WalkCache& cache) {
  cache.file_end = 0;
  std::string bytes(kMagic);
  bytes += part(kMagic.size(), folder, cache, true);
  const auto tmp = temp_name(file);
  common::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return;
  struct stat st {};
  if (common::write_all(fd.get(), bytes) || ::fstat(fd.get(), &st) != 0 || fd.close() != 0 ||
      ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  cache.file_end = cache.whole_bytes = bytes.size();
  cache.file_ino = static_cast<std::uint64_t>(st.st_ino);
}

// The file's `size` bytes into `cache.copy`; false when it ends sooner (cut short meanwhile).
bool read_whole(int fd, std::size_t size, WalkCache& cache) {
  cache.copy = std::make_unique<CacheCopy>(size);
  if (!cache.copy->at) return false;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, cache.copy->at + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Faulting a large copy in page by page costs more than mapping the file did: it is placed on huge pages
// where the system allows them, and its pages are made in one call.
CacheCopy::CacheCopy(std::size_t bytes) : size(bytes) {
  const std::size_t huge = kHugePage, pages = (bytes + huge - 1) / huge * huge;
  const bool large = bytes >= huge / 2;
  region_size_ = large ? pages + huge : std::max<std::size_t>(bytes, 1);
  region_ = ::mmap(nullptr, region_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region_ == MAP_FAILED) {
    region_ = nullptr;
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(region_);
  at = reinterpret_cast<char*>(large ? (start + huge - 1) / huge * huge : start);
  const std::size_t used = large ? pages : region_size_;
  if (large) ::madvise(at, used, MADV_HUGEPAGE);
  ::madvise(at, used, MADV_POPULATE_WRITE);  // older systems refuse it: the read then faults the pages in
}

CacheCopy::~CacheCopy() {
  if (region_) ::munmap(region_, region_size_);
}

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

void CachedFolder::keep(std::string_view all_names, std::span<const CachedItem> all_items) {
  own_names_.assign(all_names.begin(), all_names.end());
  own_items_.assign(all_items.begin(), all_items.end());
  names = std::string_view(own_names_.data(), own_names_.size());
  items = std::span<CachedItem>(own_items_);
}

CachedItem* CachedFolder::find(std::string_view n) const {
  auto it = std::lower_bound(items.begin(), items.end(), n,
                             [this](const CachedItem& item, std::string_view key) { return name(item) < key; });
  return it != items.end() && name(*it) == n ? &*it : nullptr;
}

WalkCache load_walk_cache(const std::filesystem::path& file, std::string_view folder) {
  common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kMagic.size() + 16)
    return {};
  WalkCache cache;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!read_whole(fd.get(), size, cache)) return {};
  char* begin = cache.copy->at;
  if (std::string_view(begin, kMagic.size()) != kMagic) return {};
  Reader r{begin + kMagic.size(), begin + size};
  if (!read_part(r, folder, true, cache)) return {};
  cache.whole_bytes = static_cast<std::uint64_t>(r.at - begin);
  while (r.left() > 0 && read_part(r, folder, false, cache)) {
  }
  // Past a damaged part, or in a file that changed while it was read, nothing is appended: the next
  // save writes the whole file.
  struct stat after {};
  if (r.left() == 0 && ::fstat(fd.get(), &after) == 0 && after.st_size == st.st_size) {
    cache.file_end = size;
    cache.file_ino = static_cast<std::uint64_t>(st.st_ino);
  }
  return cache;
}

void save_walk_cache(const std::filesystem::path& file, std::string_view folder, WalkCache& cache, bool whole) {
  if (whole || !append_part(file, folder, cache)) write_whole(file, folder, cache);
  cache.changed.clear();
}

}  // namespace vantro::checkpoint::detail
