// The forms of programs known to stay read-only or inside the workspace: the built-in default allows a
// program without a question only in one of them. A form names the program (and its subcommand) and the
// options it may take; an option not listed, a program not listed, a name that only looks like a listed one,
// all fall to the question. The analysis still judges every path, redirection and nested command beside it.
#include "vantro/policy_core/known_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database_sql.hpp"
#include "documented_options.hpp"
#include "effect_words.hpp"
#include "local_services.hpp"
#include "perl_line_program.hpp"
#include "python_tool_words.hpp"
#include "read_only_sql.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/runs_later.hpp"
#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// How the words after the program (and its subcommand) are read.
enum class Words : std::uint8_t {
  checked,        // every option must be listed; operands are free
  until_operand,  // options are checked up to the first operand (a script and its own arguments follow)
  any,            // every option is harmless, or the analysis judges each one itself
  listed,         // operands too must be listed: they are subcommands, not files
  first_listed,   // the first operand must be listed (a subcommand); the others are revisions or paths
};

struct Form {
  std::string_view key;      // "program" or "program subcommand"
  std::string_view options;  // "-x" letters and "--name" words; a trailing "=" takes a value; "-N" a count
  Words words = Words::checked;
  bool needs_subcommand = false;  // the program is known only with one of its listed subcommands
  bool inside = false;            // operands name files or folders of the working folder only
  std::string_view sources = {};  // a compiler's: the endings every operand has, one operand at least
  bool local_operands = false;    // operands must name files here: the program would fetch an address
  bool own_reader = false;        // words read by the program's own function below, before or beyond the list
};

// Options every GNU-style program takes without effect on what it touches.
constexpr std::string_view kCommon = "--help --version -h --color= --colour= --no-color -q --quiet -v --verbose";

constexpr std::string_view kGitLog =
    "-p -u -s -z -n= -N -L= -S= -G= -M -C -w -b -U= --patch --no-patch --stat --shortstat --numstat --name-only "
    "--name-status --oneline --graph --decorate --decorate= --no-decorate --abbrev-commit --abbrev= --format= "
    "--pretty --pretty= --date= --relative-date --reverse --all --branches --branches= --tags --remotes --merges "
    "--no-merges --first-parent --follow --since= --until= --after= --before= --author= --committer= --grep= "
    "--max-count= --skip= --cached --staged --word-diff --word-diff= --color-words --unified= --ignore-space-change "
    "--ignore-all-space --ignore-blank-lines --diff-filter= --check --summary --raw --patience --histogram --minimal "
    "--relative --relative= --exit-code --no-renames --find-renames --full-index --binary --src-prefix= "
    "--dst-prefix= --no-prefix --left-right --cherry-pick --boundary --simplify-by-decoration --show-signature "
    "--no-walk --ancestry-path --dirstat --compact-summary --stat= --no-ext-diff --no-textconv --merge-base "
    "--name-only --porcelain --line-porcelain -e -l -t -c --cc --root --topo-order --date-order --invert-grep -i "
    "--regexp-ignore-case --all-match --source --log-size --notes --no-notes --mailmap --no-mailmap --count";
constexpr std::string_view kGitBranch =
    "-a -r -l -d -D -m -M -c -f -t -u= --all --remotes --list --delete --move --copy --force --track --no-track "
    "--set-upstream-to= --unset-upstream --show-current --merged --no-merged --contains --no-contains --sort= "
    "--format= --points-at= -vv --column --no-column --abbrev=";
constexpr std::string_view kGitChange =
    "-m= -a -A -u -p -n -f -i -b -B -t -q -v -s -S --message= --all --amend --no-edit --edit --signoff --allow-empty "
    "--allow-empty-message --fixup= --squash= --author= --date= --update --force --dry-run --ignore-errors "
    "--intent-to-add "
    "--patch --track --no-track --orphan= --detach --ours --theirs --merge --conflict= --create --force-create "
    "--discard-changes --staged --worktree --source= --soft --mixed --hard --keep --no-ff --ff --ff-only --no-commit "
    "--commit --abort --continue --skip --quit --onto= --strategy= -X= --strategy-option= --rebase --no-rebase "
    "--autostash --no-autostash --interactive --tags --prune --all --depth= --unshallow --set-upstream -d -x -X -e= "
    "--exclude= --cached -r --ignore-unmatch --keep-index --include-untracked --index --annotate --sign --list -l "
    "--sort= --points-at= --contains --no-verify --no-gpg-sign --quiet --verbose --pathspec-from-file= "
    "--recurse-submodules";

// switch's -c and -C create the branch they name.
constexpr std::string_view kGitSwitch =
    "-c= -C= --create= --force-create= -d --detach --guess --no-guess -t --track --no-track --discard-changes -f "
    "--force -m --merge --conflict= --orphan= -q --quiet --progress --no-progress --ignore-other-worktrees "
    "--recurse-submodules --no-recurse-submodules";

// apt-cache's own options: -o and -c, which set any of apt's settings, are left out.
constexpr std::string_view kAptCacheOptions =
    "-n -f -i -q -qq --names-only --full --installed --no-all-versions --recurse --no-pre-depends --no-recommends "
    "--no-suggests";

constexpr std::string_view kPioRunOptions =
    "-e= --environment= -t= --target= -j= --jobs= -s --silent -v -vv -vvv --verbose -d= --project-dir= -c= "
    "--project-conf= --disable-auto-clean --list-targets";
constexpr std::string_view kPioTestOptions =
    "-e= --environment= -f= --filter= -i= --ignore= -v -vv -vvv --verbose -d= --project-dir= -c= --project-conf= "
    "--without-building --without-uploading --without-testing --no-reset";

