#pragma once
// The alias git would expand a subcommand to, read from the configuration files git reads (git_aliases.cpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct GitAlias {
  bool known = false;              // false: git may run something the files do not tell (ask)
  bool program = false;            // a git-NAME program runs instead of any alias
  bool defined = false;            // an alias of that name is set
  bool shell = false;              // `!…`: a shell line run at the repository's top
  std::vector<std::string> words;  // the git words it stands for, or the shell line as one word
  std::string top;                 // the working tree's top (the folder when there is no repository)
  std::vector<std::string> files;  // the configuration files read, in git's order
};

// Whether git has a command of its own of that name.
bool git_builtin(std::string_view name);

// What `git NAME` runs when NAME is no command of git's own, from a folder; `home` holds the user's files.
GitAlias git_alias(const std::string& folder, const std::string& home, std::string_view name);

}  // namespace vantro::policy_core
