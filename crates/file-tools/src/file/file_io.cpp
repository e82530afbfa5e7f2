#include "file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::file_tools {
namespace {

enum class FileFault { not_regular = 1, changed, locked };

class FileFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file tools"; }
  std::string message(int fault) const override {
    switch (static_cast<FileFault>(fault)) {
      case FileFault::not_regular: return "not a regular file";
      case FileFault::changed: return "the file changed on disk since it was read; nothing was written";
      case FileFault::locked: return "another process keeps the file locked";
    }
    return "file fault";
  }
};

std::error_code fault(FileFault f) {
  static const FileFaultCategory category;
  return {static_cast<int>(f), category};
}

// Refuses anything but a regular file: pipes and devices (a link to /dev/zero) have no end to read to.
std::expected<common::UniqueFd, std::error_code> regular(common::UniqueFd fd, struct stat& st) {
  if (!fd.valid()) return std::unexpected(last_error());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fault(FileFault::not_regular));
  return fd;
}

// The same at a spot, where the name is never followed as a link.
std::expected<common::UniqueFd, SpotError> open_regular_at(const FileSpot& spot, struct stat& st) {
  auto fd = regular(
      common::UniqueFd(::openat(spot.dir.get(), spot.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)),
      st);
  if (fd) return std::move(*fd);
  if (fd.error().value() == ELOOP && fd.error().category() == std::generic_category())
    return std::unexpected(link_error(spot.path));
  return std::unexpected(SpotError{fd.error(), spot.path});
}

std::expected<std::string, std::error_code> read_rest(int fd, const struct stat& st) {
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> read_whole_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fault(FileFault::not_regular));
  return read_rest(fd, st);
}

std::expected<LockedFile, SpotError> read_locked(const FileSpot& spot) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  auto failed = [&](std::error_code code) { return std::unexpected(SpotError{code, spot.path}); };
  while (true) {
    LockedFile locked;
    auto fd = open_regular_at(spot, locked.status);
    if (!fd) return std::unexpected(fd.error());
    locked.fd = std::move(*fd);
    if (::flock(locked.fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return failed(last_error());
      if (std::chrono::steady_clock::now() > give_up) return failed(fault(FileFault::locked));
      std::this_thread::sleep_for(2ms);
      continue;
    }
    // The holder before us may have renamed a new file over the name: lock that one instead.
    struct stat now {};
    if (::fstatat(spot.dir.get(), spot.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return failed(last_error());
    if (!same_file(now, locked.status)) continue;
    if (::fstat(locked.fd.get(), &locked.status) != 0) return failed(last_error());
    auto bytes = read_rest(locked.fd.get(), locked.status);
    if (!bytes) return failed(bytes.error());
    locked.bytes = std::move(*bytes);
    return locked;
  }
}

std::expected<void, SpotError> replace_locked(const LockedFile& locked, const FileSpot& spot,
                                              std::span<const std::string_view> pieces) {
  struct stat now {};
  if (::fstatat(spot.dir.get(), spot.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(SpotError{last_error(), spot.path});
  if (!same_file(now, locked.status) || now.st_size != locked.status.st_size ||
      now.st_mtim.tv_sec != locked.status.st_mtim.tv_sec || now.st_mtim.tv_nsec != locked.status.st_mtim.tv_nsec) {
    return std::unexpected(SpotError{fault(FileFault::changed), spot.path});
  }
  return replace_at(spot, pieces);
}

std::expected<void, SpotError> replace_at(const FileSpot& spot, std::span<const std::string_view> pieces) {
  auto written = common::write_file_atomic_at(spot.dir.get(), spot.name, pieces, spot.path);
  if (!written) return std::unexpected(SpotError{written.error().code, spot.path});
  return {};
}

}  // namespace vantro::file_tools
