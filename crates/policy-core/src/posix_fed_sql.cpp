// sqlite3 DB < FILE: the statements come from a file of the workspace, read now and judged as the same text
// given on the command line would be. What the line does to the file before sqlite3 reads it, and what lies
// beyond a link or a size the judgement reads, is not known, so such a file feeds nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core {
namespace {

// SQL files of a project are a few pages; past this the file is not read.
constexpr std::size_t kMaxFedSqlBytes = 64 * 1024;

std::optional<std::string> read_small_text_file(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFedSqlBytes)
    return std::nullopt;
  std::string text(kMaxFedSqlBytes + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMaxFedSqlBytes) return std::nullopt;
  }
  text.resize(got);
  if (text.find('\0') != std::string::npos || common::first_invalid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> PosixAnalyzer::fed_sql(const std::optional<std::string>& cwd) const {
  if (!stdin_file_ || !stdin_file_->literal_text()) return std::nullopt;
  const ResolvedPath at = resolve_word_path(*stdin_file_, cwd);
  if (at.zone != Zone::workspace || !at.resolved) return std::nullopt;
  std::error_code ec;
  const std::string real = std::filesystem::canonical(*at.resolved, ec).string();
  if (ec || !path_starts_with(real, roots_.workspace) || changed_earlier(real) || changed_earlier(*at.resolved))
    return std::nullopt;
  auto text = read_small_text_file(real);
  // The file's last line ends as every text file's does, not with a second command.
  while (text && !text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\t'))
    text->pop_back();
  return text;
}

}  // namespace vantro::policy_core
