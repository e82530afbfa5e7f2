#include "vantro/common/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

std::expected<UniqueFd, std::error_code> open_beneath_following(int root, std::string_view rel, int flags,
                                                                bool follow_links) {
  if (rel.find('\0') != std::string_view::npos) return std::unexpected(errno_code(EINVAL));
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (follow_links ? 0 : RESOLVE_NO_SYMLINKS);
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  // A rename elsewhere in the file system may make the kernel answer EAGAIN, which only asks for another try.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != EAGAIN && errno != EINTR) break;
  }
  return std::unexpected(errno_code(errno));
}

namespace {

// `folder` placed below the first of `roots` it lies at or below, with `pending` (the next part last) after it.
std::optional<WalkedPath> reached_root(const std::vector<std::string>& roots, const std::string& folder,
                                       const std::vector<std::string>& pending) {
  const auto parts = path_components(folder);
  for (const auto& root : roots) {
    const auto prefix = path_components(root);
    if (parts.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin())) continue;
    std::string rest;
    auto add = [&](std::string_view part) { rest.append(rest.empty() ? "" : "/").append(part); };
    for (std::size_t i = prefix.size(); i < parts.size(); ++i) add(parts[i]);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) add(*it);
    return WalkedPath{root, std::move(rest)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<WalkedPath, std::error_code> walk_to_folders(const std::vector<std::string>& roots,
                                                           std::string_view absolute) {
  std::vector<std::string> pending;  // the parts still to walk, the next one last
  auto push_front = [&](std::string_view path) {
    auto parts = path_components(path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
  };
  push_front(absolute);
  std::string folder = "/";
  for (int links = 0; !pending.empty();) {
    if (auto reached = reached_root(roots, folder, pending)) return std::move(*reached);
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
      continue;
    }
    std::string next = (folder == "/" ? "" : folder) + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      folder = std::move(next);
      continue;
    }
    if (++links > 40) return std::unexpected(errno_code(ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0) return std::unexpected(errno_code(n == 0 ? ENOENT : errno));
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) folder = "/";
    push_front(target);
  }
  if (auto reached = reached_root(roots, folder, {})) return std::move(*reached);
  return WalkedPath{std::nullopt, std::move(folder)};
}

std::optional<std::string> opened_path(int fd) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(proc.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  // A name that is not a path ("pipe:[…]", "anon_inode:…") or that was removed (" (deleted)").
  if (!target.starts_with('/') || target.ends_with(" (deleted)")) return std::nullopt;
  return target;
}

}  // namespace vantro::common