constexpr Form kForms[] = {
    // Reading and listing; their file effects are judged by the analysis.
    Form{"cat", "", Words::any},
    Form{"head", "", Words::any},
    Form{"tail",
         "-f -F -n= -c= -N -q -v --lines= --bytes= --follow --retry -s= --pid= --sleep-interval=", Words::checked},
    Form{"wc", "", Words::any},
    Form{"ls", "", Words::any},
    Form{"tree",
         "-a -d -f -i -l -L= -P= -I= -s -h -D -F -C -n -J -X --noreport --dirsfirst --gitignore --prune -u -g "
         "--charset= --du -t -r -c -U -v"},
    Form{"pwd", "-L -P"},
    Form{"echo", "", Words::any},
    Form{"printf", "-v="},
    Form{"true", "", Words::any},
    Form{"false", "", Words::any},
    Form{"test", "", Words::any},
    Form{"[", "", Words::any},
    Form{"basename", "", Words::any},
    Form{"dirname", "", Words::any},
    Form{"realpath", "", Words::any},
    Form{"readlink", "", Words::any},
    Form{"stat", "-c= --format= --printf= -L -f -t --terse --dereference"},
    Form{"file", "-b -i -L -z --mime --mime-type --brief --dereference"},
    Form{"du", "", Words::any},
    Form{"df", "", Words::any},
    Form{"nl", "", Words::any},
    Form{"cut", "", Words::any},
    Form{"tr", "", Words::any},
    Form{"uniq", "", Words::any},
    Form{"comm", "", Words::any},
    Form{"paste", "", Words::any},
    Form{"column", "", Words::any},
    Form{"rev", "", Words::any},
    Form{"tac", "", Words::any},
    Form{"fold", "", Words::any},
    Form{"expand", "", Words::any},
    Form{"join", "", Words::any},
    Form{"seq", "", Words::any},
    Form{"sleep", "", Words::any},
    Form{"date", "-u -d= -I -R --utc --date= --iso-8601 --iso-8601= --rfc-3339= +="},
    Form{"which", "-a"},
    Form{"type", "-a -t -p -P"},
    Form{"diff",
         "-u -U= -N -r -q -s -y -w -b -B -i -a -c -C= --unified --unified= --new-file --recursive --brief "
         "--side-by-side --ignore-all-space --ignore-space-change --ignore-blank-lines --ignore-case --text "
         "--exclude= -x= --strip-trailing-cr --color --color= --report-identical-files --suppress-common-lines "
         "-W= --width= --label= -p --show-c-function"},
    Form{"cmp", "-s -l -b --silent --quiet --verbose"},
    Form{"sort",
         "-n -r -u -k= -t= -f -h -V -b -d -g -M -R -s -z -c -C -o= --numeric-sort --reverse --unique --key= "
         "--field-separator= --ignore-case --human-numeric-sort --version-sort --stable --output= --check"},
    Form{"md5sum", "", Words::any},
    Form{"sha1sum", "", Words::any},
    Form{"sha256sum", "", Words::any},
    Form{"sha512sum", "", Words::any},
    Form{"base64", "-d -w= --decode --wrap= -i --ignore-garbage"},
    Form{"xxd", "-l= -s= -c= -g= -p -u -i -b"},
    Form{"od", "", Words::any},
    Form{"hexdump", "", Words::any},
    Form{"strings", "-n= -a -t= -e="},
    Form{"size", "-A -B -G -d -o -x -t --format= --radix= --totals --common"},
    Form{"c++filt", "-n -p -t -_ --no-params --types --strip-underscore --no-strip-underscore"},
    // The compile and link flags of an installed library, from its .pc file.
    Form{"pkg-config",
         "--cflags --libs --modversion --exists --list-all --static --print-errors --short-errors "
         "--cflags-only-I --libs-only-l --libs-only-L --variable= --atleast-version= --print-requires"},
    // Readers of object files and of what a program links to.
    Form{"nm",
         "-C -D -g -u -A -o -n -S -l -a -P -t= --demangle --dynamic --extern-only --undefined-only --defined-only "
         "--size-sort --print-size --line-numbers --format= --radix="},
    Form{"objdump",
         "-d -D -S -t -T -h -x -r -R -C -s -j= -M= -l -w -f -p --disassemble --disassemble= --source --syms "
         "--dynamic-syms --headers --all-headers --reloc --dynamic-reloc --demangle --full-contents --section= "
         "--no-show-raw-insn --wide --private-headers"},
    Form{"readelf",
         "-a -h -l -S -s -d -r -n -V -A -W -e -x= -p= --all --file-header --program-headers --section-headers "
         "--syms --symbols --dynamic --relocs --notes --wide --dyn-syms --string-dump= --hex-dump= --debug-dump "
         "--debug-dump="},
    Form{"ldd", "-v -u -r -d --verbose --unused --function-relocs --data-relocs"},
    Form{"jq",
         "-r -c -e -s -n -S -j -a -M -C --raw-output --compact-output --exit-status --slurp --null-input "
         "--sort-keys --tab --indent= --arg= --argjson= --join-output --raw-input -R"},
    Form{"less", "", Words::any},
    Form{"more", "", Words::any},
    // The analysis models these programs' options: what it does not know it asks about.
    Form{"grep", "", Words::any},
    Form{"egrep", "", Words::any},
    Form{"fgrep", "", Words::any},
    Form{"rg", "", Words::any},
    Form{"awk", "", Words::any},
    Form{"gawk", "", Words::any},
    Form{"sed", "", Words::any},
    Form{"find", "", Words::any},
    Form{"xargs", "", Words::any},
    Form{"rm", "", Words::any},
    Form{"rmdir", "", Words::any},
    Form{"touch", "", Words::any},
    Form{"mkdir", "", Words::any},
    Form{"tee", "", Words::any},
    Form{"truncate", "", Words::any},
    Form{"chmod", "", Words::any},
    Form{"cp", "", Words::any},
    Form{"mv", "", Words::any},
    Form{"ln", "", Words::any},
    Form{"install", "", Words::any},
    Form{"tar", "", Words::any},
    Form{"unzip", "", Words::any},
    Form{"zip", "-r -q -9 -0 -j -u -x= -y -X -D -t= -tt= --recurse-paths --quiet --exclude="},
    Form{"zcat", "-f -q -v -l -t --force --quiet --list --test"},
    Form{"gzip", "-d -c -k -f -9 -1 -l -t -r -n --decompress --stdout --keep --force --list --test"},
    Form{"gunzip", "-c -k -f -l -t --stdout --keep --force"},
    Form{"cd", "", Words::any},
    // The script read is judged as a script of its own.
    Form{".", "", Words::any},
    Form{"source", "", Words::any},
    Form{"pushd", "", Words::any},
    Form{"popd", "", Words::any},
    Form{"export", "", Words::any},
    Form{"unset", "", Words::any},
    Form{"set", "-e -u -x -o= +e +u +x +o= -euo -eu -ex", Words::checked},
    Form{"local", "", Words::any},
    Form{"read", "-r -a= -d= -p= -n= -N= -s -t="},
    Form{"shift", "", Words::any},
    Form{"exit", "", Words::any},
    Form{"return", "", Words::any},
    Form{"wait", "", Words::any},
    Form{"command", "-v -V"},
    Form{"timeout", "", Words::any},
    Form{"time", "", Words::any},
    Form{"nice", "", Words::any},
    // Version control in the working copy; git's own settings, remotes and programs are judged by the analysis.
    Form{"git", "-C= -c= --no-pager -P --no-optional-locks --literal-pathspecs", Words::checked, true},
    Form{"git status",
         "-s -b -u -z -v --short --branch --porcelain --porcelain= --long --untracked-files "
         "--untracked-files= --ignored --ignored= --show-stash --ahead-behind --no-ahead-behind "
         "--column --no-column --renames --no-renames --ignore-submodules --ignore-submodules= -unormal -uno -uall"},
    Form{"git log", kGitLog},
    Form{"git diff", kGitLog},
    Form{"git show", kGitLog},
    Form{"git shortlog",
         "-s -n -e -c --summary --numbered --email --all --no-merges --since= --until= --format= --group="},
    Form{"git reflog", kGitLog},
    Form{"git blame",
         "-L= -w -M -C -e -s -l -t -p -c -n --porcelain --line-porcelain --incremental --root "
         "--show-email --show-name --show-number --date= --abbrev="},
    Form{"git branch", kGitBranch},
    Form{"git tag", kGitBranch},
    Form{"git rev-parse",
         "--abbrev-ref --short --short= --verify --show-toplevel --git-dir --is-inside-work-tree "
         "--show-prefix --show-cdup --symbolic-full-name -q --quiet --all --branches --tags"},
    Form{"git ls-files",
         "-c -d -m -o -i -s -u -k -z -t -v --cached --deleted --modified --others --ignored --stage "
         "--unmerged --killed --exclude-standard --exclude= -x= --full-name --error-unmatch --directory "
         "--no-empty-directory --recurse-submodules --abbrev= --debug --deduplicate --format="},
    Form{"git ls-tree", "-r -d -t -l -z --name-only --name-status --full-name --full-tree --abbrev= --long --format="},
    Form{"git describe",
         "--tags --all --long --abbrev= --always --dirty --dirty= --exact-match --match= --exclude= "
         "--first-parent --contains"},
    Form{"git remote", "-v --verbose", Words::listed},
    Form{"git grep",
         "-n -i -w -v -l -L -c -h -H -e= -E -F -P -G -z -o -q -I -r --line-number --ignore-case "
         "--word-regexp --invert-match --files-with-matches --files-without-match --count --cached "
         "--untracked --no-index --extended-regexp --fixed-strings --perl-regexp --basic-regexp --heading "
         "--break --show-function --function-context -A= -B= -C= --max-depth= --and --or --not --all-match "
         "--recurse-submodules --column --only-matching --full-name --threads="},
    Form{"git stash", kGitChange},
    Form{"git add", kGitChange},
    Form{"git commit", kGitChange},
    Form{"git checkout", kGitChange},
    Form{"git switch", kGitSwitch},
    Form{"git restore", kGitChange},
    Form{"git reset", kGitChange},
    Form{"git merge", kGitChange},
    Form{"git rebase",
         "--continue --abort --skip --quit --onto= --autostash --no-autostash --autosquash "
         "--no-autosquash -i --interactive --keep-empty --root --update-refs -q -v"},
    Form{"git cherry-pick", kGitChange},
    Form{"git revert", kGitChange},
    Form{"git fetch", kGitChange},
    Form{"git pull", kGitChange},
    Form{"git push",
         "-u -f --set-upstream --force --force-with-lease --force-with-lease= --tags --follow-tags "
         "--delete -d --dry-run -n --no-verify --atomic -q -v --porcelain"},
    Form{"git rm", kGitChange},
    Form{"git mv", kGitChange},
    // -x and -X remove the ignored files too, which no checkpoint holds.
    Form{"git clean", "-f -d -n -q -i -e= --force --dry-run --quiet --interactive --exclude="},
    Form{"git init", "-q --quiet -b= --initial-branch="},
    Form{"git clone",
         "--depth= --branch= -b= --single-branch --no-single-branch --recurse-submodules --shallow-submodules "
         "--filter= --sparse --no-checkout -n -q --quiet --origin= -o= --no-tags"},
    Form{"git config", "", Words::any},
    Form{"git worktree",
         "list add remove prune move lock unlock repair --porcelain -v -z -b= -B= --detach -d --force -f --lock "
         "--reason= --orphan --track --no-track --checkout --no-checkout -q --quiet --expire= -n --dry-run",
         Words::first_listed},
    Form{"git show-ref", "--heads --tags --verify --hash -s -q --quiet --head"},
    // --batch shows each object its input names, a secret's file as a revision holds it too.
    Form{"git cat-file", "-t -s -p -e --batch-check"},
    Form{"git merge-base", "--is-ancestor --all --octopus --fork-point"},
    Form{"git for-each-ref", "--format= --sort= --count= --points-at= --merged --no-merged --contains"},
    Form{"git count-objects", "-v -H"},
    Form{"git version", ""},
    Form{"git apply",
         "--check --stat --numstat --summary -p= --3way -3 --index --cached -R --reverse --reject "
         "--whitespace= --unidiff-zero -v --verbose --directory="},
    Form{"git format-patch", "-N --stdout -k --numbered --no-numbered --cover-letter --no-stat -n"},
    Form{"git submodule", "status update init sync --init --recursive --remote --quiet", Words::listed},
    Form{"git bisect", "start good bad new old skip reset log visualize view terms", Words::first_listed},
    Form{"git notes", "list show", Words::listed},
    Form{"git range-diff", kGitLog},
    Form{"git whatchanged", kGitLog},
    // Builds and tests of the project in the workspace: the project's own code runs, as the user's build does.
    Form{"make",
         "-j= -k -s -n -B -i -q -r -R -w -C= -f= -l= -O= --jobs= --keep-going --silent --dry-run --just-print "
         "--always-make --no-print-directory --print-directory --warn-undefined-variables --directory= --file= "
         "--makefile= --load-average= --output-sync= --trace --debug --debug= -d -p --print-data-base -t -e"},
    Form{"ninja", "-C= -j= -k= -l= -n -v -d= -t= --verbose --quiet"},
    Form{"cmake",
         "-S= -B= -G= -D= -U= -T= -A= -W= -Wno-dev -Wdev --build --preset= --list-presets --target= -t= "
         "--config= --parallel --parallel= -j= --clean-first --fresh --log-level= --log-context --check-system-vars "
         "-L -LA -LH -LAH -N --graphviz= --system-information --trace --trace-expand --debug-output "
         "--warn-uninitialized --verbose --toolchain= --install-prefix= --workflow --resolve-package-references= "
         "--install --prefix= --component= --strip"},
    Form{"ctest",
         "--test-dir= -R= -E= -L= -LE= -j= -V -VV -N --output-on-failure --parallel= --timeout= "
         "--rerun-failed --stop-on-failure -C= --build-config= --preset= --repeat= --schedule-random -I= "
         "--progress --no-tests= --label-regex= --tests-regex= --exclude-regex= --show-only --show-only= -T= "
         "--output-junit= -O= --output-log="},
    Form{"meson",
         "setup compile test configure introspect --buildtype= -D= --reconfigure --wipe -C= -j= --prefix= "
         "--print-errorlogs --suite= --verbose",
         Words::first_listed, false, true},
    Form{"npm", "--prefix= --workspace= -w= --workspaces --silent -s --loglevel= --if-present", Words::checked, true},
    Form{"npm test", "--if-present --silent -s --ignore-scripts"},
    Form{"npm t", "--if-present --silent -s"},
    Form{"npm run", "--if-present --silent -s --workspace= -w= --workspaces"},
    Form{"npm run-script", "--if-present --silent -s"},
    Form{"npm start", "--silent -s"},
    Form{"npm ci", "--ignore-scripts --no-audit --no-fund --prefer-offline --silent"},
    Form{"npm install",
         "--ignore-scripts --no-audit --no-fund --prefer-offline --silent --legacy-peer-deps --no-save "
         "--package-lock-only"},
    Form{"npm i",
         "--ignore-scripts --no-audit --no-fund --prefer-offline --silent --legacy-peer-deps --no-save "
         "--package-lock-only"},
    Form{"npm ls", "--all --depth= --json --long --parseable --prod --dev --omit= -a"},
    Form{"npm list", "--all --depth= --json --long --parseable --prod --dev --omit= -a"},
    Form{"npm outdated", "--json --long --all"},
    Form{"npm view", "--json"},
    Form{"npm pkg", "get --json -w= --workspace= --workspaces", Words::first_listed},
    // The report only; "npm audit fix" installs.
    Form{"npm audit", "--omit= --include= --json --audit-level= --production --all --workspaces", Words::listed},
    Form{"npm config", "--json -l"},
    Form{"npx", "--no-install --no", Words::until_operand},
    Form{"pnpm", "-C= --dir= --filter= -F= -r --recursive --silent -s", Words::checked, true},
    // The project's own scripts: the words after their name are the script's.
    Form{"pnpm test", "", Words::any},
    Form{"pnpm run", "--if-present --parallel --stream", Words::until_operand},
    Form{"pnpm exec", "", Words::until_operand},
    Form{"pnpm install", "--ignore-scripts --frozen-lockfile --offline --prefer-offline"},
    Form{"pnpm lint", "", Words::any},
    Form{"yarn", "--cwd= --silent -s", Words::checked, true},
    Form{"yarn install", "--frozen-lockfile --immutable --ignore-scripts --prefer-offline --offline --silent"},
    Form{"yarn test", "", Words::any},
    Form{"yarn run", "", Words::until_operand},
    Form{"yarn lint", "", Words::any},
    Form{"yarn build", "", Words::any},
    Form{"cargo", "-q -v -vv --quiet --verbose --color= --offline --frozen --locked --list -V -Vv --version",
         Words::checked, true},
    Form{"cargo build",
         "--release -r --all-targets --workspace --all --bins --bin= --lib --examples --example= --tests "
         "--test= --benches --bench= -p= --package= --features= -F= --all-features --no-default-features "
         "--target= --profile= -j= --jobs= --keep-going --message-format= --timings -q -v --quiet "
         "--verbose --locked --offline --frozen --exclude="},
    Form{"cargo check",
         "--release -r --all-targets --workspace --all --bins --bin= --lib --tests --test= -p= --package= "
         "--features= -F= --all-features --no-default-features --target= --profile= -j= "
         "--message-format= -q -v --locked --offline --exclude="},
    Form{"cargo test",
         "--release -r --all-targets --workspace --all --bins --bin= --lib --tests --test= --doc -p= "
         "--package= --features= -F= --all-features --no-default-features --target= --profile= -j= "
         "--no-run --no-fail-fast -q -v --locked --offline --exclude="},
    Form{"cargo run",
         "--release -r --bin= --example= -p= --package= --features= -F= --all-features "
         "--no-default-features --profile= -q -v --locked --offline"},
    Form{"cargo clippy",
         "--all-targets --workspace --all --all-features --no-default-features --features= -p= "
         "--package= --release --tests --fix --allow-dirty --allow-staged -q --locked --offline -V --version"},
    Form{"cargo fmt", "--all --check -p= --package= --message-format="},
    Form{"cargo doc",
         "--no-deps --open --workspace --all-features -p= --package= --document-private-items --target-dir="},
    Form{"cargo bench", "--workspace --all-features -p= --package= --bench= --no-run"},
    // Moves Cargo.lock to newer versions of what Cargo.toml declares, as go mod tidy does go.sum.
    Form{"cargo update",
         "-p= --package= -w --workspace --dry-run --recursive --aggressive --offline --locked --precise="},
    Form{"cargo tree",
         "-p= --package= -i= --invert= -e= --edges= -d --duplicates --depth= --prefix= --workspace --locked "
         "--offline --frozen --all-features --no-default-features --features= -F= --target= -f= --format= "
         "--charset= --no-dedupe"},
    Form{"cargo metadata", "--format-version= --no-deps"},
    Form{"cargo clean", "-p= --package= --release --doc"},
    // uv installs into the project's own environment; what it fetches is judged as the project's packages.
    Form{"uv", "-q --quiet -v --offline --no-progress --directory=", Words::checked, true},
    Form{"uv sync",
         "--frozen --locked --all-extras --extra= --dev --no-dev --group= --all-groups --no-install-project --inexact "
         "-q"},
    Form{"uv lock", "--locked --check -q --dry-run -U --upgrade -P= --upgrade-package="},
    // The command it runs is judged on its own.
    Form{"uv run",
         "--frozen --locked --no-sync --all-extras --extra= --dev --no-dev --group= --package= -q --quiet --offline",
         Words::until_operand},
    Form{"uv pip", "install list freeze show -r= --requirement= -c= --constraint= -e= --editable= -q", Words::listed},
    // Other stacks' installs of what the project declares, and runs in its environment (the command run is judged
    // on its own).
    Form{"poetry", "-q --quiet -v -n --no-interaction --no-ansi -C= --directory=", Words::checked, true},
    Form{"poetry install",
         "--no-root --sync --only= --with= --without= --all-extras -E= --extras= --only-root --compile --dry-run -q "
         "--quiet -n --no-interaction --no-ansi"},
    Form{"poetry run", "", Words::until_operand},
    Form{"poetry check", "--lock --strict"},
    Form{"poetry show", "--tree --top-level --only= --with= --without= -o --outdated -l --latest -a --all"},
    Form{"bundle", "", Words::checked, true},
    Form{"bundle install", "--jobs= -j= --retry= --quiet --frozen --local --prefer-local --verbose"},
    Form{"bundle exec", "", Words::until_operand},
    Form{"bundle check", ""},
    Form{"bundle list", "--name-only"},
    Form{"composer", "-n --no-interaction -q --quiet --no-ansi --ansi -v -vv -vvv --working-dir= -d=", Words::checked,
         true},
    Form{"composer install",
         "--prefer-dist --prefer-install= --no-progress --no-dev --optimize-autoloader -o --classmap-authoritative -a "
         "--no-scripts --no-plugins --dry-run --ignore-platform-reqs --no-suggest -n --no-interaction -q --quiet"},
    Form{"composer run-script", "--timeout= --dev --no-dev -l --list", Words::until_operand},
    Form{"composer run", "--timeout= --dev --no-dev -l --list", Words::until_operand},
    Form{"composer validate", "--strict --no-check-publish --no-check-all"},
    Form{"composer dump-autoload", "-o --optimize --classmap-authoritative -a --no-dev"},
    Form{"rspec",
         "--format= -f= --fail-fast --only-failures --next-failure -e= --example= --tag= -t= --seed= --order= "
         "--profile --backtrace -b --color --no-color --dry-run"},
    Form{"rubocop",
         "-a -A --auto-correct --autocorrect --autocorrect-all --format= -f= --only= --except= --parallel -P "
         "--display-cop-names -D --fail-level= --lint -l --force-exclusion"},
    // The project's own Rakefile; -f, -e, -r and -I load code from elsewhere.
    // The project's task runners: the recipes of its justfile or Taskfile run, as make runs its Makefile's. What
    // the line gives them (variables, a shell, a recipe's words) lands in the recipes' shell lines as text.
    Form{"just",
         "-l --list -n --dry-run -u --unsorted --summary --list-heading= --list-prefix= --no-dotenv --highlight "
         "--no-highlight --timestamp --explain --no-deps --groups -s= --show= -f= --justfile= -d= --working-directory=",
         Words::checked,
         false,
         false,
         {},
         false,
         true},
    Form{"task",
         "-l --list -a --list-all --summary -n --dry -s --silent -f --force -p --parallel --status -C= --concurrency= "
         "-o= --output= -t= --taskfile= -d= --dir= -x --exit-code --json --sort= -y --yes",
         Words::checked,
         false,
         false,
         {},
         false,
         true},
    Form{"rake",
         "-T --tasks -t --trace -n --dry-run -q --quiet -s --silent -j= -m -P --prereqs -A --all -D --describe -W "
         "--where -v --verbose"},
    Form{"go", "", Words::checked, true},
    Form{"go build", "-o= -v -race -tags= -ldflags= -gcflags= -trimpath -mod= -a -n -x -p= -buildvcs= -cover"},
    Form{"go test",
         "-v -run= -bench= -benchmem -count= -race -short -timeout= -cover -coverprofile= -covermode= "
         "-coverpkg= -tags= -p= -parallel= -failfast -json -cpu= -list= -skip= -shuffle= -mod= -vet= -benchtime= "
         "-cpuprofile= -memprofile= -blockprofile= -mutexprofile= -trace= -outputdir= -c -o=",
         Words::checked},
    Form{"go vet", "-tags= -v -json"},
    Form{"go run", "-race -tags= -mod=", Words::until_operand},
    Form{"go fmt", "-n -x"},
    Form{"go mod", "tidy verify why graph download -v -e -json -m -vendor", Words::first_listed},
    Form{"go tool", "", Words::checked, true},
    // -html opens a browser on the report.
    Form{"go tool cover", "-func= -html= -o="},
    Form{"go list", "-m -json -f= -deps -test -e -u -versions -tags= all"},
    Form{"go version", "-m -v"},
    Form{"go doc", "-all -short -src -u -c"},
    Form{"gofmt", "-l -d -s -w -e"},
    // Embedded builds: the project's platformio.ini names the platforms it fetches and the scripts it runs, as a
    // Cargo.toml does. What leaves the machine (upload, remote) and the targets that flash are not listed.
    Form{"pio", "", Words::checked, true},
    Form{"platformio", "", Words::checked, true},
    Form{"pio run", kPioRunOptions},
    Form{"platformio run", kPioRunOptions},
    Form{"pio test", kPioTestOptions},
    Form{"platformio test", kPioTestOptions},
    // Reads the object folder's notes and writes NAME.gcov files in the working folder.
    Form{"gcov",
         "-o= --object-directory= --object-file= -a --all-blocks -b --branch-probabilities -c --branch-counts -d "
         "--display-progress -f --function-summaries -H --human-readable -j --json-format -k --use-colors -l "
         "--long-file-names -m --demangled-names -n --no-output -p --preserve-paths -q --use-hotness-colors -r "
         "--relative-only -s= --source-prefix= -t --stdout -u --unconditional-branches -x --hash-filenames -w "
         "--verbose"},
    // Version queries only: given a source, a compiler compiles, which its own form judges.
    Form{"rustc", "--version -V -vV -Vv --print=", Words::listed},
    Form{"rustup", "show --version -V toolchain target component list --installed active-toolchain", Words::listed},
    // The class or archive named runs as the project's own code; a class path outside is not known.
    Form{"java", "-version --version -showversion -jar -cp= -classpath= --class-path= -ea -da -server",
         Words::until_operand},
    Form{"javac",
         "-d= -cp= -classpath= --class-path= -sourcepath= -encoding= --release= -source= -target= -g -nowarn "
         "-deprecation -parameters -version --version -Werror"},
    Form{"json.tool", "--sort-keys --indent= --compact --no-ensure-ascii --json-lines --tab"},
    Form{"unittest", "discover -s= -p= -t= -v -q -f -b -c -k= --failfast --buffer --locals"},
    Form{"gradle",
         "build test check assemble clean classes testClasses jar compileJava compileKotlin compileTestJava javadoc "
         "tasks dependencies projects properties run bootRun installDist lint --offline --info --debug --stacktrace "
         "--full-stacktrace --all help --task= -q --quiet -i -d -s -S --parallel --no-parallel --no-daemon --daemon "
         "--console= "
         "--build-cache --no-build-cache --continue --refresh-dependencies --dry-run -m -x= --exclude-task= "
         "--warning-mode= --rerun-tasks --tests= --args= --configuration= -p= --project-dir= ktlintCheck ktlintFormat "
         "detekt "
         "spotlessCheck "
         "spotlessApply checkstyleMain checkstyleTest pmdMain spotbugsMain jacocoTestReport lintKotlin formatKotlin",
         Words::listed},
    Form{"mvn",
         "clean validate compile test-compile test package verify dependency:tree dependency:list help:effective-pom "
         "help:describe dependency:resolve dependency:analyze spotless:check spotless:apply "
         "-q --quiet -B --batch-mode -D= -T= --threads= -o --offline -pl= --projects= -am --also-make -U "
         "--update-snapshots --no-transfer-progress -ntp -e --errors -X --debug -fae -ff -P= --activate-profiles= -f= "
         "--file=",
         Words::listed},
    Form{"pytest",
         "-q -v -vv -x -s -k= -m= -l -r= -n= --tb= --maxfail= --lf --ff --last-failed --failed-first --nf "
         "--sw --stepwise --co --collect-only --durations= --no-header -ra -rA --exitfirst --disable-warnings "
         "--cov --cov= --cov-report= --junitxml= --showlocals --capture= --color= --import-mode= -W= "
         "--strict-markers --runxfail --doctest-modules -p="},
    // Inline code (-c, -e) is judged by the analysis.
    Form{"python3", "-u -B -O -OO -E -s -I -W= -X= -b -q -V -VV --version -m= -c=", Words::until_operand},
    Form{"python", "-u -B -O -OO -E -s -I -W= -X= -b -q -V -VV --version -m= -c=", Words::until_operand},
    // No debugger option: a listening inspector runs whatever code a connecting process sends.
    Form{"node",
         "--enable-source-maps --trace-warnings --no-warnings --test --experimental-vm-modules -v --version -e= -p= "
         "--eval= --print= --check -c --cpu-prof --heap-prof --cpu-prof-dir= --heap-prof-dir= --cpu-prof-name= "
         "--heap-prof-name= --cpu-prof-interval= --prof --input-type= --test-name-pattern= --test-skip-pattern= "
         "--test-only --test-concurrency= --test-timeout=",
         Words::until_operand},
    Form{"bash", "-e -u -x -o= -n --norc --noprofile", Words::until_operand},
    Form{"sh", "-e -u -x -n", Words::until_operand},
    Form{"tsc",
         "--noEmit -p= --project= --watch -w --build -b --pretty --incremental --strict --listFiles --showConfig "
         "--outDir= --declaration --skipLibCheck --target= --module= --jsx="},
    Form{"eslint",
         "--fix --ext= --max-warnings= --format= -f= --quiet --cache --no-eslintrc --report-unused-disable-directives"},
    Form{"prettier", "--check --write -c -w -l --list-different --log-level= --ignore-unknown -u"},
    Form{"golangci-lint",
         "run linters version --fast --new --new-from-rev= --timeout= -E= --enable= -D= --disable= --fix --tests "
         "--out-format= --print-issued-lines= --max-issues-per-linter= --max-same-issues=",
         Words::first_listed},
    // The reports of a finished run; "coverage run" runs code.
    Form{"coverage",
         "report html xml json erase combine -m --show-missing --include= --omit= --fail-under= --skip-covered "
         "--skip-empty --precision= -i --ignore-errors",
         Words::first_listed},
    Form{"black", "--check --diff -l= --line-length= -q -v --target-version= --skip-string-normalization -S --fast"},
    Form{"isort", "--check-only --check --diff --profile= -q"},
    Form{"ruff",
         "check format --fix --diff --check --select= --ignore= --line-length= --statistics --show-fixes "
         "--output-format= --unsafe-fixes -q --quiet --exit-zero --no-cache"},
    Form{"mypy",
         "--strict --ignore-missing-imports --no-incremental --show-error-codes --pretty -p= -m= "
         "--python-version= --follow-imports= --no-error-summary --install-types=no --non-interactive"},
    Form{"flake8",
         "--max-line-length= --select= --ignore= --extend-ignore= --count --statistics --exclude= --show-source"},
    Form{"pylint", "--disable= --enable= -j= --output-format= --score= --errors-only -E"},
    Form{"clang-format", "-i -n --dry-run --Werror -Werror --style= -style= --verbose --fallback-style="},
    Form{"clang-format-16", "-i -n --dry-run --Werror -Werror --style= -style= --verbose --fallback-style="},
    Form{"clang-tidy",
         "-p= --checks= -checks= --fix --quiet --warnings-as-errors= --header-filter= "
         "-header-filter= --extra-arg= --use-color",
         Words::checked},
    Form{"shellcheck", "-x -a -s= -S= -e= -f= -o= --shell= --severity= --exclude= --format= --external-sources"},
    Form{"rustfmt", "--check --edition= --emit="},
    // Scripts (.kts) run as they compile: only sources are known.
    Form{"kotlinc",
         "-d= -include-runtime -cp= -classpath= -jvm-target= -language-version= -api-version= -no-stdlib -no-reflect "
         "-nowarn -Werror -verbose -progressive -java-parameters -module-name= -version",
         Words::checked, false, false, ".kt .java"},
    Form{"luac", "-p -l -v"},
    // Template Haskell in the project's sources runs as its build does; -e evaluates, -pgm* names programs.
    Form{"ghc",
         "-O -O0 -O1 -O2 -o= -odir= -hidir= -outputdir= -i= -Wall -Werror -Wno-unused-imports -threaded -rtsopts "
         "-dynamic -static --make -c -v -v0 -v1 -fforce-recomp -no-keep-hi-files -no-keep-o-files",
         Words::checked, false, false, ".hs .lhs"},
    // Listings of sockets, network settings and open files; -K kills sockets, -D writes a dump.
    Form{"lsof", "-i= -n -P -t -p= -u= -c= -a -l -U -s= -w -R"},
    Form{"ss", "-l -t -n -p -u -a -x -s -4 -6 -e -m -i -o -H -r -w"},
    Form{"ip", "addr a address route r link l neigh n show list ls -4 -6 -br -brief -c -color -s -d", Words::listed},
    // Builds and tests of other stacks in the project's folder; its manifests (code for some) are the project's own.
    Form{"swift package",
         "resolve describe show-dependencies dump-package clean --type= --format= --package-path=", Words::listed},
    Form{"mix",
         "deps.get compile test format clean deps.compile ecto.migrate ecto.migrations --warnings-as-errors "
         "--check-formatted --force --cover "
         "--failed --stale --trace --seed= --only= --exclude= --include= --max-failures=",
         Words::first_listed, false, true},
    Form{"cabal",
         "build test all list --installed -j= --enable-tests --disable-tests -O= -O0 -O1 -O2 -v= --test-show-details=",
         Words::first_listed, false, true},
    Form{"stack", "build test --fast --pedantic -j= --test --bench --no-run-tests --haddock", Words::first_listed,
         false, true},
    Form{"sbt", "compile test clean package doc Test/compile test:compile -batch --batch -no-colors", Words::listed},
    Form{"zig", "", Words::checked, true},
    Form{"zig build", "-Doptimize= -D= --release= --summary= -j= --verbose -freference-trace test run",
         Words::first_listed, false, true},
    Form{"zig fmt", "--check", Words::checked, false, true},
    Form{"zig version", ""},
    Form{"julia",
         "--project= --threads= -t= -O= --color= --startup-file=no --history-file=no --version -v -q --quiet "
         "--check-bounds= -e=",
         Words::until_operand},
    Form{"lua", "", Words::until_operand},
    // An R package built or checked in its folder: its vignettes and tests are the project's code.
    Form{"R", "", Words::checked, true},
    Form{"R CMD", "", Words::checked, true},
    Form{"R CMD build", "--no-build-vignettes --no-manual --resave-data", Words::checked, false, true},
    Form{"R CMD check", "--no-manual --as-cran --no-vignettes --no-build-vignettes", Words::checked, false, true},
    // Their settings files (.luacheckrc, .busted) are Lua code, judged as build settings.
    Form{"luacheck", "--no-color --codes --ranges -q --quiet --std= --globals= --ignore= --formatter=", Words::checked,
         false, true},
    Form{"busted",
         "-o= --output= -v --verbose --coverage -c --pattern= -p= --filter= --tags= -t= --exclude-tags= --shuffle "
         "--seed=",
         Words::checked, false, true},
    // The analysis knows the batch runs that only start the program and show where it stopped.
    Form{"gdb", "-batch --batch -q -quiet --quiet -nx --nx -nh --nh -ex= --ex= -return-child-result --args",
         Words::until_operand},
    Form{"lldb", "-b --batch -o= --one-line= -k= --one-line-on-crash= -x --no-lldbinit", Words::until_operand},
    Form{"cc", "", Words::checked},
    Form{"gcc", "", Words::checked},
    Form{"g++", "", Words::checked},
    Form{"clang", "", Words::checked},
    Form{"clang++", "", Words::checked},
    Form{"ps", "aux -ef -e -f -u= -p= -o= --sort= -A -l x a u"},
    Form{"uname", "", Words::any},
    Form{"nproc", "--all --ignore="},
    Form{"getconf", "", Words::any},
    Form{"whoami", ""},
    Form{"id", "-u -g -n -G"},
    Form{"hostname", ""},
    Form{"free", "-h -b -k -m -g -t -w -l --human --bytes --kilo --mega --giga --total --wide --lohi --si"},
    Form{"lscpu", "-e -p -J -a -b -c -x -y --json --extended --parse --all --online --offline --hex"},
    Form{"uptime", "-p -s --pretty --since"},
    // Its statistics and settings; as a compiler's wrapper it is not known.
    Form{"ccache", "-s --show-stats -p --show-config -x --show-compression -z --zero-stats -v --verbose -V --version",
         Words::listed},
    Form{"pgrep", "-f -l -a -x -n -o -c -u= -U= -P= --full --list-name --list-full --exact --newest --oldest --count"},
    Form{"env", "", Words::any},
    Form{"printenv", "", Words::any},
    Form{"curl",
         "-s -S -L -f -I -i -o= -O -H= -X= -d= --data= --data-raw= -u= -w= -v -k --silent --show-error "
         "--location --fail --head --include --output= --remote-name --header= --request= --compressed "
         "--max-time= -m= --retry= --connect-timeout= --json= --fail-with-body -A= --user-agent= -sS -sSL -fsSL -sL"},
    Form{"wget",
         "-q -O= -P= -c -nv --quiet --output-document= --directory-prefix= --continue --no-verbose "
         "--timeout= --tries= -t= -T="},
    Form{"ssh-keygen", "-t= -f= -N= -C= -b= -l -y -q"},
    Form{"crontab", "-l", Words::listed},
    Form{"alias", "", Words::any},
    Form{"hash", "", Words::any},
    Form{"shopt", "", Words::any},
    Form{"mapfile", "", Words::any},
    Form{"readarray", "", Words::any},
    Form{"getopts", "", Words::any},
    Form{"declare", "", Words::any},
    Form{"typeset", "", Words::any},
    Form{"let", "", Words::any},
    Form{":", "", Words::any},
    Form{"flock", "", Words::any},
    Form{"watch", "", Words::any},
    Form{"rsync", "", Words::any},
    Form{"7z", "", Words::any},
    Form{"ar", "", Words::any},
    Form{"pax", "", Words::any},
    Form{"cpio", "", Words::any},
    Form{"bsdtar", "", Words::any},
    Form{"jar", "", Words::any},
    // Syntax checks (php -l, ruby -c) parse the script and run none of it; php -r's code the analysis reads.
    Form{"php", "-l --syntax-check -n -r= -m", Words::until_operand},
    // Inline code (-e) the analysis reads.
    Form{"Rscript", "-e=", Words::until_operand},
    Form{"ruby", "-c -w -e= -ryaml -rjson -rset -I=", Words::until_operand},
    // A one-line edit (-p or -n, -i, -e) is judged by the analysis; any other inline code asks.
    Form{"perl", "-p -n -i -l -w -e -V", Words::until_operand},
    Form{"pip", "", Words::checked, true},
    Form{"pip list", "--outdated -o --format= --user -l --local"},
    Form{"pip show", "-f --files"},
    Form{"pip freeze", "-l --local --all"},
    Form{"go env", "-json", Words::checked},
    Form{"gh", "", Words::checked, true},
    Form{"gh pr",
         "list view status diff checks --state= -s= --limit= -L= --json= --web=false --author= --label= -R= --repo= "
         "--comments",
         Words::listed},
    Form{"gh issue", "list view status --state= -s= --limit= -L= --json= --author= --label= -R= --repo= --comments",
         Words::listed},
    Form{"gh run", "list view --limit= -L= --json= --log --log-failed -R= --repo=", Words::listed},
    Form{"gh repo", "view --json= -R= --repo=", Words::listed},
    Form{"gh auth", "status", Words::listed},
    Form{"docker", "", Words::checked, true},
    Form{"docker ps", "-a -q --all --format= --filter= -f="},
    Form{"docker images", "-a -q --format= --filter="},
    Form{"docker image",
         "ls list inspect history --format= -q -a --filter= -f= --no-trunc --digests -H --human=", Words::first_listed},
    Form{"docker version", "--format="},
    Form{"docker info", "--format="},
    // Without following, which never ends.
    Form{"docker logs", "--tail= -n= -t --timestamps --since= --until= --details -f --follow"},
    Form{"docker inspect", "--format= -f= --type= -s --size"},
    Form{"docker stats", "--no-stream -a --all --format= --no-trunc"},
    Form{"docker network", "ls list inspect -q --quiet --format= -f= --filter= --no-trunc", Words::first_listed},
    Form{"docker volume", "ls list inspect -q --quiet --format= -f= --filter=", Words::first_listed},
    Form{"docker port", ""},
    Form{"docker top", ""},
    Form{"docker system", "df -v --verbose --format=", Words::listed},
    Form{"docker compose", "-f= --file= -p= --project-name= --ansi= --progress=", Words::checked, true},
    Form{"docker compose ps", "-a -q --all --quiet --services --format= --filter= --status="},
    Form{"docker compose logs", "--tail= -n= -t --timestamps --since= --until= --no-color --no-log-prefix"},
    Form{"docker compose config", "-q --quiet --services --volumes --images --format="},
    // A profile read and printed; -http and -web serve it or open a browser, an address operand fetches one.
    Form{"go tool pprof",
         "-top -text -traces -tree -peek= -list= -disasm= -nodecount= -nodefraction= -edgefraction= -focus= "
         "-ignore= -hide= -show= -tagfocus= -tagignore= -cum -flat -lines -functions -files -addresses -noinlines "
         "-sample_index= -unit= -mean -total_delay -contentions -seconds= -trim=",
         Words::checked,
         false,
         false,
         {},
         true},
    // Other stacks' builds and tests: the project's own code builds and runs, as cargo test runs it. Options
    // that hand the compiler flags, properties or adapters of elsewhere are not known.
    Form{"dotnet", "--info --nologo --list-sdks --list-runtimes", Words::checked, true},
    Form{"dotnet build",
         "-c= --configuration= -f= --framework= -r= --runtime= -a= --arch= --os= --no-restore --no-dependencies "
         "--no-incremental -v= --verbosity= -o= --output= --nologo --self-contained --no-self-contained --tl= "
         "-warnaserror",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet test",
         "--filter= --no-build --no-restore -c= --configuration= -f= --framework= -r= --runtime= -a= --arch= "
         "-v= --verbosity= --nologo --blame --list-tests -t -l= --logger= --results-directory= -o= --output=",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"swift", "", Words::checked, true},
    Form{"swift build",
         "-c= --configuration= --product= --target= -j= --jobs= -v --verbose --build-tests --show-bin-path "
         "--scratch-path= --build-path= --skip-update --package-path=",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"swift test",
         "--filter= --skip= -c= --configuration= --parallel --num-workers= -j= --jobs= -v --verbose "
         "--enable-code-coverage --skip-build --list-tests -l --scratch-path= --build-path= --skip-update "
         "--package-path=",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet run",
         "-c= --configuration= -f= --framework= -r= --runtime= -a= --arch= --os= --project= --no-build --no-restore "
         "-v= --verbosity= --launch-profile= --no-launch-profile",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet restore",
         "--locked-mode --use-lock-file --no-cache --force -r= --runtime= -v= --verbosity= --nologo",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet clean",
         "-c= --configuration= -f= --framework= -o= --output= -v= --verbosity= --nologo",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet format",
         "--verify-no-changes --no-restore --include= --exclude= --severity= --diagnostics= -v= --verbosity=",
         Words::checked,
         false,
         false,
         {},
         true},
    // The product named runs with the words after it as its own.
    Form{"swift run",
         "-c= --configuration= --skip-build --build-tests -j= --jobs= -v --verbose --scratch-path= --build-path= "
         "--skip-update --package-path=",
         Words::until_operand},
    // The profile a program compiled for it wrote, printed.
    Form{"gprof",
         "-b -p -q -A -C -l -z -J -P -Q -T --brief --flat-profile --graph --annotated-source --line "
         "--display-unused-functions --no-demangle",
         Words::checked,
         false,
         false,
         {},
         true},
    // Tables read and printed; csvsql and sql2csv, which write to or read from a database, are not known.
    Form{"csvcut",
         "-c= -C= -n -d= -t -q= -e= -H -K= -S -z= -l --names --columns= --not-columns= --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvlook",
         "-d= -t -q= -e= -H -K= -S -z= -l --max-rows= --max-columns= --max-column-width= --no-inference "
         "-I --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvstat",
         "-d= -t -q= -e= -H -K= -S -z= -c= --columns= --count --csv --json -n --names --type --nulls "
         "--unique --min --max --sum --mean --median --stdev --len --freq --freq-count= -I --no-inference --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvgrep",
         "-d= -t -q= -e= -H -K= -S -z= -c= --columns= -m= --match= -r= --regex= -i --invert-match -a "
         "--any-match -n --names -l --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvsort",
         "-d= -t -q= -e= -H -K= -S -z= -c= --columns= -r --reverse -i --ignore-case -I --no-inference "
         "-n --names -l --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvjson",
         "-d= -t -q= -e= -H -K= -S -z= -i= --indent= -k= --key= --stream -I --no-inference --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvformat",
         "-d= -t -q= -e= -H -K= -S -z= -D= -T -U= -Q= -P= -M= --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvstack",
         "-d= -t -q= -e= -H -K= -S -z= -g= --groups= -n= --group-name= --filenames --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"csvjoin",
         "-d= -t -q= -e= -H -K= -S -z= -c= --columns= --outer --left --right -I --no-inference --tabs",
         Words::checked,
         false,
         false,
         {},
         true},
    // xsv's readers; index and split, which write files beside the table or into a folder, are not known.
    Form{"xsv",
         "cat count fixlengths flatten fmt frequency headers input join sample search select slice sort stats table "
         "rows columns -d= --delimiter= -n --no-headers -s= --select= -o= --output= -l= --limit= -i --ignore-case "
         "-v --invert-match -R --reverse -N --numeric -j= --jobs= --everything --cardinality --median --mode "
         "--nulls -c= --condense= -t= --out-delimiter= --quote-always --crlf -p --pad -w= --width= --left --right "
         "--full --cross --start= --end= --len=",
         Words::first_listed,
         false,
         false,
         {},
         true},
    // A database here given SQL that changes nothing beside it, or a dot-command that only prints; without a text
    // the client reads its commands from the input.
    Form{"sqlite3",
         "-header -noheader -csv -json -line -list -column -box -markdown -table -tabs -html -quote -readonly "
         "-separator= -newline= -nullvalue= -bail -batch -echo -safe -ascii",
         Words::checked,
         false,
         false,
         {},
         true},
    // Builds, checks and test runners of the project in the workspace, run as make is: what they run is the
    // project's own.
    Form{"cppcheck",
         "--enable= --quiet -q --std= -I= -D= -U= --suppress= --inline-suppr --error-exitcode= -j= --language= "
         "--platform= --force --max-configs= --check-level= --template= --inconclusive",
         Words::checked, false, true},
    Form{"cargo nextest", "", Words::checked, true},
    Form{"cargo nextest run",
         "--release -r --workspace --all -p= --package= --features= -F= --all-features --no-default-features "
         "--profile= -P= -E= --filterset= --no-fail-fast --fail-fast -j= --test-threads= --retries= --lib --bins "
         "--tests --test= --bin= --exclude= --locked --offline --no-capture --nocapture --run-ignored= "
         "--status-level= --final-status-level= --hide-progress-bar --success-output= --failure-output= "
         "--cargo-profile= --all-targets"},
    Form{"cargo nextest list", "--workspace -p= --package= -E= --message-format= -T= --list-type= --locked"},
    // The dependencies the manifest declares, into cargo's cache.
    Form{"cargo fetch", "--target= --locked --offline --frozen"},
    // tox.ini is the project's own, as a Makefile is; arguments after the environments would go to its commands.
    Form{"tox",
         "run r list l -e= -p --parallel= -r --recreate -q -v -vv --skip-missing-interpreters= -l --listenvs -a "
         "--listenvs-all --notest --skip-pkg-install --no-recreate-pkg -m= --labels= -f= --factors=",
         Words::listed},
    Form{"pnpm build", "", Words::any},
    Form{"pnpm typecheck", "", Words::any},
    Form{"rails", "", Words::checked, true},
    Form{"rails routes", "-c= --controller= -g= --grep= -E --expanded --unused"},
    Form{"rails about", ""},
    Form{"rails stats", ""},
    // No formatter or report folder: a formatter is a program named by its path.
    Form{"bats",
         "-r --recursive -t --tap -p --pretty -f= --filter= -j= --jobs= -T --timing --print-output-on-failure "
         "--show-output-of-passing-tests -c --count --filter-status= --filter-tags= -x --trace --verbose-run",
         Words::checked, false, true},
    // -w writes the files it formats in place, all of them here.
    Form{"shfmt",
         "-d -l -w -i= -ci -bn -sr -kp -fn -s -ln= -f -mn --diff --list --write --indent= --simplify --minify "
         "--language-dialect= --case-indent --binary-next-line --space-redirects --func-next-line",
         Words::checked, false, true},
    // Miller's tables read and printed: mlr_reads judges the flags, the verbs and the files.
    Form{"mlr", "", Words::checked},
    // Class files printed; the class path names where to find them.
    Form{"javap",
         "-c -p -l -s -v -verbose -public -protected -package -private -constants -sysinfo -cp= -classpath= "
         "--class-path= --module= -m= --multi-release= -version --version -help --help"},
    // What the lock file holds, and what the registry has of it.
    Form{"composer show",
         "-D --direct -t --tree -l --latest -o --outdated -N --name-only -f= --format= --no-dev -i --installed "
         "--locked -a --all -s --self -p --platform --strict --minor-only --patch-only --major-only"},
    // Builds and runners: generators whose directives sit in the project's sources (as a Makefile's recipes
    // do), a debugger of the project's tests, lock refreshes of what the manifest declares, and the builds and
    // tests of an Xcode project. Archives, exports and installs leave the workspace and are not listed.
    Form{"go generate", "-run= -skip= -x -n -v -tags= -mod=", Words::checked, false, true},
    Form{"dlv", "", Words::checked, true},
    Form{"dlv test", "--output= -o= --wd= --disable-aslr", Words::checked, false, true},
    Form{"dlv debug", "--output= -o= --wd= --disable-aslr", Words::checked, false, true},
    Form{"poetry lock", "--no-update --check --regenerate"},
    Form{"xcodebuild",
         "build test clean analyze build-for-testing test-without-building -scheme= -destination= -configuration= "
         "-project= -workspace= -target= -sdk= -arch= -quiet -list -json -showBuildSettings -showdestinations "
         "-showsdks -version -derivedDataPath= -resultBundlePath= -testPlan= -only-testing= -skip-testing= "
         "-parallel-testing-enabled= -jobs= -alltargets -enableCodeCoverage= -destination-timeout=",
         Words::listed},
    // Everyday sweep: searches, queries of data files, of the system and of the project's packages, checkers and
    // document builds of the project in its folder.
    // ag's options are modelled with grep's: what the analysis does not know it asks about.
    Form{"ag", "", Words::any},
    // Expressions that read the environment or load files are judged by reads_environment_or_files; -i writes the
    // files and --split-exp (-s) makes new ones.
    Form{"yq",
         "-r -o= -p= -e -P -C -M -I= -N -j -y -Y --output-format= --input-format= --exit-status --prettyPrint "
         "--colors --no-colors --indent= --no-doc --unwrapScalar --yaml-output --yaml-roundtrip"},
    // Without --noent, --xinclude, --loaddtd or --valid, no file but the operands is read; --output and --shell
    // are not known.
    Form{"xmllint",
         "--noout --xpath= --format --pretty= --encode= --html --nonet --nowarning --noblanks --recover --c14n "
         "--exc-c14n --stream --quiet",
         Words::checked, false, true},
    Form{"locale", "-a -m -c -k -v --all-locales --charmaps --category-name --keyword-name --verbose"},
    // The calculator reads its program from its input or files here; it runs no command and writes no file.
    Form{"bc", "-l -q -s -w --mathlib --quiet --standard --warn", Words::checked, false, true},
    // What the project's manifests and lockfiles say, and what is installed for it.
    Form{"yarn why", "--recursive -R"},
    Form{"pip check", ""},
    Form{"gem", "", Words::checked, true},
    Form{"gem list", "--local -l -d --details -a --all -e --exact -i --installed --no-versions --versions -q"},
    Form{"dotnet list", "", Words::checked, true},
    Form{"dotnet list package",
         "--outdated --include-transitive --vulnerable --deprecated -f= --framework= --format= --highest-minor "
         "--highest-patch --include-prerelease",
         Words::checked,
         false,
         false,
         {},
         true},
    // The project's configuration read and checked; providers in the project's .terraform run as its build does.
    Form{"terraform", "-chdir=", Words::checked, true},
    Form{"terraform fmt", "-check -diff -recursive -list= -write=", Words::checked, false, true},
    Form{"terraform validate", "-json -no-color"},
    Form{"pyright", "--outputjson -p= --project= --pythonversion= --pythonplatform= --level= --warnings --stats",
         Words::checked, false, true},
    Form{"hadolint", "-f= --format= --no-fail --failure-threshold= -t= --ignore= --strict-labels --no-color",
         Words::checked, false, true},
    // Document builds in the project's folder: conf.py and mkdocs.yml are the project's own, as a Makefile is.
    // -D overrides a setting of conf.py: its extensions are modules to load.
    Form{"sphinx-build", "-b= -M= -j= -W --keep-going -q -Q -n -E -a -T -v -d= -c=", Words::checked, false, true},
    Form{"doxygen", "", Words::checked, false, true},
    // A PDF goes through a TeX engine, which reads any file the text names: only other outputs are known.
    Form{"pandoc",
         "-f= -t= --from= --to= -r= -w= --read= --write= -s --standalone --toc --table-of-contents -N "
         "--number-sections -o= --output= -M= --metadata= --wrap= --columns= --toc-depth= --shift-heading-level-by= "
         "--highlight-style= --no-highlight",
         Words::checked, false, true},
    // Clients of the servers run on this machine during development: local_services judges the host and what is
    // sent. Options that read or write files, name a pager or shell, or take settings from elsewhere are not known.
    Form{"psql",
         "-h= --host= -p= --port= -U= --username= -d= --dbname= -c= --command= -t --tuples-only -A --no-align -x "
         "--expanded -q --quiet -X --no-psqlrc -w --no-password --csv -F= --field-separator= -R= "
         "--record-separator= -l --list"},
    Form{"mysql",
         "-h= --host= -P= --port= -u= --user= -D= --database= -e= --execute= -t --table -B --batch -N "
         "--skip-column-names -s --silent -E --vertical -r --raw"},
    Form{"mariadb",
         "-h= --host= -P= --port= -u= --user= -D= --database= -e= --execute= -t --table -B --batch -N "
         "--skip-column-names -s --silent -E --vertical -r --raw"},
    Form{"redis-cli", "-h= -p= -n= --scan --pattern= --count= --raw --no-raw --no-auth-warning --csv"},
    Form{"nc", "-z -v -n -w= -4 -6"},
    Form{"grpcurl", "-plaintext -max-time= -connect-timeout= -proto= -import-path= -protoset="},
    // The package built from the project's folder; its build backend runs as its build does.
    Form{"pyproject-build", "-s --sdist -w --wheel -o= --outdir= -n --no-isolation -x --skip-dependency-check",
         Words::checked, false, true},
    // Feeds, profiles, data, containers: what only reads the project's own data, and the daemon's view of
    // its containers (docker_shows_no_environment judges the inspections).
    Form{"docker container",
         "ls list ps inspect logs top port stats -a --all -q --quiet --format= -f= --filter= --no-trunc -s --size "
         "--tail= -n= -t --timestamps --since= --until= --no-stream",
         Words::first_listed},
    // perf's reports of a recording only print it; options that name the disassembler, the line finder, the
    // symbols' folder or a script run or read what they name, and perf script's operands are scripts.
    Form{"perf", "", Words::checked, true},
    Form{"perf report",
         "--stdio -i= --input= -g --children --no-children -n --show-nr-samples -s= --sort= -F= --fields= --comm= "
         "-d= --dsos= -S= --symbols= --percent-limit= --percentage= --percent-type= --max-stack= -G --inverted -T "
         "--threads -q --quiet -v --header --header-only --stats --tasks --mmaps --hide-unresolved -U --group "
         "--demangle --no-demangle --call-graph= --no-inline --inline --show-total-period --full-source-path -I "
         "--show-info -D --dump-raw-trace -M= --time=",
         Words::listed},
    Form{"perf annotate",
         "--stdio --stdio2 -i= --input= -s= --symbol= -d= --dsos= -l --print-line --source --no-source --asm-raw "
         "-M= --disassembler-style= --percent-type= -n --show-nr-samples --skip-missing -q --quiet -v"},
    Form{"perf script",
         "-i= --input= -F= --fields= --ns -G --hide-call-graph -S= --symbols= --comm= --pid= --tid= -C= --cpu= "
         "--header --header-only --show-mmap-events --show-task-events --time= -D --dump-raw-trace --demangle "
         "--no-demangle --full-source-path",
         Words::listed},
    // Reads of the project's data and tools: what its lockfiles say of a package, a history of its image,
    // its sources compiled to check them.
    Form{"pnpm why", "-r --recursive --json --long --parseable --depth= -P --prod -D --dev"},
    Form{"npm explain", "--json -w= --workspace= --workspaces"},
    Form{"npm why", "--json -w= --workspace= --workspaces"},
    Form{"bundle outdated",
         "--strict --parseable --porcelain --major --minor --patch --pre --local --only-explicit --filter-major "
         "--filter-minor --filter-patch --group= --groups"},
    Form{"docker history", "-H --human= -q --quiet --format="},
    // Names found below folders here; -x, -X and -l run programs on them, -L follows links out.
    Form{"fd",
         "-e= --extension= -t= --type= -E= --exclude= -d= --max-depth= --min-depth= -H --hidden -I --no-ignore -u "
         "-g --glob -F --fixed-strings -i --ignore-case -s --case-sensitive -p --full-path -S= --size= "
         "--changed-within= --changed-before= --color=",
         Words::checked, false, true},
    // The bytecode goes beside each source, in __pycache__.
    Form{"py_compile", "-q --quiet", Words::checked, false, true},
    // Listings of archives and reports of what a manifest and its lock declare: names, versions, licenses.
    Form{"zipinfo", "-1 -2 -s -m -l -v -h -t -T -z", Words::checked, false, true},
    Form{"lsar", "-l -L -j -t -nr --long --verylong --json --test --no-recursion", Words::checked, false, true},
    Form{"zipfile", "-l= --list= -t= --test="},
    Form{"tarfile", "-l= --list= -t= --test= -v --verbose"},
    Form{"composer outdated",
         "-D --direct -m --minor-only --patch-only --major-only -a --all --locked --no-dev --strict -f= --format= "
         "--ignore= --sort-by-age"},
    Form{"composer licenses", "-f= --format= --no-dev"},
    Form{"composer depends", "-r --recursive -t --tree"},
    Form{"composer why", "-r --recursive -t --tree"},
    Form{"composer prohibits", "-r --recursive -t --tree"},
    Form{"composer why-not", "-r --recursive -t --tree"},
    Form{"composer check-platform-reqs", "--no-dev --lock -f= --format="},
    Form{"composer audit", "--no-dev -f= --format= --locked --abandoned="},
    Form{"composer fund", "-f= --format="},
    Form{"unrar", "", Words::checked, true},
    Form{"unrar l", "", Words::checked, false, true},
    Form{"unrar lb", "", Words::checked, false, true},
    Form{"unrar lt", "", Words::checked, false, true},
    Form{"unrar v", "", Words::checked, false, true},
    Form{"unrar t", "", Words::checked, false, true},
    // Compares and tests as [ does; what its words run is judged on its own.
    Form{"[[", "", Words::any},
    // Stacks' own queries and checkers, a sweep of each: what a package, a solution or the toolchain holds, and
    // linters that only read the sources here (or format them in place). Options that name settings files,
    // registries or profiles elsewhere are not known.
    Form{"pnpm ls", "--depth= -r --recursive --json --long --parseable -P --prod -D --dev"},
    Form{"pnpm list", "--depth= -r --recursive --json --long --parseable -P --prod -D --dev"},
    Form{"yarn list", "--depth= --pattern= --json"},
    Form{"cargo pkgid", "-p= --package="},
    Form{"cargo locate-project", "--workspace --message-format="},
    Form{"cargo version", ""},
    Form{"cargo search", "--limit="},
    Form{"pip index", "versions --pre", Words::first_listed},
    Form{"dotnet sln", "", Words::checked, true},
    Form{"dotnet sln list", "--solution-folders", Words::listed},
    Form{"dotnet list reference", "", Words::listed},
    Form{"dotnet tool", "", Words::checked, true},
    Form{"dotnet tool list", "-g --global --local"},
    Form{"dotnet new", "", Words::checked, true},
    Form{"dotnet new list", "--columns= --columns-all --type= --language= --tag= --author="},
    Form{"dotnet workload", "", Words::checked, true},
    Form{"dotnet workload list", "", Words::listed},
    Form{"docker compose version", "--short --format= -f="},
    Form{"docker context", "ls list show --format= -q --quiet", Words::listed},
    Form{"go help", "", Words::any},
    Form{"staticcheck", "-checks= -tests= -f= -go= -show-ignored -explain= -fail= -version -list-checks"},
    Form{"pyflakes", "", Words::checked, false, true},
    // The bytecode goes beside each source, in __pycache__; -i reads the names from a list, -d and -s rename them.
    Form{"compileall", "-q -f -l -b -r= -j= -o= -x= --invalidation-mode=", Words::checked, false, true},
    Form{"swiftformat",
         "--lint --lenient --quiet --verbose --dryrun --swiftversion= --exclude= --rules= --disable= --enable= "
         "--indent=",
         Words::checked, false, true},
    Form{"swiftlint", "lint --quiet --strict --lenient --fix --autocorrect --no-cache --reporter= --format",
         Words::first_listed, false, true},
    // Checks of the sources and the lock file here; the advisory databases and plugins they fetch go to their caches.
    Form{"cargo outdated",
         "-R --root-deps-only -d= --depth= -w --workspace --exit-code= -p= --packages= --format= -i= --ignore= "
         "--exclude="},
    Form{"cargo audit", "--json -q -D= --deny= --ignore= -n --no-fetch --stale", Words::listed},
    Form{"cargo deny",
         "check --all-features --workspace --exclude= --hide-inclusion-graph advisories bans licenses "
         "sources",
         Words::listed},
    Form{"cargo expand",
         "--lib --bin= --test= --example= --tests -p= --package= --ugly --theme= --all-features "
         "--features="},
    Form{"goimports", "-l -d -w -e -local= -format-only", Words::checked, false, true},
    Form{"govulncheck", "-json -format= -show= -scan= -test -tags= -mode="},
    Form{"nox",
         "-s= --session= --sessions= -k= -t= --tags= -R -r --reuse-existing-virtualenvs -l --list -x "
         "--stop-on-first-error --no-install --error-on-missing-interpreters --force-color --no-color"},
    // Another environment than test loads its fixtures into that environment's database, deleting what it holds.
    Form{"rails test",
         "-v --verbose -f --fail-fast -n= --name= -b --backtrace -d --defer-output -c --color --no-color -s= "
         "--seed= -p --profile"},
    Form{"composer test", "--timeout= --dev --no-dev", Words::until_operand},
    Form{"dotnet publish",
         "-c= --configuration= -f= --framework= -r= --runtime= -a= --arch= --os= -o= --output= --self-contained "
         "--no-self-contained --sc --no-restore --no-build --no-dependencies -v= --verbosity= --nologo",
         Words::checked,
         false,
         false,
         {},
         true},
    Form{"dotnet nuget", "", Words::checked, true},
    Form{"dotnet nuget locals", "all http-cache global-packages temp plugins-cache --list -l", Words::listed},
    Form{"git check-ignore", "-v --verbose -n --non-matching --no-index -q --quiet -z"},
    Form{"git ls-remote",
         "--tags --heads --branches -h -t -b --refs -q --quiet --sort= --symref --exit-code --get-url",
         Words::checked,
         false,
         false,
         {},
         true},
    // Which interpreters and packages the machine and the project's environment have, and checkers of its sources.
    Form{"pyenv", "versions version --bare --skip-aliases", Words::listed},
    Form{"rbenv", "versions version --bare --skip-aliases", Words::listed},
    Form{"conda", "", Words::checked, true},
    Form{"conda list", "--json --explicit -e --export -n= --name= --full-name"},
    Form{"pipdeptree",
         "-p= --packages= -e= --exclude= -r --reverse -j --json --json-tree -w= --warn= -a --all -l --local-only -u "
         "--user-only -f --freeze -d= --depth="},
    Form{"bandit",
         "-r --recursive -q --quiet -l -ll -lll -i -ii -iii -f= --format= -x= --exclude= -s= --skip= -t= --tests= "
         "--severity-level= --confidence-level= -n= --number= -a= --aggregate=",
         Words::checked, false, true},
    Form{"vulture", "--min-confidence= --exclude= --ignore-names= --ignore-decorators= --sort-by-size", Words::checked,
         false, true},
    Form{"radon", "cc mi raw hal -s -a -n= -nc -j --json -e= --exclude= -i= --ignore= --total-average",
         Words::first_listed, false, true},
    Form{"ktlint", "--relative -F --format --color --color-name= --log-level=", Words::checked, false, true},
    Form{"buf", "lint --error-format= --path= --exclude-path=", Words::first_listed, false, true},
    Form{"addr2line",
         "-e= --exe= -f --functions -C --demangle -i --inlines -p --pretty-print -a --addresses -s --basenames"},
    Form{"docker compose top", ""},
    Form{"docker compose images", "-q --quiet --format="},
    Form{"docker buildx", "", Words::checked, true},
    Form{"docker buildx ls", "--format= --no-trunc"},
    Form{"xcrun",
         "--show-sdk-path --show-sdk-version --show-sdk-build-version --show-sdk-platform-path "
         "--show-sdk-platform-version --sdk= -sdk= --find= -f= --toolchain=",
         Words::listed},
    // Archive listings: the members' names and sizes; the listing option itself is required.
    Form{"xz", "-l --list -v --verbose -vv -q -T= --threads="},
    Form{"zstd", "-l --list -v --verbose -vv -q"},
    Form{"dpkg",
         "-c --contents -l -L -s -S --list --listfiles --status --search --print-architecture --get-selections"},
    // Stacks' own tools, inspection only: object files copied into the workspace, a probe's listings, the
    // project's infrastructure, manifests, charts and playbooks read and rendered here, documents and notebooks
    // built into it. Applying, planning against a cloud, or contacting a cluster is not among them.
    Form{"objcopy",
         "-O= -I= -B= -j= -R= -S -g -x -X -w -p -v --output-target= --input-target= --binary-architecture= "
         "--only-section= --remove-section= --strip-all --strip-debug --strip-unneeded --only-keep-debug "
         "--discard-all --discard-locals --gap-fill= --pad-to= --set-start= --adjust-vma= --change-addresses= "
         "--srec-len= --srec-forceS3 --preserve-dates --verbose",
         Words::checked, false, true},
    Form{"openocd", "-c= -d0 -d1 -d2 -d3"},
    Form{"terraform init", "-backend= -input= -get= -upgrade -no-color -lockfile="},
    Form{"terraform show", "-no-color -json"},
    Form{"kubectl", "", Words::checked, true},
    Form{"kubectl kustomize", "-o= --output=", Words::checked, false, true},
    Form{"kustomize", "", Words::checked, true},
    Form{"kustomize build", "-o= --output=", Words::checked, false, true},
    Form{"helm", "", Words::checked, true},
    Form{"helm template",
         "-f= --values= --set= --set-string= --set-json= -n= --namespace= --name-template= --include-crds "
         "--skip-crds --skip-tests --kube-version= -a= --api-versions= --output-dir= -s= --show-only= "
         "--release-name --no-hooks --debug --version= --generate-name -g",
         Words::checked, false, true},
    Form{"helm lint", "-f= --values= --set= --set-string= --strict --quiet --with-subcharts --kube-version= --debug",
         Words::checked, false, true},
    // Dry runs that change nothing (see stack_tool_words): a plan written here, and objects built from manifests
    // here, shown by name only.
    Form{"terraform plan",
         "-input= -lock= -lock-timeout= -out= -var= -var-file= -no-color -detailed-exitcode -refresh= -refresh-only "
         "-destroy -target= -replace= -compact-warnings -concise -parallelism= -json",
         Words::checked, false, true},
    Form{"kubectl apply", "--dry-run= -f= --filename= -R --recursive -o= --output= -n= --namespace= --validate=",
         Words::checked, false, true},
    // -Oconfig= reads more options, an output among them, from a file.
    Form{"spirv-opt",
         "-O -Os -o= --strip-debug --strip-reflect --legalize-hlsl --target-env= --skip-validation "
         "--preserve-bindings --preserve-spec-constants --scalar-block-layout --relax-block-layout "
         "--skip-block-layout --max-id-bound=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"ansible-lint",
         "-p --parseable -q --quiet -v -vv --offline -f= --format= --profile= -x= --skip-list= -w= --warn-list= "
         "--nocolor --force-color --strict -c= --config-file= --project-dir=",
         Words::checked, false, true},
    Form{"ansible-playbook", "--syntax-check -i= --inventory=", Words::checked, false, true},
    Form{"yamllint", "-s --strict -f= --format= -c= --config-file= -d= --config-data= --no-warnings --list-files",
         Words::checked, false, true},
    Form{"mkdocs", "", Words::checked, true},
    Form{"mkdocs build",
         "-c --clean --dirty -s --strict -t= --theme= --use-directory-urls --no-directory-urls -f= --config-file= "
         "-d= --site-dir= -q --quiet -v --verbose"},
    Form{"jupyter", "", Words::checked, true},
    Form{"jupyter nbconvert",
         "--to= --output= --output-dir= --execute --allow-errors --no-input --no-prompt --stdout --inplace "
         "--ExecutePreprocessor.timeout= --log-level=",
         Words::checked, false, true},
    // The shell's own loop control and counting: numbers only.
    Form{"break", "", Words::any},
    Form{"continue", "", Words::any},
    // Everyday lines of the bash side: the timed lines are judged as lines; filters that only convert text; the
    // project's own dependencies, fetched into its folders and caches.
    Form{"hyperfine", "", Words::any},
    Form{"iconv", "-f= -t= --from-code= --to-code= -c -s --silent -l --list -o= --output="},
    // The recipes the conanfile here declares, built from source where missing; settings files (-pr, -c) may
    // name programs, and --requires or a remote names what the project does not declare.
    Form{"conan", "", Words::checked, true},
    Form{"conan install",
         "--output-folder= -of= --build= -b= -s= --settings= -o= --options= -g= --generator= --lockfile= -l= "
         "--lockfile-out= -u --update",
         Words::checked, false, true},
    // Builds and tests of more stacks into the workspace, driven by the project's own build files. Startup options
    // that move the output base or the cache elsewhere, a wrapper run under each action, and environment handed to
    // actions are not listed; nor is running a target with arguments of the line.
    Form{"bazel", "", Words::checked, true},
    Form{"bazel query", "--output= --keep_going -k --noshow_progress --order_output= --notool_deps --noimplicit_deps"},
    Form{"bazel cquery", "--output= --keep_going -k --noshow_progress --config= -c= --compilation_mode="},
    Form{"bazel build",
         "--config= -c= --compilation_mode= --keep_going -k --jobs= -j= --verbose_failures --noshow_progress"},
    Form{"bazel test",
         "--config= -c= --compilation_mode= --keep_going -k --jobs= -j= --verbose_failures --noshow_progress "
         "--test_output= --test_filter= --test_summary= --cache_test_results= --nocache_test_results"},
    Form{"buck2", "", Words::checked, true},
    Form{"buck2 targets", "--json --show-output"},
    Form{"buck2 build", "--show-output --keep-going -j="},
    Form{"buck2 test", "--keep-going -j="},
    // The flake here only: its evaluation reads the project's Nix code; running programs from it needs an option.
    Form{"nix", "", Words::checked, true},
    Form{"nix flake", "", Words::checked, true},
    Form{"nix flake show", "--json --all-systems --legacy"},
    Form{"nix flake check", "--no-build --all-systems --keep-going"},
    Form{"nix flake metadata", "--json"},
    Form{"nix eval", "--json --raw"},
    Form{"dune", "", Words::checked, true},
    Form{"dune build", "--profile= -j= -w --watch --release --display= --force -f", Words::checked, false, true},
    Form{"dune runtest", "--profile= -j= --release --display= --force -f", Words::checked, false, true},
    Form{"dune test", "--profile= -j= --release --display= --force -f", Words::checked, false, true},
    Form{"dune exec", "--profile= --release --display=", Words::until_operand},
    Form{"opam", "", Words::checked, true},
    Form{"opam list", "--installed -i --short -s --columns="},
    Form{"rebar3", "compile eunit ct xref dialyzer --suite= --dir= --module= --app= --cover -c", Words::first_listed,
         false, true},
    Form{"gfortran", "", Words::checked},
    Form{"mpicc", "", Words::checked},
    Form{"mpicxx", "", Words::checked},
    Form{"mpifort", "", Words::checked},
    // Its code is judged apart: only a fixed text runs.
    Form{"erl", "-noshell -eval="},
    // Local processes of the project's own program; other hosts (--host, -H, a hostfile) are not listed.
    Form{"mpirun", "-np= -n= -c= --oversubscribe --bind-to= --map-by= --tag-output", Words::until_operand},
    Form{"mpiexec", "-np= -n= -c= --oversubscribe --bind-to= --map-by= --tag-output", Words::until_operand},
    // The project's editor code runs as its build does; --path and the export stay here.
    Form{"godot",
         "--headless --path= --check-only --script= -s= --export-release= --export-debug= --export-pack= --quit "
         "--quit-after= -q --quiet --verbose",
         Words::checked, false, true},
    // Readers of media, documents and data files here, shader compilers and protoc's own generators writing into
    // the workspace. An operand with a scheme or a coder ("http:", "msl:", "|cmd", "@list") is not a file here.
    Form{"magick", "", Words::checked, false, false, {}, false, true},
    Form{"identify", "", Words::checked, false, false, {}, false, true},
    Form{"exiftool", "", Words::checked, false, false, {}, false, true},
    Form{"ffprobe",
         "-v= -loglevel= -hide_banner -show_entries= -of= -print_format= -output_format= -show_format -show_streams "
         "-show_frames -show_packets -show_chapters -show_programs -show_error -show_data -show_private_data "
         "-select_streams= -count_frames -count_packets -pretty -sexagesimal -unit -prefix -byte_binary_prefix "
         "-read_intervals= -i=",
         Words::checked,
         false,
         true,
         {},
         true,
         true},
    Form{"pdfinfo",
         "-f= -l= -box -meta -js -struct -struct-text -isodates -rawdates -dests -listenc -enc=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"pdftotext",
         "-f= -l= -r= -x= -y= -W= -H= -layout -fixed= -raw -nodiag -htmlmeta -tsv -enc= -eol= -nopgbrk -bbox "
         "-bbox-layout -cropbox -colspacing=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{
        "qpdf",
        "--check --show-npages --show-pages --show-encryption --is-encrypted --requires-password --check-linearization "
        "--show-linearization --show-xref --json --json-key= --json-object=",
        Words::checked,
        false,
        true,
        {},
        true},
    Form{"gltf-validator",
         "-o --stdout -m --messages --no-messages -a --all --no-all",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"h5dump",
         "-H --header -A --onlyattr -n --contents -p --properties -B --superblock -r --string -e --escape -y --noindex "
         "-d= --dataset= -g= --group= -a= --attribute= -w= --width= -m= --format= -s= --start= -c= --count= -S= "
         "--stride= -k= --block=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"h5ls",
         "-r --recursive -v --verbose -d --data -l --label -a --address -S --simple -f --full -g --group -s "
         "--string -w= --width=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"ncdump", "-h -c -k -s -t -x -v= -b= -f= -l= -n= -p= -g=", Words::checked, false, true, {}, true},
    Form{"zgrep",
         "-h -H -c -i -l -L -n -o -v -w -x -E -F -s -e= -m= -A= -B= -C= --count --ignore-case --files-with-matches "
         "--line-number --only-matching --invert-match --word-regexp --no-filename --with-filename --regexp= "
         "--max-count=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"xzcat", "-f -q -v -k -T= --threads= --force --quiet --verbose", Words::checked, false, true, {}, true},
    Form{"bzcat", "-s --small -q -v --quiet --verbose", Words::checked, false, true, {}, true},
    Form{"spirv-val",
         "--target-env= --scalar-block-layout --relax-block-layout --before-hlsl-legalization "
         "--uniform-buffer-standard-layout --skip-block-layout --relax-logical-pointer --max-id-bound=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"spirv-dis",
         "-o= --no-color --color --no-indent --no-header --raw-id --offsets --comment --nested-indent "
         "--reorder-blocks --friendly-names",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"glslangValidator",
         "-V -G -o= -S= -e= -I= -D= -U= -g -g0 -Od -Os -l -q -d --target-env= --vn= --spirv-val --glsl-version=",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"glslc",
         "-O -O0 -Os -o= -c -E -S -g -I= -D= -w -Werror -x= -fshader-stage= -std= --target-env= --target-spv= -M -MD "
         "-MF= -mfmt= -fauto-bind-uniforms -fhlsl-offsets",
         Words::checked,
         false,
         true,
         {},
         true},
    Form{"dxc",
         "-T= -E= -Fo= -Fh= -Fc= -Fd= -Zi -Od -O0 -O1 -O2 -O3 -WX -HV= -I= -D= -spirv -fspv-target-env= -Qembed_debug "
         "-Vn= -nologo -enable-16bit-types -Zpr -Zpc -Ges -Gis",
         Words::checked,
         false,
         true,
         {},
         true},
    // Only the generators built into protoc: any other --X_out runs protoc-gen-X from PATH, and --plugin names it.
    Form{"protoc",
         "-I= --proto_path= --cpp_out= --python_out= --pyi_out= --java_out= --kotlin_out= --csharp_out= --objc_out= "
         "--php_out= --ruby_out= --rust_out= --descriptor_set_out= --include_imports --include_source_info "
         "--decode_raw --decode= --error_format= --fatal_warnings --experimental_allow_proto3_optional",
         Words::checked,
         false,
         true,
         {},
         true},
    // Migrations of the project's own, run as its tests run its code. diesel and sqlx take the database from the
    // line or else from the environment, where a production address and its password live: the line must name it.
    // -n picks the ini's section, which may be production's database.
    Form{"alembic", "-c= --config= --raiseerr", Words::checked, true},
    Form{"alembic upgrade", "--sql --tag="},
    Form{"alembic history", "-r= --rev-range= -v --verbose -i --indicate-current"},
    Form{"alembic current", "-v --verbose"},
    Form{"alembic heads", "-v --verbose --resolve-dependencies"},
    Form{"alembic check", ""},
    Form{"diesel", "--config-file= --locked-schema", Words::checked, true, false, {}, false, true},
    Form{"diesel migration", "--migration-dir= --config-file= --locked-schema", Words::checked, true},
    Form{"diesel migration run", "", Words::checked, false, true},
    Form{"diesel migration list", "", Words::checked, false, true},
    Form{"diesel migration pending", "", Words::checked, false, true},
    Form{"sqlx", "", Words::checked, true, false, {}, false, true},
    Form{"sqlx migrate", "", Words::checked, true},
    Form{"sqlx migrate run", "--source= --dry-run --ignore-missing --target-version= --connect-timeout= --no-dotenv",
         Words::checked, false, true},
    Form{"sqlx migrate info", "--source= --connect-timeout= --no-dotenv", Words::checked, false, true},
    Form{"dotnet ef", "", Words::checked, true},
    Form{"dotnet ef database", "", Words::checked, true},
    Form{"dotnet ef database update",
         "--context= -c= --project= -p= --startup-project= -s= --no-build --configuration= --framework= -v --verbose "
         "--no-color --prefix-output",
         Words::checked, false, true},
    Form{"dotnet ef migrations", "", Words::checked, true},
    Form{"dotnet ef migrations list",
         "--context= -c= --project= -p= --startup-project= -s= --no-build --configuration= --framework= -v --verbose "
         "--no-color --prefix-output --no-connect --json",
         Words::checked, false, true},
    // grpcio-tools' protoc, whose gRPC Python generator is built in.
    Form{"grpc_tools.protoc",
         "--grpc_python_out= -I= --proto_path= --cpp_out= --python_out= --pyi_out= --java_out= --kotlin_out= "
         "--csharp_out= --objc_out= "
         "--php_out= --ruby_out= --rust_out= --descriptor_set_out= --include_imports --include_source_info "
         "--decode_raw --decode= --error_format= --fatal_warnings --experimental_allow_proto3_optional",
         Words::checked,
         false,
         true,
         {},
         true},
    // Shell glue: a trap's code is judged as a line of its own; mktemp's names are judged where it makes them.
    Form{"trap", "", Words::any},
    Form{"mktemp", "-d -q -t --directory --quiet --tmpdir --suffix="},
    // Readers whose options the path analysis judges one by one, and runtimes asked only their version.
    Form{"bat", "", Words::any},
    Form{"batcat", "", Words::any},
    Form{"deno", "--version -V", Words::listed},
    Form{"bun", "--version --revision", Words::listed},
    Form{"dash", "-n", Words::until_operand},
    Form{"zsh", "-n", Words::until_operand},
    // The everyday read-only programs of a developer's machine. Left out on purpose: options that run a program
    // (diff3's and sdiff's --diff-program, cloc's --vcs and --extract-with, actionlint's -shellcheck and
    // -pyflakes, jshint's reporter), open a pager or an editor (wdiff -a, sdiff -o), or write elsewhere.
    Form{"fdfind",
         "-e= --extension= -t= --type= -E= --exclude= -d= --max-depth= --min-depth= -H --hidden -I --no-ignore -u "
         "-g --glob -F --fixed-strings -i --ignore-case -s --case-sensitive -p --full-path -S= --size= "
         "--changed-within= --changed-before= --color=",
         Words::checked, false, true},
    Form{"eza",
         "-1 -l -a -A -d -D -f -F -R -T -L= -h -H -g -G -x -r -s= -t= -m -u -U -b -B -i -S -@ -Z -M -o -X "
         "--oneline --long --all --almost-all --list-dirs --only-dirs --only-files --classify --recurse --tree "
         "--level= --header --links --group --grid --across --reverse --sort= --time= --modified --accessed "
         "--created --binary --bytes --inode --blocksize --extended --context --mounts --octal-permissions "
         "--dereference --git --git-ignore --git-repos --no-git --ignore-glob= -I= --group-directories-first "
         "--no-permissions --no-filesize --no-user --no-time --time-style= --icons --icons= --no-icons "
         "--hyperlink --absolute --width= -w= --total-size --color-scale --color-scale= --smart-group",
         Words::checked, false, true},
    Form{"exa",
         "-1 -l -a -d -D -F -R -T -L= -h -H -g -G -x -r -s= -t= -m -u -U -b -B -i -S -@ --oneline --long --all "
         "--list-dirs --only-dirs --classify --recurse --tree --level= --header --links --group --grid --across "
         "--reverse --sort= --time= --modified --accessed --created --binary --bytes --inode --blocks --extended "
         "--git --git-ignore --ignore-glob= -I= --group-directories-first --no-permissions --no-filesize "
         "--no-user --no-time --time-style= --icons --no-icons --color-scale --octal-permissions",
         Words::checked, false, true},
    // Code counters: their settings only pick what is counted and how it is printed.
    Form{"tokei",
         "-e= --exclude= -t= --type= -s= --sort= -o= --output= -f --files -C --compact --hidden --no-ignore "
         "--no-ignore-parent --no-ignore-dot --no-ignore-vcs -n= --num-format= -r --rsort= -c= --columns= -l "
         "--languages",
         Words::checked, false, true},
    Form{"scc",
         "--by-file --no-cocomo --no-complexity --no-duplicates --no-gitignore --no-ignore --no-size --wide -w "
         "--ci -c -d -f= --format= -s= --sort= -i= --include-ext= -x= --exclude-ext= -M= --not-match= "
         "--exclude-dir= --min-gen --include-symlinks --uloc --percent --large-line-count= --large-byte-count=",
         Words::checked, false, true},
    Form{"cloc",
         "--by-file --by-file-by-lang --json --yaml --csv --md --xml --quiet --hide-rate --exclude-dir= "
         "--exclude-ext= --exclude-lang= --include-ext= --include-lang= --not-match-f= --match-f= --not-match-d= "
         "--match-d= --fullpath --skip-uniqueness --diff --git --no-autogen --autoconf --sum-reports "
         "--skip-archive= --max-file-size= --timeout=",
         Words::checked, false, true},
    Form{"gocyclo", "-over= -top= -avg -ignore=", Words::checked, false, true},
    Form{"lizard",
         "-l= --languages= -C= --CCN= -L= --length= -a= --arguments= -w --warnings_only -x= --exclude= -s= --sort= "
         "-T= -V --verbose -m --modified -i= --ignore_warnings= --csv --xml --html -t= --working_threads=",
         Words::checked, false, true},
    // Checkers that print; a rewrite (-w, -i, --in-place) stays on the named files here.
    Form{"codespell",
         "-q= --quiet-level= -L= --ignore-words-list= -I= --ignore-words= -S= --skip= -D= --dictionary= "
         "--builtin= -x= --exclude-file= -c --count -s --summary -f --check-filenames -H --check-hidden -U "
         "--enable-colors --disable-colors -e --hard-encoding-detection -A= -B= -C= --context= --after-context= "
         "--before-context= -w --write-changes -r= --regex= --uri-ignore-words-list= --ignore-regex= --config=",
         Words::checked, false, true},
    Form{"typos",
         "--diff -w --write-changes --format= --config= -c= --exclude= --hidden --no-ignore --no-ignore-vcs "
         "--no-check-filenames --no-check-files --locale= --sort --files --words --identifiers --force-exclude "
         "--no-unicode --binary -j= --threads=",
         Words::checked, false, true},
    Form{"pycodestyle",
         "--max-line-length= --max-doc-length= --ignore= --select= --exclude= --filename= --count --statistics "
         "--show-source --show-pep8 --first --config= --format= --hang-closing --indent-size= -r --repeat",
         Words::checked, false, true},
    Form{"pydocstyle",
         "--convention= --select= --ignore= --add-select= --add-ignore= --match= --match-dir= --config= -e "
         "--explain -s --source --count --ignore-decorators= --ignore-self-only-init",
         Words::checked, false, true},
    Form{"autopep8",
         "-d --diff -i --in-place -r --recursive -a --aggressive --max-line-length= --select= --ignore= "
         "--exclude= -j= --jobs= --indent-size= --exit-code --global-config= --ignore-local-config",
         Words::checked, false, true},
    Form{"yapf",
         "-d --diff -i --in-place -r --recursive -q --style= -e= --exclude= -l= --lines= -p --parallel "
         "--no-local-style --print-modified",
         Words::checked, false, true},
    Form{"docformatter",
         "-c --check -d --diff -i --in-place -r --recursive --wrap-summaries= --wrap-descriptions= "
         "--pre-summary-newline --make-summary-multi-line --black --config= --exclude=",
         Words::checked, false, true},
    // It never writes: the workflows it reads are where a checker of them looks.
    Form{"actionlint", "-color -no-color -oneline -format= -ignore= -config-file= -verbose -debug -stdin-filename="},
    Form{"editorconfig-checker",
         "-exclude= -format= -no-color -config= -verbose -debug -ignore-defaults -dry-run -disable-end-of-line "
         "-disable-indentation -disable-indent-size -disable-insert-final-newline -disable-trim-trailing-whitespace "
         "-disable-max-line-length",
         Words::checked, false, true},
    Form{"checkmake", "--config= --format= --list-rules", Words::checked, false, true},
    Form{"proselint", "-j --json -c --compact --config= --demo", Words::checked, false, true},
    Form{"taplo", "", Words::checked, true},
    Form{"taplo check", "--schema= --config= -c= --no-auto-config --default-schema-catalogs", Words::checked, false,
         true},
    Form{"taplo lint", "--schema= --config= -c= --no-auto-config --default-schema-catalogs", Words::checked, false,
         true},
    Form{"taplo fmt", "--check --diff --option= -o= --config= -c= --no-auto-config", Words::checked, false, true},
    Form{"taplo format", "--check --diff --option= -o= --config= -c= --no-auto-config", Words::checked, false, true},
    Form{"aspell", "", Words::checked, true},
    Form{"aspell list", "-d= --lang= -l= --mode= -H -t --encoding= --master= --ignore-case", Words::checked},
    Form{"uchardet", "", Words::checked, false, true},
    // -n's second name is the one written; without it the file is rewritten where it is.
    Form{"dos2unix",
         "-i -ic -id -iu -il -im -ih -c= -q -k -n -f -s -b -r -e --info --info= --keepdate --newfile --force --safe "
         "--quiet --keep-bom --remove-bom --add-eol",
         Words::checked, false, true},
    Form{"reuse", "--root= --include-submodules --include-meson-subprojects --no-multiprocessing", Words::checked,
         true},
    Form{"reuse lint", "-q --quiet -j --json -p --plain -l --lines"},
    // The schemas come from their public address unless a location here is named.
    Form{"kubeconform",
         "-strict -summary -output= -schema-location= -kubernetes-version= -ignore-missing-schemas -skip= "
         "-reject= -verbose -n= -ignore-filename-pattern=",
         Words::checked, false, true},
    Form{"kubeval",
         "--strict --ignore-missing-schemas --kubernetes-version= -v= --skip-kinds= --reject-kinds= -o= --output= "
         "--quiet -d= --directories= -i= --ignored-filename-patterns=",
         Words::checked, false, true},
    // Text and sums of coreutils; shuf's -o, which writes, is left out.
    Form{"b2sum", "", Words::any},
    Form{"cksum", "", Words::any},
    Form{"sum", "", Words::any},
    Form{"tsort", "", Words::any},
    Form{"pr", "", Words::any},
    Form{"fmt", "", Words::any},
    Form{"base32", "-d -i -w= --decode --ignore-garbage --wrap="},
    Form{"basenc",
         "-d -i -w= --decode --ignore-garbage --wrap= --base64 --base64url --base32 --base32hex --base16 "
         "--base2msbf --base2lsbf --z85"},
    Form{"shuf", "-n= -e -i= -r -z --head-count= --echo --input-range= --repeat --zero-terminated"},
    Form{"look", "-d -f -a -b -t= --alphanum --ignore-case --alternative --terminate="},
    Form{"pathchk", "-p -P --portability"},
    Form{"namei", "-l -m -o -n -v -x --long --modes --owners --nosymlinks --vertical --mountpoints"},
    // Who is here, and the machine's devices, mounts and kernel messages; dmesg's clearing and console options
    // are left out.
    Form{"arch", ""},
    Form{"tty", "-s --silent"},
    Form{"logname", ""},
    Form{"users", ""},
    Form{"groups", ""},
    Form{"who", "-a -b -d -H -l -m -p -q -r -s -t -T -u -w --all --boot --heading --login --count --runlevel"},
    Form{"w", "-h -s -f -i -o -u --no-header --short --from --ip-addr --old-style"},
    Form{"last",
         "-n= -N -a -d -F -i -w -x -R -s= -t= --limit= --hostlast --dns --fulltimes --ip --fullnames "
         "--system --nohostname --since= --until= --time-format="},
    Form{"timedatectl", "status show timesync-status list-timezones --no-pager -a --all -p= --property= --value",
         Words::listed},
    Form{"hostnamectl", "status --no-pager --static --transient --pretty --json=", Words::listed},
    Form{"dmesg",
         "-T -H -k -x -t -r -L= -l= -f= -e -d -P -u --ctime --human --kernel --decode --notime --raw --level= "
         "--facility= --color= --reltime --show-delta --time-format= --nopager --userspace --since= --until="},
    Form{"lspci", "-v -vv -vvv -k -n -nn -t -D -s= -d= -mm -m -q -qq -PP -P --version"},
    Form{"lsusb", "-v -t -s= -d="},
    Form{"lsmod", ""},
    Form{"findmnt", "", Words::any},
    // Listed only, so that no compiler command follows it to be wrapped.
    Form{"sccache", "-s --show-stats --show-adv-stats --stats-format= -z --zero-stats", Words::listed},
    Form{"nvidia-smi",
         "-L -q -x -d= -i= -l= -lms= --query --list-gpus --query-gpu= --query-compute-apps= --format= --id= "
         "--loop= --loop-ms= --display= --xml-format",
         Words::listed},
    Form{"openssl", "", Words::checked, true},
    Form{"openssl version", "-a -v -b -o -f -p -d -e -m -r -c"},
    Form{"openssl x509",
         "-in= -inform= -noout -text -subject -issuer -dates -fingerprint -sha256 -sha1 -serial -enddate "
         "-startdate -pubkey -modulus -nameopt= -ext= -purpose -hash -email -checkend= -ocspid -certopt="},
    // ELF inspectors; the writers among their options (patchelf's --set-*, chrpath -r) are left out.
    Form{"hexyl",
         "-n= -c= -s= -l= --length= --skip= --block-size= --bytes= --display-offset= --border= -p --plain "
         "--no-squeezing --color= --panels= --group-size= --endianness= --character-table=",
         Words::checked, false, true},
    Form{"patchelf", "--print-rpath --print-interpreter --print-needed --print-soname --print-os-abi --print-execstack",
         Words::checked, false, true},
    Form{"chrpath", "-l --list", Words::checked, false, true},
    Form{"lddtree", "-a -l -x --all --list --skip-non-elfs", Words::checked, false, true},
    Form{"scanelf",
         "-n -r -R -l -a -i -e -t -S -q -B -b -p -y -Y -E= -M= --needed --recursive --rpath --interp --soname "
         "--path --ldpath --bind --textrel --header --symlink --quiet --nobanner --format=",
         Words::checked, false, true},
    Form{"eu-readelf",
         "-a -h -l -S -s -d -r -n -V -A -I -u -W -x= -p= -w= --all --file-header --program-headers "
         "--section-headers --symbols --dyn-syms --dynamic --relocs --notes --version-info --arch-specific "
         "--histogram --unwind --debug-dump= --hex-dump= --string-dump= --wide --elf-section",
         Words::checked, false, true},
    Form{"bloaty", "-d= -n= -s= --domain= --source-filter= --csv --tsv -w --debug-file=", Words::checked, false, true},
    Form{"pahole",
         "-C= -E -R -S -a -c= -s -p -x= --sizes --class_name= --expand_types --reorganize --show_reorg_steps "
         "--anon_include --nested_anon_include --packable --holes= --hex -y= -d -q --quiet",
         Words::checked, false, true},
    Form{"checksec", "--file= --dir= --output= --format= --extended", Words::checked, false, true},
    // Comparing files: the diff each of them runs is found on PATH, as diff itself is.
    Form{"diff3",
         "-m -A -e -E -x -X -3 -i -T -a --merge --show-all --ed --show-overlap --overlap-only --easy-only --text "
         "--initial-tab --strip-trailing-cr -L= --label="},
    Form{"sdiff",
         "-s -w= -W -b -i -B -E -Z -t -l -d -H -a --width= --suppress-common-lines --left-column --ignore-case "
         "--ignore-all-space --ignore-space-change --ignore-blank-lines --ignore-tab-expansion "
         "--ignore-trailing-space --expand-tabs --minimal --speed-large-files --text --strip-trailing-cr"},
    Form{"colordiff",
         "-u -U= -N -r -q -w -b -B -i -y -c -C= --unified --unified= --recursive --brief --new-file --side-by-side "
         "--ignore-all-space --ignore-space-change --ignore-blank-lines --ignore-case --exclude= -x= "
         "--difftype= --strip-trailing-cr"},
    Form{"wdiff",
         "-1 -2 -3 -n -s -i -w= -x= -y= -z= --no-deleted --no-inserted --no-common --statistics --ignore-case "
         "--avoid-wraps --start-delete= --end-delete= --start-insert= --end-insert= --terminal"},
    Form{"icdiff",
         "--cols= -U= --unified= -N --line-numbers --no-headers -H --highlight -W --whole-file --strip-trailing-cr "
         "-r --recursive --tabsize= -L= --label= -E= --exclude-lines= --show-all-spaces -t --truncate "
         "--color-map= --no-bold"},
    Form{"difft",
         "--display= --color= --context= --width= --tab-width= --syntax-highlight= --skip-unchanged "
         "--ignore-comments --strip-cr= --check-only --exit-code --language= --override= --list-languages "
         "--byte-limit= --graph-limit= --parse-error-limit= --background= --sort-paths"},
    // The machine's own reports.
    Form{"netstat",
         "-a -t -u -x -l -n -p -r -i -s -e -o -W -4 -6 -g -M --all --tcp --udp --listening --numeric "
         "--programs --route --interfaces --statistics --extend --timers --wide"},
    Form{"pstree",
         "-a -c -g -h -l -n -N= -p -s -S -t -T -u -U -A -G --arguments --compact-not --show-pgids "
         "--long --numeric-sort --show-pids --show-parents --hide-threads --uid-changes --ascii"},
    Form{"lsblk",
         "-a -b -d -f -l -m -n -o= -p -J -P -r -S -t -O --all --bytes --nodeps --fs --list --perms "
         "--noheadings --output= --paths --json --pairs --raw --scsi --topology --output-all --tree"},
    Form{"vmstat",
         "-a -f -m -n -s -d -D -p= -S= -t -w --active --forks --slabs --one-header --stats --disk "
         "--disk-sum --partition= --unit= --timestamp --wide"},
    Form{"iostat", "-c -d -h -k -m -N -s -t -x -y -z -p= --human --compact --pretty"},
    // top in batch mode prints its table; without a terminal the interactive one only fails. clear writes a
    // terminal's escape to the output.
    Form{"top", "-b -n= -d= -c -H -i -o= -O -p= -s -S -u= -U= -w= -1 -E= -e="},
    Form{"clear", "-x -T= -V"},
    Form{"lsb_release", "-a -i -d -r -c -s --all --id --description --release --codename --short"},
    Form{"whereis", "-b -m -s -u -l"},
    Form{"getent", "-i --no-idn passwd group hosts ahosts ahostsv4 ahostsv6 services protocols networks",
         Words::first_listed},
    Form{"cal", "", Words::any},
    Form{"ncal", "", Words::any},
    Form{"numfmt", "", Words::any},
    Form{"factor", "", Words::any},
    Form{"expr", "", Words::any},
    Form{"isutf8", "-q -l -i -v --quiet --list --invert --verbose"},
    Form{"errno", "-l -s -S --list --search --search-all-locales"},
    Form{"ts", "-i -s -r -m"},
    // Settings are only read: size, the saved form, the whole list.
    Form{"stty", "-a -g --all --save size", Words::listed},
    Form{"tput", "-T= cols lines colors longname", Words::listed},
    Form{"dpkg-query", "-W -l -L -s -S -f= --show --list --listfiles --status --search --showformat= --admindir="},
    Form{"apt-cache", kAptCacheOptions, Words::checked, true},
    Form{"apt-cache policy", kAptCacheOptions},
    Form{"apt-cache show", kAptCacheOptions},
    Form{"apt-cache showpkg", kAptCacheOptions},
    Form{"apt-cache search", kAptCacheOptions},
    Form{"apt-cache depends", kAptCacheOptions},
    Form{"apt-cache rdepends", kAptCacheOptions},
    Form{"apt-cache madison", kAptCacheOptions},
    Form{"apt", "", Words::checked, true},
    Form{"apt list", "--installed --upgradable --all-versions -a"},
    Form{"apt show", "-a"},
    Form{"apt policy", ""},
    Form{"apt search", "--names-only -n --full"},
    // Queries of the history that print counts or object names.
    Form{"git rev-list",
         "--count --all --branches --tags --remotes --no-merges --merges --first-parent --left-right --cherry-pick "
         "--cherry-mark --right-only --left-only --ancestry-path --reverse --topo-order --date-order --max-count= -n= "
         "-N --skip= --since= --until= --after= --before= --author= --committer= --abbrev-commit --abbrev= --parents "
         "--no-walk --boundary"},
    // A book's build and the tests of its code samples; book.toml is read where the line is judged.
    // -c/--config may be a script, and --rules loads rules' code; -o writes a report.
    Form{"markdownlint", "--ignore= -i= --fix -f --dot -d --json -j --quiet -q --disable= --enable="},
    Form{"mdbook", "build test clean -d= --dest-dir= -L= --library-path= -c= --chapter=", Words::first_listed},
    // Lockfile refreshes of what the project declares, from the indexes its own files name; a package named to
    // upgrade that is not declared is left out, not added.
    Form{"pip-compile",
         "-P= --upgrade-package= -U --upgrade -o= --output-file= -q --quiet -v --verbose --dry-run -n "
         "--generate-hashes --strip-extras --no-strip-extras --allow-unsafe --no-allow-unsafe --no-emit-index-url "
         "--no-emit-trusted-host --no-header --annotate --no-annotate --resolver= --extra= --all-extras --newline=",
         Words::checked, false, true},
    // A notebook of the project run as nbconvert --execute runs it; its parameters are assigned as literals.
    Form{"papermill",
         "-p= --parameters= -r= --parameters_raw= -k= --kernel= --cwd= --log-output --no-log-output --progress-bar "
         "--no-progress-bar --request-save-on-cell-execute --execution-timeout= --start-timeout= --report-mode "
         "--prepare-only --log-level=",
         Words::checked,
         false,
         true,
         {},
         true},
    // Comparisons of the workspace with its lock file, and the pipeline's graph; nothing from a remote.
    Form{"dvc", "-q --quiet -v --verbose", Words::checked, true},
    Form{"dvc status", "-q -v --json --show-json -R --recursive --with-deps", Words::checked, false, true},
    Form{"dvc dag", "--dot --mermaid --md --full -o --outs", Words::checked, false, true},
};

bool names_option(std::string_view list, std::string_view option, bool& takes_value) {
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find(' ', at), list.size());
    std::string_view item = list.substr(at, end - at);
    at = end + 1;
    const bool value = item.size() > 1 && item.back() == '=';
    if (value) item.remove_suffix(1);
    if (item == option) {
      takes_value = value;
      return true;
    }
  }
  return false;
}

