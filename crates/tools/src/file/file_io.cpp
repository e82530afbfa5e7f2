#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::tools::file {
namespace {

class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file tools"; }
  std::string message(int) const override { return "not a regular file"; }
};

const std::error_category& not_regular_category() {
  static const NotRegularCategory category;
  return category;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking open: a pipe planted under the path would otherwise wait for a writer forever.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  // Pipes and devices (a link to /dev/zero) have no end to read to.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(1, not_regular_category()));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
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
