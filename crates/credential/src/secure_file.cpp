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

}  // namespace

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
