// Python's own tools run on the project's code, a book's build, git's aliases, the names git says the working tree
// changed, and git queries whose output is only a count or an object name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "vantro/policy_core/policy.hpp"

using vantro::policy_core::Effect;
using vantro::policy_core::testing::Case;
using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::shown;
using vantro::policy_core::testing::WorkspaceFile;

namespace {

void expect_query_sides(const CorpusWorkspace& workspace, const std::vector<std::string>& allowed,
                        const std::vector<std::string>& asked) {
  for (const auto& c : allowed) {
    const auto r = workspace.judge(Case{c});
    EXPECT_EQ(r.effect, Effect::allow) << c << shown(r);
  }
  for (const auto& c : asked) {
    const auto r = workspace.judge(Case{c});
    EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
  }
}

constexpr WorkspaceFile kQueriesFixture[] = {
    {'f', "src/app.py", "print('x')\n"},
};

}  // namespace

// A count or an object name stands in a word as digits do: no option, no path but the one the word already names.
TEST(GitQueryWords, CountsAndObjectNames) {
  const CorpusWorkspace workspace({}, {}, kQueriesFixture);
  expect_query_sides(workspace,
                     {
                         "echo \"commits: $(git rev-list --count HEAD)\"",
                         "git rev-list --count main..HEAD",
                         "git show --stat $(git rev-parse HEAD~3)",
                         "git diff --stat $(git merge-base main HEAD)",
                         "git log --oneline $(git merge-base origin/main HEAD)..HEAD",
                         "git diff $(git rev-parse --short HEAD^) -- src/app.py",
                         "git log -n $(git rev-list --count --no-merges HEAD) --oneline",
                     },
                     {
                         // A branch or a symbolic name can be any text, `--output=/home/u/x` among them.
                         "git show --stat $(git rev-parse --abbrev-ref HEAD)",
                         "git show $(git rev-parse --symbolic-full-name @{u})",
                         "git show $(git rev-parse --show-toplevel)",
                         // rev-parse prints a word it cannot resolve as it is.
                         "git show $(git rev-parse --output=/home/u/x)",
                         "git show $(git rev-parse ../x)",
                         // Hexadecimal letters after a dash are options.
                         "git log -$(git rev-parse --short HEAD)",
                         // Without --count rev-list prints object names, one a line, or paths with --objects.
                         "git show $(git rev-list --objects HEAD)",
                         "git show $(git describe --all)",
                     });
}
