// A deletion by name below a folder removes the matches inside any .git folder there too, and git obeys or runs what
// is left of them; one of git's own names is such a match wherever the repository lies.
#include "recursive_deletes.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "listed_full_names.hpp"

namespace vantro::policy_core::windows {
namespace {

constexpr std::array<const char*, 28> kGitOwnNamesForDeletes{"config",
                                                             "HEAD",
                                                             "index",
                                                             "packed-refs",
                                                             "FETCH_HEAD",
                                                             "ORIG_HEAD",
                                                             "MERGE_HEAD",
                                                             "description",
                                                             "shallow",
                                                             "commondir",
                                                             "gitdir",
                                                             "exclude",
                                                             "attributes",
                                                             "pre-commit",
                                                             "prepare-commit-msg",
                                                             "commit-msg",
                                                             "post-commit",
                                                             "pre-push",
                                                             "pre-rebase",
                                                             "post-checkout",
                                                             "post-merge",
                                                             "post-rewrite",
                                                             "pre-receive",
                                                             "update",
                                                             "post-update",
                                                             "fsmonitor-watchman",
                                                             "push-to-checkout",
                                                             "reference-transaction"};

bool picks_for_delete(std::string_view pattern, const std::string& name) {
  return ::fnmatch(std::string(pattern).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

bool picks_git_own_name(std::string_view pattern) {
  return std::any_of(kGitOwnNamesForDeletes.begin(), kGitOwnNamesForDeletes.end(),
                     [&](const char* name) { return picks_for_delete(pattern, name); });
}

bool git_match_below(const std::string& folder, std::string_view pattern) {
  return any_entry_below(folder, true, [&](const std::filesystem::path& p) {
    const std::string path = p.generic_string();
    const bool in_git = path.find("/.git/") != std::string::npos || path.starts_with(".git/");
    return in_git && picks_for_delete(pattern, p.filename().string());
  });
}

}  // namespace vantro::policy_core::windows
