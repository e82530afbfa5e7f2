#include "vantro/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantro::common {
namespace {

std::unexpected<FileError> fail(std::string op, const std::filesystem::path& path, int err = errno) {
  return std::unexpected(FileError{std::move(op), path, std::error_code(err, std::generic_category())});
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, FileError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string FileError::message() const {
  return operation + " " + path.string() + ": " + code.message();
}

std::expected<void, FileError> sync_directory(const std::filesystem::path& dir) {
  FdCloser d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return fail("open", dir);
  if (::fsync(d.fd) != 0) return fail("fsync", dir);
  return {};
}

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& options) {
  const std::filesystem::path dir = target.parent_path();
  mode_t mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return fail("stat", target);
    }
  }

  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  FdCloser tmp{::mkostemp(tmpl.data(), O_CLOEXEC)};
  if (tmp.fd < 0) return fail("create", tmpl);
  const std::filesystem::path tmp_path = tmpl;

  auto cleanup_on_error = [&](std::unexpected<FileError> err) -> std::expected<void, FileError> {
    ::close(tmp.fd);
    tmp.fd = -1;
    ::unlink(tmp_path.c_str());
    return err;
  };

  if (auto w = write_all(tmp.fd, bytes, tmp_path); !w) return cleanup_on_error(std::unexpected(w.error()));
  if (::fchmod(tmp.fd, mode) != 0) return cleanup_on_error(fail("chmod", tmp_path));
  if (::fsync(tmp.fd) != 0) return cleanup_on_error(fail("fsync", tmp_path));
  if (::close(tmp.fd) != 0) {
    tmp.fd = -1;
    int err = errno;
    ::unlink(tmp_path.c_str());
    return fail("close", tmp_path, err);
  }
  tmp.fd = -1;
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_path.c_str());
    return fail("rename", target, err);
  }
  return sync_directory(dir);
}

std::expected<std::optional<std::string>, FileError> read_file_if_exists(const std::filesystem::path& path) {
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail("open", path);
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail("stat", path);
  if (S_ISDIR(st.st_mode)) return fail("read", path, EISDIR);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(out)};
}

}  // namespace vantro::common