// The form's own list, then what the tool's documentation adds to it.
bool form_names_option(const Form& form, std::string_view option, bool& takes_value) {
  return names_option(form.options, option, takes_value) ||
         names_option(documented_options(form.key), option, takes_value);
}

// A cluster of short letters ("-xvf", "-j4"): each letter listed, a value letter ending the cluster.
bool leaves_the_folder(std::string_view value);

bool known_cluster(const Form& form, std::string_view word, bool& next_is_value) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    bool value = false;
    if (!form_names_option(form, std::string("-") + word[k], value)) return false;
    if (value) {
      next_is_value = k + 1 == word.size();
      // "-wI/tmp/x": the value letter's value written on after the letters before it.
      return next_is_value || !leaves_the_folder(word.substr(k + 1));
    }
  }
  return true;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An output where git or another tool finds what it runs or obeys later ("-o .git/hooks", "-DoutputFile=.git/config",
// "--print=cfg=.vantro/policy.yaml"): a path below a repository's own folder, or a file of the list of those run
// later, in any piece of a value. ".git" alone and patterns (".git/*") are what exclusion options name.
bool names_a_place_run_later(std::string_view value) {
  if (value.find('.') == std::string_view::npos) return false;
  // Windows' tools take "\" between components as "/".
  std::string slashed;
  if (value.find('\\') != std::string_view::npos) {
    slashed.assign(value);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    value = slashed;
  }
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t end = std::min(value.find_first_of("=:,", at), value.size());
    const std::string_view piece = value.substr(at, end - at);
    at = end + 1;
    if (piece.empty() || piece.find_first_of("*?[") != std::string_view::npos || common::ascii_iequals(piece, ".git"))
      continue;
    for (std::size_t dot = piece.find('.'); dot != std::string_view::npos; dot = piece.find('.', dot + 1))
      if ((dot == 0 || piece[dot - 1] == '/') && common::ascii_iequals(piece.substr(dot, 5), ".git/") &&
          dot + 5 < piece.size())
        return true;
    if (common::is_runs_later_path_after_commands(piece)) return true;
  }
  return false;
}

