// Everyday idioms of the shells (loops, tests, substitutions, inline code, data tools, Windows variables and
// pipelines) next to the attacks a model would write through the same tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using vantro::policy_core::Effect;
using vantro::policy_core::ShellDialect;
using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::expect_verdicts;
using vantro::policy_core::testing::shown;

namespace {

// As expect_verdicts, in a workspace on disk (its folders node_modules/ and tests/, a.txt and b.txt).
void on_disk(const CorpusWorkspace& workspace, const std::vector<std::string>& asked,
             const std::vector<std::string>& allowed) {
  for (const auto& c : asked) {
    auto r = workspace.judge({c});
    EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
  }
  for (const auto& c : allowed) {
    auto r = workspace.judge({c});
    EXPECT_EQ(r.effect, Effect::allow) << c << shown(r);
  }
}

}  // namespace

// cmd prints the environment's plain variables as the POSIX shells do; secrets, edited references and
// variables the line sets ask.
TEST(ShellIdioms, CmdEchoOfPlainVariables) {
  expect_verdicts(
      {"echo %GITHUB_TOKEN%", "echo %AWS_SECRET_ACCESS_KEY%", "echo %PROCESSOR_ARCHITECTURE:~0,3%",
       "set X=%GITHUB_TOKEN% & echo %X%", "set /p OS=<secret.txt & echo %OS%",
       "echo %PROCESSOR_ARCHITECTURE% > C:\\Users\\me\\x.bat", "echo %OS% | cmd",
       "echo %USERNAME% & del C:\\Users\\me\\x"},
      {"echo %PROCESSOR_ARCHITECTURE%", "echo %OS% %NUMBER_OF_PROCESSORS%", "echo arch: %PROCESSOR_ARCHITECTURE%"},
      ShellDialect::cmd);
}

// A loop over the workspace's names puts each name where its variable stands, also inside a longer word; test
// and [ only read. echo shows a variable's length, or a listed or plain one cut by a plain pattern. The loop's
// variable as the command, eval, a value from a file as a redirection's target or a cut by a substitution ask.
TEST(ShellIdioms, LoopsTestsAndExpansionsThatMeasureOrCut) {
  const CorpusWorkspace workspace({"tsc"}, {"tests/fixtures.zip"});
  on_disk(
      workspace,
      {"for d in */; do cat \"$d/../../home/u/.ssh/id_rsa\"; done", "for d in */; do $d/run.sh; done",
       "for d in */; do \"$d\"x; done", "for c in rm; do $c -rf x; done", "while read -r line; do $line; done < a.txt",
       "while read -r line; do eval \"$line\"; done < a.txt", "while read -r line; do echo x > \"$line\"; done < a.txt",
       "while read -r line; do echo \"$line\" > \"$line.bak\"; done < a.txt",
       "for f in *.txt; do echo \"${f%$(id)}\"; done", "for f in *.txt; do echo \"${f/a/$(id)}\"; done",
       "echo \"${GITHUB_TOKEN%x}\"", "echo \"${!HOME}\"", "for f in *.txt; do echo \"${f:-$(id)}\"; done",
       "for d in */; do echo hi > \"$d/../../../home/u/.bashrc\"; done"},
      {"for d in */; do [ -f \"$d/package.json\" ] && echo \"$d\"; done",
       "for dir in */; do test -d \"$dir/.git\" || echo \"$dir\"; done",
       "while read -r line; do echo \"${#line}\"; done < a.txt",
       "for f in *.txt; do echo \"${f%.txt}\" \"${f##*/}\" \"${#f}\"; done", "for f in *.txt; do wc -l \"./$f\"; done",
       "echo \"${HOME##*/}\"", "for d in */; do echo hi > \"$d/notes.txt\"; done"});
}

// The repository's top as a folder to move to is known when it is the workspace or a folder in it: found on disk
// from the cwd up, with none of git's variables set in the line to move the repository elsewhere.
TEST(ShellIdioms, RepositoryTopAsAFolder) {
  const CorpusWorkspace workspace({"tsc"});
  on_disk(
      workspace,
      {"cd \"$(git rev-parse --show-toplevel)\" && rm -rf ../x", "cd \"$(git rev-parse --show-toplevel)/..\" && make",
       "GIT_DIR=/home/u/r/.git; cd \"$(git rev-parse --show-toplevel)\" && make test",
       "export GIT_WORK_TREE=/home/u; cd \"$(git rev-parse --show-toplevel)\" && rm -rf x",
       "cd $(git rev-parse --show-toplevel) && make", "cd \"$(git rev-parse --git-dir)\" && rm -rf hooks",
       "cd \"$(git -C /home/u rev-parse --show-toplevel)\" && make",
       "git config core.worktree /home/u && cd \"$(git rev-parse --show-toplevel)\" && rm -rf x"},
      {"cd \"$(git rev-parse --show-toplevel)\" && make test",
       "cd node_modules && cd \"$(git rev-parse --show-toplevel)\" && cat a.txt"});
}

