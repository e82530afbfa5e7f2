#pragma once
// Where `git submodule update`, `init` and `sync` take each submodule's repository from: the urls of .gitmodules.
#include <string>
#include <string_view>

namespace vantro::policy_core {

// Whether the .gitmodules at `path` names a repository on this machine by path or file:// URL (cloning it copies
// someone's other work in), or is there and cannot be read; one that is not there names none. Remotes and urls
// relative to the project's own remote pass.
bool submodule_file_reaches_local_paths(const std::string& path);

// A `git submodule` action that clones from the urls of .gitmodules or points the repository at them.
bool submodule_action_fetches(std::string_view action);

}  // namespace vantro::policy_core
