#include "secure_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vantro::credential::detail {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

std::unexpected<FileError> fail(const std::filesystem::path& path, int err) {
  return std::unexpected(FileError{path, errno_text(err)});
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int fsync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, FileError> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::vector<std::uint8_t>>{};
    return fail(path, errno);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(path, err);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

std::expected<bool, FileError> file_exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(path, errno);
}

std::expected<void, FileError> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(FileError{dir, ec.message()});
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir, errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(dir, errno);
  if (!S_ISDIR(st.st_mode)) return fail(dir, ENOTDIR);
  return {};
}

std::expected<void, FileError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::span<const std::uint8_t> bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(temp, errno);
  // A temporary left by an earlier crash may carry another mode.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(temp, err);
  }
  if (::close(fd) != 0) return fail(temp, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target, errno);
  if (const int err = fsync_dir(target.parent_path()); err != 0) return fail(target.parent_path(), err);
  return {};
}

std::expected<LockFile, FileError> LockFile::acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(path, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail(path, err);
  }
  return LockFile(fd);
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace vantro::credential::detail
