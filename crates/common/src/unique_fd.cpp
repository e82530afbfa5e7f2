#include "vantro/common/unique_fd.hpp"

#include <cerrno>
#include <vector>

namespace vantro::common {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> copy_to_end(int in, int out) {
  auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return failed();
    break;
  }
  // The kernel cannot copy between these files: plain reads and writes from where it stopped.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (n == 0) return total;
    if (auto ec = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return std::unexpected(ec);
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace vantro::common
