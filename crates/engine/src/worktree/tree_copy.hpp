#pragma once
// Copying files from the main checkout into a new worktree by the same path below each, both held open:
// a source is read only when it is a regular file reached without any link, and a copy is made only where
// the way to it is plain folders and nothing has the name yet. A link in either checkout, or one swapped
// in while the copy runs, leads nothing outside.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "vantro/common/unique_fd.hpp"

namespace vantro::engine::worktree {

struct Trees {
  common::UniqueFd main;
  common::UniqueFd worktree;
};

// Both folders opened; none when either cannot be.
std::optional<Trees> open_trees(const std::filesystem::path& main_root, const std::filesystem::path& worktree);

std::string parent_of(const std::string& rel);
std::string name_of(const std::string& rel);

// Anything at the place of `rel` in the held folder, or a way to it that is not plain folders (a link, a
// file), counts as taken.
bool target_taken(int worktree, const std::string& rel);

struct Source {
  common::UniqueFd fd;
  struct stat st {};
};

// A regular file named `name` in the held folder `dir`, opened for reading: a link is not opened, a FIFO
// not waited on. None otherwise.
std::optional<Source> open_source(int dir, const std::string& name);
// The same for a path below the held folder `root`, every folder on the way opened without following links.
std::optional<Source> open_source_beneath(int root, const std::string& rel);

// Copies the open source to `rel` in the worktree: missing folders made without following links, the file
// appearing whole or not at all and never over an entry that appeared meanwhile; the permission bits
// kept. Yields the bytes copied.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_to_worktree(const Trees& trees, const Source& source,
                                                                             const std::string& rel);

}  // namespace vantro::engine::worktree