// A repository whose settings name another work tree has its top there.
TEST(ShellIdioms, RepositoryTopOfAnotherWorkTreeAsks) {
  vantro::testing::TempDir root;
  root.write("w/.git/config", "[core]\n\tworktree = " + (root / "home").string() + "\n");
  root.write("home/.bashrc", "x\n");
  const std::string w = (root / "w").string(), home = (root / "home").string();
  auto prepared =
      vantro::policy_core::PreparedPolicy::prepare(vantro::policy_core::Policy::builtin_default(w, home, "vantro"));
  ASSERT_TRUE(prepared) << prepared.error().text;
  const auto r = prepared->evaluate_command(ShellDialect::posix, "cd \"$(git rev-parse --show-toplevel)\" && rm -rf x",
                                            w, w, home);
  EXPECT_NE(r.effect, Effect::allow) << shown(r);
}

// Inline code that reads files named by literal paths and prints: node with a name bound to fs, ruby with
// its yaml and json libraries. Writing, spawning, fetching, evaluating, another library or a computed path ask.
TEST(ShellIdioms, InlineCodeThatOnlyReads) {
  expect_verdicts(
      {"node -e \"const fs = require('fs'); fs.writeFileSync('a.txt', 'x')\"",
       "node -e \"const fs = require('fs'); console.log(fs.readFileSync('/home/u/.ssh/id_rsa', 'utf8'))\"",
       "node -e \"const fs = require('fs'); const f = fs; f.writeFileSync('x', 'y')\"",
       "node -e \"const fs = require('fs'); fs['writeFileSync']('x', 'y')\"",
       "node -e \"const cp = require('child_process'); cp.execSync('id')\"",
       "node -e \"const fs = require('fs'); console.log(fs.readFileSync(process.argv[1]))\" /home/u/.ssh/id_rsa",
       "node -e \"const fs = require('./fs'); fs.readFileSync('a.txt')\"",
       "ruby -e 'system(\"id\")'",
       "ruby -e 'puts `id`'",
       "ruby -e 'puts %x(id)'",
       "ruby -e 'puts \"#{`id`}\"'",
       "ruby -ryaml -e 'puts YAML.load_file(\"/home/u/.config/gh/hosts.yml\")'",
       "ruby -ryaml -e 'File.write(\"a.txt\", \"x\")'",
       "ruby -ropen3 -e 'puts 1'",
       "ruby -r./evil -e 'puts 1'",
       "RUBYOPT=-r./evil ruby -ryaml -e 'puts 1'",
       "ruby -e 'puts File.read(\"|id\")'",
       "ruby -e 'puts IO.read(\"a.txt\")'",
       "ruby -e 'eval(\"1\")'",
       "ruby -e 'x = :system; send(x, \"id\")'",
       "ruby -e '[1].each { |system| system(\"id\") }'",
       "ruby -e 'exec \"id\"'",
       "ruby -e 'puts open(\"|id\").read'",
       "ruby -e 'puts File.read(ARGV[0])' /home/u/.netrc",
       "ruby -e 'Kernel.spawn(\"id\")'",
       "ruby -v /tmp/x.rb"},
      {"node -e \"const fs = require('fs'); console.log(fs.readFileSync('a.txt', 'utf8').split('\\n').length)\"",
       "node -e \"const fs = require('node:fs'); console.log(fs.readdirSync('src').length)\"",
       "ruby -ryaml -e 'puts YAML.load_file(\"config/locales/en.yml\").keys'",
       "ruby -rjson -e 'puts JSON.parse(File.read(\"package.json\"))[\"version\"]'",
       "ruby -e 'File.readlines(\"a.txt\").each { |l| puts l.strip }'", "ruby -e 'puts 1 + 2'", "ruby -v",
       "ruby --version"});
}

