#include "transfer_at.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <vector>

#include "file_io.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::file_tools {
namespace {

namespace fs = std::filesystem;
using common::UniqueFd;

class TransferFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file transfer"; }
  std::string message(int) const override {
    return "the source was replaced or changed while it was moved; it stays where it was";
  }
};

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool unchanged(const struct stat& a, const struct stat& b) {
  return same_entry(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::expected<std::string, std::error_code> read_link_at(int dir, const std::string& name) {
  for (std::size_t size = 256;; size *= 2) {
    std::string target(size, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
  }
}

std::expected<std::uint64_t, std::error_code> copy_link_at(int from, const std::string& name, int into,
                                                           const std::string& to, bool durable) {
  auto target = read_link_at(from, name);
  if (!target) return std::unexpected(target.error());
  if (::symlinkat(target->c_str(), into, to.c_str()) != 0) return std::unexpected(last_error());
  if (durable && ::fsync(into) != 0) return std::unexpected(last_error());
  return 0;
}

// The copy belongs to whoever makes it: a set-user or set-group bit of someone else's file would lend their
// content this process's rights.
mode_t copy_mode(const struct stat& source) {
  mode_t mode = source.st_mode & 07777;
  if (source.st_uid != ::geteuid()) mode &= ~static_cast<mode_t>(S_ISUID);
  if (source.st_gid != ::getegid()) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

std::size_t depth_of(const fs::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

// One folder of the walk, open on both sides.
struct Level {
  UniqueFd from;
  UniqueFd into;
  mode_t mode = 0;
  fs::path path;  // relative to the roots
};

// The walk of transfer_tree: `levels_` holds the folders from the roots to the current one.
class TreeTransfer {
 public:
  TreeTransfer(int from, int into, const fs::path& shown_into, TreeMode mode) : shown_into_(shown_into), mode_(mode) {
    levels_.push_back({duplicate(from), duplicate(into), 0, {}});
  }

  TreeRun run(const TreeListing& listing, const std::function<bool()>& go_on) {
    if (!levels_.back().from.valid() || !levels_.back().into.valid()) {
      run_.failure = TreeFailure{{}, last_error()};
      return run_;
    }
    for (const TreeEntry& entry : listing.entries) {
      leave_to(depth_of(entry.path), true);
      if (run_.failure) break;
      if (entry.dir) {
        enter(entry.path);
      } else if (!go_on()) {
        run_.cancelled = true;
      } else {
        transfer(entry.path);
      }
      if (run_.failure || run_.cancelled) break;
    }
    leave_to(1, !run_.failure && !run_.cancelled);
    return run_;
  }

 private:
  void fail(const fs::path& at, std::error_code code) {
    if (!run_.failure) run_.failure = TreeFailure{at, code};
  }

  void enter(const fs::path& path) {
    const Level& parent = levels_.back();
    const std::string name = path.filename().string();
    auto from = open_folder_at(parent.from.get(), name);
    if (!from) return fail(path, from.error());
    auto into = open_folder_at(parent.into.get(), name);
    if (!into) return fail(path, into.error());
    struct stat st {};
    if (::fstat(from->get(), &st) != 0) return fail(path, last_error());
    levels_.push_back({std::move(*from), std::move(*into), static_cast<mode_t>(st.st_mode & 07777), path});
  }

  void transfer(const fs::path& path) {
    const Level& parent = levels_.back();
    const std::string name = path.filename().string();
    if (mode_ == TreeMode::move) {
      if (auto ec = move_entry_across(parent.from.get(), name, parent.into.get(), name, shown_into_ / path))
        return fail(path, ec);
      ++run_.files;
      return;
    }
    auto bytes = copy_entry_at(parent.from.get(), name, parent.into.get(), name, shown_into_ / path, false);
    if (!bytes) return fail(path, bytes.error());
    ++run_.files;
    run_.bytes += *bytes;
  }

  // Closes the folders below `depth`: their content is in, so each gets its mode, and a completed move
  // removes the emptied source folder.
  void leave_to(std::size_t depth, bool completed) {
    while (levels_.size() > depth && levels_.size() > 1) {
      Level level = std::move(levels_.back());
      levels_.pop_back();
      if (::fchmod(level.into.get(), level.mode) != 0) fail(level.path, last_error());
      if (completed && mode_ == TreeMode::move) remove_source(levels_.back().from.get(), level);
    }
  }

  // Only the folder that was walked goes, and only when empty.
  void remove_source(int parent, const Level& level) {
    const std::string name = level.path.filename().string();
    struct stat held {
    }, named{};
    std::error_code failure;
    if (::fstat(level.from.get(), &held) != 0 || ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      failure = last_error();
    else if (!same_entry(held, named)) failure = source_changed();
    else if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) failure = last_error();
    if (failure && !run_.leftover) run_.leftover = failure;
  }

  fs::path shown_into_;
  TreeMode mode_;
  std::vector<Level> levels_;
  TreeRun run_;
};

}  // namespace

std::error_code source_changed() {
  static const TransferFaultCategory category;
  return {1, category};
}

std::expected<std::uint64_t, std::error_code> copy_entry_at(int from, const std::string& name, int into,
                                                            const std::string& to, const fs::path& shown,
                                                            bool durable) {
  struct stat st {};
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return copy_link_at(from, name, into, to, durable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(ENOTSUP, std::generic_category()));
  // Not blocking on a pipe swapped in since the look.
  UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(last_error());
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(ENOTSUP, std::generic_category()));
  auto copied = common::copy_file_atomic_at(in.get(), into, to, shown, {.mode = copy_mode(st), .durable = durable});
  if (!copied) return std::unexpected(copied.error().code);
  return *copied;
}

std::error_code rename_free_at(int from, const std::string& name, int into, const std::string& to) {
  if (::renameat2(from, name.c_str(), into, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return last_error();
  // A file system without no-replace renames: a hard link is just as exclusive for a non-folder, and a
  // folder moves only onto a name that is free when looked at.
  struct stat st {};
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from, name.c_str(), into, to.c_str(), 0) != 0) return last_error();
    if (::unlinkat(from, name.c_str(), 0) != 0) return last_error();
    return {};
  }
  if (::fstatat(into, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::error_code(EEXIST, std::generic_category());
  if (errno != ENOENT) return last_error();
  if (::renameat(from, name.c_str(), into, to.c_str()) != 0) return last_error();
  return {};
}

std::error_code move_entry_across(int from, const std::string& name, int into, const std::string& to,
                                  const fs::path& shown) {
  struct stat before {
  }, after{};
  if (::fstatat(from, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  auto copied = copy_entry_at(from, name, into, to, shown, true);
  if (!copied) return copied.error();
  // A writer may have changed or replaced the source during the copy: the copy would miss its change.
  if (::fstatat(from, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !unchanged(before, after)) {
    ::unlinkat(into, to.c_str(), 0);
    return source_changed();
  }
  if (::unlinkat(from, name.c_str(), 0) != 0) return last_error();
  return {};
}

std::expected<UniqueFd, std::error_code> open_folder_at(int dir, const std::string& name) {
  // open_beneath tells a link (ELOOP) from anything else that is not a folder.
  auto opened = common::open_beneath(dir, name);
  if (!opened) return std::unexpected(opened.error().code);
  return std::move(*opened);
}

std::optional<TreeFailure> make_folders(int root, const TreeListing& listing) {
  std::vector<UniqueFd> open;
  open.push_back(duplicate(root));
  if (!open.back().valid()) return TreeFailure{{}, last_error()};
  for (const TreeEntry& entry : listing.entries) {
    if (!entry.dir) continue;
    const std::size_t depth = depth_of(entry.path);
    while (open.size() > depth) open.pop_back();
    if (open.size() != depth) return TreeFailure{entry.path, std::error_code(EINVAL, std::generic_category())};
    const std::string name = entry.path.filename().string();
    if (::mkdirat(open.back().get(), name.c_str(), 0700) != 0 && errno != EEXIST)
      return TreeFailure{entry.path, last_error()};
    auto made = open_folder_at(open.back().get(), name);
    if (!made) return TreeFailure{entry.path, made.error()};
    open.push_back(std::move(*made));
  }
  return std::nullopt;
}

TreeRun transfer_tree(int from, int into, const fs::path& shown_into, const TreeListing& listing, TreeMode mode,
                      const std::function<bool()>& go_on) {
  return TreeTransfer(from, into, shown_into, mode).run(listing, go_on);
}

}  // namespace vantro::file_tools
