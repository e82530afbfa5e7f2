#pragma once
// What a deletion of every match below a folder reaches: "del /s /q NAME", "rd /s", "Remove-Item -Recurse -Include"
// (recursive_deletes.cpp).
#include <string>
#include <string_view>

namespace vantro::policy_core::windows {

// Whether `pattern` (cmd's wildcards, any case) picks one of the names git gives its own files and hooks.
bool picks_git_own_name(std::string_view pattern);

// Whether a file that `pattern` picks lies inside a .git folder below `folder`, or the folder holds too many to tell.
bool git_match_below(const std::string& folder, std::string_view pattern);

}  // namespace vantro::policy_core::windows
