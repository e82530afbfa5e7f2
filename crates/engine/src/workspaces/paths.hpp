#pragma once
// Workspace roots and the relative paths of file requests. Every entry is reached through the held root
// folder: openat2 with RESOLVE_BENEATH, so a link inside the workspace is followed only while it stays
// inside, and a link swapped in during an operation cannot lead the action out. Each failure is the
// envelope the operations answer with.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::engine::workspaces {

template <class T>
using Result = std::expected<T, transcript::ApiError>;
using Fail = std::unexpected<transcript::ApiError>;

// Whole-file reads (text and Base64) stop here: a bigger file is refused instead of filling memory.
inline constexpr std::uint64_t kMaxWholeFileBytes = 32ULL << 20;

// The canonical root and the folder held open for every later step.
struct Root {
  std::filesystem::path canonical;
  common::UniqueFd fd;
};

// A request path that stays inside the root: its text as the request spelled it and its named components
// ("." and empty ones dropped; "\" separates like "/").
struct RequestPath {
  std::string text;
  std::vector<std::string> parts;
  // The last component as spelled (trailing separators aside) is ".": the path names a folder, not a new
  // name in it.
  bool ends_in_dot = false;

  bool names_root() const { return parts.empty(); }
  std::string joined() const;   // the components with "/" between them
  std::string display() const;  // git_path_text of the request's own spelling
};

// An existing entry beneath the root, held open (O_PATH) with its metadata (links followed) and its
// canonical path below the root ("" for the root itself).
struct Target {
  common::UniqueFd fd;
  struct stat st {};
  std::string rel;
};

// The folder that holds an entry, and the entry's name in it.
struct Slot {
  common::UniqueFd dir;
  std::string name;
  std::string rel;  // the entry's canonical path below the root
};

// "workspace_directory_unavailable" with the system's text when the root cannot be opened as a folder.
[[nodiscard]] Result<Root> canonical_workspace_root(const std::filesystem::path& root);

// Refuses absolute paths, drive and share prefixes and ".." anywhere ("workspace_path_outside_root",
// "路径必须位于工作区内"); the empty path names the root.
[[nodiscard]] Result<RequestPath> relative_request_path(std::string_view text);

// The entry, links followed beneath the root. Missing, broken or unreadable: "path_not_found" with the
// request's display form; a link leading out: "workspace_path_outside_root", "路径越过工作区边界".
[[nodiscard]] Result<Target> resolve_existing_target(const Root& root, const RequestPath& path);

// A place for a new entry: the parent resolved as above (it must be a folder), the name free, even of a
// dangling link. "workspace_parent_missing", "workspace_parent_not_directory", "workspace_name_empty" for
// a path ending in ".", "engine_invalid_argument" for a name over NAME_MAX bytes, "workspace_target_exists"
// (conflict).
[[nodiscard]] Result<Slot> resolve_new_target(const Root& root, const RequestPath& path);

// The entry itself, not what it links to: the parent resolved as above and the last name as given, which
// must exist (a link counts, wherever it points). For renaming and deleting a link as a link.
[[nodiscard]] Result<Slot> resolve_entry_itself(const Root& root, const RequestPath& path);

// The metadata of the entry itself (a link as the link) at a canonical path below the root, no link
// followed on the way; false with errno set when it is gone or the way has changed.
bool stat_beneath(const Root& root, const std::string& rel, struct stat& st);

// The path of an open descriptor below the root ("" for the root); "workspace_path_outside_root" when
// the descriptor lies elsewhere.
[[nodiscard]] Result<std::string> rel_of_fd(const Root& root, int fd);

// The display form: invalid UTF-8 replaced by U+FFFD, every "\" made "/".
std::string git_path_text(std::string_view path);

// An internal envelope for a failed system call, with the operation, the path and the system's text.
transcript::ApiError io_failure(std::string_view operation, std::string_view path, int err);

}  // namespace vantro::engine::workspaces