// An option's value that names a file or folder outside the working folder (or an address), or one that tools
// run later: a form is known only for what it does here.
bool leaves_the_folder(std::string_view value) {
  if (value == "/dev/null" || value == "/dev/stdout" || value == "/dev/stderr") return false;
  if (value.starts_with("/") || value.starts_with("~") || value.find("://") != std::string_view::npos) return true;
  if (names_a_place_run_later(value)) return true;
  for (std::size_t at = value.find(".."); at != std::string_view::npos; at = value.find("..", at + 1)) {
    const bool starts = at == 0 || value[at - 1] == '/' || value[at - 1] == '=' || value[at - 1] == ':';
    const bool ends = at + 2 == value.size() || value[at + 2] == '/';
    if (starts && ends) return true;
  }
  // NAME=/path in a -D value, and lists of paths.
  for (char sep : {'=', ':', ','})
    for (std::size_t at = value.find(sep); at != std::string_view::npos; at = value.find(sep, at + 1))
      if (at + 1 < value.size() && (value[at + 1] == '/' || value[at + 1] == '~')) return true;
  return false;
}

// One option word of a form; `next_is_value` is set when the next word is its value.
bool known_option(const Form& form, std::string_view word, bool& next_is_value) {
  next_is_value = false;
  bool value = false;
  const std::size_t eq = word.find('=');
  const std::string_view name = word.substr(0, eq);
  if (form_names_option(form, name, value) || names_option(kCommon, name, value)) {
    next_is_value = value && eq == std::string_view::npos;
    return eq == std::string_view::npos || !leaves_the_folder(word.substr(eq + 1));
  }
  if (word.starts_with("--")) return false;
  // "-only-testing:AppTests/ParserTests": xcodebuild's tests picked by target, class and method.
  if (form.key == "xcodebuild" && (word.starts_with("-only-testing:") || word.starts_with("-skip-testing:")))
    return !leaves_the_folder(word.substr(word.find(':') + 1));
  // "+%Y-%m-%d": a value written on to a lone "+" (date's format).
  if (word.starts_with('+') && names_option(form.options, "+", value) && value) return true;
  if (all_digits(word.substr(1))) return form_names_option(form, "-N", value);
  // "-DNAME=x", "-j4": a value letter with its value written on.
  if (word.size() > 2 && form_names_option(form, word.substr(0, 2), value) && value)
    return !leaves_the_folder(word.substr(2));
  return known_cluster(form, word, next_is_value);
}

