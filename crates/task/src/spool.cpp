// Head-and-tail previews of spool files, read with positioned reads so a large spool is never loaded whole.
#include "vantro/task/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  return out;
}

// Bytes a sequence takes by its first byte; 0 for a byte no sequence starts with.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// `at`, moved back to the start of a character that would run past it, so that a cut there splits none.
std::size_t boundary_before(std::string_view bytes, std::size_t at) {
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const auto c = static_cast<unsigned char>(bytes[at - back]);
    if ((c & 0xC0) == 0x80) continue;
    return sequence_length(c) > back ? at - back : at;
  }
  return at;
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
  if (size <= head + tail) {
    auto whole = read_at(fd.get(), 0, size);
    if (!whole) return whole;
    return common::utf8_lossy(*whole);
  }
  auto first = read_at(fd.get(), 0, head);
  if (!first) return first;
  first->resize(boundary_before(*first, first->size()));
  // A few bytes before the tail, so that a character the tail's start would split is taken whole.
  const std::uint64_t nominal = size - tail;
  const std::uint64_t from = std::max<std::uint64_t>(first->size(), nominal >= 3 ? nominal - 3 : 0);
  auto last = read_at(fd.get(), from, size - from);
  if (!last) return last;
  const std::size_t start = boundary_before(*last, static_cast<std::size_t>(nominal - from));
  const std::uint64_t omitted = from + start - first->size();
  return common::utf8_lossy(*first) + "\n\n[" + std::to_string(omitted) +
         " bytes omitted from the middle; head and tail kept]\n\n" +
         common::utf8_lossy(std::string_view(*last).substr(start));
}

std::expected<OutputExcerpt, std::string> task_output_excerpt(const std::filesystem::path& path) {
  auto text = read_spool_preview(path, kExcerptHead, kExcerptTail);
  if (!text) return std::unexpected(std::move(text.error()));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return OutputExcerpt{std::move(*text), !ec && size > kExcerptHead + kExcerptTail};
}

}  // namespace vantro::task
