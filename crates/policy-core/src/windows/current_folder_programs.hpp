#pragma once
// The program files of cmd's current folder, which it runs for a bare command name before searching the path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

// A file of `folder` that cmd runs in place of `typed` (lower case, no folder part): `typed` itself or `typed` with
// an extension of the default PATHEXT. Lists the folder once, into `listed` (its lower-case text) and `names` (its
// program files, lower case), and again only for another folder.
std::optional<std::string> current_folder_program(const WinAbsPath& folder, std::string_view typed, std::string& listed,
                                                  std::vector<std::string>& names);

}  // namespace vantro::policy_core::windows
