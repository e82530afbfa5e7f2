#pragma once
// The full names a group's listing gives as a value: "(Get-ChildItem -Recurse -Include *.cs).FullName"
// (listed_full_names.cpp).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::policy_core::windows {

struct ListedFullNames {
  std::string folder;  // as written, "." for the current one
  bool recursive = false;
  std::string short_ending;  // a -Filter's ending of three letters, which 8.3 names let match longer ones
};

// The folder a lone Get-ChildItem in `group` (the text between the parentheses) lists files of, by a filter of one
// ending that names no secret; none for any other group.
std::optional<ListedFullNames> listed_full_names(std::string_view group);

// Whether `picks` holds for an entry below `folder` (only its own entries when not `recursive`), or the folder holds
// more than a walk looks through, which counts as a pick.
bool any_entry_below(const std::string& folder, bool recursive,
                     const std::function<bool(const std::filesystem::path&)>& picks);

// Whether a file below `folder` (the listing's, as resolved) holds a secret by a name whose ending only starts with
// the short ending: "*.tfs" picks terraform.tfstate by its short name TERRAF~1.TFS.
bool short_names_pick_secrets(const std::string& folder, const ListedFullNames& listed);

// Whether a file below `folder` is one that editors, git or package managers run or obey later (.vscode's,
// package.json), or the folder holds too many to tell.
bool runs_later_below(const std::string& folder);

}  // namespace vantro::policy_core::windows
