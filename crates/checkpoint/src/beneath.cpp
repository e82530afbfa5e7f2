#include "beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {
using common::UniqueFd;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::string join(const std::string& root, std::string_view rel) { return root + "/" + std::string(rel); }

// Opens the parent folder of `rel` beneath root; with `create`, missing folders are made.
std::expected<UniqueFd, FsFailure> open_parent(const std::string& root, std::string_view rel, bool create) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(FsFailure{errno, root});
  auto parts = components(rel);
  parts.pop_back();
  std::string walked = root;
  for (auto part : parts) {
    const std::string name(part);
    walked += "/" + name;
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(FsFailure{errno, walked});
      next = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.valid()) return std::unexpected(FsFailure{errno, walked});
    dir = std::move(next);
  }
  return dir;
}

std::string temp_name() {
  static std::atomic<unsigned> counter{0};
  return ".vantro-restore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

bool plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  for (auto c : components(path))
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) return false;
  return true;
}

std::expected<void, FsFailure> write_beneath(const std::string& root, std::string_view rel, std::string_view content,
                                             objects::TreeEntryKind kind) {
  if (!plain_relative_path(rel)) return std::unexpected(FsFailure{EINVAL, join(root, rel)});
  auto parent = open_parent(root, rel, /*create=*/true);
  if (!parent) return std::unexpected(parent.error());
  const std::string name(components(rel).back());
  const std::string tmp = temp_name();
  const int dirfd = parent->get();
  if (kind == objects::TreeEntryKind::Symlink) {
    if (::symlinkat(std::string(content).c_str(), dirfd, tmp.c_str()) != 0)
      return std::unexpected(FsFailure{errno, join(root, rel)});
  } else {
    const mode_t mode = (kind == objects::TreeEntryKind::Executable ? 0777 : 0666) & ~current_umask();
    UniqueFd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return std::unexpected(FsFailure{errno, join(root, rel)});
    std::error_code ec = common::write_all(fd.get(), content);
    int err = ec ? ec.value() : 0;
    if (!err && ::fchmod(fd.get(), mode) != 0) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    if (fd.close() != 0 && !err) err = errno;
    if (err) {
      ::unlinkat(dirfd, tmp.c_str(), 0);
      return std::unexpected(FsFailure{err, join(root, rel)});
    }
  }
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return std::unexpected(FsFailure{err, join(root, rel)});
  }
  return {};
}

bool entry_beneath(const std::string& root, std::string_view rel) {
  if (!plain_relative_path(rel)) return false;
  auto parent = open_parent(root, rel, /*create=*/false);
  if (!parent) return false;
  struct stat st {};
  const std::string name(components(rel).back());
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

void remove_folder_beneath(const std::string& root, std::string_view rel) {
  if (!plain_relative_path(rel)) return;
  auto parent = open_parent(root, rel, /*create=*/false);
  if (parent) ::unlinkat(parent->get(), std::string(components(rel).back()).c_str(), AT_REMOVEDIR);
}

Removal remove_beneath(const std::string& root, std::string_view rel, FsFailure& failure) {
  if (!plain_relative_path(rel)) {
    failure = FsFailure{EINVAL, join(root, rel)};
    return Removal::failed;
  }
  auto parent = open_parent(root, rel, /*create=*/false);
  if (!parent) {
    if (parent.error().err == ENOENT) return Removal::absent;
    failure = parent.error();
    return Removal::failed;
  }
  const std::string name(components(rel).back());
  if (::unlinkat(parent->get(), name.c_str(), 0) == 0) return Removal::removed;
  if (errno == ENOENT) return Removal::absent;
  failure = FsFailure{errno, join(root, rel)};
  return Removal::failed;
}

}  // namespace vantro::checkpoint::detail
