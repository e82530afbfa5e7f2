#pragma once
// The full names a group's listing gives as a value: "(Get-ChildItem -Recurse -Include *.cs).FullName"
// (listed_full_names.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace vantro::policy_core::windows {

struct ListedFullNames {
  std::string folder;  // as written, "." for the current one
  bool recursive = false;
};

// The folder a lone Get-ChildItem in `group` (the text between the parentheses) lists files of, by a filter of one
// ending that names no secret; none for any other group.
std::optional<ListedFullNames> listed_full_names(std::string_view group);

}  // namespace vantro::policy_core::windows
