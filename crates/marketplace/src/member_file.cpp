// Members that collide with what the same archive already unpacked (a file where a folder must go, or the
// reverse) are the archive's fault and are told as such, not as a failing disk.
#include "member_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vantro/common/utf8.hpp"

namespace vantro::marketplace::detail {

namespace fs = std::filesystem;

namespace {

std::unexpected<MarketplaceError> os_error(const fs::path& path, int err) {
  return std::unexpected(MarketplaceError::io(path, std::error_code(err, std::generic_category())));
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each component of `folders` made in turn below `root`; `rest` names the member for the message.
std::expected<void, MarketplaceError> make_folders(const fs::path& root, const fs::path& folders,
                                                   std::string_view rest) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(MarketplaceError::io(root, ec));
  fs::path at = root;
  fs::path walked;
  for (const auto& part : folders) {
    at /= part;
    walked /= part;
    if (::mkdir(at.c_str(), 0755) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return os_error(at, err);
    if (!is_folder(at))
      return fail_message("archive member " + common::utf8_lossy(rest) + " needs a folder where the file " +
                          common::utf8_lossy(walked.native()) + " was unpacked");
  }
  return {};
}

// Whether `root / relative` can only name something below root, whatever the caller checked before.
bool below(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

}  // namespace

std::string below_top_folder(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return {};
  std::string rest(name.substr(slash + 1));
  while (rest.ends_with('/')) rest.pop_back();
  return rest;
}

std::expected<void, MarketplaceError> make_member_folder(const fs::path& root, std::string_view rest) {
  if (!below(fs::path(rest))) return fail_message("unsafe relative path: " + common::utf8_lossy(rest));
  return make_folders(root, fs::path(rest), rest);
}

std::expected<void, MarketplaceError> make_member_link(const fs::path& root, std::string_view rest,
                                                       std::string_view target) {
  const fs::path relative(rest);
  if (!below(relative)) return fail_message("unsafe relative path: " + common::utf8_lossy(rest));
  if (auto made = make_folders(root, relative.parent_path(), rest); !made) return made;
  const fs::path at = root / relative;
  const std::string text(target);
  if (::symlink(text.c_str(), at.c_str()) == 0) return {};
  if (errno != EEXIST) return os_error(at, errno);
  if (is_folder(at))
    return fail_message("archive member " + common::utf8_lossy(rest) + " is a link where a folder was unpacked");
  if (::unlink(at.c_str()) != 0 || ::symlink(text.c_str(), at.c_str()) != 0) return os_error(at, errno);
  return {};
}

std::expected<common::UniqueFd, MarketplaceError> open_member_file(const fs::path& root, std::string_view rest,
                                                                   unsigned mode) {
  const fs::path relative(rest);
  if (!below(relative)) return fail_message("unsafe relative path: " + common::utf8_lossy(rest));
  if (auto made = make_folders(root, relative.parent_path(), rest); !made) return std::unexpected(made.error());
  const fs::path target = root / relative;
  common::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.valid()) return fd;
  const int err = errno;
  if (err == EISDIR)
    return fail_message("archive member " + common::utf8_lossy(rest) + " is a file where a folder was unpacked");
  if (err == ELOOP)
    return fail_message("archive member " + common::utf8_lossy(rest) + " is a file where a link was unpacked");
  return os_error(target, err);
}

}  // namespace vantro::marketplace::detail