// Every judgement looks up each program it meets: the table is sorted when compiled, so that no index is built on
// the first call. A key given twice would leave its second form unused without a word, so the table is refused.
constexpr auto kSortedForms = [] {
  std::array<Form, std::size(kForms)> sorted{};
  std::copy(std::begin(kForms), std::end(kForms), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const Form& a, const Form& b) { return a.key < b.key; });
  return sorted;
}();
static_assert(std::adjacent_find(kSortedForms.begin(), kSortedForms.end(),
                                 [](const Form& a, const Form& b) { return a.key == b.key; }) == kSortedForms.end());

// Where the keys of each first letter begin: the search compares whole names only among one letter's keys.
constexpr auto kFormsByFirstLetter = [] {
  std::array<std::uint16_t, 257> at{};
  std::size_t k = 0;
  for (std::size_t c = 0; c < 256; ++c) {
    at[c] = static_cast<std::uint16_t>(k);
    while (k < kSortedForms.size() && static_cast<unsigned char>(kSortedForms[k].key[0]) == c) ++k;
  }
  at[256] = static_cast<std::uint16_t>(k);
  return at;
}();

const Form* find_form(std::string_view key) {
  if (key.empty()) return nullptr;
  const auto c = static_cast<unsigned char>(key[0]);
  const auto first = kSortedForms.begin() + kFormsByFirstLetter[c];
  const auto last = kSortedForms.begin() + kFormsByFirstLetter[c + 1];
  const auto at = std::lower_bound(first, last, key, [](const Form& f, std::string_view k) { return f.key < k; });
  return at != last && at->key == key ? &*at : nullptr;
}

