#include "vantro/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "vantro/common/staged_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempTag = "vantro-tmp";
constexpr std::size_t kNameMax = 255;
constexpr std::time_t kStaleLinkSeconds = 60;

std::unexpected<FileError> file_failure(std::string op, const fs::path& path, int err = errno) {
  return std::unexpected(FileError{std::move(op), path, std::error_code(err, std::generic_category())});
}

// ".<name>.<tag>-XXXXXX", the name shortened (at a character boundary) to keep within the name limit.
std::string temp_name(std::string_view name, std::string_view tag) {
  const std::string suffix = '.' + std::string(tag) + "-XXXXXX";
  const std::size_t room = kNameMax - 1 - std::min(suffix.size(), kNameMax - 1);
  if (name.size() > room) {
    std::size_t cut = room;
    // Back up over continuation bytes so that a multi-byte character is not split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string file = ".";
  file += name;
  file += suffix;
  return file;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `name` from `dir` only while it still is the file open as `fd`.
void unlink_if_same(int dir, const std::string& name, int fd) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_inode(held, named))
    ::unlinkat(dir, name.c_str(), 0);
}

// The temporary file of one write in `dir`: written through `fd`, locked through `lock` (a duplicate, so
// the lock outlives the checked close of `fd` until the rename is done), removed unless renamed.
class PendingFile {
 public:
  PendingFile(int dir, std::string name, UniqueFd fd, UniqueFd lock, fs::path shown)
      : dir_(dir), name_(std::move(name)), fd_(std::move(fd)), lock_(std::move(lock)), shown_(std::move(shown)) {}
  PendingFile(PendingFile&& o) noexcept
      : dir_(o.dir_),
        name_(std::move(o.name_)),
        fd_(std::move(o.fd_)),
        lock_(std::move(o.lock_)),
        shown_(std::move(o.shown_)),
        placed_(std::exchange(o.placed_, true)) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    fd_.reset();
    if (!placed_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  int close() { return fd_.close(); }
  void close_all() {
    fd_.reset();
    lock_.reset();
  }
  const char* name() const { return name_.c_str(); }
  const fs::path& shown() const { return shown_; }
  void mark_placed() { placed_ = true; }

 private:
  int dir_;
  std::string name_;
  UniqueFd fd_;
  UniqueFd lock_;
  fs::path shown_;
  bool placed_ = false;
};

// A fresh, locked temporary file for `target` in `dir`.
std::expected<PendingFile, FileError> create_pending(int dir, std::string_view target, const fs::path& shown) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pattern = temp_name(target, kTempTag);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kChars[::arc4random_uniform(62)];
    const fs::path tmp_shown = shown.parent_path() / name;
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return file_failure("create", tmp_shown);
    }
    // A sweep of leftovers may have locked the new file before this writer did: it goes, take another name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      unlink_if_same(dir, name, fd.get());
      continue;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return file_failure("stat", tmp_shown);
    if (st.st_nlink == 0) continue;
    UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock.valid()) {
      const int err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return file_failure("dup", tmp_shown, err);
    }
    return PendingFile(dir, std::move(name), std::move(fd), std::move(lock), tmp_shown);
  }
  return file_failure("create", shown.parent_path() / pattern, EEXIST);
}

// A complete temporary file beside `target`, filled by `fill` (the write's failure as an errno), not yet in
// place; synced to disk when `durable`.
template <class Fill>
std::expected<PendingFile, FileError> fill_pending(int dir, std::string_view target, Fill fill, mode_t mode,
                                                   bool durable, const fs::path& shown) {
  auto tmp = create_pending(dir, target, shown);
  if (!tmp) return std::unexpected(tmp.error());
  if (const int err = fill(tmp->fd()); err != 0) return file_failure("write", tmp->shown(), err);
  if (::fchmod(tmp->fd(), mode) != 0) return file_failure("chmod", tmp->shown());
  if (durable && ::fsync(tmp->fd()) != 0) return file_failure("fsync", tmp->shown());
  if (tmp->close() != 0) return file_failure("close", tmp->shown());
  return tmp;
}

