#pragma once
// The names git's index holds, as a listing of it prints them (git_index_names.cpp).
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct IndexNames {
  // Every name is one word to xargs and to the shell's splitting, and no part of it reads as an option: printable
  // ASCII without blanks, quotes, backslashes or glob characters, no part beginning with '-'.
  bool plain = false;
  // Some entry is a link, a submodule or a folder of a sparse index: not a file of the workspace's own.
  bool links = false;
  // When kept: the folder the repository's .git is in, and every entry's name relative to it.
  std::string top;
  std::vector<std::string> names;
};

// One name as plain says.
bool plain_index_name(std::string_view name);

// The index of the repository `folder` (an absolute path) is in; no repository or no index yet lists nothing.
// Not plain when it cannot be read: another format, a split index, a .git that is a file.
IndexNames index_names(const std::string& folder, bool keep_names = false);

}  // namespace vantro::policy_core
