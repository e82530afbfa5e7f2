#pragma once
// Files that editors, shells, git, hooks, CI services, package managers and other agent tools run or obey on
// their own later, outside any call's question: writing one writes code. The one list: write_file asks before
// writing one, and a call nobody was asked about may not leave one changed.
//
// Paths use "/" between components and may be absolute or relative to a workspace; ASCII letters compare in either
// case, as on a folder that ignores case.

#include <string_view>

namespace vantro::common {

// True for a file of the list or anything beneath one of its folders (`.vscode/`, `.github/workflows/`,
// `.git/hooks/`, ...), the folder itself included.
[[nodiscard]] bool is_runs_later_path(std::string_view path);

// The same without the manifests a package manager rewrites in its ordinary work (`package.json`,
// `composer.json`, Python's `.pth` and `sitecustomize.py` in site-packages): write_file still asks about those, but
// an install that updates one is not undone.
[[nodiscard]] bool is_runs_later_path_after_commands(std::string_view path);

}  // namespace vantro::common
