#include "vantro/common/digest.hpp"
#include "vantro/objects/fs_object_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "chunk.hpp"
#include "sync_seam.hpp"

namespace vantro::objects {
namespace fs = std::filesystem;
using common::UniqueFd;

namespace detail {
namespace {
SyncSeam& sync_seam() {
  static SyncSeam seam;
  return seam;
}
}  // namespace

void set_sync_seam(SyncSeam seam) { sync_seam() = std::move(seam); }

// What this store has seen durable. A fan-out folder: a sync of the root made after the folder existed
// returned. An object: this store synced its folder after the rename that put it there (its own write, or
// a put that found it). Whoever made either (another thread, another process), the first put syncs.
class FanOutLedger {
 public:
  bool durable(std::size_t slot) const { return slots_[slot].load(std::memory_order_acquire); }
  void mark_durable(std::size_t slot) { slots_[slot].store(true, std::memory_order_release); }
  void forget(std::size_t slot) { slots_[slot].store(false, std::memory_order_release); }

  bool object_durable(const std::string& hex) const {
    std::lock_guard lock(mutex_);
    return objects_.contains(hex);
  }
  void mark_object_durable(const std::string& hex) {
    std::lock_guard lock(mutex_);
    // Forgetting costs only a sync on the next put of the same content.
    if (objects_.size() >= kKeptObjects) objects_.clear();
    objects_.insert(hex);
  }
  void forget_object(const std::string& hex) {
    std::lock_guard lock(mutex_);
    objects_.erase(hex);
  }

 private:
  static constexpr std::size_t kKeptObjects = 4096;
  std::array<std::atomic<bool>, 256> slots_{};
  mutable std::mutex mutex_;
  std::unordered_set<std::string> objects_;
};
}  // namespace detail

namespace {
using detail::FanOutLedger;
using detail::SyncEvent;

void note_sync(SyncEvent::Kind kind, const fs::path& path, bool done) {
  if (const auto& seam = detail::sync_seam()) seam(SyncEvent{kind, path, done});
}

std::expected<void, ObjectError> sync_dir(const fs::path& dir) {
  note_sync(SyncEvent::Kind::directory, dir, false);
  auto r = common::sync_directory(dir);
  note_sync(SyncEvent::Kind::directory, dir, true);
  if (!r) return std::unexpected(ObjectError::Io{r.error().code, {}});
  return {};
}

// The ledger slot of an object's fan-out folder: its two hex digits.
std::size_t fan_out_slot(std::string_view hex) {
  auto nibble = [](char c) -> std::size_t {
    if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
    return static_cast<std::size_t>(c - 'a' + 10) & 0xF;
  };
  return (nibble(hex[0]) << 4) | nibble(hex[1]);
}

std::unexpected<ObjectError> io_error(int err = errno) { return std::unexpected(ObjectError::io(err)); }

// An fsync of an open file, seen by the sync seam.
std::expected<void, ObjectError> fsync_noted(int fd, const fs::path& path) {
  note_sync(SyncEvent::Kind::file, path, false);
  const int synced = ::fsync(fd);
  note_sync(SyncEvent::Kind::file, path, true);
  if (synced != 0) return io_error();
  return {};
}

std::expected<void, ObjectError> sync_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return io_error();
  return fsync_noted(fd.get(), path);
}

std::expected<void, ObjectError> write_bytes(int fd, const char* data, std::size_t n) {
  if (auto ec = common::write_all(fd, std::string_view(data, n))) return io_error(ec.value());
  return {};
}

// A fresh temporary name: process id, wall time in nanoseconds, and a per-process counter.
fs::path temp_name(const fs::path& root) {
  static std::atomic<std::uint64_t> counter{0};
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (ns < 0) ns = 0;
  return root / "tmp" /
         ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" +
          std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
}

// A temporary file being written; removed unless committed.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    fd_.reset();
    if (!committed_) ::unlink(path_.c_str());
  }
  std::expected<void, ObjectError> create() {
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd_.get() < 0) return io_error();
    return {};
  }
  int fd() const { return fd_.get(); }
  std::expected<void, ObjectError> sync_and_close() {
    if (auto r = fsync_noted(fd_.get(), path_); !r) return r;
    if (fd_.close() != 0) return io_error();
    return {};
  }
  const fs::path& path() const { return path_; }
  // The file was renamed away or removed: nothing left to clean up.
  void release() { committed_ = true; }

 private:
  fs::path path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// A plain file already holds the object (links are not followed: a link or a FIFO in an object's place is
