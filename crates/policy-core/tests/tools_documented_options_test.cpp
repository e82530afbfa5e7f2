// The options the everyday readers' own documentation gives, however they are spelled: those that only shape the
// matching, the order, the format or which files are read run unasked; those that name a program, a pager, a
// preprocessor, a file to write or a list of names no one sees ask.
#include <gtest/gtest.h>

#include "default_policy_fixture.hpp"

using vantro::policy_core::testing::expect_verdicts;

// A cluster that ends in a letter taking a value eats the rest of the word or the next word, and a path value is
// still a read; ag's letters are not grep's.
TEST(ToolsDocumentedOptions, SearchersClustersAndSpellings) {
  expect_verdicts(
      {"grep -rnf /home/u/.ssh/id_rsa src", "grep -nA3 x /home/u/.ssh/id_rsa", "grep -rnC 2 key /home/u/.aws",
       "grep -r --exclude-from=/home/u/.ssh/id_rsa x .", "grep -D read x /home/u/.ssh/id_rsa",
       "grep -ie x /home/u/.netrc", "rg -nA3 x /home/u/.ssh/id_rsa", "rg -nf /home/u/.ssh/id_rsa src",
       "rg --ignore-file /home/u/.ssh/id_rsa x src", "rg -r x key /home/u/.aws/credentials",
       "ag -D x /home/u/.aws/credentials", "rsync -avze 'sh -c id' src/ host:dst"},
      {"grep -nri todo src",
       "grep -rnA3 'fn main' src",
       "grep -nC 2 x src/a.c",
       "grep --max-count=5 x a.txt",
       "grep --max-count 5 x a.txt",
       "grep -3 x a.txt",
       "grep -rn10 x src",
       "grep -ie x a.txt",
       "grep -rn --exclude-from=.gitignore x .",
       "grep --binary-files=without-match -rI x .",
       "grep -rhoP '(?<=v)\\d+' src",
       "grep --with-filename --initial-tab -n x a.txt",
       "grep -D skip -r x .",
       "rg -c 'TODO' --sort path src",
       "rg --sortr=modified -l fixme src",
       "rg -r '$1' -o 'v(\\d+)' src",
       "rg -L --hidden -g '!.git' TODO",
       "rg -uu --max-columns 200 --max-columns-preview x src",
       "rg --type-add 'web:*.{ts,tsx}' -tweb useEffect src",
       "rg -nA3 'fn main' src",
       "rg -C 2 --no-heading x src",
       "rg --ignore-file .rgignore x src",
       "rg -U --multiline-dotall 'a.*b' src",
       "rg --vimgrep --trim x src",
       "rg -H --stats -e a -e b src",
       "rg -nuf patterns.txt src"});
}

// The preprocessor and the decompressors of the searchers are programs of the machine or of the line.
TEST(ToolsDocumentedOptions, SearchersThatRunProgramsAsk) {
  expect_verdicts({"rg --pre cat TODO src", "rg --pre=./x.sh --pre-glob '*.pdf' TODO", "rg -z TODO logs",
                   "rg --search-zip x logs", "rg -nz x logs"},
                  {"rg --pre-glob '*.pdf' TODO docs", "rg --no-pre x src"});
}

