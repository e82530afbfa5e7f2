// This program's umask, read from /proc/self/status.
#include "vantro/common/own_umask.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vantro::common {
namespace {

// /proc/self/status, kept open: a read from its start makes the text anew, and opening it costs as much
// again. Kept for one process, since a forked copy of this program would read its parent's: the process id
// and the descriptor in one word, so that no lock is left held across a fork. The one a forked copy
// inherited is left open: that copy may have closed it since and given its number to a file of its own.
std::atomic<std::uint64_t> own_status{0};

int own_status_fd() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (;;) {
    std::uint64_t held = own_status.load(std::memory_order_acquire);
    if (held >> 32 == pid) return static_cast<int>(held & 0xffffffffu);
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::uint64_t mine = (std::uint64_t{pid} << 32) | static_cast<std::uint32_t>(fd);
    if (own_status.compare_exchange_strong(held, mine, std::memory_order_acq_rel)) return fd;
    ::close(fd);
  }
}

ssize_t read_own_status(char* into, std::size_t size) {
  const int fd = own_status_fd();
  if (fd < 0) return -1;
  ssize_t got = 0;
  do {
    got = ::pread(fd, into, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

std::optional<mode_t> own_umask() {
  std::array<char, 4096> buffer{};
  const ssize_t got = read_own_status(buffer.data(), buffer.size() - 1);
  if (got <= 0) return std::nullopt;
  const char* line = ::strstr(buffer.data(), "\nUmask:\t");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(line + 8, &end, 8);
  if (end == line + 8 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

}  // namespace vantro::common
