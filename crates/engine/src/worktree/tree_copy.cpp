// Copies from the main checkout into a worktree through held folders, never through a link.
#include "worktree/tree_copy.hpp"

#include <fcntl.h>

#include <cerrno>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"

namespace vantro::engine::worktree {

std::optional<Trees> open_trees(const std::filesystem::path& main_root, const std::filesystem::path& worktree) {
  Trees trees{common::UniqueFd(::open(main_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
              common::UniqueFd(::open(worktree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (!trees.main.valid() || !trees.worktree.valid()) return std::nullopt;
  return trees;
}

std::string parent_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string name_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

bool target_taken(int worktree, const std::string& rel) {
  auto parent = common::open_beneath(worktree, parent_of(rel));
  if (!parent) return parent.error().code != std::errc::no_such_file_or_directory;
  struct stat st {};
  return ::fstatat(parent->get(), name_of(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::optional<Source> open_source(int dir, const std::string& name) {
  Source out;
  out.fd = common::UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.fd.valid() || ::fstat(out.fd.get(), &out.st) != 0 || !S_ISREG(out.st.st_mode)) return std::nullopt;
  return out;
}

std::optional<Source> open_source_beneath(int root, const std::string& rel) {
  auto folder = common::open_beneath(root, parent_of(rel));
  if (!folder) return std::nullopt;
  return open_source(folder->get(), name_of(rel));
}

std::expected<std::uint64_t, std::error_code> copy_to_worktree(const Trees& trees, const Source& source,
                                                               const std::string& rel) {
  auto parent = common::open_beneath(trees.worktree.get(), parent_of(rel), {.create = true});
  if (!parent) return std::unexpected(parent.error().code);
  const common::AtomicCopyOptions options{.mode = static_cast<mode_t>(source.st.st_mode & 0777)};
  auto copied = common::copy_file_atomic_at(source.fd.get(), parent->get(), name_of(rel), rel, options);
  if (!copied) return std::unexpected(copied.error().code);
  return *copied;
}

}  // namespace vantro::engine::worktree