// no object, and the write replaces it), marked as just written so that the collector's age rule cannot
// remove content a caller is about to reference. A removal may take the file from its name between the
// look and the refresh, judge it old and delete it: only a file still under its name after the refresh is
// sure to be judged fresh by any removal, so the name is looked at again.
bool present_object(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat held {};
  if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
  // Other failures (a read-only store) leave a present object present.
  if (::futimens(fd.get(), nullptr) != 0) return true;
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev;
}

// Makes the fan-out folder when missing and syncs the root, even when the folder was there already: a
// folder another thread or process just made may not be durable yet, and its maker's sync may be pending.
std::expected<void, ObjectError> make_fan_out(const fs::path& root, const fs::path& fan_out) {
  if (::mkdir(fan_out.c_str(), 0755) != 0 && errno != EEXIST) {
    std::error_code ec;
    fs::create_directories(fan_out, ec);
    if (ec) return std::unexpected(ObjectError::Io{ec, {}});
  }
  return sync_dir(root);
}

// The fan-out folder an object goes to, made durable beside the temporary file's write and sync when the
// ledger does not know it durable: on a young store most objects open a folder, and each step waits on the disk.
class FanOut {
 public:
  FanOut(FanOutLedger& ledger, const fs::path& root, const fs::path& dir, std::size_t slot) {
    if (ledger.durable(slot)) return;
    try {
      making_ = std::async(std::launch::async, [&ledger, root, dir, slot] {
        auto made = make_fan_out(root, dir);
        if (made) ledger.mark_durable(slot);
        return made;
      });
    } catch (const std::system_error&) {
      // No thread to be had: the write makes it.
    }
  }
  // Waits for the folder: there and durable, or why not.
  std::expected<void, ObjectError> ready() {
    if (making_.valid()) made_ = making_.get();
    return made_;
  }

 private:
  std::future<std::expected<void, ObjectError>> making_;
  std::expected<void, ObjectError> made_;
};

// Small reads are served from an 8 KiB buffer; large ones go straight to the file.
class FdObjectReader final : public ObjectReader {
 public:
  FdObjectReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::optional<std::uint64_t> size_hint() const override { return size_; }

  std::expected<std::size_t, ObjectError> read(std::span<char> out) override {
    if (out.empty()) return 0;
    if (pos_ == len_) {
      if (out.size() >= sizeof buf_) return read_fd(out);
      auto n = read_fd(buf_);
      if (!n) return n;
      pos_ = 0;
      len_ = *n;
    }
    std::size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buf_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::expected<std::size_t, ObjectError> read_fd(std::span<char> out) {
    for (;;) {
      ssize_t n = ::read(fd_.get(), out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return io_error();
    }
  }

  UniqueFd fd_;
  std::uint64_t size_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

std::chrono::system_clock::time_point ctime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds{st.st_ctim.tv_sec} + std::chrono::nanoseconds{st.st_ctim.tv_nsec})};
}

// Where a removal holds an object while it judges its write time: a name that keeps the object's id, so that a
// removal cut short is put back rather than swept with the temporary files.
constexpr std::string_view kAsidePrefix = "aside-";
constexpr std::size_t kSha256HexLen = 64;

fs::path aside_name(const fs::path& root, const std::string& hex) {
  return root / "tmp" / (std::string(kAsidePrefix) + hex + temp_name(root).filename().string().substr(3));
}

bool is_aside_name(std::string_view name) {
  if (!name.starts_with(kAsidePrefix) || name.size() < kAsidePrefix.size() + kSha256HexLen) return false;
  const std::string_view hex = name.substr(kAsidePrefix.size(), kSha256HexLen);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, ObjectError> ok() { return {}; }

struct DirCloser {
  DIR* d;
  ~DirCloser() {
    if (d) ::closedir(d);
  }
};

// The name a removal holds the object under while it judges it, if one does.
std::optional<std::string> aside_of(const fs::path& root, std::string_view hex) {
  DirCloser tmp{::opendir((root / "tmp").c_str())};
  if (!tmp.d) return std::nullopt;
  const std::string prefix = std::string(kAsidePrefix) + std::string(hex);
  while (const dirent* e = ::readdir(tmp.d))
    if (std::string_view(e->d_name).starts_with(prefix)) return std::string(e->d_name);
  return std::nullopt;
}

// How many milliseconds a look that misses an object waits for a removal that holds it aside; its judgement takes
// microseconds, and one that takes longer has died or stopped.
constexpr int kJudgeWaits = 50;

// Looks (`look` gives 0 or an errno) and looks again while the object is missing because a removal holds it aside.
template <class Look, class HeldAside>
std::expected<int, ObjectError> look_past_removal(Look look, HeldAside held_aside) {
  int err = look();
  for (int waited = 0; err == ENOENT && waited <= kJudgeWaits; ++waited) {
    auto again = held_aside(waited);
    if (!again) return std::unexpected(std::move(again.error()));
    err = look();  // put back since the last look, or gone for good
    if (!*again) break;
  }
  return err;
}

}  // namespace

