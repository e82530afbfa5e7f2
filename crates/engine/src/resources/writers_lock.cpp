#include "resources/writers_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace vantro::engine::resources {

std::expected<common::UniqueFd, std::string> lock_writers(const std::filesystem::path& path) {
  if (path.empty()) return common::UniqueFd();
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(path.string() + ": " + std::strerror(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

}  // namespace vantro::engine::resources
