#pragma once
// Writing and removing files beneath a folder without following any link on the way: each folder
// of a relative path is opened with O_NOFOLLOW from the one before, so a link planted in the
// workspace (or a path from a tampered snapshot) can never lead a write outside it.

#include <expected>
#include <string>
#include <string_view>

#include "vantro/objects/git_object_store.hpp"

namespace vantro::checkpoint::detail {

// errno of the failure and the path it concerns.
struct FsFailure {
  int err = 0;
  std::string path;
};

// Whether every "/"-separated component is a plain name (not empty, ".", ".." or holding NUL).
bool plain_relative_path(std::string_view path);

// Replaces the entry at `root`/`rel` with the content: a regular file (mode 0644, or 0755 when
// executable, less the umask) or a symbolic link whose target is the content; written to a fresh
// temporary name in the same folder (file synced) and renamed over the old entry, so a link at the
// path is replaced, never written through. Missing folders are created.
std::expected<void, FsFailure> write_beneath(const std::string& root, std::string_view rel, std::string_view content,
                                             objects::TreeEntryKind kind);

// Whether a file or link (something with content) stands at `root`/`rel`, no link followed on the way.
bool entry_beneath(const std::string& root, std::string_view rel);

// Removes the folder at `root`/`rel` when it is empty; anything else leaves it.
void remove_folder_beneath(const std::string& root, std::string_view rel);

enum class Removal { removed, absent, failed };
// Removes the non-directory entry at `root`/`rel`. `absent` when it (or a folder on the way) does not
// exist; `failed` with `failure` filled for anything else, a link on the way included.
Removal remove_beneath(const std::string& root, std::string_view rel, FsFailure& failure);

}  // namespace vantro::checkpoint::detail