std::expected<FsObjectStore, ObjectError> FsObjectStore::create(fs::path root) {
  std::error_code ec;
  fs::create_directories(root / "tmp", ec);
  if (ec) return std::unexpected(ObjectError::Io{ec, {}});
  return FsObjectStore(std::move(root));
}

FsObjectStore::FsObjectStore(fs::path root) : root_(std::move(root)), ledger_(std::make_shared<FanOutLedger>()) {}

fs::path FsObjectStore::object_path(const ObjectId& id) const { return root_ / id.hex.substr(0, 2) / id.hex.substr(2); }

std::expected<ObjectId, ObjectError> FsObjectStore::put(std::string_view bytes) const {
  common::Digest sha;
  sha.update(bytes.data(), bytes.size());
  std::string hex = sha.finish_hex();
  ObjectId id{ObjectAlgo::Sha256, hex};
  const fs::path target = object_path(id);
  if (present_object(target)) {
    auto found = found_durable(target, id.hex);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return id;
  }

  FanOut fan_out(*ledger_, root_, target.parent_path(), fan_out_slot(hex));
  TempFile tmp(temp_name(root_));
  if (auto r = tmp.create(); !r) return std::unexpected(r.error().at(root_.string()));
  if (auto r = write_bytes(tmp.fd(), bytes.data(), bytes.size()); !r)
    return std::unexpected(r.error().at(root_.string()));
  if (auto r = tmp.sync_and_close(); !r) return std::unexpected(r.error().at(root_.string()));
  if (auto r = fan_out.ready(); !r) return std::unexpected(r.error().at(root_.string()));
  auto done = finish_write(tmp.path(), std::move(hex));
  tmp.release();
  return done;
}

std::expected<ObjectId, ObjectError> FsObjectStore::put_stream(const fs::path& path) const {
  UniqueFd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return io_error();

  TempFile tmp(temp_name(root_));
  if (auto r = tmp.create(); !r) return std::unexpected(r.error().at(root_.string()));
  common::Digest sha;
  std::vector<char> buf(detail::kChunk);
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error();
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    if (auto r = write_bytes(tmp.fd(), buf.data(), static_cast<std::size_t>(n)); !r)
      return std::unexpected(r.error().at(root_.string()));
  }
  if (auto r = tmp.sync_and_close(); !r) return std::unexpected(r.error().at(root_.string()));
  auto done = finish_write(tmp.path(), sha.finish_hex());
  tmp.release();
  return done;
}

// The temporary file is complete and closed. On return it has been renamed or removed.
std::expected<ObjectId, ObjectError> FsObjectStore::finish_write(const fs::path& tmp, std::string hex) const {
  ObjectId id{ObjectAlgo::Sha256, std::move(hex)};
  const fs::path target = object_path(id);
  if (present_object(target)) {
    // Gone again meanwhile (false): the temporary file takes its place.
    auto found = found_durable(target, id.hex);
    if (!found || *found) ::unlink(tmp.c_str());
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return id;
  }
  const fs::path fan_out = target.parent_path();
  const std::size_t slot = fan_out_slot(id.hex);
  if (auto r = rename_into_fan_out(tmp, target, slot); !r) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(r.error()));
  }
  // The rename must survive a crash before anyone records the identifier.
  if (auto r = sync_dir(fan_out); !r) return std::unexpected(std::move(r.error()));
  ledger_->mark_object_durable(id.hex);
  return id;
}

// An object found in place may be another writer's whose rename (or the put-back of a removal that kept it)
// is not yet synced, in a folder not yet synced into the root: its id must not go out before both are.
std::expected<bool, ObjectError> FsObjectStore::found_durable(const fs::path& target, const std::string& hex) const {
  if (ledger_->object_durable(hex)) return true;
  if (auto r = sync_file(target); !r) {
    if (const auto* io = r.error().get<ObjectError::Io>(); io && io->code == std::errc::no_such_file_or_directory)
      return false;
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = sync_dir(target.parent_path()); !r) return std::unexpected(std::move(r.error()));
  if (auto r = fan_out_durable(target.parent_path(), fan_out_slot(hex)); !r)
    return std::unexpected(std::move(r.error()));
  ledger_->mark_object_durable(hex);
  return true;
}

