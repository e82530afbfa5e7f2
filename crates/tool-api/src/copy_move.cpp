#include "vantro/tool_api/copy_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::tool_api {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code make_parents(const fs::path& destination) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  return ec;
}

std::expected<std::uint64_t, std::error_code> copy_file(const fs::path& source, const fs::path& destination,
                                                        const struct stat& st, bool overwrite) {
  common::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return std::unexpected(last_error());
  const mode_t mode = st.st_mode & 07777;

  if (!overwrite) {
    common::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out.valid()) return std::unexpected(last_error());
    auto copied = common::copy_to_end(in.get(), out.get());
    if (copied && out.close() != 0) copied = std::unexpected(last_error());
    if (!copied) ::unlink(destination.c_str());
    return copied;
  }

  // Replace through a temporary file beside the destination, so a failed copy leaves the old file.
  std::string temp = common::temp_template_beside(destination, "vantro-copy");
  common::UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) return std::unexpected(last_error());
  auto copied = common::copy_to_end(in.get(), out.get());
  if (copied && ::fchmod(out.get(), mode) != 0) copied = std::unexpected(last_error());
  if (copied && out.close() != 0) copied = std::unexpected(last_error());
  if (copied && ::rename(temp.c_str(), destination.c_str()) != 0) copied = std::unexpected(last_error());
  if (!copied) ::unlink(temp.c_str());
  return copied;
}

// A new link to `target` under a fresh name beside `destination`: the name is one that nobody else
// holds (symlink creation is exclusive), so nothing of the user's is ever replaced or removed.
std::expected<std::string, std::error_code> make_temp_link(const fs::path& target, const fs::path& destination) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pattern = common::temp_template_beside(destination, "vantro-link");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kChars[::arc4random_uniform(62)];
    if (::symlink(target.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<std::uint64_t, std::error_code> copy_link(const fs::path& source, const fs::path& destination,
                                                        bool overwrite) {
  std::error_code ec;
  fs::path target = fs::read_symlink(source, ec);
  if (ec) return std::unexpected(ec);
  if (::symlink(target.c_str(), destination.c_str()) == 0) return 0;
  if (errno != EEXIST || !overwrite) return std::unexpected(last_error());
  auto temp = make_temp_link(target, destination);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), destination.c_str()) != 0) {
    auto err = last_error();
    ::unlink(temp->c_str());
    return std::unexpected(err);
  }
  return 0;
}

std::expected<std::uint64_t, std::error_code> copy_entry(const fs::path& source, const fs::path& destination,
                                                         bool overwrite) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(last_error());
  if (S_ISREG(st.st_mode)) return copy_file(source, destination, st, overwrite);
  if (S_ISLNK(st.st_mode)) return copy_link(source, destination, overwrite);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_supported));

  if (::mkdir(destination.c_str(), 0700) != 0) {
    if (errno != EEXIST || !overwrite) return std::unexpected(last_error());
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(existing.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    auto copied = copy_entry(it->path(), destination / it->path().filename(), overwrite);
    if (!copied) return copied;
    total += *copied;
  }
  if (ec) return std::unexpected(ec);
  if (::chmod(destination.c_str(), st.st_mode & 07777) != 0) return std::unexpected(last_error());
  return total;
}

// A folder copied into itself would copy its own copy without end.
bool lies_inside(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::path from = fs::weakly_canonical(source, ec);
  if (ec) return false;
  fs::path to = fs::weakly_canonical(destination, ec);
  if (ec) return false;
  auto [end, unused] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  return end == from.end();
}

// Renaming onto another name of the same file succeeds without doing anything, and the source would
// stay: detects that case. Yields whether the two names are one directory entry (nothing to move).
std::optional<bool> same_file_elsewhere(const fs::path& source, const fs::path& destination) {
  struct stat a {
  }, b{};
  if (::lstat(source.c_str(), &a) != 0 || ::lstat(destination.c_str(), &b) != 0) return std::nullopt;
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return std::nullopt;
  struct stat pa {
  }, pb{};
  const fs::path sp = source.parent_path().empty() ? "." : source.parent_path();
  const fs::path dp = destination.parent_path().empty() ? "." : destination.parent_path();
  if (::stat(sp.c_str(), &pa) != 0 || ::stat(dp.c_str(), &pb) != 0) return std::nullopt;
  return pa.st_dev == pb.st_dev && pa.st_ino == pb.st_ino && source.filename() == destination.filename();
}

// The destination already names the source's file: the move is done by removing the source's name.
std::expected<void, std::error_code> finish_move_onto_link(const fs::path& source, bool same_entry) {
  if (same_entry) return {};
  if (::unlink(source.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::error_code> copy_with_parents(const fs::path& source, const fs::path& destination,
                                                                bool overwrite) {
  if (fs::is_directory(fs::symlink_status(source)) && lies_inside(source, destination)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (auto ec = make_parents(destination)) return std::unexpected(ec);
  return copy_entry(source, destination, overwrite);
}

std::expected<void, std::error_code> move_with_parents(const fs::path& source, const fs::path& destination,
                                                       bool overwrite) {
  // Checked before anything is created: across devices the copy below would never end.
  if (fs::is_directory(fs::symlink_status(source)) && lies_inside(source, destination)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (auto ec = make_parents(destination)) return std::unexpected(ec);
  if (overwrite) {
    if (auto link = same_file_elsewhere(source, destination)) return finish_move_onto_link(source, *link);
  }
  int rc = overwrite ? ::rename(source.c_str(), destination.c_str())
                     : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return {};
  const int rename_errno = errno;
  if (rename_errno == EINVAL && !overwrite) {
    // A file system without no-replace renames: a hard link is just as exclusive for a file.
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (::link(source.c_str(), destination.c_str()) != 0) return std::unexpected(last_error());
      if (::unlink(source.c_str()) != 0) return std::unexpected(last_error());
      return {};
    }
  }
  if (rename_errno != EXDEV) return std::unexpected(std::error_code(rename_errno, std::generic_category()));

  auto copied = copy_entry(source, destination, overwrite);
  if (!copied) return std::unexpected(copied.error());
  std::error_code ec;
  fs::remove_all(source, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace vantro::tool_api
