// The install code's shared file operations.
#include "vantro/marketplace/file_ops.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "log.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

std::unexpected<MarketplaceError> io_error(const fs::path& path, std::error_code code) {
  return std::unexpected(MarketplaceError::io(path, code));
}

std::unexpected<MarketplaceError> unsafe(std::string_view path) {
  return std::unexpected(MarketplaceError::message("unsafe relative path: " + common::utf8_lossy(path)));
}

bool has_invisible_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = common::decode_utf8(text, i, cp);
    if (n == 0) return false;
    if (is_invisible_control(cp)) return true;
    i += n;
  }
  return false;
}

bool is_drive_prefix(std::string_view first) {
  return first.size() >= 2 && first[1] == ':' &&
         ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The new folder is in place: an old copy left behind is clutter, not a failed install.
void remove_replaced(const fs::path& old_copy) {
  std::error_code ec;
  fs::remove_all(old_copy, ec);
  if (ec)
    detail::log_warning("could not remove the backup " + common::utf8_lossy(old_copy.native()) + ": " + ec.message());
}

}  // namespace

bool is_invisible_control(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case 0xAD:
    case 0x34F:
    case 0x61C:
    case 0x115F:
    case 0x1160:
    case 0x17B4:
    case 0x17B5:
    case 0x180E:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0: return true;
    default: break;
  }
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F);
}

std::expected<void, MarketplaceError> check_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return unsafe(path);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (parts.empty() && part == ".") return unsafe(path);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || is_drive_prefix(parts.front())) return unsafe(path);
  for (const auto part : parts)
    if (part == "..") return unsafe(path);
  for (const auto part : parts) {
    if (common::first_invalid_utf8(part)) continue;
    if (has_invisible_control(part))
      return std::unexpected(MarketplaceError::message("path contains invisible control characters"));
  }
  return {};
}

std::expected<void, MarketplaceError> copy_directory(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return io_error(to, ec);
  fs::directory_iterator it(from, ec);
  if (ec) return io_error(from, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    const auto status = fs::symlink_status(entry, ec);
    if (ec) return io_error(entry, ec);
    if (fs::is_symlink(status))
      return std::unexpected(
          MarketplaceError::message("symbolic links are not allowed: " + common::utf8_lossy(entry.native())));
    if (entry.filename() == ".git") continue;
    const fs::path dest = to / entry.filename();
    if (fs::is_directory(status)) {
      if (auto copied = copy_directory(entry, dest); !copied) return copied;
      continue;
    }
    fs::copy_file(entry, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return io_error(dest, ec);
  }
  if (ec) return io_error(from, ec);
  return {};
}

fs::path backup_path_for(const fs::path& target) {
  // The whole name is kept, so foo.a and foo.b never share one backup.
  return target.parent_path() / (target.filename().native() + ".backup-" + std::to_string(::getpid()));
}

namespace {

// Where renameat2 cannot exchange (an old kernel or file system), the target goes aside first.
std::expected<void, MarketplaceError> replace_through_backup(const fs::path& staged, const fs::path& target,
                                                             const fs::path& backup, bool had_target) {
  std::error_code ec;
  if (had_target) {
    fs::rename(target, backup, ec);
    if (ec) return io_error(target, ec);
  }
  fs::rename(staged, target, ec);
  if (ec) {
    std::error_code ignored;
    if (had_target) fs::rename(backup, target, ignored);
    return io_error(target, ec);
  }
  if (had_target) remove_replaced(backup);
  return {};
}

}  // namespace

std::expected<void, MarketplaceError> replace_directory(const fs::path& staged, const fs::path& target) {
  const fs::path backup = backup_path_for(target);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(backup, ec))) {
    fs::remove_all(backup, ec);
    if (ec) return io_error(backup, ec);
  }
  const bool had_target = fs::exists(fs::symlink_status(target, ec));
  if (!had_target) return replace_through_backup(staged, target, backup, false);
  // One atomic exchange: a crash at any point leaves a whole bundle at the target, never none.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    remove_replaced(staged);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return io_error(target, std::error_code(errno, std::generic_category()));
  return replace_through_backup(staged, target, backup, true);
}

std::expected<void, MarketplaceError> write_json_value(const fs::path& path, const codec::JsonDocument& value) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || path == path.root_path())
    return std::unexpected(MarketplaceError::message("path has no parent"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return io_error(parent, ec);
  auto written = common::write_file_atomic(path, codec::to_json_pretty(value));
  if (!written) return io_error(written.error().path, written.error().code);
  return {};
}

codec::JsonDocument mcp_servers_document(std::string_view name, const codec::JsonDocument& definition) {
  codec::JsonDocument servers = codec::JsonDocument::object();
  servers.insert_or_assign(name, definition);
  codec::JsonDocument document = codec::JsonDocument::object();
  document.insert_or_assign("mcpServers", std::move(servers));
  return document;
}

std::expected<void, MarketplaceError> write_mcp_definition_file(const fs::path& path, std::string_view name,
                                                                const codec::JsonDocument& definition) {
  return write_json_value(path, mcp_servers_document(name, definition));
}

std::uint64_t required_disk_space(std::uint64_t download_size, bool single_file) {
  std::uint64_t required = download_size;
  if (!single_file) required = saturating_add(required, std::uint64_t{256} << 20);
  return saturating_add(required, std::uint64_t{64} << 20);
}

std::expected<void, MarketplaceError> check_disk_space(const fs::path& path, std::uint64_t download_size,
                                                       bool single_file) {
  const std::uint64_t required = required_disk_space(download_size, single_file);
  // The folder may not exist yet: its nearest existing parent is on the same volume.
  fs::path probe = path;
  std::error_code ec;
  while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.parent_path()) probe = probe.parent_path();
  struct statvfs info {};
  if (::statvfs(probe.c_str(), &info) != 0) return io_error(path, std::error_code(errno, std::generic_category()));
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (free < required)
    return std::unexpected(MarketplaceError::message("not enough disk space to install runtime: need at least " +
                                                     std::to_string(required) + " bytes, only " + std::to_string(free) +
                                                     " bytes are available"));
  return {};
}

}  // namespace vantro::marketplace