std::expected<void, ObjectError> FsObjectStore::fan_out_durable(const fs::path& fan_out, std::size_t slot) const {
  if (ledger_->durable(slot)) return {};
  if (auto made = make_fan_out(root_, fan_out); !made) return made;
  ledger_->mark_durable(slot);
  return {};
}

// Renames into a fan-out folder that is durable in the root. One the ledger knew but that is gone (removed
// from outside) is made again.
std::expected<void, ObjectError> FsObjectStore::rename_into_fan_out(const fs::path& tmp, const fs::path& target,
                                                                    std::size_t slot) const {
  const fs::path fan_out = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    if (auto made = fan_out_durable(fan_out, slot); !made) return made;
    if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
    const int err = errno;
    if (err != ENOENT || attempt > 0) return io_error(err);
    ledger_->forget(slot);
  }
}

std::expected<std::unique_ptr<ObjectReader>, ObjectError> FsObjectStore::open(const ObjectId& id) const {
  if (auto r = check_algo(id); !r) return std::unexpected(r.error());
  // Not following links and not waiting on a pipe: whatever was put in an object's place must not
  // stall its readers, and only a plain file holds stored bytes.
  UniqueFd fd;
  auto err = look_past_removal(
      [&] {
        fd = UniqueFd(::open(object_path(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        return fd.get() < 0 ? errno : 0;
      },
      [&](int waited) { return held_aside(id.hex, waited); });
  if (!err) return std::unexpected(std::move(err.error()));
  if (*err == ENOENT) return std::unexpected(ObjectError::NotFound{id});
  if (*err == ELOOP) return std::unexpected(ObjectError::Corrupt{id, "not a regular file"});
  if (*err != 0) return io_error(*err);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(ObjectError::Corrupt{id, "not a regular file"});
  return std::make_unique<FdObjectReader>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::expected<bool, ObjectError> FsObjectStore::exists(const ObjectId& id) const {
  if (auto r = check_algo(id); !r) return std::unexpected(r.error());
  struct stat st {};
  auto err = look_past_removal([&] { return ::lstat(object_path(id).c_str(), &st) == 0 ? 0 : errno; },
                               [&](int waited) { return held_aside(id.hex, waited); });
  if (!err) return std::unexpected(std::move(err.error()));
  return *err == 0 && S_ISREG(st.st_mode);
}

std::expected<std::uint64_t, ObjectError> FsObjectStore::size(const ObjectId& id) const {
  if (auto r = check_algo(id); !r) return std::unexpected(r.error());
  struct stat st {};
  auto err = look_past_removal([&] { return ::lstat(object_path(id).c_str(), &st) == 0 ? 0 : errno; },
                               [&](int waited) { return held_aside(id.hex, waited); });
  if (!err) return std::unexpected(std::move(err.error()));
  if (*err == ENOENT) return std::unexpected(ObjectError::NotFound{id});
  if (*err != 0) return io_error(*err);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ObjectError::Corrupt{id, "not a regular file"});
  return static_cast<std::uint64_t>(st.st_size);
}

// A removal holds an object aside for the moment it judges its write time, which a put may have refreshed for the
// caller that looks now. One held longer (its removal died or stopped) is put back: it may be kept, and one that is
// not is collected later.
std::expected<bool, ObjectError> FsObjectStore::held_aside(const std::string& hex, int waited) const {
  const auto aside = aside_of(root_, hex);
  if (!aside) return false;
  if (waited < kJudgeWaits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  DirCloser tmp{::opendir((root_ / "tmp").c_str())};
  if (!tmp.d) return errno == ENOENT;
  if (auto r = put_back_aside(::dirfd(tmp.d), aside->c_str()); !r) return std::unexpected(std::move(r.error()));
  return true;
}

std::expected<bool, ObjectError> FsObjectStore::remove(const ObjectId& id) const {
  if (auto r = check_algo(id); !r) return std::unexpected(r.error());
  ledger_->forget_object(id.hex);
  if (::unlink(object_path(id).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return io_error();
}

std::expected<AgedRemoval, ObjectError> FsObjectStore::remove_if_older(
    const ObjectId& id, std::chrono::system_clock::time_point cutoff) const {
  if (auto r = check_algo(id); !r) return std::unexpected(r.error());
  const fs::path target = object_path(id);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return AgedRemoval::absent;
    return io_error();
  }
  // A write time only moves forward: an object fresh now stays fresh, and stays in place for its readers.
  if (mtime_of(st) > cutoff) return AgedRemoval::kept_fresh;
  // Whether it goes or is put back, the entry in its folder is not known durable any more.
  ledger_->forget_object(id.hex);
  const fs::path aside = aside_name(root_, id.hex);
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return AgedRemoval::absent;
    return io_error();
  }
  // Missing aside: a look that found this removal too slow put the object back.
  const auto put_back_by_a_look = [] -> std::expected<AgedRemoval, ObjectError> {
    if (errno == ENOENT) return AgedRemoval::kept_fresh;
    return io_error();
  };
  if (::lstat(aside.c_str(), &st) != 0) return put_back_by_a_look();
  if (mtime_of(st) > cutoff) {
    // A put refreshed it between the look and the rename. Same bytes as anything a writer may have renamed into
    // place meanwhile, so replacing it is harmless.
    if (::rename(aside.c_str(), target.c_str()) != 0) return put_back_by_a_look();
    // A store in another process may still know the object durable and hand its id out without a sync.
    if (auto r = sync_dir(target.parent_path()); !r) return std::unexpected(std::move(r.error()));
    return AgedRemoval::kept_fresh;
  }
  if (::unlink(aside.c_str()) != 0) return put_back_by_a_look();
  return AgedRemoval::removed;
}

// An object a removal renamed aside and never judged (its process died in between) goes back to its name: it may
// have been refreshed for a caller that holds its id. Put back over a copy written since: the same bytes.
std::expected<void, ObjectError> FsObjectStore::put_back_aside(int tmp_fd, const char* name) const {
  const std::string_view hex = std::string_view(name).substr(kAsidePrefix.size(), kSha256HexLen);
  const fs::path target = object_path(ObjectId{ObjectAlgo::Sha256, std::string(hex)});
  if (auto r = fan_out_durable(target.parent_path(), fan_out_slot(hex)); !r) return r;
  if (::renameat(tmp_fd, name, AT_FDCWD, target.c_str()) != 0) return errno == ENOENT ? ok() : io_error();
  return sync_dir(target.parent_path());
}

std::expected<std::uint64_t, ObjectError> FsObjectStore::remove_stale_temporaries(
    std::chrono::system_clock::time_point cutoff) const {
  const fs::path dir = root_ / "tmp";
  DirCloser tmp{::opendir(dir.c_str())};
  if (!tmp.d) {
    if (errno == ENOENT) return 0;
    return io_error();
  }
  std::uint64_t removed = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(tmp.d);
    if (!e) {
      if (errno != 0) return io_error();
      return removed;
    }
    const std::string_view name = e->d_name;
    const bool aside = is_aside_name(name);
    if (!aside && !name.starts_with("tmp-")) continue;
    struct stat st {};
    if (::fstatat(::dirfd(tmp.d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The rename aside set its change time; a removal still running judges it within moments.
    if (aside) {
      if (ctime_of(st) > cutoff) continue;
      if (auto r = put_back_aside(::dirfd(tmp.d), e->d_name); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (mtime_of(st) > cutoff) continue;
    // Gone meanwhile (its writer finished or another sweep took it): nothing to count.
    if (::unlinkat(::dirfd(tmp.d), e->d_name, 0) == 0) ++removed;
  }
}

std::expected<void, ObjectError> FsObjectStore::list(const ObjectVisitor& visit) const {
  DirCloser root{::opendir(root_.c_str())};
  if (!root.d) {
    if (errno == ENOENT) return {};
    return io_error();
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(root.d);
    if (!e) {
      if (errno != 0) return io_error();
      return {};
    }
    std::string_view name = e->d_name;
    // Fan-out folders have two-digit names; "tmp", "." and ".." never qualify.
    if (name.size() != 2 || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(root.d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error();
    if (!S_ISDIR(st.st_mode)) continue;

    int sub_fd = ::openat(::dirfd(root.d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (sub_fd < 0) return io_error();
    DirCloser sub{::fdopendir(sub_fd)};
    if (!sub.d) {
      int err = errno;
      ::close(sub_fd);
      return io_error(err);
    }
    const std::string prefix = "sha256:" + common::utf8_lossy(name);
    for (;;) {
      errno = 0;
      dirent* f = ::readdir(sub.d);
      if (!f) {
        if (errno != 0) return io_error();
        break;
      }
      std::string_view fname = f->d_name;
      if (fname.size() != 62) continue;
      auto id = ObjectId::from_str(prefix + common::utf8_lossy(fname));
      if (!id) continue;
      struct stat fst {};
      if (::fstatat(sub_fd, f->d_name, &fst, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing was read
        return io_error();
      }
      if (S_ISDIR(fst.st_mode) || S_ISLNK(fst.st_mode)) continue;
      if (auto r = visit(ListedObject{std::move(*id), static_cast<std::uint64_t>(fst.st_size), mtime_of(fst)}); !r)
        return r;
    }
  }
}

}  // namespace vantro::objects
