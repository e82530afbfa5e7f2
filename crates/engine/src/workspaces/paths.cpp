// Roots, request paths and the resolution of entries beneath a held root folder.
#include "workspaces/paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <system_error>

#include "vantro/common/utf8.hpp"

namespace vantro::engine::workspaces {
namespace {

using transcript::ApiError;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

ApiError outside_request() { return ApiError::invalid_argument("workspace_path_outside_root", "路径必须位于工作区内"); }
ApiError outside_boundary() { return ApiError::invalid_argument("workspace_path_outside_root", "路径越过工作区边界"); }

// openat2 beneath `dir`; a rename elsewhere in the file system may make the kernel answer EAGAIN, which
// only asks for another try.
int open_beneath_following(int dir, const std::string& rel, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
}

RequestPath parent_of(const RequestPath& path) {
  RequestPath parent;
  parent.parts.assign(path.parts.begin(), path.parts.end() - 1);
  parent.text = parent.joined();
  return parent;
}

std::string join_rel(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

// The folder that holds the request's last name, opened for reading (so that it can be synced).
Result<Slot> parent_slot(const Root& root, const RequestPath& path) {
  auto parent = resolve_existing_target(root, parent_of(path));
  if (!parent) return Fail(std::move(parent.error()));
  if (!S_ISDIR(parent->st.st_mode))
    return Fail(ApiError::invalid_argument("workspace_parent_not_directory", "父路径不是目录"));
  common::UniqueFd dir(::openat(parent->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Fail(io_failure("open", parent->rel, errno));
  const std::string& name = path.parts.back();
  return Slot{std::move(dir), name, join_rel(parent->rel, name)};
}

}  // namespace

std::string RequestPath::joined() const {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string RequestPath::display() const { return git_path_text(text); }

Result<Root> canonical_workspace_root(const std::filesystem::path& root) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec)
    return Fail(ApiError::invalid_argument("workspace_directory_unavailable", "工作区目录不可用：" + ec.message()));
  common::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return Fail(
        ApiError::invalid_argument("workspace_directory_unavailable", "工作区目录不可用：" + errno_text(errno)));
  return Root{std::move(canonical), std::move(fd)};
}

Result<RequestPath> relative_request_path(std::string_view text) {
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) return Fail(outside_request());
  // A drive prefix, with or without a separator after it (C:\x, C:x).
  if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z'))
    return Fail(outside_request());
  RequestPath out{std::string(text), {}};
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == ".." || part.find('\0') != std::string_view::npos) return Fail(outside_request());
    if (!part.empty()) out.ends_in_dot = part == ".";
    if (!part.empty() && part != ".") out.parts.emplace_back(part);
    start = end + 1;
  }
  return out;
}

Result<std::string> rel_of_fd(const Root& root, int fd) {
  std::array<char, 4096> buf{};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return Fail(io_failure("readlink", proc, errno));
  const std::string_view full(buf.data(), static_cast<std::size_t>(n));
  const std::string& base = root.canonical.native();
  if (full == base) return std::string();
  const std::size_t skip = base == "/" ? 1 : base.size() + 1;
  if (full.size() <= skip || !full.starts_with(base) || (base != "/" && full[base.size()] != '/'))
    return Fail(outside_boundary());
  return std::string(full.substr(skip));
}

Result<Target> resolve_existing_target(const Root& root, const RequestPath& path) {
  common::UniqueFd fd(open_beneath_following(root.fd.get(), path.joined(), O_PATH));
  if (!fd.valid()) {
    if (errno == EXDEV) return Fail(outside_boundary());
    return Fail(ApiError::not_found("path", path.display()));
  }
  Target target;
  if (::fstat(fd.get(), &target.st) != 0) return Fail(ApiError::not_found("path", path.display()));
  auto rel = rel_of_fd(root, fd.get());
  if (!rel) return Fail(std::move(rel.error()));
  target.fd = std::move(fd);
  target.rel = std::move(*rel);
  return target;
}

bool stat_beneath(const Root& root, const std::string& rel, struct stat& st) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    common::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root.fd.get(), name, &how, sizeof how)));
    if (fd.valid()) return ::fstat(fd.get(), &st) == 0;
    if (errno != EAGAIN) return false;
  }
  return false;
}

Result<Slot> resolve_new_target(const Root& root, const RequestPath& path) {
  if (path.names_root()) return Fail(ApiError::invalid_argument("workspace_parent_missing", "目标缺少父目录"));
  // a/. names the folder a, and no new name in it.
  if (path.ends_in_dot) return Fail(ApiError::invalid_argument("workspace_name_empty", "目标名称为空"));
  // The file system would refuse it anyway, but as an input/output failure rather than the user's mistake.
  if (path.parts.back().size() > NAME_MAX)
    return Fail(ApiError::invalid_argument("engine_invalid_argument",
                                           "目标名称太长（上限 " + std::to_string(NAME_MAX) + " 字节）"));
  auto slot = parent_slot(root, path);
  if (!slot) return slot;
  struct stat st {};
  if (::fstatat(slot->dir.get(), slot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Fail(ApiError::conflict("workspace_target_exists", "目标已存在"));
  if (errno != ENOENT) return Fail(io_failure("stat", slot->rel, errno));
  return slot;
}

Result<Slot> resolve_entry_itself(const Root& root, const RequestPath& path) {
  if (path.names_root()) return Fail(ApiError::not_found("path", path.display()));
  auto slot = parent_slot(root, path);
  if (!slot) {
    // The parent of an existing entry is a folder; anything else means the entry is not there.
    if (slot.error().code == "workspace_parent_not_directory") return Fail(ApiError::not_found("path", path.display()));
    return slot;
  }
  struct stat st {};
  if (::fstatat(slot->dir.get(), slot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(ApiError::not_found("path", path.display()));
  return slot;
}

std::string git_path_text(std::string_view path) {
  std::string out = common::utf8_lossy(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

ApiError io_failure(std::string_view operation, std::string_view path, int err) {
  return ApiError::internal(std::string(operation) + " " + git_path_text(path) + "：" + errno_text(err));
}

}  // namespace vantro::engine::workspaces