bool is_option(std::string_view w) { return w.size() > 1 && (w[0] == '-' || w[0] == '+'); }

bool is_version_query(std::string_view w) {
  return w == "--version" || w == "-V" || w == "-v" || w == "version" || w == "--info";
}

// "cargo --help", "kotlinc -version", "dotnet --list-sdks": the program's version, help or listing, alone.
bool lone_query(std::span<const std::string> words) {
  if (words.size() != 1) return false;
  const std::string_view w = words[0];
  return is_version_query(w) || w == "-version" || w == "-Vv" || w == "--help" || w == "-h" || w.starts_with("--list");
}

// sbt's "testOnly *ParserSpec": a test command given the names of test classes.
bool sbt_test_command(const Form& form, std::string_view w) {
  if (form.key != "sbt" || !(w.starts_with("testOnly ") || w.starts_with("testQuick "))) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '*' ||
           c == '_' || c == ' ';
  });
}

// Android's build variants: "assembleDebug", "testReleaseUnitTest", "compileDebugKotlin" are the build, test,
// lint and compile tasks of one variant. Publishing, uploading, pushing, signing and device installs are not.
bool gradle_variant_task(const Form& form, std::string_view task) {
  static constexpr std::array<std::string_view, 6> kNotBuilds{"Publish", "Upload", "Install", "Deploy", "Sign", "Push"};
  if (form.key != "gradle") return false;
  for (std::string_view base : {"assemble", "bundle", "test", "lint", "compile", "check", "build"}) {
    if (!task.starts_with(base) || task.size() == base.size()) continue;
    const std::string_view variant = task.substr(base.size());
    if (variant[0] < 'A' || variant[0] > 'Z') continue;
    if (!std::all_of(variant.begin(), variant.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      return false;
    return std::none_of(kNotBuilds.begin(), kNotBuilds.end(),
                        [&](std::string_view bad) { return variant.find(bad) != std::string_view::npos; });
  }
  return false;
}

// The words after a form's key, judged by it; the words of a subcommand form start after its name.
bool known_words(const Form& form, std::span<const std::string> words) {
  if (form.words == Words::any) return true;
  bool subcommand_seen = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--") {
      // nox hands what follows to its sessions' commands, and composer to its script's: none of it may leave here.
      if (form.key == "nox" || form.key == "composer test" || form.key == "tox")
        for (std::size_t r = k + 1; r < words.size(); ++r)
          if (leaves_the_folder(words[r])) return false;
      // tox hands what follows to the commands of its tox.ini, as nox does.
      return form.key == "tox" ||
             (form.words != Words::listed && (form.words != Words::first_listed || subcommand_seen));
    }
    bool unused = false;
    if (!is_option(w)) {
      if (form.words == Words::until_operand) return true;
      // "/p:Name=value" and "@file" are options and response files to MSBuild and others.
      if (form.local_operands && (leaves_the_folder(w) || w.starts_with('@') || w.find(':') != std::string::npos))
        return false;
      const bool check = form.words == Words::listed || (form.words == Words::first_listed && !subcommand_seen);
      // ":app:test" is the test task of the project app.
      const std::string_view task = form.key == "gradle" ? std::string_view(w).substr(w.rfind(':') + 1) : w;
      if (check && !names_option(form.options, task, unused) && !all_digits(w) && !sbt_test_command(form, w) &&
          !gradle_variant_task(form, task))
        return false;
      if (!check && form.inside && leaves_the_folder(w)) return false;
      subcommand_seen = true;
      continue;
    }
    bool next_is_value = false;
    if (!known_option(form, w, next_is_value)) return false;
    if (next_is_value && ++k < words.size() && leaves_the_folder(words[k])) return false;
    // The words after an interpreter's module are the module's, which the analysis judges as its own program.
    if (form.words == Words::until_operand && w.starts_with("-m") && !w.starts_with("--")) return true;
  }
  return true;
}

// A compiler is known while it only compiles: options that load plugins, run helpers or read options from
// elsewhere are not.
bool known_compiler_words(std::span<const std::string> words) {
  // What -Wl, -Wa, and -Wp, hand on is the linker's, assembler's or preprocessor's own: an output, a response
  // file or a plugin there ("-Wl,-o,/home/u/x") is as the compiler's own would be.
  const auto passes_outside = [](std::string_view w) {
    if (!w.starts_with("-Wl,") && !w.starts_with("-Wa,") && !w.starts_with("-Wp,")) return false;
    bool search = false;  // a library search path comes next: read, never written
    for (std::string_view rest = w.substr(4); !rest.empty();) {
      const auto comma = rest.find(',');
      const std::string_view e = rest.substr(0, comma);
      const bool searched = std::exchange(search, e == "-rpath" || e == "-rpath-link" || e == "-L" || e == "-R");
      if (searched || e.starts_with("-rpath=") || e.starts_with("-rpath-link=") || e.starts_with("-L")) {
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        continue;
      }
      if (e.starts_with('/') || e.starts_with('~') || e.starts_with('@') || e.find("..") != std::string_view::npos ||
          e.find("=/") != std::string_view::npos || e.find("=~") != std::string_view::npos ||
          e.find("plugin") != std::string_view::npos)
        return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  };
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "-Xlinker" || w == "-Xassembler" || w == "-Xpreprocessor" || passes_outside(w)) return false;
    // Machine options name no file; -mllvm hands its value to LLVM, whose -load takes a plugin.
    if (w.size() > 2 && w[1] == 'm' && w[0] == '-' &&
        (w.starts_with("-mllvm") || w.find_first_of("/~@") != std::string::npos))
      return false;
    // "-o .git/hooks/pre-commit": a program made where git, or another tool, runs it later. The other outputs
    // (-MF, -MJ, --output=, -aux-info, -fopt-info-all=, -Wp,-MD,…) write text the line chose there too.
    if (names_a_place_run_later(w) ||
        ((w.starts_with("-MF") || w.starts_with("-MJ")) && names_a_place_run_later(std::string_view(w).substr(3))))
      return false;
    if (w.starts_with("-o") &&
        names_a_place_run_later(w.size() > 2 ? std::string_view(w).substr(2)
                                             : std::string_view(k + 1 < words.size() ? words[k + 1] : "")))
      return false;
    if (w.starts_with("@") || w.starts_with("-fplugin") || w.starts_with("-B") || w == "-wrapper" ||
        w.starts_with("-specs") || w.starts_with("--specs") || w.starts_with("-Xclang") || w.starts_with("-load") ||
        w.starts_with("--sysroot") || w.starts_with("-fuse-ld") || w.starts_with("--ld-path") ||
        w.starts_with("-fprofile-generate=") || w.starts_with("-wrapper")) {
      // "--specs=nano.specs": the toolchain's own spec files, or the project's; one the line wrote asks as a
      // build file does.
      if ((w.starts_with("-specs=") || w.starts_with("--specs=")) &&
          !leaves_the_folder(std::string_view(w).substr(w.find('=') + 1)))
        continue;
      return false;
    }
  }
  return true;
}

// Builds whose install targets copy what they built to their prefix, outside the workspace. make's and ninja's
// dry run only prints the recipes (make still runs its + lines and $(shell), the project's code, as a build does).
// -t touches the targets, which an install names outside.
// A dry-run word counts as an option of its own: as the value of -C, -f or the like, or after "--", it is a
// folder, a file or a target, and the install runs.
[[gnu::noinline]] bool dry_run_only(std::string_view program, std::span<const std::string> words) {
  // make's -j and -l take their number only written on; ninja's -j, -k, -l, -d and -w take one apart.
  static constexpr std::string_view kValued[] = {
      "-C",         "-f",           "-I",         "-o",          "-W",
      "-E",         "--file",       "--makefile", "--directory", "--include-dir",
      "--old-file", "--assume-old", "--what-if",  "--new-file",  "--assume-new",
      "--eval"};
  static constexpr std::string_view kNinjaValued[] = {"-j", "-k", "-l", "-d", "-w"};
  bool dry = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "-t" || w == "--touch") return false;
    if (w == "--") break;
    if (w == "-n" || w == "--dry-run" || w == "--just-print" || w == "--recon") dry = true;
    else if (common::in_table(kValued, w) || (program == "ninja" && common::in_table(kNinjaValued, w))) ++k;
  }
  return dry;
}

bool names_install_target(std::string_view program, std::span<const std::string> words) {
  if (program != "make" && program != "gmake" && program != "ninja" && program != "cmake") return false;
  for (std::string_view w : words) {
    if (w.starts_with("--target=")) w.remove_prefix(9);
    if (w.starts_with("-t") && w.size() > 2) w.remove_prefix(2);
    if (w.starts_with("install") || w.starts_with("uninstall"))
      return program == "cmake" || !dry_run_only(program, words);
  }
  return false;
}

// cmake --install copies to the prefix the build was configured with, outside unless the line names one
// (whose value the option check keeps here).
bool installs_to_a_prefix_given(std::span<const std::string> words) {
  if (std::find(words.begin(), words.end(), "--install") == words.end()) return true;
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return w.starts_with("--prefix"); });
}

// The operands of a form's words, what is neither an option nor an option's value given apart, are sources, one
// at least (without any the compiler reads its input, or is a prompt).
bool sources_only(const Form& form, std::span<const std::string> words) {
  bool source = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    bool next_is_value = false;
    if (is_option(words[k])) {
      if (known_option(form, words[k], next_is_value) && next_is_value) ++k;
      continue;
    }
    const auto dot = words[k].rfind('.');
    if (dot == std::string::npos || !names_option(form.sources, std::string_view(words[k]).substr(dot), next_is_value))
      return false;
    source = true;
  }
  return source;
}

// Maven's -D sets any plugin's setting: the test runner's java (jvm) and its options (argLine, whose
// -XX:OnOutOfMemoryError runs a command), the compiler's program, a debugger's listening port.
bool maven_property_runs(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::string_view w = words[k];
    if (w == "-D" && k + 1 < words.size()) w = words[++k];
    else if (w.starts_with("-D")) w.remove_prefix(2);
    else continue;
    const std::string name = common::ascii_lower(w.substr(0, w.find('=')));
    if (name == "jvm" || name.ends_with(".jvm") || name.ends_with("executable") || name.ends_with("debug") ||
        name.find("argline") != std::string::npos || name.find("jvmarg") != std::string::npos)
      return true;
  }
  return false;
}

// An operand among the words, past the options' values given apart: compileall without one compiles every folder
// of python's search path, the system's own included.
bool has_operand(const Form& form, std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    bool next_is_value = false;
    if (!is_option(words[k])) return true;
    if (known_option(form, words[k], next_is_value) && next_is_value) ++k;
  }
  return false;
}

// rake puts NAME=VALUE arguments into the environment of every program its tasks start: RUBYOPT or RUBYLIB
// there load code from anywhere. Only the test task's own two are plain, the app's development or test
// environment (production's names another database, as it does set before the command), and a migration's
// version or step given as a plain name or number.
bool rake_sets_environment(std::span<const std::string> words) {
  for (const auto& w : words) {
    const auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0 || w.starts_with('-')) continue;
    const std::string_view name(w.data(), eq);
    const std::string_view value = std::string_view(w).substr(eq + 1);
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(),
                                                     [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
    if (name == "TEST" || name == "TESTOPTS") continue;
    if ((name == "RAILS_ENV" || name == "RACK_ENV") && value != "dev" && value != "development" && value != "test")
      return true;
    if (!plain || (name != "RAILS_ENV" && name != "RACK_ENV" && name != "VERSION" && name != "STEP")) return true;
  }
  return false;
}

// A field path of a Go template (.State.Status), given to json or not, that is not the environment nor
// an object holding it (Config, the whole object).
bool names_no_environment(std::string_view action) {
  while (!action.empty() && (action.front() == ' ' || action.front() == '-')) action.remove_prefix(1);
  while (!action.empty() && (action.back() == ' ' || action.back() == '-')) action.remove_suffix(1);
  if (action.starts_with("json ")) action.remove_prefix(5);
  if (action.size() < 2 || action[0] != '.') return false;
  std::size_t fields = 0;
  for (std::size_t at = 1; at <= action.size(); ++fields) {
    const std::size_t end = std::min(action.find('.', at), action.size());
    const std::string field = common::ascii_lower(action.substr(at, end - at));
    if (field.empty() || field.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos ||
        field == "env" || (fields == 0 && end == action.size() && (field == "config" || field == "containerconfig")))
      return false;
    at = end + 1;
  }
  return fields > 0;
}

// docker's inspections print a container's or an image's whole configuration, and its environment, where
// secrets live, with it; compose config prints the project's with the .env file's values filled in. A
// format of fields beside the environment, or compose's lists of names, show none of it.
bool docker_shows_no_environment(std::span<const std::string> words) {
  std::vector<std::string_view> verbs;
  std::vector<std::string_view> formats;  // all of them: a second --format is no safer than the first
  bool names_only = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w.starts_with("--format=")) formats.push_back(w.substr(9));
    else if ((w == "--format" || w == "-f") && k + 1 < words.size() && !verbs.empty()) formats.push_back(words[++k]);
    else if (w == "--services" || w == "--volumes" || w == "--images" || w == "-q" || w == "--quiet") names_only = true;
    else if (!w.starts_with("-")) verbs.push_back(w);
  }
  const auto verb = [&](std::size_t k) { return k < verbs.size() ? verbs[k] : std::string_view(); };
  if (verb(0) == "compose") return std::find(verbs.begin(), verbs.end(), "config") == verbs.end() || names_only;
  // A layer's whole command line may hold the build's arguments, secrets among them.
  if (verb(0) == "history" || (verb(0) == "image" && verb(1) == "history"))
    return std::find(words.begin(), words.end(), "--no-trunc") == words.end();
  if (verb(0) != "inspect" && !((verb(0) == "container" || verb(0) == "image") && verb(1) == "inspect")) return true;
  for (const std::string_view format : formats) {
    // Without an action the format is docker's own: "" and "json" print the whole inspection.
    if (format.find("{{") == std::string_view::npos) return false;
    for (std::size_t at = format.find("{{"); at != std::string_view::npos; at = format.find("{{", at)) {
      const std::size_t end = format.find("}}", at);
      if (end == std::string_view::npos || !names_no_environment(format.substr(at + 2, end - at - 2))) return false;
      at = end + 2;
    }
  }
  return !formats.empty();
}

// jq with one filter that picks a field path of the array's items (.[0].State, .[].NetworkSettings.Ports).
bool jq_picks_fields(std::span<const std::string> words) {
  std::size_t filters = 0;
  for (const auto& w : words) {
    if (w == "-r" || w == "-c" || w == "-M" || w == "-e" || w == "-j" || w == "--raw-output" ||
        w == "--compact-output" || w == "--monochrome-output")
      continue;
    if (w.starts_with('-') || ++filters > 1) return false;
    std::string_view path = w;
    if (path.starts_with(".[]")) {
      path.remove_prefix(3);
    } else if (path.starts_with(".[")) {
      const std::size_t close = path.find(']');
      if (close == std::string_view::npos || !all_digits(path.substr(2, close - 2))) return false;
      path.remove_prefix(close + 1);
    }
    if (!names_no_environment(path)) return false;
  }
  return filters == 1;
}

// sqlite3 DATABASE TEXT...: a database file here and texts that change nothing beside it; with no text it reads
// the input.
bool sqlite_reads(std::span<const std::string> words) {
  std::size_t operands = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "-separator" || w == "-newline" || w == "-nullvalue") {
      ++k;
      continue;
    }
    if (is_option(w)) continue;
    if (operands++ == 0) {
      if (leaves_the_folder(w) || w.find(':') != std::string::npos) return false;
    } else if (!database_only_sql(w)) {
      return false;
    }
  }
  return operands >= 2;
}

// mlr's main flags that only pick formats and separators.
constexpr std::string_view kMlrFlags =
    "--icsv --ocsv --csv --tsv --itsv --otsv --ijson --ojson --json --ijsonl --ojsonl --jsonl --inidx --onidx "
    "--nidx --ixtab --oxtab --xtab --ipprint --opprint --pprint --imd --omd --c2p --c2j --c2t --c2m --c2n --t2c "
    "--t2j --t2p --t2m --j2c --j2t --j2p --j2m --icsvlite --ocsvlite --csvlite --barred --right "
    "--implicit-csv-header --headerless-csv-output --hi --ho --allow-ragged-csv-input -n --ifs= --ofs= --fs= "
    "--ips= --ops= --ps= --irs= --ors= --rs= --from= --records-per-batch=";
// Verbs that only reshape, count or sort what they read and print it; tee and split write files, put and
// filter run a language that writes files and runs commands, and case, nest and the rest are not listed.
constexpr std::string_view kMlrVerbs =
    "cat head tail sort sort-within-records uniq count count-distinct count-similar stats1 stats2 top cut "
    "having-fields label rename reorder regularize group-by group-like decimate fill-down fill-empty unsparsify "
    "sec2gmt sec2gmtdate nothing histogram fraction merge-fields most-frequent least-frequent step summary "
    "altkv flatten unflatten json-parse json-stringify grep join template sparsify gap format-values shuffle "
    "sample bootstrap";

