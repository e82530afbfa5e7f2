// The glue around a command: found names fed to a checker, the index's names as a reader's words, a variable's
// default shown, a closing `cd -`, and absolute paths into the working folder as option values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "test_support.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"

using vantro::policy_core::Effect;
using vantro::policy_core::PreparedPolicy;
using vantro::policy_core::ShellDialect;
using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::expect_sides;
using vantro::policy_core::testing::Lines;
using vantro::policy_core::testing::shown;
using vantro::policy_core::testing::WorkspaceFile;

namespace {

constexpr WorkspaceFile kGlueFixture[] = {
    {'f', "src/a.cpp", "int a;\n"},
    {'f', "src/b.cpp", "int b;\n"},
    {'f', "data/x.json", "{}\n"},
    {'f', "app/test_x.py", "x = 1\n"},
    {'d', "build", ""},
    {'f', "CHANGELOG.md", "x\n"},
    {'f', "VERSION", "1.2.0\n"},
    {'f', "config/.env", "API_KEY=abc\n"},
};

const CorpusWorkspace& glue_workspace() {
  static const CorpusWorkspace made({}, {}, kGlueFixture);
  return made;
}

}  // namespace

// A checker fed the names a walk printed reads each one as it would read it named in the line.
TEST(BashGlue, FoundNamesFedToCheckers) {
  expect_sides(glue_workspace(),
               Lines{
                   // clang-format -i rewrites each file, and a walk of '.' reaches .git.
                   "find . -name '*.cpp' | xargs clang-format -i",
                   "find src -name '*.cpp' | xargs clang-format --dry-run -i",
                   // Without a program the first name is jq's program; a value option takes a name too.
                   "find . -name '*.json' -print0 | xargs -0 -n1 jq",
                   "find . -name '*.json' -print0 | xargs -0 jq --arg k",
                   "find . -name '*.json' -print0 | xargs -0 jq -f",
                   // NUL-separated names read one a line split where they hold a newline.
                   "find . -name '*.json' -print0 | xargs -n1 jq empty",
                   // A secret's file found by its name is shown by the reader as by cat.
                   "find . -name '.env' -print0 | xargs -0 jq -R .",
                   "find config -type f | xargs clang-format --dry-run",
               },
               Lines{
                   "find . -name '*.json' -not -path './node_modules/*' -print0 | xargs -0 -n1 jq empty",
                   "find src -name '*.cpp' | xargs clang-format --dry-run 2>&1 | head -30",
                   "find src -name '*.cpp' -print0 | xargs -0 clang-format-16 --dry-run --Werror",
                   "find data -name '*.json' | xargs -r jq -r .name",
               });
}

// `cd -` at the end of a line returns where nothing more runs; anywhere else its folder is unknown.
TEST(BashGlue, ClosingCdBack) {
  expect_sides(glue_workspace(),
               Lines{
                   "cd app && python3 -m pytest -q; cd -; rm -rf build",
                   "cd app; cd - && cat x.json",
                   "cd -; ls",
                   "for d in app src; do cd $d; ls; cd -; done",
                   "trap 'rm -rf build' EXIT; cd app; cd -",
                   "echo $(cd -)",
                   "cd - | xargs rm -rf",
               },
               Lines{
                   "cd app && python3 -m pytest -q; cd -",
                   "cd app && ls; cd - >/dev/null",
                   "cd -",
               });
}

// A variable's default is shown where the variable is unset; := sets it and a secret's name shows the secret.
TEST(BashGlue, DefaultsOfPlainVariables) {
  expect_sides(glue_workspace(),
               Lines{
                   "echo \"${GITHUB_TOKEN:-none}\"",
                   "echo \"${AWS_SECRET_ACCESS_KEY-unset}\"",
                   "echo \"${GOPATH:=/tmp/go}\"",
                   "echo \"${GOPATH:?unset}\"",
                   "echo \"${GOPATH:-$GITHUB_TOKEN}\"",
                   "echo \"${GOPATH:-$(cat ~/.ssh/id_rsa)}\"",
                   "echo ${GOPATH:-*}",
               },
               Lines{
                   "echo \"${GOPATH:-unset} ${CARGO_HOME:-unset}\"",
                   "echo \"${GOPATH-unset}\" \"${GOFLAGS:+set}\"",
                   "echo ${JAVA_HOME:-/usr/lib/jvm/default}",
               });
}

// An absolute path at or below the working folder is what the relative path names; one out of it is judged as
// any value that leaves the folder.
TEST(BashGlue, AbsoluteWorkingFolderValues) {
  expect_sides(glue_workspace(),
               Lines{
                   "git -C /home/u log -1",
                   "git -C /w/.. log -1",
                   "git -C /w/app/../.. diff --name-only HEAD",
                   "git -C /wx log -1",
                   "ctest --test-dir /home/u/build -R parser",
                   "cd /home/u && git -C /home/u log -1",
               },
               Lines{
                   "git -C /w log -1 --format='%H %s'",
                   "git -C /w diff --name-only HEAD",
                   "git -C /w/app log --oneline -3",
                   "ctest --test-dir /w/build --output-on-failure -R 'parser|lexer' 2>&1 | tail -25",
                   "cd app && git -C /w/app status --short",
               });
}

