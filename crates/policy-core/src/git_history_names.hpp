#pragma once
// The names git prints of its history, as git diff, git show and git log list them with --name-only
// (git_history_names.cpp).
#include <span>
#include <string>
#include <vector>

namespace vantro::policy_core {

// Whether each name `git <words>` (words[0] the subcommand) prints is one word no part of which reads as an
// option, as index_names' plain. The names come from the trees the revisions give, read from the repository the
// absolute `folder` is in; what the index adds is index_names' to judge. With no repository git prints none. False
// where the trees cannot be read: an unknown revision or option, a walk of the log, too many names.
// With `kept`, the names the trees give are put there too, as git prints them (each once per tree compared).
bool history_names_plain(const std::string& folder, std::span<const std::string> words,
                         std::vector<std::string>* kept = nullptr);

// Every name HEAD's tree holds, put in `kept`: what a diff against the index or the files prints beside the index's
// own names. True with none where there is no repository or no commit; false where a name is not plain or there
// are too many.
bool head_names_plain(const std::string& folder, std::vector<std::string>& kept);

}  // namespace vantro::policy_core