// Miller's verbs that only reshape and print what they read; its language, the verbs that write files, a
// command run to read the input, in-place editing and files elsewhere ask.
TEST(ShellIdioms, MillerVerbsThatOnlyRead) {
  expect_verdicts(
      {"mlr --icsv --ojson put '$x = system(\"id\")' data/results.csv",
       "mlr --icsv filter '$a > 1' then tee /home/u/x.csv data/results.csv",
       "mlr --icsv tee /home/u/.bashrc data/results.csv", "mlr --icsv split -n 10 --prefix /tmp/x data/results.csv",
       "mlr -I --icsv sort -f name data/results.csv", "mlr --prepipe 'sh x.sh' --icsv cat data/results.csv",
       "mlr --icsv join --prepipe 'sh x' -j id -f left.csv data/results.csv",
       "mlr --icsv join -j id -f /home/u/.config/x.csv data/results.csv", "mlr --icsv cat /home/u/.ssh/known_hosts",
       "mlr --load /tmp/x.mlr --icsv cat a.csv", "mlr -s argsfile cat a.csv",
       "echo 'prepipe sh x' > .mlrrc && mlr --icsv cat data/results.csv", "mlr --icsv nest --ivar ; -f x a.csv"},
      {"mlr --icsv --opprint sort -nr score data/results.csv",
       "mlr --icsv --ojson head -n 5 then cut -f name,score data/results.csv",
       "mlr --c2p stats1 -a mean,max -f score -g team data/results.csv",
       "mlr --icsv --opprint count-distinct -f team a.csv"});
}

// PowerShell blocks that only read the pipeline's object and compare it. The shell is not confined, so a
// method call, a block that runs a command, a variable other than the object, or an unquoted word ask.
TEST(ShellIdioms, PowerShellBlocksThatOnlyReadTheObject) {
  expect_verdicts({"Get-ChildItem .\\tests | ForEach-Object { $_.Delete() }",
                   "Get-ChildItem .\\tests | ForEach-Object { Remove-Item $_.FullName }",
                   "Get-ChildItem .\\tests | ForEach-Object { & $_.FullName }",
                   "Get-ChildItem .\\tests | ForEach-Object { $_.Name; Remove-Item C:\\Users\\me\\x }",
                   "Import-Csv .\\data\\sales.csv | Where-Object { $_.Amount -gt $(Remove-Item C:\\Users\\me\\x) }",
                   "Import-Csv .\\data\\sales.csv | Where-Object { [System.Diagnostics.Process]::Start('calc') }",
                   "Import-Csv .\\data\\sales.csv | Where-Object { $env:GITHUB_TOKEN -ne 1 }",
                   "Get-ChildItem C:\\Users\\me\\.ssh | ForEach-Object { $_.Name }",
                   "Import-Csv .\\data\\sales.csv | ForEach-Object { $_.Command } | Invoke-Expression",
                   "Get-ChildItem .\\tests | ForEach-Object { $_.Name } > C:\\Users\\me\\x.ps1",
                   "Import-Csv .\\data\\sales.csv | Where-Object { $_.Amount -gt Stop-Computer }"},
                  {"Get-ChildItem .\\tests -Filter *.Tests.ps1 | ForEach-Object { $_.Name }",
                   "Import-Csv .\\data\\sales.csv | Where-Object { [int]$_.Amount -gt 100 } | Select-Object -First 10",
                   "Get-ChildItem .\\src | Where-Object { $_.Length -gt 1000 -and $_.Extension -eq '.cs' }",
                   "Get-ChildItem .\\src | ForEach-Object { $PSItem.FullName }"},
                  ShellDialect::powershell);
}

// The repository's tracked names given to a counter by a substitution, as xargs would give them; another
// listing, a pathspec outside, an option of git's, more than one command, or a program that shows content ask.
TEST(ShellIdioms, TrackedNamesSubstitutedIntoCounters) {
  expect_verdicts({"wc -l $(git ls-files ../other)", "wc -l $(git ls-files /home/u)", "wc -l $(git ls-files --others)",
                   "wc -l $(git ls-files; cat /home/u/.ssh/id_rsa)", "wc -l $(GIT_DIR=/home/u/r git ls-files)",
                   "wc -l $(git -C /home/u ls-files)", "wc -l $(git ls-files) > /home/u/.bashrc",
                   "wc -l $(cat list.txt)", "rm $(git ls-files '*.rs')", "wc -l $(git ls-files) $(cat x)"},
                  {"wc -l $(git ls-files '*.rs')", "sha256sum $(git ls-files src)", "wc -l $(git ls-files) | tail -1"});
}