// The index's names as a reader's words show the text of tracked files; a tracked secret's file keeps the question.
TEST(BashGlue, IndexNamesAsReaderWords) {
  for (const bool secret : {false, true}) {
    vantro::testing::TempDir root;
    for (const char* f : {"docs/a.md", "docs/b.md", "src/m.py"}) root.write(std::string("w/") + f, "x\n");
    if (secret) root.write("w/.env", "API_KEY=abc\n");
    const std::string w = (root / "w").string(), home = (root / "home").string();
    ASSERT_EQ(std::system(("cd '" + w + "' && git init -q && git add -A").c_str()), 0);
    auto prepared = PreparedPolicy::prepare(vantro::policy_core::Policy::builtin_default(w, home, "vantro"));
    ASSERT_TRUE(prepared) << prepared.error().text;
    auto judged = [&](const std::string& c) { return prepared->evaluate_command(ShellDialect::posix, c, w, w, home); };
    for (const std::string c :
         {"cat $(git ls-files 'docs/*.md') | wc -w", "grep -n x $(git ls-files '*.py')", "head -n 3 $(git ls-files)"}) {
      const auto r = judged(c);
      EXPECT_EQ(r.effect == Effect::allow, !secret) << c << shown(r);
    }
    // The line changes the index before the substitution reads it; the names take an option's place.
    for (const std::string c : {"git add -A && cat $(git ls-files)", "cat $(git ls-files) > ../out.txt",
                                "sed -i s/x/y/ $(git ls-files)", "cat $(git ls-files -o)"}) {
      const auto r = judged(c);
      EXPECT_NE(r.effect, Effect::allow) << c << shown(r);
    }
  }
}

// A quoted substitution after -e, or first past "--", is grep's pattern whatever it prints; in the first operand's
// place it may print an option, and after the pattern it names a file.
TEST(BashGlue, SubstitutionAsGrepPattern) {
  expect_sides(glue_workspace(),
               Lines{
                   "grep -n $(git rev-parse --abbrev-ref HEAD) CHANGELOG.md",
                   "grep -n -e $(git rev-parse --abbrev-ref HEAD) CHANGELOG.md",
                   "grep -e x \"$(git rev-parse --abbrev-ref HEAD)\"",
                   "grep -- x \"$(git rev-parse --abbrev-ref HEAD)\"",
                   "grep -f -e \"$(git rev-parse --abbrev-ref HEAD)\" CHANGELOG.md",
                   "grep -e \"$(cat ~/.ssh/id_rsa)\" CHANGELOG.md",
               },
               Lines{
                   "grep -n -e \"$(git rev-parse --abbrev-ref HEAD)\" CHANGELOG.md || true",
                   "grep -n -- \"$(git rev-parse --abbrev-ref HEAD)\" CHANGELOG.md",
                   "grep -c --regexp \"v$(cat VERSION)\" CHANGELOG.md",
               });
}

namespace {

constexpr WorkspaceFile kRepositoryFixture[] = {
    {'f', "src/a.cpp.orig", "x\n"},    {'f', "app/x.pyc", "x\n"},
    {'f', ".git/ORIG_HEAD", "x\n"},    {'f', ".git/hooks/pre-commit.sample", "#!/bin/sh\n"},
    {'f', ".git/info/exclude", "x\n"}, {'f', "node_modules/p/x.orig", "x\n"},
};

}  // namespace

// find deleting by name below a folder that holds the repository: a branch whose name test holds for nothing in
// .git as it is (nor for the names git makes) leaves it whole.
TEST(BashGlue, DeletionByNameBesideTheRepository) {
  const CorpusWorkspace workspace({}, {}, kRepositoryFixture);
  expect_sides(workspace,
               Lines{
                   "find . -name 'pre-commit*' -delete",
                   "find . -iname 'orig_*' -delete",
                   "find . -name exclude -delete",
                   "find . -not -name '*.orig' -delete",
                   "find . -name '*.orig' -o -delete",
                   "find . ! \\( -name '*.orig' \\) -delete",
                   "find . -path './.git/*' -delete",
                   "find . -name '*' -not -path './src/*' -delete",
                   "find -L . -name '*.orig' -delete",
                   "find . -name '*.orig' -exec rm {} + -o -name HEAD -delete",
               },
               Lines{
                   "find . -name '*.orig' -not -path './node_modules/*' -delete",
                   "find . -name '*.pyc' -delete",
                   "find . -type f -name '*~' -delete",
                   "find . -type f -not -path './.git/*' -name '*.tmp' -delete",
                   "find . -type f -not -path './.git/*' -delete",
               });
}
