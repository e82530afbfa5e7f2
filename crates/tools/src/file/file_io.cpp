#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::tools::file {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // Through a symbolic link the link's target is replaced, not the link.
  std::error_code ec;
  bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
  std::filesystem::path target = link ? std::filesystem::canonical(path, ec) : path;
  if (link && ec) return std::unexpected(ec);
  auto written = common::write_file_atomic(target, bytes);
  if (!written) return std::unexpected(written.error().code);
  return {};
}

}  // namespace vantro::tools::file
