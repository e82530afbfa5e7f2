#include "documented_options.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace vantro::policy_core {
namespace {

struct DocumentedOptions {
  std::string_view key;
  std::string_view options;
};

// git's history and diff readers share one list of what shapes the walk and the patch shown; --ext-diff,
// --textconv and --output run a program or write a file, and diff --no-index compares files anywhere.
constexpr std::string_view kGitHistory =
    "--alternate-refs --ancestry-path= --anchored= --author-date-order --basic-regexp --bisect --cherry "
    "--cherry-mark --children --clear-decorations --color-moved --color-moved= --color-moved-ws= --no-color-moved "
    "--no-color-moved-ws --color-words= --combined-all-paths --cumulative --decorate-refs= --decorate-refs-exclude= "
    "--dense --diff-algorithm= --diff-merges= --no-diff-merges --dirstat= --dirstat-by-file --dirstat-by-file= "
    "--do-walk --encoding= --exclude-first-parent-only --exclude-hidden= --exclude= --expand-tabs --expand-tabs= "
    "--no-expand-tabs --find-copies --find-copies= --find-copies-harder --find-object= --full-diff --full-history "
    "--glob= --grep-reflog= --ignore-cr-at-eol --ignore-missing --ignore-space-at-eol --ignore-submodules "
    "--ignore-submodules= --indent-heuristic --no-indent-heuristic --inter-hunk-context= --ita-invisible-in-index "
    "--left-only --right-only --line-prefix= --merge --min-parents= --max-parents= --no-max-parents "
    "--no-min-parents --no-abbrev-commit --no-abbrev --abbrev --no-color --notes= --show-notes --show-notes= "
    "--standard-notes --no-standard-notes --parents --patch-with-raw --patch-with-stat --pickaxe-all "
    "--pickaxe-regex --reflog --remotes= --tags= --remove-empty --show-linear-break --show-linear-break= "
    "--show-pulls --simplify-merges --since-as-filter= --single-worktree --skip-to= --rotate-to= --sparse "
    "--submodule --submodule= --word-diff-regex= --ws-error-highlight= --find-renames= --break-rewrites "
    "--break-rewrites= --irreversible-delete -D -R -a --text -W --function-context -I= --ignore-matching-lines= -O= "
    "-E -F -P --extended-regexp --fixed-strings --perl-regexp -g --walk-reflogs -m --dd --remerge-diff "
    "--default-prefix --no-relative --stat-width= --stat-name-width= --stat-graph-width= --stat-count= "
    "--use-mailmap --no-use-mailmap --no-walk= --output-indicator-new= --output-indicator-old= "
    "--output-indicator-context=";
constexpr std::string_view kGitRefListing = "-i --ignore-case --omit-empty --column= --no-abbrev --color --color=";

// Left out on purpose, so that they keep asking: what names a program, a pager, a preprocessor, a folder to write
// in or a list of names no one judges (diff -l runs pr; sort -T, --compress-program and --files0-from; file -C
// writes a compiled magic file and -p restores times; git grep -O and --textconv; xxd -r writes the bytes back; jq
// -f, -L, --rawfile and --slurpfile read code or files the words do not show).
constexpr DocumentedOptions kDocumented[] = {
    {"cargo metadata",
     "--filter-platform= --features= -F= --all-features --no-default-features --manifest-path= --locked --offline "
     "--frozen"},
    {"cmp", "-i= --ignore-initial= -n= --bytes= --print-bytes"},
    {"diff",
     "--normal -e --ed -n --rcs --left-column -F= --show-function-line= -t --expand-tabs -T --initial-tab --tabsize= "
     "--suppress-blank-empty --no-dereference --unidirectional-new-file --ignore-file-name-case "
     "--no-ignore-file-name-case -X= --exclude-from= -S= --starting-file= --from-file= --to-file= -E "
     "--ignore-tab-expansion -Z --ignore-trailing-space -I= --ignore-matching-lines= -D= --ifdef= --line-format= "
     "--old-line-format= --new-line-format= --unchanged-line-format= --old-group-format= --new-group-format= "
     "--changed-group-format= --unchanged-group-format= -d --minimal --horizon-lines= --speed-large-files "
     "--palette= --context --context= --normal"},
    {"file",
     "-c --checking-printout -e= --exclude= --exclude-quiet= -f= --files-from= -F= --separator= --mime-encoding "
     "--apple --extension -k --keep-going -l --list -h --no-dereference -n --no-buffer -N --no-pad -0 --print0 -r "
     "--raw -s --special-files -P= --parameter= -d --debug -m= --magic-file="},
    {"git blame",
     "-b --show-stats --progress --score-debug -f --show-name -S= --contents= --ignore-rev= --ignore-revs-file= "
     "--color-lines --color-by-age --minimal"},
    {"git branch", kGitRefListing},
    {"git describe", "--debug --candidates= --broken --broken="},
    {"git diff", kGitHistory},
    {"git grep",
     "--exclude-standard -a --text --recursive --no-recursive --name-only --null --break --no-textconv -N -p "
     "--show-function -W -m= --max-count= -f= --context= --before-context= --after-context= --color --color="},
    {"git log", kGitHistory},
    {"git ls-files",
     "-f --eol --empty-directory --resolve-undo -X= --exclude-from= --exclude-per-directory= --with-tree= --sparse"},
    {"git reflog", kGitHistory},
    {"git rev-parse",
     "--git-common-dir --show-superproject-working-tree --absolute-git-dir --is-bare-repository "
     "--is-shallow-repository --is-inside-git-dir --sq --not --symbolic --abbrev-ref= --default= --path-format= "
     "--git-path= --show-object-format --show-object-format= --shared-index-path --remotes --remotes= --glob= "
     "--exclude= --disambiguate= --since= --until= --local-env-vars --branches= --tags= --revs-only --no-revs "
     "--flags --no-flags"},
    {"git shortlog", "--committer -w --group= --date="},
    {"git show", kGitHistory},
    {"git status", "--null --find-renames --find-renames= -M --column="},
    {"git tag", kGitRefListing},
    {"jq", "--args --jsonargs --seq --stream --stream-errors --unbuffered --raw-output0 --ascii-output"},
    {"npm list", "--link --package-lock-only --unicode --workspace= -w= --workspaces --include="},
    {"npm ls", "--link --package-lock-only --unicode --workspace= -w= --workspaces --include="},
    {"npm outdated", "--parseable -p --omit= --include= --workspace= -w= --workspaces"},
    {"pip freeze", "-r= --requirement= --user --path= --exclude-editable --exclude="},
    {"pip list", "-u --uptodate -e --editable --not-required --exclude-editable --include-editable --exclude= --path="},
    {"sort",
     "-i -m --merge --ignore-leading-blanks --dictionary-order --general-numeric-sort --ignore-nonprinting "
     "--month-sort --random-sort --random-source= --sort= --batch-size= --debug -S= --buffer-size= --parallel= -z "
     "--zero-terminated --check="},
    {"stat", "--file-system --cached="},
    {"strings",
     "-d --data -f --print-file-name -w --include-all-whitespace -o -T= --target= --bytes= --unicode= -U= -s= "
     "--output-separator= --radix= --encoding= --all -N"},
    {"tail", "-z --zero-terminated --max-unchanged-stats="},
    {"xxd",
     "-a -autoskip -C -capitalize -E -EBCDIC -e -d -ps -plain -postscript -include -bits "
     "-uppercase -n= -name= -o= -offset= -len= -cols= -seek= -groupsize="},
    // The YAML front of jq installed here: -s slurps there, but yq of the other kind splits into new files with it.
    {"yq",
     "--yml-output --yml-roundtrip --yaml-output-grammar-version= --yml-out-ver= --width= -w= --indentless-lists "
     "--indentless -c -n -R -S --tab --sort-keys --compact-output --null-input --raw-input --raw-output"},
};

constexpr bool sorted_by_key() {
  return std::is_sorted(std::begin(kDocumented), std::end(kDocumented),
                        [](const DocumentedOptions& a, const DocumentedOptions& b) { return a.key < b.key; });
}
static_assert(sorted_by_key(), "the table is searched by halves: keep its keys in order");

}  // namespace

std::string_view documented_options(std::string_view form_key) {
  const auto at = std::lower_bound(std::begin(kDocumented), std::end(kDocumented), form_key,
                                   [](const DocumentedOptions& d, std::string_view k) { return d.key < k; });
  return at != std::end(kDocumented) && at->key == form_key ? at->options : std::string_view{};
}

}  // namespace vantro::policy_core
