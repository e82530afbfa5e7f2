#pragma once
// File-system copy and move by path: missing parent folders are created, folders are copied as whole
// trees, and a move to another device is a copy and a delete. Links on the way are followed each time a
// path is used; the copy_file and move_file tools, which must not be led out of the workspace by a folder
// swapped for a link, act through held folders instead (file-tools, transfer_at.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace vantro::tool_api {

// Copies a file, a symbolic link (as a link) or a folder tree; yields the bytes of file content
// copied. Without `overwrite` an existing destination is refused with EEXIST by the creating call
// itself (exclusive create, mkdir), so nothing created between a check and the copy is replaced.
// With it, a file or link is replaced through a fresh temporary name beside it and a rename, never
// truncated in place; nothing the call did not create is removed.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_with_parents(const std::filesystem::path& source,
                                                                              const std::filesystem::path& destination,
                                                                              bool overwrite);

// Renames the source to the destination (without `overwrite`, atomically refusing an existing one);
// across devices copies as above and then removes the source. When the removal fails both copies
// exist and its error is returned. A folder moved into itself is refused with EINVAL before anything
// is created. With `overwrite`, a destination that is another name (hard link) of the source ends as
// the only name: the source's name is removed; a path onto itself changes nothing.
[[nodiscard]] std::expected<void, std::error_code> move_with_parents(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination,
                                                                     bool overwrite);

}  // namespace vantro::tool_api
