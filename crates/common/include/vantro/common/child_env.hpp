#pragma once
// The environment and program lookup of child processes: what a child inherits from this program
// (never a secret), which named variables are added, and where its program is found.
//
// Secret-bearing names, compared after ASCII upper-casing: TOKEN, SECRET, PASSWORD, API_KEY and KEY
// themselves; names ending in _TOKEN, _SECRET, _PASSWORD, _PASSWD, _API_KEY or _KEY (VANTRO_MASTER_KEY,
// AWS_SECRET_ACCESS_KEY, OPENAI_API_KEY, GITHUB_TOKEN, ...); every name registered with
// add_secret_env_names (the credential store's keys, variables the configuration marks secret, as the engine
// installs them); and every name a caller lists. TOKENIZER_PATH stays.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::common {

// Names left out of every child environment from now on, matched exactly. Safe from any thread.
void add_secret_env_names(std::span<const std::string> names);

// True when the variable name marks its value as a secret by the rule above; registered and `extra` names
// are matched exactly.
bool is_secret_env_name(std::string_view name, std::span<const std::string> extra = {});

struct ChildEnvOptions {
  // False: nothing of this program's environment is passed, only `set` and the PATH additions (a child
  // confined to an empty environment). The program is then found on this program's own PATH.
  bool inherit = true;
  // Names dropped besides the built-in rule, matched exactly.
  std::vector<std::string> secret_names{};
  // Set on purpose, after filtering: a name listed here replaces the inherited variable and is passed even
  // when its name looks secret (a Part that hands a named variable to a child).
  std::vector<std::pair<std::string, std::string>> set{};
  // Folders appended to PATH, each only when not listed yet (see append_search_path).
  std::vector<std::filesystem::path> path_additions{};
};

// "NAME=value" entries for a child: this program's environment without secrets, then `set`, with PATH
// extended. Names and values that are not UTF-8 are passed on unchanged. Never fails.
std::vector<std::string> child_environment(const ChildEnvOptions& options);

// The same from an explicit parent environment ("NAME=value" entries; an entry without "=" is dropped).
std::vector<std::string> child_environment(std::span<const std::string> parent, const ChildEnvOptions& options);

// `path_env` followed by each of `dirs` that is not already an entry (exact text comparison), joined
// with ":". Added folders come last so they never shadow the system's own programs; empty folders are
// skipped.
std::string append_search_path(std::string_view path_env, std::span<const std::filesystem::path> dirs);

// Where a program would be started from: a name with a "/" is taken as it is; otherwise the first
// entry of `path_env` (":"-separated; an empty entry is the current folder) holding an executable
// regular file of that name. Nothing when no entry has one.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_env);

// The value of NAME in "NAME=value" entries (the last one wins), or nothing.
std::optional<std::string_view> env_value(std::span<const std::string> env, std::string_view name);

}  // namespace vantro::common
