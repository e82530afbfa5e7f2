#pragma once
// Listings and removal of folder trees for copy_file, move_file and delete_file. Links are never followed:
// a link (to a file or a folder) is an entry of its own. The listing and the removal work below a held
// folder, each folder opened from the one before without following a link, so a folder swapped for a link
// while they run stops them instead of leading them elsewhere.

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

namespace vantro::file_tools {

inline constexpr std::uint64_t MAX_TREE_ENTRIES = 5000;

struct TreeEntry {
  std::filesystem::path path;  // relative to the listed folder
  bool dir = false;            // a real folder, not a link to one
};

struct TreeListing {
  // Every entry below the root in path order (a folder before its contents, names compared byte by byte).
  std::vector<TreeEntry> entries;
  std::uint64_t dirs = 0;   // real folders among them
  std::uint64_t files = 0;  // every other entry
};

// The walk stopped at this count, one past the limit.
struct TooManyEntries {
  std::uint64_t count;
};

using TreeResult = std::variant<TreeListing, TooManyEntries, std::error_code>;

// Every entry below the open folder `root`, folders and files counted alike against `limit`. A folder that
// cannot be listed or opened (one swapped for a link included), or one deeper than kMaxTreeDepth, ends
// the walk with its error.
TreeResult collect_tree(int root, std::uint64_t limit);

// The files (non-folders) below `root` in path order, folders walked but not counted.
using FileListResult = std::variant<std::vector<std::filesystem::path>, TooManyEntries, std::error_code>;
FileListResult list_tree_files(const std::filesystem::path& root, std::uint64_t limit);

// Removes the folder `name` of the open folder `parent` with everything in it, every folder opened from
// the one holding it without following a link: a folder swapped for a link while this runs stops the
// removal there (ELOOP or ENOTDIR) instead of emptying the link's target. 0 or the errno of the first
// failure; entries that went missing meanwhile are no failure.
int remove_tree_at(int parent, const char* name);

// The entry `name` of `parent` as one: a link or file unlinked, a real folder removed with remove_tree_at.
[[nodiscard]] std::error_code remove_entry_at(int parent, const char* name);

// Component-wise: `inner` equals `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vantro::file_tools
