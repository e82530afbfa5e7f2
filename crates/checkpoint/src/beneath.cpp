#include "beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/own_umask.hpp"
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

std::string path_under_root(const std::string& root, std::string_view rel) { return root + "/" + std::string(rel); }

// Opens the parent folder of `rel` beneath root; with `create`, missing folders are made.
std::expected<UniqueFd, FsFailure> open_parent(const std::string& root, std::string_view rel, bool create) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(FsFailure{errno, root});
  auto parts = components(rel);
  parts.pop_back();
  std::string folder;
  for (auto part : parts) folder.append(part).push_back('/');
  auto parent = common::open_beneath(dir.get(), folder, {.create = create});
  if (!parent)
    return std::unexpected(FsFailure{parent.error().code.value(), path_under_root(root, parent.error().walked)});
  return std::move(*parent);
}

// A link under a fresh temporary name of the atomic writer's form, so a killed restore leaves nothing
// that a snapshot keeps, and the snapshot walk's sweep removes it once it is old.
std::expected<std::string, int> temp_link(int dirfd, std::string_view name, std::string_view target) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pattern =
      std::filesystem::path(common::temp_template_beside(std::string(name), "vantro-tmp")).filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = pattern;
    for (std::size_t i = tmp.size() - 6; i < tmp.size(); ++i) tmp[i] = kChars[::arc4random_uniform(62)];
    if (::symlinkat(std::string(target).c_str(), dirfd, tmp.c_str()) == 0) return tmp;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Read, never set: setting it for a moment would give a file or a command another thread starts then a mask of
// 0. Where /proc does not say, the strictest mask: a restored file is never more open than its owner's.
mode_t current_umask() { return common::own_umask().value_or(077); }

}  // namespace

bool plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  for (auto c : components(path))
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) return false;
  return true;
}

std::expected<void, FsFailure> write_beneath(const std::string& root, std::string_view rel, std::string_view content,
                                             objects::TreeEntryKind kind) {
  if (!plain_relative_path(rel)) return std::unexpected(FsFailure{EINVAL, path_under_root(root, rel)});
  auto parent = open_parent(root, rel, /*create=*/true);
  if (!parent) return std::unexpected(parent.error());
  const std::string name(components(rel).back());
  const int dirfd = parent->get();
  if (kind != objects::TreeEntryKind::Symlink) {
    const mode_t mode = (kind == objects::TreeEntryKind::Executable ? 0777 : 0666) & ~current_umask();
    const std::string_view pieces[] = {content};
    auto written = common::write_file_atomic_at(dirfd, name, pieces, path_under_root(root, rel), {.mode = mode});
    if (!written) return std::unexpected(FsFailure{written.error().code.value(), path_under_root(root, rel)});
    return {};
  }
  auto tmp = temp_link(dirfd, name, content);
  if (!tmp) return std::unexpected(FsFailure{tmp.error(), path_under_root(root, rel)});
  if (::renameat(dirfd, tmp->c_str(), dirfd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirfd, tmp->c_str(), 0);
    return std::unexpected(FsFailure{err, path_under_root(root, rel)});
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
    failure = FsFailure{EINVAL, path_under_root(root, rel)};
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
  failure = FsFailure{errno, path_under_root(root, rel)};
  return Removal::failed;
}

}  // namespace vantro::checkpoint::detail
