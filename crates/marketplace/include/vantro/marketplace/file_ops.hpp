#pragma once
// File operations every install path shares: the relative-path rule for names that come from archives and
// users, a folder copy that refuses links, the swap of a staged folder onto an installed one, atomic JSON
// files and the free-space check before a download. Each returns success or one MarketplaceError; none
// logs or retries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "vantro/codec/fwd.hpp"
#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace {

// The characters no name or user text may hold: C0 and C1 controls (tab, line feed and carriage return
// included), soft hyphen, joiners and direction marks, fillers and the byte-order mark.
bool is_invisible_control(char32_t cp);

// Every component a plain name (no root, no "." at the start, no ".."), and no invisible control character
// in a component that is UTF-8. Fails with "unsafe relative path: <path>" or "path contains invisible control
// characters". `\` separates like `/`, so a name made for another platform cannot climb out either.
[[nodiscard]] std::expected<void, MarketplaceError> check_relative_path(std::string_view path);

// Copies `from` into `to` (created with its parents). A symbolic link anywhere fails the copy with
// "symbolic links are not allowed: <entry>" (before `.git` is considered); entries named `.git` are skipped.
// What was copied before a failure stays.
[[nodiscard]] std::expected<void, MarketplaceError> copy_directory(const std::filesystem::path& from,
                                                                   const std::filesystem::path& to);

// Moves the staged folder onto `target`. An existing target is exchanged with it in one atomic step, so a crash
// never leaves the name empty, and the old folder (now at `staged`) is deleted; where the file system cannot
// exchange, the target goes to a backup beside it first and comes back when the final rename fails. An old copy
// that cannot be deleted is left behind (the install succeeded); `staged` must be on the same file system.
[[nodiscard]] std::expected<void, MarketplaceError> replace_directory(const std::filesystem::path& staged,
                                                                      const std::filesystem::path& target);

// The backup name replace_directory uses for `target`: beside it, holding its whole name and this process's id.
std::filesystem::path backup_path_for(const std::filesystem::path& target);

// Writes the value as pretty JSON (two-space indent) so that the path holds the old file or the whole new one;
// missing parents are created. A path without a parent fails with "path has no parent".
[[nodiscard]] std::expected<void, MarketplaceError> write_json_value(const std::filesystem::path& path,
                                                                     const codec::JsonDocument& value);

// {"mcpServers": {<name>: <definition>}}, and that document written with write_json_value.
codec::JsonDocument mcp_servers_document(std::string_view name, const codec::JsonDocument& definition);
[[nodiscard]] std::expected<void, MarketplaceError> write_mcp_definition_file(const std::filesystem::path& path,
                                                                              std::string_view name,
                                                                              const codec::JsonDocument& definition);

// Bytes a download needs free: its size, 256 MiB for unpacking unless it is a single file, and 64 MiB of
// margin, saturating at the largest value.
std::uint64_t required_disk_space(std::uint64_t download_size, bool single_file);

// Fails with "not enough disk space to install runtime: need at least <n> bytes, only <m> bytes are available"
// when the volume holding `path` (or its nearest existing parent) has less than required_disk_space.
[[nodiscard]] std::expected<void, MarketplaceError> check_disk_space(const std::filesystem::path& path,
                                                                     std::uint64_t download_size, bool single_file);

}  // namespace vantro::marketplace