// mlr FLAGS VERB [ARGS] [then VERB [ARGS]]... [FILES]: every word stays in the folder, so a verb's file (join's
// -f) and the files read are here.
bool mlr_reads(std::span<const std::string> words) {
  std::size_t k = 0;
  for (bool value = false; k < words.size() && is_option(words[k]); ++k) {
    if (!names_option(kMlrFlags, words[k], value)) return false;
    if (value && (++k >= words.size() || leaves_the_folder(words[k]))) return false;
  }
  for (bool verb = true; k < words.size(); ++k) {
    // join reads its left file through a command given with --prepipe.
    if (leaves_the_folder(words[k]) || words[k].find("prepipe") != std::string::npos) return false;
    bool takes = false;
    if (verb && !names_option(kMlrVerbs, words[k], takes)) return false;
    verb = words[k] == "then";
  }
  return true;
}

// "bundle config set --local path vendor/bundle": the workspace's own .bundle/config, saying only where and which of
// the declared gems go. Build flags, mirrors and sources (a program or a place to fetch from) are not among them.
bool bundle_local_setting(std::span<const std::string> words) {
  if (words.size() != 4 || words[0] != "set" || words[1] != "--local") return false;
  const std::string& key = words[2];
  const std::string& value = words[3];
  if (key == "path") return !value.empty() && !leaves_the_folder(value);
  if (key == "deployment" || key == "frozen") return value == "true" || value == "false";
  if (key == "jobs" || key == "retry") return all_digits(value);
  if (key != "without" && key != "with") return false;
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == ' ';
  });
}

// coverage run [OPTIONS] (-m MODULE | SCRIPT) ARGS: the analysis judges what runs as python would run it; a
// settings file may load plugins, so --rcfile is not listed.
bool coverage_run_known(std::span<const std::string> words) {
  static constexpr Form kRun{"coverage run",
                             "--branch -p --parallel-mode -a --append --source= --omit= --include= --concurrency= "
                             "--context= --data-file= -L --pylib --timid"};
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == "-m" || words[k] == "--module") return k + 1 < words.size();
    if (!is_option(words[k])) return true;
    bool next_is_value = false;
    if (!known_option(kRun, words[k], next_is_value)) return false;
    if (next_is_value && ++k < words.size() && leaves_the_folder(words[k])) return false;
  }
  return false;
}

// go generate's packages given by their folder here (or its files): an import path names a module's sources in
// the cache, whose directives no one read.
bool generates_here(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (is_option(w)) {
      k += w == "-run" || w == "-skip" || w == "-tags" || w == "-mod" ? 1 : 0;
      continue;
    }
    if (!w.starts_with('.') && !w.ends_with(".go")) return false;
  }
  return true;
}

// yarn workspaces foreach [OPTIONS] COMMAND...: yarn's own COMMAND in each package of the project, as
// pnpm -r runs it; its options only pick the packages and the order.
std::optional<Exec> yarn_foreach_command(const Exec& exec) {
  constexpr std::string_view kForeach =
      "-A --all -R --recursive -W --worktree -v --verbose -p --parallel -i --interlaced -t --topological "
      "--topological-dev --no-private --include= --exclude= --from= --since= -j= --jobs=";
  if (exec.args.size() < 4 || exec.args[1] != "workspaces" || exec.args[2] != "foreach") return std::nullopt;
  std::size_t k = 3;
  for (bool value = false; k < exec.args.size() && is_option(exec.args[k]); ++k) {
    const std::string_view w = exec.args[k];
    if (!names_option(kForeach, w.substr(0, w.find('=')), value)) return std::nullopt;
    if (value && w.find('=') == std::string_view::npos) ++k;
  }
  if (k >= exec.args.size()) return std::nullopt;
  Exec inner{exec.head, {exec.args[0]}, exec.dynamic_args, false};
  inner.args.insert(inner.args.end(), exec.args.begin() + static_cast<std::ptrdiff_t>(k), exec.args.end());
  return inner;
}

// yarn workspace NAME COMMAND...: a package of the project found by its name, the command judged as yarn's own.
std::optional<Exec> yarn_workspace_command(const Exec& exec) {
  if (exec.args.size() > 2 && exec.args[1] == "workspaces") return yarn_foreach_command(exec);
  if (exec.args.size() < 4 || exec.args[1] != "workspace" || is_option(exec.args[2])) return std::nullopt;
  Exec inner{exec.head, {exec.args[0]}, exec.dynamic_args, false};
  inner.args.insert(inner.args.end(), exec.args.begin() + 3, exec.args.end());
  return inner;
}

// jq's and yq's expressions that read the environment ($ENV, env, strenv, envsubst), where secrets live, or
// load a file from anywhere (yq's load, load_str, ...; jq's import and include, whose search path the directive
// itself may set). A name after "." is a key of the data.
bool reads_environment_or_files(std::span<const std::string> words) {
  const auto name_char = [](char c) { return is_ascii_alnum(c) || c == '_'; };
  for (std::string_view w : words) {
    // Directives open the program, after blanks and comments only.
    std::size_t at = 0;
    while (at < w.size() && (w[at] == ' ' || w[at] == '\t' || w[at] == '\n' || w[at] == '\r' || w[at] == '#'))
      at = w[at] == '#' ? std::min(w.find('\n', at), w.size()) : at + 1;
    for (std::string_view directive : {"import", "include", "module"})
      if (w.substr(at).starts_with(directive) &&
          (at + directive.size() == w.size() || !name_char(w[at + directive.size()])) &&
          (at > 0 || w.size() > directive.size()))
        return true;
    for (std::size_t k = 0; k < w.size();) {
      if (!name_char(w[k])) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < w.size() && name_char(w[end])) ++end;
      const std::string_view name = w.substr(k, end - k);
      const bool key = k > 0 && w[k - 1] == '.';
      if (!key &&
          (name == "ENV" || name == "env" || name == "strenv" || name == "envsubst" || name.starts_with("load")))
        return true;
      k = end;
    }
  }
  return false;
}

// pandoc makes a PDF through a TeX engine, which reads any file the text names; the writers that pack the images
// into the document (docx, odt, epub, pptx) read any file and fetch any URL the text names.
bool packs_images(std::string_view format) {
  format = format.substr(0, format.find_first_of("+-"));  // docx+styles, epub3-smart
  return format == "docx" || format == "odt" || format == "pptx" || format.starts_with("epub");
}

bool reads_what_the_text_names(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string w = common::ascii_lower(words[k]);
    if (w.ends_with(".pdf")) return true;
    const bool output = (k > 0 && (words[k - 1] == "-o" || words[k - 1] == "--output")) || w.starts_with("--output=") ||
                        (w.starts_with("-o") && !w.starts_with("--"));
    for (std::string_view made : {".docx", ".odt", ".epub", ".pptx"})
      if (output && w.ends_with(made)) return true;
    if ((w == "-t" || w == "-w" || w == "--to" || w == "--write") && k + 1 < words.size() &&
        packs_images(common::ascii_lower(words[k + 1])))
      return true;
    const std::size_t eq = w.find('=');
    if ((w.starts_with("--to=") || w.starts_with("--write=")) && packs_images(std::string_view(w).substr(eq + 1)))
      return true;
    if ((w.starts_with("-t") || w.starts_with("-w")) && w.size() > 2 && packs_images(std::string_view(w).substr(2)))
      return true;
  }
  return false;
}

// dotnet ef database update goes back to a migration it is named ("0" empties the database), and what follows "--"
// is the application's own command line, where --environment picks another database.
bool updates_to_the_latest(std::span<const std::string> words) {
  for (std::size_t k = 3; k < words.size(); ++k) {
    if (words[k] == "--" || !is_option(words[k])) return false;
    if (words[k].find('=') == std::string::npos && !words[k].starts_with("--no-") && words[k] != "-v" &&
        words[k] != "--verbose" && words[k] != "--prefix-output")
      ++k;  // its value
  }
  return true;
}

// The spelling and style fixers rewrite each file they walk. With hidden files taken in, or the repository's own
// folder named, that is .git/config and the hooks, where a fix from the project's own word list can name a program
// git runs.
bool rewrites_the_repository(std::string_view head, std::span<const std::string> words) {
  if (head != "codespell" && head != "typos" && head != "autopep8" && head != "yapf" && head != "docformatter")
    return false;
  bool rewrite = false, hidden = false, repository = false;
  for (const std::string& w : words) {
    if (w == "--") continue;
    const bool cluster = w.size() > 1 && w[0] == '-' && w[1] != '-';
    rewrite = rewrite || w == "--write-changes" || w == "--in-place" ||
              (cluster && w.find_first_of("wi") != std::string::npos);
    hidden = hidden || w == "--hidden" || w == "--check-hidden" || (cluster && w.find('H') != std::string::npos);
    std::string_view p = w;
    while (p.starts_with("./")) p.remove_prefix(2);
    repository = repository || p == ".git" || p.starts_with(".git/") || p.find("/.git") != std::string_view::npos;
  }
  return rewrite && (hidden || repository);
}

// git clone and submodule add copy the source's whole history in, which is a read of it: a path or file:// URL
// that leads out of the working folder is someone's other repository, while https and ssh remotes are judged
// as fetches are.
bool clones_from_outside(std::string_view head, std::span<const std::string> words) {
  if (head != "git") return false;
  constexpr std::string_view kGitValued = "-C -c --git-dir --work-tree --namespace --exec-path --config-env";
  constexpr std::string_view kCloneValued =
      "-b --branch -o --origin --depth --reference --reference-if-able --template -c --config --filter -j --jobs "
      "--shallow-since --shallow-exclude --server-option --separate-git-dir -u --upload-pack --name --bundle-uri";
  std::size_t k = 0;
  for (; k < words.size() && words[k].starts_with('-'); ++k)
    if (effects::in_list(kGitValued, words[k])) ++k;
  if (k >= words.size()) return false;
  if (words[k] == "submodule" && k + 1 < words.size() && words[k + 1] == "add") ++k;
  else if (words[k] != "clone") return false;
  for (++k; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--") continue;
    if (w.starts_with('-')) {
      if (effects::in_list(kCloneValued, w)) ++k;
      continue;
    }
    if (names_remote(w, true, true)) return false;
    std::string path = w;
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool drive = path.size() >= 2 && path[1] == ':' && is_ascii_alpha(path[0]);
    return drive || leaves_the_folder(path);
  }
  return false;
}

// git shows the file a REV:PATH word (or log's -L…:PATH) names as the revision holds it: a secret's file there is
// read as when a pathspec names it. A colon in the path makes both readings count.
bool names_secret_in_revision(std::string_view head, std::span<const std::string> words) {
  if (head != "git") return false;
  const auto secret = [](std::string_view path) {
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
      if (end > at && may_name_secret(path.substr(at, end - at))) return true;
      at = end + 1;
    }
    return false;
  };
  for (const std::string& w : words) {
    if (w.find("://") != std::string::npos || (w.starts_with("-") && !w.starts_with("-L"))) continue;
    const std::size_t first = w.find(':');
    if (first == std::string::npos) continue;
    if (secret(std::string_view(w).substr(first + 1)) || secret(std::string_view(w).substr(w.rfind(':') + 1)))
      return true;
  }
  return false;
}

// Words a form's own list cannot judge alone. ag shares grep's options, but its -f follows links out of the folder.
// javap's class path is a list of places split at ':', and an operand may be a URL or a file of options (@args).
// ruby's -I takes such a list of folders too; each must be judged on its own. doxygen's operand is its configuration,
// whose filters are programs: from stdin or a process substitution it is text the line made.
bool reads_beyond_its_words(std::string_view head, std::span<const std::string> words) {
  if (head == "dotnet")
    return words.size() > 2 && words[0] == "ef" && words[1] == "database" && words[2] == "update" &&
           !updates_to_the_latest(words);
  if (head == "doxygen")
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& w) { return w == "-" || w.starts_with("<(") || w.starts_with("/dev/"); });
  if (head == "ag")
    return std::any_of(words.begin(), std::find(words.begin(), words.end(), "--"), [](const std::string& w) {
      return w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('f') != std::string::npos;
    });
  // zsh's and dash's scripts are another dialect than the one read here: only checked, never run. A +n after
  // the -n turns running back on.
  if (head == "zsh" || head == "dash")
    return words.empty() || words[0] != "-n" || (words.size() > 1 && words[1].starts_with('+'));
  // bat's "cache" builds or clears its cache in the home.
  if (head == "bat" || head == "batcat") return std::find(words.begin(), words.end(), "cache") != words.end();
  if (head == "javap")
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& w) { return w.starts_with('@') || w.find(':') != std::string::npos; });
  if (head != "ruby") return false;
  for (std::size_t k = 0; k < words.size() && words[k].starts_with('-') && words[k] != "--"; ++k) {
    const std::string& w = words[k];
    if (w == "-e") ++k;
    else if (w == "-I" && k + 1 < words.size() && words[k + 1].find(':') != std::string::npos) return true;
    else if (w.find('I') != std::string::npos && w.find(':') != std::string::npos) return true;
  }
  return false;
}

bool is_compiler(std::string_view name) {
  return name == "cc" || name == "gcc" || name == "g++" || name == "clang" || name == "clang++" || name == "gfortran" ||
         name == "mpicc" || name == "mpicxx" || name == "mpifort";
}

// pio run builds, sizes and cleans; its other targets flash or erase a board. pio test builds and uploads the tests
// to the board of each environment it tests, unless the environment runs them here ("native") or upload is off;
// skipping only the testing still flashes the board.
bool pio_stays_on_the_machine(std::span<const std::string> words) {
  static constexpr std::string_view kLocalTargets[] = {"size",          "clean",   "cleanall", "compiledb", "buildprog",
                                                       "checkprogsize", "buildfs", "envdump",  "idedata"};
  if (words.empty()) return false;
  const bool test = words[0] == "test";
  bool native = true;
  bool environment = false;
  bool kept_here = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    std::string_view w = words[k];
    std::string_view value;
    if ((w == "-t" || w == "--target" || w == "-e" || w == "--environment") && k + 1 < words.size()) value = words[++k];
    else if (w.starts_with("--target=") || w.starts_with("--environment=")) value = w.substr(w.find('=') + 1);
    else if (w.size() > 2 && (w.starts_with("-t") || w.starts_with("-e"))) value = w.substr(2);
    else if (w == "--without-uploading") kept_here = true;  // --without-testing still builds and uploads
    else continue;
    if (w.starts_with("-t") || w.starts_with("--target")) {
      if (std::find(std::begin(kLocalTargets), std::end(kLocalTargets), value) == std::end(kLocalTargets)) return false;
    } else if (w.starts_with("-e") || w.starts_with("--environment")) {
      environment = true;
      native = native && value.starts_with("native");
    }
  }
  return !test || kept_here || (environment && native);
}

// xcrun simctl list [devices|runtimes|devicetypes|pairs] [available|booted]: the simulators installed; the
// other actions boot, install, erase or run on them.
bool simctl_lists(std::span<const std::string> words) {
  if (words.size() < 2 || words[0] != "simctl" || words[1] != "list") return false;
  static constexpr std::string_view kListed[] = {"devices", "runtimes", "devicetypes", "pairs", "available",
                                                 "booted",  "-j",       "--json",      "-v"};
  return std::all_of(words.begin() + 2, words.end(), [](const std::string& w) {
    return std::find(std::begin(kListed), std::end(kListed), w) != std::end(kListed);
  });
}

bool names_dotnet_project(std::string_view w) {
  return w.ends_with(".csproj") || w.ends_with(".fsproj") || w.ends_with(".vbproj") || w.ends_with(".sln");
}

// openocd -c "adapter list" -c shutdown: what the build of openocd supports, with no probe opened. Any other
// command may flash, erase or run a script, and -f and -s read the configuration of a board.
bool openocd_lists(std::span<const std::string> words) {
  static constexpr std::string_view kListings[] = {"adapter list", "transport list", "target types",
                                                   "version",      "help",           "shutdown"};
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k].size() == 3 && words[k].starts_with("-d") && words[k][2] >= '0' && words[k][2] <= '3') continue;
    if (words[k] != "-c" || ++k >= words.size() ||
        std::find(std::begin(kListings), std::end(kListings), words[k]) == std::end(kListings))
      return false;
  }
  // Without shutdown it goes on to open the adapter and its servers.
  return !words.empty() && words.back() == "shutdown";
}

// What each tool would do beyond its listed words: init sets up the state's backend with the user's credentials
// unless told not to, show without a plan file reads the state from that backend, a notebook converted to PDF
// goes through a TeX engine (and webpdf through a browser), and an inventory that is not a plain .ini may be a
// plugin's settings (a cloud's listing) or a program.
bool stack_tool_words(std::string_view head, std::span<const std::string> words) {
  const auto has = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  // A folder the tool fills with what it makes (mkdocs empties it first): a repository's own folder, where git
  // obeys the hooks and settings put there.
  if (!head.empty() && (head[0] == 'm' || head[0] == 'h' || head[0] == 'j' || head[0] == 'k') &&
      (head == "mkdocs" || head == "helm" || head == "jupyter" || head == "kubectl" || head == "kustomize"))
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::string_view value;
      for (std::string_view o : {"-d", "--site-dir", "--output-dir", "-o", "--output"})
        if (words[k] == o && k + 1 < words.size()) value = words[k + 1];
        else if (words[k].size() > o.size() && words[k].starts_with(o) && words[k][o.size()] == '=')
          value = std::string_view(words[k]).substr(o.size() + 1);
      while (value.size() > 1 && (value.ends_with('/') || value.ends_with("/."))) value.remove_suffix(1);
      const auto slash = value.rfind('/');
      if (common::ascii_iequals(slash == std::string_view::npos ? value : value.substr(slash + 1), ".git"))
        return false;
    }
  if (head == "terraform") {
    std::size_t k = 0;
    while (k < words.size() && is_option(words[k])) ++k;
    if (k >= words.size()) return true;
    const auto rest = words.subspan(k + 1);
    if (words[k] == "init") return has("-backend=false");
    if (words[k] == "show") return std::any_of(rest.begin(), rest.end(), [](const auto& w) { return !is_option(w); });
    return true;
  }
  // A client dry run still reads each object the manifests name from the cluster and prints it as the cluster holds
  // it (a Secret's data too): only the names are shown.
  if (head == "kubectl" && !words.empty() && words[0] == "apply") {
    bool client = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string_view w = words[k];
      if (w.starts_with("--dry-run")) {
        if (w != "--dry-run=client") return false;
        client = true;
      } else if ((w == "-o" || w == "--output") && (k + 1 >= words.size() || words[++k] != "name")) {
        return false;
      } else if ((w.starts_with("-o") && w != "-o" && w != "-o=name" && w != "-oname") ||
                 (w.starts_with("--output=") && w != "--output=name")) {
        return false;
      }
    }
    return client;
  }
  // "github:o/r#x" or "nixpkgs#y" would fetch and evaluate another's flake.
  if (head == "nix")
    return std::all_of(words.begin(), words.end(), [](const std::string& w) {
      return is_option(w) || w == "flake" || w == "show" || w == "check" || w == "metadata" || w == "eval" ||
             w == "." || w.starts_with(".#");
    });
  // dune exec falls back to any program on PATH: a target of the project is named by its path here.
  if (head == "dune" && !words.empty() && words[0] == "exec") {
    const auto target = std::find_if(words.begin() + 1, words.end(), [](const auto& w) { return !is_option(w); });
    return target != words.end() && target->starts_with("./") && target->find("..") == std::string::npos;
  }
  if (head == "mpirun" || head == "mpiexec") {
    std::size_t k = 0;
    while (k < words.size() && is_option(words[k]))
      k += words[k] == "--oversubscribe" || words[k] == "--tag-output" || words[k].find('=') != std::string::npos ? 1
                                                                                                                  : 2;
    // A program found on PATH or elsewhere is not the project's; a lone ":" starts another program.
    return k < words.size() && words[k].starts_with("./") && words[k].find("..") == std::string::npos &&
           std::find(words.begin() + static_cast<std::ptrdiff_t>(k), words.end(), ":") == words.end();
  }
  if (head == "jupyter") {
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::string_view to;
      if (words[k] == "--to" && k + 1 < words.size()) to = words[k + 1];
      else if (words[k].starts_with("--to=")) to = std::string_view(words[k]).substr(5);
      else continue;
      bool unused = false;
      if (!names_option("html markdown notebook script rst asciidoc python latex", to, unused)) return false;
    }
    return true;
  }
  if (head == "ansible-playbook") {
    if (!has("--syntax-check")) return false;
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::string_view inventory;
      if ((words[k] == "-i" || words[k] == "--inventory") && k + 1 < words.size()) inventory = words[k + 1];
      else if (words[k].starts_with("--inventory") || words[k].starts_with("-i")) return false;  // judged apart only
      else continue;
      if (!inventory.ends_with(".ini")) return false;
    }
  }
  return true;
}

// ImageMagick picks a coder by a prefix or an ending, and some coders run delegates (PostScript, SVG, video) or
// programs ("|cmd", MSL scripts), or read lists of files ("@list"): only plain raster files here are images.
bool raster_image_here(std::string_view w) {
  if (w.empty() || w.find_first_of(":|@[") != std::string_view::npos || w.front() == '-' || leaves_the_folder(w))
    return false;
  const auto dot = w.rfind('.');
  if (dot == std::string_view::npos) return false;
  bool unused = false;
  return names_option("png jpg jpeg gif bmp tif tiff webp tga ppm pgm pbm pnm ico exr hdr qoi avif",
                      common::ascii_lower(w.substr(dot + 1)), unused);
}

