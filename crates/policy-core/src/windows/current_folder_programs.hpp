#pragma once
// The program files of cmd's current folder, which it runs for a bare command name before searching the path.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

// A folder's entries as cmd sees them: `folder` is its text, `names` its entries, both lower case.
struct FolderListing {
  std::string folder;
  std::vector<std::string> names;
};

// A file of `folder` that cmd runs in place of `typed` (lower case, no folder part): `typed` itself or `typed` with
// an extension of the default PATHEXT. On Windows it lists the folder once, into `listing`, and again only for
// another folder.
std::optional<std::string> current_folder_program(const WinAbsPath& folder, std::string_view typed,
                                                  std::shared_ptr<FolderListing>& listing);

}  // namespace vantro::policy_core::windows
