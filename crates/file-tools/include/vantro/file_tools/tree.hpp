#pragma once
// Listings and removal of folder trees for copy_file, move_file and delete_file. Links are never followed:
// a link (to a file or a folder) is an entry of its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

namespace vantro::file_tools {

inline constexpr std::uint64_t MAX_TREE_ENTRIES = 5000;

struct TreeListing {
  // Real folders below the root, and every other entry; both in path order (a folder before its contents).
  std::vector<std::filesystem::path> dirs;
  std::vector<std::filesystem::path> files;
};

// The walk stopped at this count, one past the limit.
struct TooManyEntries {
  std::uint64_t count;
};

using TreeResult = std::variant<TreeListing, TooManyEntries, std::error_code>;

// Every entry below `root`, folders and files counted alike against `limit`; a folder that cannot be listed
// ends the walk with its error.
TreeResult collect_tree(const std::filesystem::path& root, std::uint64_t limit);

// The files (non-folders) below `root` in path order, folders walked but not counted.
using FileListResult = std::variant<std::vector<std::filesystem::path>, TooManyEntries, std::error_code>;
FileListResult list_tree_files(const std::filesystem::path& root, std::uint64_t limit);

// A real folder with everything in it (links inside removed as links), anything else as one entry.
[[nodiscard]] std::expected<void, std::error_code> remove_path(const std::filesystem::path& path);

// Component-wise: `inner` equals `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vantro::file_tools
