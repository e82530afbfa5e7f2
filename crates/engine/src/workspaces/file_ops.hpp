#pragma once
// The file operations of the workspace service, each on a workspace root (a path; whether it is a
// registered workspace is the service's check) and the request's fields. They answer the reply or the
// envelope, and change the disk only in their last step.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/engine/api/workspace_records.hpp"
#include "workspaces/paths.hpp"

namespace vantro::engine::workspaces {

// One folder's children, folders first, then by lower-cased name.
[[nodiscard]] Result<std::vector<api::WorkspaceFileEntry>> list_directory(const std::filesystem::path& root,
                                                                          std::string_view path);

// Entries whose path contains the query (lower-cased, "\" as "/"), best first, at most `limit` (40 when
// absent, within 1..100).
[[nodiscard]] Result<std::vector<api::WorkspaceFileEntry>> search_files(const std::filesystem::path& root,
                                                                        std::string_view query,
                                                                        std::optional<std::uint32_t> limit);

// A UTF-8 file whole. "workspace_target_not_file" for folders and other non-regular entries,
// "workspace_file_not_utf8", "workspace_file_too_large" above kMaxWholeFileBytes.
[[nodiscard]] Result<api::WorkspaceFileText> read_text_file(const std::filesystem::path& root, std::string_view path);

// Replaces an existing file's content through a synced temporary file renamed over it (the mode kept),
// after the optional check of its last-write time ("workspace_file_changed"); writers in one folder, in
// this engine or another, are serialised from the check to the rename. Replies as a read.
[[nodiscard]] Result<api::WorkspaceFileText> write_text_file(
    const std::filesystem::path& root, std::string_view path, std::string_view content,
    const std::optional<codec::Timestamp>& expected_modified_at);

// A new empty file or folder; the root itself is refused ("workspace_root_create_denied").
[[nodiscard]] Result<void> create_entry(const std::filesystem::path& root, std::string_view path, bool directory);

// Moves an entry (a link as the link) to a free name; never replaces anything.
[[nodiscard]] Result<void> rename_entry(const std::filesystem::path& root, std::string_view path,
                                        std::string_view new_path);

// Removes a file, a link (not what it points to) or an empty folder; a folder with anything in it is
// refused ("engine_invalid_argument").
[[nodiscard]] Result<void> delete_entry(const std::filesystem::path& root, std::string_view path);

// A file whole in Base64 with the MIME type of its resolved name.
[[nodiscard]] Result<api::WorkspaceFileBase64> read_workspace_file_base64(const std::filesystem::path& root,
                                                                          std::string_view path);

// The MIME type of a path's extension (ASCII case ignored); none for names without a usable extension.
std::optional<std::string> workspace_mime_type(std::string_view path);

// Runs inside a write between its check and its rename, under the folder's lock; for tests that race a
// second writer into that gap. Empty by default.
void set_write_check_hook(std::function<void()> hook);

// A last-write time as the interface carries it, nanoseconds kept.
codec::Timestamp modified_time(const struct timespec& mtime);

}  // namespace vantro::engine::workspaces