// Readers and comparers with a known form: the documented options of output, matching and order pass, their
// values judged as the form's own are.
TEST(ToolsDocumentedOptions, ReadersOfKnownForms) {
  expect_verdicts({"diff -l a.txt b.txt",
                   "diff --paginate a b",
                   "diff --from-file=/home/u/.ssh/id_rsa a.txt",
                   "diff -X /home/u/.ssh/id_rsa -r a b",
                   "sort --compress-program=./x.sh big.txt",
                   "sort -T build/tmp a.txt",
                   "sort --files0-from=list.txt",
                   "file -C -m magic",
                   "file -p src/a.c",
                   "file -f /home/u/names.txt",
                   "cmp -i 10 a.bin /home/u/.ssh/id_rsa",
                   "strings --target=/home/u/x a.out",
                   "xxd -r -p a.hex out.bin",
                   "xxd a.bin /home/u/.bashrc",
                   "xxd -p build/app.bin .git/hooks/pre-commit",
                   "jq -f prog.jq a.json",
                   "jq -n --rawfile k /home/u/.ssh/id_rsa '$k'",
                   "jq -L lib 'import \"x\" as x; x' a.json",
                   "yq -i -y '.a = 1' a.yml",
                   "yq -s . a.yml",
                   "tail --max-unchanged-stats=/home/u/x log.txt"},
                  {"diff --from-file=a.txt b.txt c.txt",
                   "diff -Z --ignore-tab-expansion a b",
                   "diff --line-format='%L' a.txt b.txt",
                   "diff --context=3 a b",
                   "diff -X .gitignore -r a b",
                   "diff -rq -x build --no-dereference a b",
                   "sort -m a.txt b.txt",
                   "sort --general-numeric-sort -k2 data.tsv",
                   "sort -S 50% -z big.txt",
                   "sort --parallel=4 --debug a.txt",
                   "cmp -n 100 a.bin b.bin",
                   "cmp --print-bytes -i 4 a b",
                   "stat --file-system .",
                   "file -k --mime-encoding src/a.c",
                   "file -f names.txt",
                   "strings -d -n 8 build/app",
                   "strings -8 -f build/app",
                   "xxd -a -len 64 build/app.bin",
                   "xxd -ps -c 32 a.bin",
                   "xxd -i assets/logo.png src/logo.h",
                   "tail -z -n 5 log.txt",
                   "jq --seq . a.json",
                   "jq -n '$ARGS' --args a b",
                   "jq -c --stream . a.json",
                   "yq -y --indentless --width 120 . k8s/a.yaml",
                   "yq -c -S .spec a.yml"});
}

// git's reading subcommands: what only shapes the listing passes; a pager or a configured filter asks.
TEST(ToolsDocumentedOptions, GitReadingSubcommands) {
  expect_verdicts({"git grep -O less x", "git grep --open-files-in-pager=vim x", "git grep --textconv x",
                   "git blame --contents=/home/u/.ssh/id_rsa a.c", "git ls-files -X /home/u/.ssh/id_rsa -o",
                   "git log -p --ext-diff", "git show --textconv HEAD:a.pdf", "git diff --output=/home/u/x.patch",
                   "git diff --no-index /home/u/.ssh/id_rsa /dev/null", "git log -O /home/u/.ssh/id_rsa -p"},
                  {"git status --null",
                   "git status -M --column=always",
                   "git blame --color-by-age src/a.c",
                   "git blame --ignore-revs-file=.git-blame-ignore-revs src/a.c",
                   "git grep -p -n TODO",
                   "git grep -3 x",
                   "git grep -f patterns.txt src",
                   "git ls-files --eol",
                   "git ls-files -o --exclude-from=.gitignore",
                   "git describe --candidates=5 --broken",
                   "git shortlog -sn --committer",
                   "git log --author-date-order --full-history --oneline src",
                   "git log -g --format='%gd %s'",
                   "git show --color-moved=zebra -W HEAD",
                   "git diff --diff-algorithm=histogram --ignore-cr-at-eol -R main",
                   "git diff -O .gitorder --stat-width=120 main",
                   "git log --decorate-refs=refs/tags --simplify-merges",
                   "git rev-parse --git-common-dir --is-shallow-repository",
                   "git rev-parse --path-format=absolute --git-path hooks",
                   "git branch -i --list 'fix*'",
                   "git tag -l --column=never 'v*'"});
}

// What a project's packages declare and have installed: listings pass; what runs or fetches keeps asking.
TEST(ToolsDocumentedOptions, PackageQueries) {
  expect_verdicts({"cargo metadata --config 'build.rustc-wrapper=\"./x\"'", "pip list --python /home/u/x/python",
                   "pip list --log /home/u/x.log", "pip freeze --path /home/u/lib", "npm ls -g"},
                  {"cargo metadata --format-version 1 --no-deps --manifest-path crates/a/Cargo.toml",
                   "cargo metadata --all-features --frozen", "pip list --not-required --exclude-editable",
                   "pip freeze --exclude-editable -r requirements.txt", "npm ls --package-lock-only --workspaces",
                   "npm outdated --parseable"});
}
