// Reading, writing, creating, renaming and deleting workspace files. Every step acts through descriptors
// held beneath the root, so a link or a folder swapped in meanwhile cannot redirect it.
#include "workspaces/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>

#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::engine::workspaces {
namespace {

using transcript::ApiError;

ApiError not_a_file() { return ApiError::invalid_argument("workspace_target_not_file", "目标不是文件"); }

struct Opened {
  Root root;
  RequestPath path;
};

Result<Opened> open_request(const std::filesystem::path& root_path, std::string_view text) {
  auto root = canonical_workspace_root(root_path);
  if (!root) return Fail(std::move(root.error()));
  auto rel = relative_request_path(text);
  if (!rel) return Fail(std::move(rel.error()));
  return Opened{std::move(*root), std::move(*rel)};
}

// A regular file beneath the root, opened for reading. Folders, devices, sockets and pipes are refused:
// reading them whole means nothing, and a pipe would block the worker.
Result<std::pair<Target, common::UniqueFd>> open_regular_file(const Opened& o) {
  auto target = resolve_existing_target(o.root, o.path);
  if (!target) return Fail(std::move(target.error()));
  if (!S_ISREG(target->st.st_mode)) return Fail(not_a_file());
  // Reopening the held descriptor reaches the same file without walking the path again.
  const std::string proc = "/proc/self/fd/" + std::to_string(target->fd.get());
  common::UniqueFd fd(::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Fail(io_failure("open", o.path.text, errno));
  return std::pair{std::move(*target), std::move(fd)};
}

struct Whole {
  std::string bytes;
  struct stat st {};
};

// The file whole, refused above the cap before anything is read.
Result<Whole> read_whole(int fd, const RequestPath& path) {
  Whole out;
  if (::fstat(fd, &out.st) != 0) return Fail(io_failure("stat", path.text, errno));
  const auto too_large = [&] {
    return ApiError::invalid_argument(
        "workspace_file_too_large",
        "文件太大，不能整体读取（上限 " + std::to_string(kMaxWholeFileBytes >> 20) + " MiB）");
  };
  if (static_cast<std::uint64_t>(out.st.st_size) > kMaxWholeFileBytes) return Fail(too_large());
  std::array<char, 65536> buf{};
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(io_failure("read", path.text, errno));
    if (n == 0) break;
    out.bytes.append(buf.data(), static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same cap.
    if (out.bytes.size() > kMaxWholeFileBytes) return Fail(too_large());
  }
  if (::fstat(fd, &out.st) != 0) return Fail(io_failure("stat", path.text, errno));
  return out;
}

bool same_instant(const struct timespec& mtime, const codec::Timestamp& at) {
  return at.seconds == mtime.tv_sec && at.nanos == static_cast<std::uint32_t>(mtime.tv_nsec);
}

std::function<void()>& write_check_hook() {
  static std::function<void()> hook;
  return hook;
}

// Writers of one folder take turns from their check to their rename, so a second writer with the same
// last read sees the first one's file and is refused instead of overwriting it. Other engines on the
// same workspace take the same lock.
bool lock_folder(int dir) {
  while (::flock(dir, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

std::string parent_rel(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}
std::string last_name(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

void set_write_check_hook(std::function<void()> hook) { write_check_hook() = std::move(hook); }

codec::Timestamp modified_time(const struct timespec& mtime) {
  return codec::Timestamp{mtime.tv_sec, static_cast<std::uint32_t>(mtime.tv_nsec)};
}

Result<api::WorkspaceFileText> read_text_file(const std::filesystem::path& root, std::string_view path) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  auto file = open_regular_file(*o);
  if (!file) return Fail(std::move(file.error()));
  auto whole = read_whole(file->second.get(), o->path);
  if (!whole) return Fail(std::move(whole.error()));
  if (common::first_invalid_utf8(whole->bytes))
    return Fail(ApiError::invalid_argument("workspace_file_not_utf8", "文件不是 UTF-8 文本，请使用 read_base64"));
  return api::WorkspaceFileText{.path = o->path.display(),
                                .content = std::move(whole->bytes),
                                .bytes = static_cast<std::uint64_t>(whole->st.st_size),
                                .modified_at = modified_time(whole->st.st_mtim)};
}

Result<api::WorkspaceFileText> write_text_file(const std::filesystem::path& root, std::string_view path,
                                               std::string_view content,
                                               const std::optional<codec::Timestamp>& expected_modified_at) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  auto target = resolve_existing_target(o->root, o->path);
  if (!target) return Fail(std::move(target.error()));
  if (!S_ISREG(target->st.st_mode)) return Fail(not_a_file());

  // The write goes to the file's canonical place, reached without following any link.
  auto dir = common::open_beneath(o->root.fd.get(), parent_rel(target->rel));
  const std::string name = last_name(target->rel);
  struct stat now {};
  const auto changed = [] { return ApiError::conflict("workspace_file_changed", "文件已在读取后被修改"); };
  if (!dir) return Fail(changed());
  if (!lock_folder(dir->get())) return Fail(io_failure("lock", parent_rel(target->rel), errno));
  if (::fstatat(dir->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != target->st.st_ino ||
      now.st_dev != target->st.st_dev)
    return Fail(changed());
  if (expected_modified_at && !same_instant(now.st_mtim, *expected_modified_at)) return Fail(changed());
  if (const auto& hook = write_check_hook()) hook();

  const std::string_view pieces[] = {content};
  if (auto written = common::write_file_atomic_at(dir->get(), name, pieces, target->rel); !written)
    return Fail(ApiError::internal(written.error().message()));
  return read_text_file(root, path);
}

Result<void> create_entry(const std::filesystem::path& root, std::string_view path, bool directory) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  if (o->path.names_root())
    return Fail(ApiError::invalid_argument("workspace_root_create_denied", "不能创建工作区根目录"));
  auto slot = resolve_new_target(o->root, o->path);
  if (!slot) return Fail(std::move(slot.error()));
  const auto exists = [] { return ApiError::conflict("workspace_target_exists", "目标已存在"); };
  if (directory) {
    if (::mkdirat(slot->dir.get(), slot->name.c_str(), 0777) != 0)
      return Fail(errno == EEXIST ? exists() : io_failure("mkdir", slot->rel, errno));
  } else {
    common::UniqueFd fd(
        ::openat(slot->dir.get(), slot->name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return Fail(errno == EEXIST ? exists() : io_failure("create", slot->rel, errno));
    if (fd.close() != 0) return Fail(io_failure("close", slot->rel, errno));
  }
  return {};
}

Result<void> rename_entry(const std::filesystem::path& root, std::string_view path, std::string_view new_path) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  auto to = relative_request_path(new_path);
  if (!to) return Fail(std::move(to.error()));
  if (o->path.names_root() || to->names_root())
    return Fail(ApiError::invalid_argument("workspace_root_rename_denied", "不能重命名工作区根目录"));
  auto source = resolve_entry_itself(o->root, o->path);
  if (!source) return Fail(std::move(source.error()));
  auto dest = resolve_new_target(o->root, *to);
  if (!dest) return Fail(std::move(dest.error()));
  // RENAME_NOREPLACE: an entry that appeared since the check is never replaced.
  if (::renameat2(source->dir.get(), source->name.c_str(), dest->dir.get(), dest->name.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return Fail(ApiError::conflict("workspace_target_exists", "目标已存在"));
    return Fail(io_failure("rename", source->rel, errno));
  }
  return {};
}

Result<void> delete_entry(const std::filesystem::path& root, std::string_view path) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  if (o->path.names_root())
    return Fail(ApiError::invalid_argument("workspace_root_delete_denied", "不能删除工作区根目录"));
  auto slot = resolve_entry_itself(o->root, o->path);
  if (!slot) return Fail(std::move(slot.error()));
  struct stat st {};
  if (::fstatat(slot->dir.get(), slot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(io_failure("stat", slot->rel, errno));
  // Only an empty folder goes; a link goes as the link, whatever it points to.
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(slot->dir.get(), slot->name.c_str(), flags) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST)
      return Fail(ApiError::invalid_argument("engine_invalid_argument", "目录不是空的，不能删除"));
    return Fail(io_failure("remove", slot->rel, errno));
  }
  return {};
}

Result<api::WorkspaceFileBase64> read_workspace_file_base64(const std::filesystem::path& root, std::string_view path) {
  auto o = open_request(root, path);
  if (!o) return Fail(std::move(o.error()));
  auto file = open_regular_file(*o);
  if (!file) return Fail(std::move(file.error()));
  auto whole = read_whole(file->second.get(), o->path);
  if (!whole) return Fail(std::move(whole.error()));
  return api::WorkspaceFileBase64{.path = o->path.display(),
                                  .data = common::base64_encode(whole->bytes),
                                  .bytes = whole->bytes.size(),
                                  .modified_at = modified_time(whole->st.st_mtim),
                                  .mime = workspace_mime_type(file->first.rel)};
}

std::optional<std::string> workspace_mime_type(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (common::first_invalid_utf8(ext)) return std::nullopt;
  const std::string lower = common::ascii_lower(ext);
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"},  {"bmp", "image/bmp"},   {"ico", "image/x-icon"},
      {"avif", "image/avif"}, {"pdf", "application/pdf"}};
  for (const auto& [key, mime] : kTable)
    if (lower == key) return std::string(mime);
  return std::string("application/octet-stream");
}

}  // namespace vantro::engine::workspaces
