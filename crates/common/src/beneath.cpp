#include "vantro/common/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vantro::common {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

}  // namespace

std::vector<std::string_view> path_components(std::string_view rel) {
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

std::expected<UniqueFd, BeneathFailure> open_beneath(int root, std::string_view rel, const BeneathOptions& options) {
  UniqueFd dir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(BeneathFailure{"", errno_code(errno)});
  std::string walked;
  for (std::string_view part : path_components(rel)) {
    if (!walked.empty()) walked += '/';
    walked += part;
    if (part == ".." || part.find('\0') != std::string_view::npos)
      return std::unexpected(BeneathFailure{walked, errno_code(EINVAL)});
    const std::string name(part);
    UniqueFd next(::openat(dir.get(), name.c_str(), kDirFlags));
    if (!next.valid() && errno == ENOENT && options.create) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(BeneathFailure{walked, errno_code(errno)});
      next = UniqueFd(::openat(dir.get(), name.c_str(), kDirFlags));
    }
    if (!next.valid()) {
      int err = errno;
      // O_DIRECTORY may win over O_NOFOLLOW and report a link as "not a directory".
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      return std::unexpected(BeneathFailure{walked, errno_code(err)});
    }
    dir = std::move(next);
  }
  return dir;
}

}  // namespace vantro::common
