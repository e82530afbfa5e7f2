// Names a git listing pipes into readers and counters: the listing's own options and the separator decide whether
// a name stays one operand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::shown;

namespace names_into_readers {

// A repository whose index lists nothing yet, so every name it could list is plain.
struct Repository {
  vantro::testing::TempDir root;
  std::string w, home;
  std::optional<PreparedPolicy> prepared;
  Repository() {
    root.write("w/.git/HEAD", "ref: refs/heads/main\n");
    root.write("home/notes", "x\n");
    w = (root / "w").string();
    home = (root / "home").string();
    auto p = PreparedPolicy::prepare(Policy::builtin_default(w, home, "vantro"));
    if (p) prepared.emplace(std::move(*p));
  }
  PolicyEvaluation judge(const std::string& c) const {
    return prepared->evaluate_command(ShellDialect::posix, c, w, w, home);
  }
};

TEST(NamesIntoReaders, NulSeparatedAndPagerlessListings) {
  const Repository repo;
  ASSERT_TRUE(repo.prepared);
  const std::vector<std::string> allowed{
      "git ls-files -z '*.json' | xargs -0 -n1 jq empty", "git ls-files -z | xargs -0 cat",
      "git ls-files -z src | xargs -0 -r grep -n TODO", "git ls-files -z '*.json' | xargs -0 jq -e .name",
      // --no-pager changes only where git shows its listing.
      "git --no-pager diff main...HEAD --name-only -- '*.py' | xargs -r wc -l",
      "git -P diff --name-only HEAD~3 | xargs -r wc -l", "git --no-pager ls-files | xargs wc -l",
      "git --no-pager diff --name-only main | xargs grep x"};
  const std::vector<std::string> asked{
      // NUL-separated names read a line at a time run together; names a line each split at a NUL separator.
      "git ls-files -z | xargs cat",
      "git ls-files | xargs -0 cat",
      "git ls-files -z | grep json | xargs -0 cat",
      "git ls-files -z | xargs -0 jq -n --rawfile k " + repo.home + "/notes '$k'",
      "git ls-files -z | xargs -0 sed -i s/a/b/",
      "git ls-files -z | xargs -0 sh",
      "git -c core.pager=sh diff --name-only | xargs wc -l"};
  for (const auto& c : allowed) {
    const auto r = repo.judge(c);
    EXPECT_EQ(r.effect, Effect::allow) << c << shown(r);
  }
  for (const auto& c : asked) {
    const auto r = repo.judge(c);
    EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
  }
}

// Piped from a program of the system, $_ is a line of its output: a string whose plain methods only compute.
TEST(NamesIntoReaders, LinesOfAProgramInAPowerShellBlock) {
  vantro::policy_core::testing::expect_verdicts(
      {"git log -n 5 | ForEach-Object { $_.Invoke() }", "git log -n 5 | ForEach-Object { $_.Trim() | iex }",
       "Get-ChildItem | ForEach-Object { $_.Delete() }", "Get-Process | ForEach-Object { $_.Kill() }",
       "$x | ForEach-Object { $_.Trim() }", "git log -n 5 | ForEach-Object { & $_.Trim() }",
       "git log | Where-Object { $_.Trim() } | ForEach-Object { $_.Kill() }",
       "git log -n 5 | ForEach-Object { $_.Trim((Get-Content C:\\Users\\me\\.ssh\\id_rsa)) }"},
      {"git log -n 5 --format='%h %s' | ForEach-Object { $_.Trim() }", "git branch --show-current | % { $_.ToUpper() }",
       "git branch | ForEach-Object { $_.TrimStart('* ') }"},
      ShellDialect::powershell);
}

// A listing's item's FullName is the file the listing found, read in the workspace as $_ itself is.
TEST(NamesIntoReaders, FullNamesOfListedItems) {
  vantro::policy_core::testing::expect_verdicts(
      {"Get-ChildItem C:\\Users\\me -Recurse -Filter *.xml | ForEach-Object { Select-Xml -Path $_.FullName -XPath "
       "'//a' }",
       "$items | ForEach-Object { Get-Content $_.FullName }",
       "Get-ChildItem -Recurse -Filter *.csproj | ForEach-Object { Get-Content $_.Target }"},
      {"Get-ChildItem -Recurse -Filter *.csproj | ForEach-Object { Select-Xml -Path $_.FullName -XPath "
       "'//PackageReference' } | ForEach-Object { $_.Node.Include }",
       "Get-ChildItem -Recurse -Filter *.json | ForEach-Object { Get-Content $_.FullName }"},
      ShellDialect::powershell);
}

}  // namespace names_into_readers
