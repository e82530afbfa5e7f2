// Head-and-tail previews of spool files, read with positioned reads so a large spool is never loaded whole.
#include "vantro/task/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::task {
namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

std::expected<std::string, std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text());
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  return common::utf8_lossy(out);
}

}  // namespace

std::expected<std::string, std::string> read_spool_preview(const std::filesystem::path& path, std::uint64_t head,
                                                           std::uint64_t tail) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(errno_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= head + tail) return read_at(fd.get(), 0, size);
  auto first = read_at(fd.get(), 0, head);
  if (!first) return first;
  auto last = read_at(fd.get(), size - tail, tail);
  if (!last) return last;
  return *first + "\n\n[" + std::to_string(size - head - tail) +
         " bytes omitted from the middle; head and tail kept]\n\n" + *last;
}

}  // namespace vantro::task
