#pragma once
// Copies and moves between held folders (file_spot.hpp): every entry is reached from a folder opened
// beforehand, never through its path again, and no link is followed on the way, so a folder or file
// swapped for a link while a copy or move runs makes it fail instead of reading or writing elsewhere.
// Links are copied as links; a copy takes only a free name, so nothing is replaced or written through.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "vantro/common/unique_fd.hpp"
#include "vantro/file_tools/tree.hpp"

namespace vantro::file_tools {

// The source entry was replaced or changed while it was copied for a move; it stays where it was.
std::error_code source_changed();

// Copies the non-folder `name` of `from` (a file with its permission bits, a link as a link) to the free
// name `to` of `into`; an existing `to` fails with EEXIST, a folder or special file with ENOTSUP. With
// `durable` the copy is on disk before this returns. Yields the bytes of file content; `shown` names the
// copy in errors.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_entry_at(int from, const std::string& name, int into,
                                                                          const std::string& to,
                                                                          const std::filesystem::path& shown,
                                                                          bool durable);

// Renames `name` of `from` to `to` of `into` in one step, never replacing an existing `to` (EEXIST). EXDEV
// when the two folders lie on different file systems.
[[nodiscard]] std::error_code rename_free_at(int from, const std::string& name, int into, const std::string& to);

// A move of the non-folder `name` to another file system: copied durably to the free name `to`, then
// `name` removed while it is still the entry that was copied, unchanged; otherwise the copy goes again and
// source_changed() is the error. A failure never leaves the entry without a complete copy.
[[nodiscard]] std::error_code move_entry_across(int from, const std::string& name, int into, const std::string& to,
                                                const std::filesystem::path& shown);

// The folder `name` of `dir`, opened without following a link: a link there fails with ELOOP.
[[nodiscard]] std::expected<common::UniqueFd, std::error_code> open_folder_at(int dir, const std::string& name);

// Where a tree operation stopped: the entry relative to the tree's root, and why.
struct TreeFailure {
  std::filesystem::path at;
  std::error_code code;
};

// Makes every folder of `listing` below the open folder `root` (each opened from the one before without
// following a link, an existing folder taken as it is); they keep mode 0700 until transfer_tree is done.
[[nodiscard]] std::optional<TreeFailure> make_folders(int root, const TreeListing& listing);

struct TreeRun {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  std::optional<TreeFailure> failure;
  // A move: the first listed source folder that could not be removed once emptied.
  std::optional<std::error_code> leftover;
};

enum class TreeMode { copy, move };

// Copies, or moves across file systems (move_entry_across), every non-folder of `listing` from below the
// open folder `from` to the same place below `into`, whose folders make_folders made. Each folder of the
// copy gets its source's mode once its content is in; a move then removes each listed source folder if it
// is empty (one that gained entries meanwhile stays: `leftover`). `go_on` is asked before each file; false
// ends the run as cancelled. The roots themselves are the caller's.
[[nodiscard]] TreeRun transfer_tree(int from, int into, const std::filesystem::path& shown_into,
                                    const TreeListing& listing, TreeMode mode, const std::function<bool()>& go_on);

}  // namespace vantro::file_tools