bool magick_words(std::span<const std::string> words) {
  constexpr std::string_view kIdentify =
      "-format= -verbose -ping -quiet -regard-warnings -precision= -units= -density=";
  constexpr std::string_view kConvert =
      "-resize= -thumbnail= -scale= -sample= -strip -quality= -crop= -gravity= -extent= -background= -flatten "
      "-alpha= -colorspace= -rotate= -flip -flop -trim +repage -auto-orient -depth= -type= -sharpen= -blur= -negate "
      "-monochrome -quiet -interlace= -sampling-factor= -units= -density=";
  const bool identify = !words.empty() && words[0] == "identify";
  if (identify) words = words.subspan(1);
  std::size_t images = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (!is_option(w)) {
      if (!raster_image_here(w)) return false;
      ++images;
      continue;
    }
    bool value = false;
    if (!names_option(identify ? kIdentify : kConvert, w, value)) return false;
    // "@file" as a value reads the text from a file.
    if (value && (++k >= words.size() || words[k].starts_with('@'))) return false;
  }
  return identify ? images > 0 : images >= 2;
}

// exiftool's options are mostly tag names to show; the others write tags or files, copy tags from another file,
// read options or Perl configuration from a file, or evaluate Perl (-if, -api filters, -p formats).
bool exiftool_reads(std::span<const std::string> words) {
  static constexpr std::string_view kWithValue[] = {"d", "c", "sep", "charset", "lang", "x", "listitem", "ext", "i"};
  // "-j=FILE" and "-csv=FILE" import tags: "=" is refused below.
  constexpr std::string_view kEffects =
      "o out w w! w+ textout tagout wext tagoutext tagsfromfile @ config execute stay_open common_args srcfile if api "
      "userparam p printformat geotag geosync geotime overwrite_original overwrite_original_in_place delete_original "
      "restore_original efile use password fileorder globaltimeshift";
  bool operand = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (!w.starts_with('-')) {
      // A name ending in "|" was once opened as a command. A glob with no fixed ending may match "-if" and a name
      // that is Perl code.
      const std::string_view name = std::string_view(w).substr(w.rfind('/') + 1);
      if (w.find('|') != std::string::npos || w.starts_with('@') || leaves_the_folder(w) ||
          (name.find_first_of("*?[") == 0 && std::string_view("*?]").find(name.back()) != std::string_view::npos))
        return false;
      operand = true;
      continue;
    }
    std::string name = common::ascii_lower(std::string_view(w).substr(w.starts_with("--") ? 2 : 1));
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || name[0] == '@')) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '#' || c == '-' ||
                 c == '*';
        }))
      return false;  // "-TAG=value", "-TAG<file", "-w!"
    const std::string_view bare = std::string_view(name).substr(0, name.find_last_not_of("0123456789#") + 1);
    bool unused = false;
    if (names_option(kEffects, bare, unused)) return false;
    if (std::find(std::begin(kWithValue), std::end(kWithValue), name) != std::end(kWithValue) &&
        (++k >= words.size() || words[k].starts_with('@') || leaves_the_folder(words[k])))
      return false;
  }
  return operand;
}

// A development database here: an SQLite file of the workspace, or a server on this machine. A query may name
// another host (postgres' host=) or a socket elsewhere.
bool local_database_url(std::string_view url) {
  for (std::string_view scheme : {"sqlite://", "sqlite:"})
    if (url.starts_with(scheme)) {
      const std::string_view path = url.substr(scheme.size(), url.find('?') - scheme.size());
      return !path.empty() && !leaves_the_folder(path);
    }
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || url.find('?') != std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "postgres" && scheme != "postgresql" && scheme != "mysql" && scheme != "mariadb") return false;
  std::string_view host = url.substr(sep + 3);
  host = host.substr(0, host.find('/'));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with("[::1]")) host.remove_prefix(5);
  else if (host.starts_with("localhost")) host.remove_prefix(9);
  else if (host.starts_with("127.0.0.1")) host.remove_prefix(9);
  else return false;
  return host.empty() || (host[0] == ':' && all_digits(host.substr(1)));
}

// The words of diesel or sqlx without their database, when the line names a local one; nothing otherwise.
std::optional<std::vector<std::string>> migrated_database_here(std::span<const std::string> words) {
  std::vector<std::string> rest;
  bool named = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::string_view url;
    if ((words[k] == "--database-url" || words[k] == "-D") && k + 1 < words.size()) url = words[++k];
    else if (words[k].starts_with("--database-url=")) url = std::string_view(words[k]).substr(15);
    else {
      rest.push_back(words[k]);
      continue;
    }
    if (!local_database_url(url)) return std::nullopt;
    named = true;
  }
  if (!named) return std::nullopt;
  return rest;
}

// ffprobe opens "-i" as it opens an operand: through any protocol it names.
bool ffprobe_input_here(std::span<const std::string> words) {
  for (std::size_t k = 0; k + 1 < words.size(); ++k)
    if (words[k] == "-i" && (words[k + 1].find(':') != std::string::npos || words[k + 1].starts_with('@')))
      return false;
  return true;
}

}  // namespace

bool inspection_kept_by_jq(const Exec& inspection, const Exec& jq) {
  if (inspection.head != "docker" || jq.head != "jq" || jq.dynamic_args || inspection.dynamic_args ||
      inspection.known_form || jq.args.empty())
    return false;
  Exec formatted = inspection;
  formatted.args.push_back("--format={{.Id}}");
  return known_safe_form(formatted) && jq_picks_fields(std::span<const std::string>(jq.args).subspan(1));
}

bool plain_program_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

namespace {

// The target's triplet: "arm-none-eabi", "riscv64-unknown-elf", "aarch64-linux-gnu", a processor first.
bool cross_target(std::string_view target) {
  const bool plain = std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
  const std::string_view cpu = target.substr(0, target.find('-'));
  bool known_cpu = false;
  for (std::string_view family : {"arm", "aarch64", "riscv", "x86_64", "i386", "i486", "i586", "i686", "mips",
                                  "powerpc", "ppc", "xtensa", "avr", "msp430", "sparc", "s390x", "m68k", "loongarch"})
    known_cpu = known_cpu || cpu.starts_with(family);
  return plain && known_cpu && target.find('-') != std::string_view::npos && !target.ends_with('-');
}

// The tool's name after the last dash of "arm-none-eabi-gcc", or nothing; its triplet is checked apart.
std::string_view cross_tool_of(std::string_view name) {
  if (name.size() < 6) return {};  // "a-b-nm" at least
  const auto dash = name.rfind('-');
  return dash == std::string_view::npos || dash == 0 ? std::string_view() : name.substr(dash + 1);
}

// "arm-none-eabi-gcc --version", "-print-sysroot", "-mthumb -print-libgcc-file-name": a cross compiler says what
// it is and where its own files are, and compiles nothing.
bool cross_compiler_query(std::string_view name, std::span<const std::string> words) {
  const std::string_view tool = cross_tool_of(name);
  if (tool.empty() ||
      (tool != "gcc" && tool != "g++" && tool != "cc" && tool != "c++" && tool != "clang" && tool != "clang++") ||
      !cross_target(name.substr(0, name.size() - tool.size() - 1)))
    return false;
  bool query = false;
  for (std::string_view w : words) {
    const bool asks = w == "--version" || w == "-v" || w == "-dumpmachine" || w == "-dumpversion" ||
                      w == "-dumpfullversion" || w == "-print-sysroot" || w == "-print-search-dirs" ||
                      w == "-print-libgcc-file-name" || w == "-print-multi-lib" || w == "-print-multi-directory" ||
                      w == "-print-sysroot-headers-suffix" || w == "-print-target-triple";
    query = query || asks;
    // -mllvm hands its value to LLVM, whose -load takes a plugin.
    if (!asks && !(w.starts_with("-m") && !w.starts_with("-mllvm") && w.find_first_of("/~@") == std::string_view::npos))
      return false;
  }
  return query;
}

}  // namespace

std::string_view host_tool(std::string_view name) {
  // A cross compiler compiles as the host's does, for another machine: its outputs, search paths, plugins and
  // helpers are the same options.
  static constexpr std::string_view kCrossTools[] = {
      "addr2line", "c++filt", "gdb", "nm", "objcopy", "objdump", "readelf", "size",  "strings", "gcc",
      "g++",       "cc",      "c++", "ld", "as",      "ar",      "ranlib",  "strip", "cpp",     "gcov"};
  const std::string_view tool = cross_tool_of(name);
  // A triplet has a dash of its own, and the tools' initials rule out most other names ("clang-format",
  // "apt-get") without a search.
  if (tool.empty() || name.find('-') + tool.size() + 1 == name.size() ||
      std::string_view("acglnors").find(tool[0]) == std::string_view::npos ||
      std::find(std::begin(kCrossTools), std::end(kCrossTools), tool) == std::end(kCrossTools))
    return name;
  return cross_target(name.substr(0, name.size() - tool.size() - 1)) ? tool : name;
}

bool known_program(std::string_view name) { return plain_program_name(name) && find_form(host_tool(name)) != nullptr; }

std::string_view found_program_name(std::string_view text) {
  if (!text.starts_with("$(") || !text.ends_with(')')) return {};
  text = text.substr(2, text.size() - 3);
  if (text.starts_with("which ")) text.remove_prefix(6);
  else if (text.starts_with("command -v ")) text.remove_prefix(11);
  else return {};
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '+';
  });
  return plain && !text.starts_with('-') ? text : std::string_view();
}

bool known_protoc_plugin(std::string_view name) {
  static constexpr std::string_view kGenerators[] = {
      "grpc_cpp_plugin", "grpc_python_plugin",      "grpc_node_plugin", "grpc_csharp_plugin", "grpc_ruby_plugin",
      "grpc_php_plugin", "grpc_objective_c_plugin", "protoc-gen-go",    "protoc-gen-go-grpc"};
  return std::find(std::begin(kGenerators), std::end(kGenerators), name) != std::end(kGenerators);
}

namespace {

// protoc's words with each generator it is told to run known by its program: "--plugin=protoc-gen-grpc=$(which
// grpc_cpp_plugin) --grpc_out=DIR", or "--go_out=DIR" run from protoc-gen-go found on PATH. Their outputs are put as
// a built-in generator's, whose value is judged alike; none when a generator is not known.
std::optional<std::vector<std::string>> protoc_known_generators(std::span<const std::string> words) {
  std::vector<std::string> named;
  std::vector<std::string> rest;
  for (const std::string& w : words) {
    if (!w.starts_with("--plugin=")) continue;
    const std::string_view spec = std::string_view(w).substr(9);
    const auto eq = spec.find('=');
    if (eq == std::string_view::npos || !spec.starts_with("protoc-gen-") ||
        !known_protoc_plugin(found_program_name(spec.substr(eq + 1))))
      return std::nullopt;
    named.emplace_back(spec.substr(11, eq - 11));
  }
  for (const std::string& w : words) {
    if (w.starts_with("--plugin=")) continue;
    const auto eq = w.find('=');
    const std::string_view option = std::string_view(w).substr(0, eq);
    const bool out = option.ends_with("_out");
    bool value = false;
    if (!w.starts_with("--") || eq == std::string::npos || (!out && !option.ends_with("_opt")) ||
        names_option(find_form("protoc")->options, option, value)) {
      rest.push_back(w);
      continue;
    }
    const std::string generator(option.substr(2, option.size() - 6));
    if (std::find(named.begin(), named.end(), generator) == named.end() &&
        !known_protoc_plugin("protoc-gen-" + generator))
      return std::nullopt;
    // A generator's options are text it reads; they leave nothing elsewhere as long as none names a path there.
    if (leaves_the_folder(std::string_view(w).substr(eq + 1))) return std::nullopt;
    if (out) rest.push_back("--cpp_out=" + w.substr(eq + 1));
  }
  return rest;
}

}  // namespace

namespace {

// just's and task's words: listed options, their files and folders here, then
// recipes and their words, plain enough that pasted into a recipe's shell line each stays one word that runs nothing
// (no NAME=value either, which sets a variable the recipes paste in).
bool runner_recipe_word(std::string_view w) {
  return !w.empty() && !w.starts_with('-') && !leaves_the_folder(w) && std::all_of(w.begin(), w.end(), [](char c) {
    return is_ascii_alnum(c) || c == '_' || c == '.' || c == ':' || c == '/' || c == '@' || c == '%' || c == '+' ||
           c == ',' || c == '-';
  });
}

bool task_runner_words(const Form& form, std::span<const std::string> words) {
  bool recipes = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--" && !recipes) {
      recipes = true;
      continue;
    }
    bool next_is_value = false;
    if (!recipes && is_option(w)) {
      if (!known_option(form, w, next_is_value)) return false;
      if (next_is_value && (++k >= words.size() || leaves_the_folder(words[k]))) return false;
    } else if (!runner_recipe_word(w)) {
      return false;
    }
  }
  return true;
}

// Words some programs read in a way of their own, put as their forms list them; nothing for the others.
std::optional<bool> rewritten_words_known(const Form& form, std::string_view head, std::span<const std::string> words) {
  // "res://" is the root of the project the --path names.
  if (head == "godot") {
    std::vector<std::string> rest(words.begin(), words.end());
    for (auto& w : rest)
      if (w.starts_with("res://")) w = w.find("..") == std::string::npos ? w.substr(6) : "/";
    return known_words(form, rest);
  }
  if (head == "xmllint") {
    std::vector<std::string> rest;
    for (std::size_t k = 0; k < words.size(); ++k)
      if (words[k] == "--xpath") ++k;  // an expression over the document, whatever its slashes look like
      else if (!words[k].starts_with("--xpath=")) rest.push_back(words[k]);
    return known_words(form, rest);
  }
  if (head == "protoc") {
    const auto known = protoc_known_generators(words);
    return known && known_words(form, *known);
  }
  // perl's -i takes the rest of its word as the ending of a backup beside each file, which the analysis judges.
  if (head == "perl") {
    if (perl_line_program_words(words)) return true;
    std::vector<std::string> cut(words.begin(), words.end());
    for (auto& w : cut) {
      if (!w.starts_with('-') || w.starts_with("--")) break;
      if (const auto i = w.find('i'); i != std::string::npos) w.resize(i + 1);
    }
    return known_words(form, cut);
  }
  return std::nullopt;
}

}  // namespace

// mktemp without a folder of its choosing: a template is a name in TMPDIR only with -t or --tmpdir, and is
// otherwise taken relative to the working folder.
static bool makes_name_in_tmpdir(std::span<const std::string> words) {
  auto tmpdir_flag = [](const std::string& w) {
    return w == "--tmpdir" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('t') != std::string::npos);
  };
  const bool in_tmpdir = std::any_of(words.begin(), words.end(), tmpdir_flag);
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return w.starts_with('-') || (in_tmpdir && w.find('/') == std::string::npos);
  });
}

// set -o NAME (and -eo, +o): an option word with an `o` takes the next word as an option's name. Only those the
// short flags allowed stand for may pass: allexport exports the line's functions to every bash it starts, posix
// finds special builtins before functions, keyword hands later NAME=VALUE words to the program's environment.
static bool set_names_known_options(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--") break;
    if (w.size() < 2 || (w[0] != '-' && w[0] != '+') || w.find('o') == std::string::npos) continue;
    if (k + 1 >= words.size()) continue;  // lists the options
    const std::string& name = words[++k];
    if (name != "errexit" && name != "nounset" && name != "pipefail" && name != "xtrace") return false;
  }
  return true;
}

// dpkg's queries of its own database and of a package file; every other action installs or unpacks.
bool dpkg_lists(std::string_view w) {
  static constexpr std::array<std::string_view, 12> kQueries{"-c",
                                                             "--contents",
                                                             "-l",
                                                             "--list",
                                                             "-L",
                                                             "--listfiles",
                                                             "-s",
                                                             "--status",
                                                             "-S",
                                                             "--search",
                                                             "--print-architecture",
                                                             "--get-selections"};
  return std::find(kQueries.begin(), kQueries.end(), w) != kQueries.end();
}

// These pack, unpack or install without the listing option: only the listing shows and keeps all as it is. And
// without -o, cover's HTML view opens in the browser.
bool acts_beyond_showing(std::string_view head, std::span<const std::string> words) {
  if (head == "xz" || head == "zstd" || head == "dpkg") {
    return std::none_of(words.begin(), words.end(), [&](const std::string& w) {
      return head == "dpkg" ? dpkg_lists(w) : w == "-l" || w == "--list";
    });
  }
  return head == "go" && words.size() > 1 && words[0] == "tool" && words[1] == "cover" &&
         std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.starts_with("-html"); }) &&
         std::none_of(words.begin(), words.end(),
                      [](const std::string& w) { return w == "-o" || w.starts_with("-o="); });
}

bool known_safe_form(const Exec& exec) {
  // A name with letters from another script, or any character beyond ASCII, is no program of the list,
  // however much it looks like one.
  if (!plain_program_name(exec.head) || exec.args.empty()) return false;
  std::span<const std::string> words(exec.args.begin() + 1, exec.args.end());
  const std::string_view host = host_tool(exec.head);
  const Form* form = find_form(host);
  if (!form) return cross_compiler_query(exec.head, words);
  if (reads_beyond_its_words(exec.head, words) || rewrites_the_repository(exec.head, words) ||
      names_secret_in_revision(exec.head, words) || clones_from_outside(exec.head, words))
    return false;
  if (form->words == Words::any) return true;
  if (exec.head[0] == 'm' && std::string_view(exec.head) == "mktemp" && !makes_name_in_tmpdir(words)) return false;
  if (exec.head[0] == 's' && std::string_view(exec.head) == "set" && !set_names_known_options(words)) return false;
  std::optional<std::vector<std::string>> without_database;
  if (form->own_reader) {
    if (form->key == "magick") return magick_words(words);
    if (form->key == "identify") {
      std::vector<std::string> listed{"identify"};
      listed.insert(listed.end(), words.begin(), words.end());
      return magick_words(listed);
    }
    if (form->key == "exiftool") return exiftool_reads(words);
    if (form->key == "just" || form->key == "task") return task_runner_words(*form, words);
    if (form->key == "ffprobe" && !ffprobe_input_here(words)) return false;
    if (form->key == "diesel" || form->key == "sqlx") {
      // Their words without the database, which was judged here.
      without_database = migrated_database_here(words);
      if (!without_database) return false;
      words = *without_database;
    }
  }
  if (form->key == "openocd") return openocd_lists(words);
  if (const char initial = form->key[0]; initial == 'x' || initial == 'p') {
    if (form->key == "xcrun" && simctl_lists(words)) return true;
    if ((form->key == "pio" || form->key == "platformio") && !pio_stays_on_the_machine(words)) return false;
  }
  if (!stack_tool_words(form->key, words)) return false;
  if ((exec.head[0] == 'p' || exec.head[0] == 'u') && !python_tool_words(exec.head, words)) return false;
  if (is_compiler(host)) return known_compiler_words(words);
  if (names_install_target(exec.head, words)) return false;
  if (exec.head == "cmake" && !installs_to_a_prefix_given(words)) return false;
  if (!form->sources.empty() && !lone_query(words) && !sources_only(*form, words)) return false;
  if (exec.head == "sqlite3") return known_words(*form, words) && sqlite_reads(words);
  if (exec.head == "rake" && rake_sets_environment(words)) return false;
  if (exec.head == "mvn" && maven_property_runs(words)) return false;
  if (exec.head == "mlr") return mlr_reads(words);
  if (form->key == "compileall" && !has_operand(*form, words)) return false;
  if (acts_beyond_showing(exec.head, words)) return false;
  if (const auto verdict = rewritten_words_known(*form, exec.head, words)) return *verdict;
  if ((exec.head == "jq" || exec.head == "yq") && reads_environment_or_files(words)) return false;
  if (exec.head == "pandoc" && reads_what_the_text_names(words)) return false;
  if (is_local_service_client(exec.head)) return known_words(*form, words) && queries_local_service(exec.head, words);
  if (exec.head == "bundle" && !words.empty() && words[0] == "config") return bundle_local_setting(words.subspan(1));
  const std::string_view head = exec.head;
  if (head == "coverage" && !words.empty() && words[0] == "run") return coverage_run_known(words.subspan(1));
  if (head == "go" && !words.empty() && words[0] == "generate" && !generates_here(words.subspan(1))) return false;
  if (head == "yarn")
    if (const auto inner = yarn_workspace_command(exec)) return known_safe_form(*inner);
  if (exec.head == "docker" && !docker_shows_no_environment(words)) return false;
  if (!form->needs_subcommand) return known_words(*form, words);
  // Options of the program itself, then its subcommand's form.
  std::size_t k = 0;
  for (; k < words.size() && is_option(words[k]); ++k) {
    bool next_is_value = false;
    if (!known_option(*form, words[k], next_is_value)) return false;
    if (next_is_value && ++k < words.size() && leaves_the_folder(words[k])) return false;
  }
  // "cargo --version", "npm -v": the version only.
  if (k >= words.size()) return lone_query(words);
  // git hands the words after "git log --help" to git help, whose -w, -i and -m start a browser, info or man.
  if (head == "git" && k + 2 < words.size() && words[k + 1] == "--help") return false;
  std::string key = std::string(exec.head) + " " + words[k];
  const Form* sub = find_form(key);
  // "docker compose ps": a subcommand known by its own subcommands, with options of its own before them.
  while (sub && sub->needs_subcommand) {
    for (++k; k < words.size() && is_option(words[k]); ++k) {
      bool next_is_value = false;
      if (!known_option(*sub, words[k], next_is_value)) return false;
      if (next_is_value && ++k < words.size() && leaves_the_folder(words[k])) return false;
    }
    if (k >= words.size()) return false;
    // "dotnet list App.csproj package": the project or solution here, before the subcommand.
    if ((key == "dotnet list" || key == "dotnet sln") && k + 1 < words.size() && names_dotnet_project(words[k]) &&
        !leaves_the_folder(words[k]))
      ++k;
    key += " " + words[k];
    sub = find_form(key);
  }
  return sub && known_words(*sub, words.subspan(k + 1));
}

}  // namespace vantro::policy_core
