#pragma once
// The configuration's own files, as ConfigError knows them: read as UTF-8 text, updated under the folder's
// lock, created once; the bytes go through the common atomic writer.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/common/unique_fd.hpp"
#include "vantro/config/config_error.hpp"

namespace vantro::config::detail {

// Reads a whole file, which must be UTF-8. Only "not found" (the file or a folder on its path) gives nothing;
// every other failure is an error, never a reason to treat the file as empty.
std::expected<std::optional<std::string>, ConfigError> read_text_file(const std::filesystem::path& path);

// An exclusive lock on a folder, taken by every read-modify-write of a file in it (threads and
// processes alike); held until the descriptor closes.
std::expected<common::UniqueFd, std::error_code> lock_folder(const std::filesystem::path& folder);

// Read-modify-write of one file under a lock held by every writer of its folder (threads and
// processes alike), so no update is lost between two writers. The new text replaces the file
// through the common atomic writer (unique temporary file, fsync, rename, folder fsync). The
// parent folders are created first.
using Transform = std::function<std::expected<std::string, ConfigError>(const std::optional<std::string>& current)>;
std::expected<void, ConfigError> update_file_atomically(const std::filesystem::path& path, const Transform& transform);

// Writes `content` as a new file; an existing file is left alone (returns false). The file
// appears complete or not at all.
std::expected<bool, ConfigError> create_config_file(const std::filesystem::path& path, std::string_view content);

}  // namespace vantro::config::detail