// A complete temporary copy of the pieces beside `target`, not yet in place; durable unless told otherwise.
std::expected<PendingFile, FileError> write_pending(int dir, std::string_view target,
                                                    std::span<const std::string_view> pieces, mode_t mode,
                                                    const fs::path& shown, bool durable = true) {
  auto fill = [&](int fd) {
    for (std::string_view piece : pieces)
      if (auto ec = write_all(fd, piece)) return ec.value();
    return 0;
  };
  return fill_pending(dir, target, fill, mode, durable, shown);
}

std::expected<UniqueFd, FileError> open_parent(const fs::path& target) {
  const fs::path dir = target.parent_path();
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return file_failure("open", dir);
  return d;
}

}  // namespace

std::string FileError::message() const { return operation + " " + path.string() + ": " + code.message(); }

std::string temp_template_beside(const fs::path& target, std::string_view tag) {
  return (target.parent_path() / temp_name(target.filename().native(), tag)).string();
}

bool is_atomic_temp_name(std::string_view name) {
  constexpr std::size_t kRandom = 6;
  const std::string tag = '.' + std::string(kTempTag) + "-";
  if (name.size() < 1 + tag.size() + kRandom || name[0] != '.') return false;
  if (name.substr(name.size() - kRandom - tag.size(), tag.size()) != tag) return false;
  return std::all_of(name.end() - kRandom, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool remove_stale_atomic_temp(int dir, std::string_view name) {
  if (!is_atomic_temp_name(name)) return false;
  const std::string file(name);
  // A link cannot be locked; its writer makes and renames it at once, so one left this long lost its writer.
  struct stat entry {};
  if (::fstatat(dir, file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(entry.st_mode))
    return ::time(nullptr) - entry.st_mtim.tv_sec >= kStaleLinkSeconds && ::unlinkat(dir, file.c_str(), 0) == 0;
  UniqueFd fd(::openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The lock may be that of the file the writer renamed into place: only the name that still is it goes.
  struct stat held {
  }, named{};
  if (::fstat(fd.get(), &held) != 0 || ::fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(held, named))
    return false;
  return ::unlinkat(dir, file.c_str(), 0) == 0;
}

std::expected<void, FileError> sync_directory(const fs::path& dir) {
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return file_failure("open", dir);
  if (::fsync(d.get()) != 0) return file_failure("fsync", dir);
  return {};
}

std::expected<void, FileError> write_file_atomic_at(int dir, std::string_view name,
                                                    std::span<const std::string_view> pieces, const fs::path& shown,
                                                    const AtomicWriteOptions& options) {
  mode_t mode = 0644;
  const std::string file(name);
  if (options.mode) {
    mode = *options.mode;
  } else {
    struct stat st {};
    if (::fstatat(dir, file.c_str(), &st, 0) == 0) {
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return file_failure("stat", shown);
    }
  }
  auto tmp = write_pending(dir, name, pieces, mode, shown, options.durable);
  if (!tmp) return std::unexpected(tmp.error());
  if (::renameat(dir, tmp->name(), dir, file.c_str()) != 0) return file_failure("rename", shown);
  tmp->mark_placed();
  if (options.durable && ::fsync(dir) != 0) return file_failure("fsync", shown.parent_path());
  return {};
}

std::expected<void, FileError> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& options) {
  auto dir = open_parent(target);
  if (!dir) return std::unexpected(dir.error());
  const std::string_view pieces[] = {bytes};
  return write_file_atomic_at(dir->get(), target.filename().native(), pieces, target, options);
}

struct StagedFile::Held {
  UniqueFd dir;
  PendingFile tmp;
  fs::path target;
  bool linked = false;
};

StagedFile::StagedFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

std::expected<StagedFile, FileError> StagedFile::write(const fs::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  auto dir = open_parent(target);
  if (!dir) return std::unexpected(dir.error());
  const std::string_view pieces[] = {bytes};
  auto tmp = write_pending(dir->get(), target.filename().native(), pieces, options.mode.value_or(0644), target);
  if (!tmp) return std::unexpected(tmp.error());
  return StagedFile(std::make_unique<Held>(Held{std::move(*dir), std::move(*tmp), target}));
}

std::expected<bool, FileError> StagedFile::place() {
  auto linked = link();
  if (!linked || !*linked) return linked;
  if (auto synced = sync_folder(); !synced) return std::unexpected(std::move(synced.error()));
  return true;
}

std::expected<bool, FileError> StagedFile::link() {
  if (!held_ || held_->linked) return file_failure("link", fs::path{}, EINVAL);
  const int dir = held_->dir.get();
  // linkat() never replaces an existing target; a name it could not give goes at once with its temporary file.
  if (::linkat(dir, held_->tmp.name(), dir, held_->target.filename().c_str(), 0) != 0) {
    const auto held = std::move(held_);
    if (errno == EEXIST) return false;
    return file_failure("link", held->target);
  }
  // Named, the file is one others open: closing a descriptor of it would end every POSIX lock this process holds
  // on it (SQLite's included), so they close now, before anyone here opens it; the temporary name needs none.
  held_->tmp.close_all();
  held_->linked = true;
  return true;
}

std::expected<void, FileError> StagedFile::sync_folder() {
  if (!held_ || !held_->linked) return file_failure("fsync", fs::path{}, EINVAL);
  const auto held = std::move(held_);
  if (::fsync(held->dir.get()) != 0) return file_failure("fsync", held->target.parent_path());
  return {};
}

std::expected<bool, FileError> create_file_exclusive(const fs::path& target, std::string_view bytes,
                                                     const AtomicWriteOptions& options) {
  // The usual case, a name already taken, costs no written and synced temporary file; one that appears
  // after this look is still caught by linkat().
  struct stat taken {};
  if (::fstatat(AT_FDCWD, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return false;
  auto staged = StagedFile::write(target, bytes, options);
  if (!staged) return std::unexpected(staged.error());
  return staged->place();
}

std::expected<std::uint64_t, FileError> copy_file_atomic_at(int source, int dir, std::string_view name,
                                                            const fs::path& shown, const AtomicCopyOptions& options) {
  std::uint64_t copied = 0;
  auto fill = [&](int fd) {
    auto done = copy_to_end(source, fd);
    if (!done) return done.error().value();
    copied = *done;
    return 0;
  };
  const std::string file(name);
  auto tmp = fill_pending(dir, name, fill, options.mode, options.durable, shown);
  if (!tmp) return std::unexpected(tmp.error());
  // linkat() never replaces an existing name; the temporary name goes away with `tmp`.
  if (::linkat(dir, tmp->name(), dir, file.c_str(), 0) != 0) return file_failure("link", shown);
  if (options.durable && ::fsync(dir) != 0) return file_failure("fsync", shown.parent_path());
  return copied;
}

namespace {

// The rest of a read_file_if_exists once the file is open.
std::expected<std::optional<std::string>, FileError> read_opened(const UniqueFd& f, const fs::path& path) {
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return file_failure("stat", path);
  if (S_ISDIR(st.st_mode)) return file_failure("read", path, EISDIR);
  // A device or FIFO may never end (/dev/zero): only regular files are read whole.
  if (!S_ISREG(st.st_mode)) return file_failure("read", path, EINVAL);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_failure("read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(out)};
}

}  // namespace

std::expected<std::optional<std::string>, FileError> read_file_if_exists(const std::filesystem::path& path) {
  // Non-blocking open, so a FIFO put where a file should be is refused below instead of waiting for a writer.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return file_failure("open", path);
  }
  return read_opened(f, path);
}

std::expected<std::optional<std::string>, FileError> read_file_at_if_exists(int dir, std::string_view name,
                                                                            const std::filesystem::path& shown) {
  const std::string file(name);
  UniqueFd f(::openat(dir, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!f.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return file_failure("open", shown);
  }
  return read_opened(f, shown);
}

}  // namespace vantro::common
