// Names the shell evaluates as arithmetic, words a tool reads as a file of arguments, settings a line writes for
// a tool it runs later, and loops a line may skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;
using vantro::policy_core::testing::shown;

namespace evaluated_names {

// let, an integer's values and an indexed array's subscripts are arithmetic: a name there is read, its value
// evaluated in turn, and a value that is no expression is shown in the error.
TEST(EvaluatedNames, ArithmeticOfBuiltinsAndIntegers) {
  expect_verdicts(
      {"let x=AWS_SECRET_ACCESS_KEY",
       "let \"x = GITHUB_TOKEN + 1\"",
       "let x+=GITHUB_TOKEN",
       "let x=$GITHUB_TOKEN",
       "declare -i x=AWS_SECRET_ACCESS_KEY",
       "typeset -i x=GITHUB_TOKEN",
       "declare -ri x=GITHUB_TOKEN",
       "declare -gi x=GITHUB_TOKEN",
       "f() { local -i n=GITHUB_TOKEN; }; f",
       "declare -i x; x=GITHUB_TOKEN",
       "declare -i x; x=$GITHUB_TOKEN",
       "declare -i x=1; x+=GITHUB_TOKEN",
       "declare -i x+=GITHUB_TOKEN",
       "declare -i x=y y=GITHUB_TOKEN",
       "declare -i n; read n < notes.txt",
       "a[GITHUB_TOKEN]=1",
       "a[x+GITHUB_TOKEN]=1",
       "for i in a b; do a[i]=x; done",
       "unset 'a[GITHUB_TOKEN]'",
       "printf -v 'a[GITHUB_TOKEN]' %s 1",
       "declare -A m; a[GITHUB_TOKEN]=1"},
      {"let x=1+2", "let \"x = 2 * 3\"", "declare -i n=5", "declare -i count=0; count+=1", "typeset -i n; n=3",
       "a[1]=x", "for i in 1 2 3; do a[i]=x; done", "declare -A m; m[GITHUB_TOKEN]=1", "printf -v x '%d' 42",
       "printf -v x '%d' GITHUB_TOKEN", "test GITHUB_TOKEN -eq 0", "export x=GITHUB_TOKEN"});
}

// @file is a file of further arguments or of the names to work on: a file outside is read and shown in the
// errors of its lines, and the names a list holds are files no one judged.
TEST(ArgumentFiles, ListAndResponseFilesAreReadAndTheirNamesUnknown) {
  expect_verdicts(
      {"unrar l x.rar @/home/u/.ssh/id_rsa",
       "7z l x.7z @/home/u/.ssh/id_rsa",
       "7za t x.7z @/home/u/.netrc",
       "7z a out.7z @list.txt",
       "rar a out.rar @/home/u/list.txt",
       "7z l x.7z -i@/home/u/.ssh/id_rsa",
       "7z x x.7z -xr@/home/u/.netrc -oout",
       "7z a out.7z -ir@list.txt",
       "unrar l x.rar -x@/home/u/.ssh/id_rsa",
       "rar a out.rar -n@/home/u/list",
       "printf '%s\\n' /home/u/.ssh/id_rsa > list.txt; 7z a out.7z @list.txt",
       "tsc @/home/u/.ssh/id_rsa",
       "npx tsc @/home/u/x",
       "jar cf x.jar @/home/u/list",
       "javac @/home/u/.ssh/id_rsa",
       "gcc @/home/u/.ssh/id_rsa",
       "echo '-o /home/u/.bashrc' > a.txt; gcc @a.txt x.c",
       "dotnet build @/home/u/x.rsp",
       "msbuild @/home/u/x.rsp",
       "echo /home/u/.ssh/id_rsa > l.txt; tar czf x.tgz -T l.txt",
       "zip out.zip -@ < /home/u/list"},
      {"7z l x.7z", "7z l x.7z @members.txt", "7z l x.7z -ir!*.txt", "unrar l x.rar", "gcc -c x.c", "tsc --noEmit"});
}

// A tool's configuration the line writes and then runs the tool on: what it extends or includes is read from
// anywhere, what it sets the tool obeys.
TEST(WrittenSettings, ConfigurationWrittenThenObeyed) {
  expect_verdicts({"echo '{\"extends\": \"/home/u/x/tsconfig.json\"}' > tsconfig.json; tsc",
                   "echo '{\"extends\": \"/home/u/x\"}' > tsconfig.json && npx tsc --noEmit",
                   "echo '{\"extends\": \"/home/u/x\"}' > tsconfig.build.json; tsc -p tsconfig.build.json",
                   "echo 'include: [/home/u/c.yaml]' > compose.yaml; docker compose top",
                   "echo 'include: [/home/u/c.yaml]' > compose.yaml; docker compose config",
                   "echo 'include: [/home/u/c.yaml]' > docker-compose.yml && podman compose ps",
                   "echo 'x: {}' > other.yml; docker compose -f other.yml ps",
                   "echo 'storeDir: /home/u/.local' > pnpm-workspace.yaml; pnpm install",
                   "echo 'x: 1' > pnpm-workspace.yaml; pnpm -r test",
                   "printf '!include /home/u/.my.cnf\\n' > x.cnf; mysql --defaults-extra-file=x.cnf --help",
                   "mysql --print-defaults", "my_print_defaults client"},
                  {"tsc", "tsc --noEmit -p tsconfig.json", "docker compose ps", "docker compose top", "pnpm ls",
                   "echo x > notes.md; tsc", "echo x > notes.md; docker compose ps", "mysql --help"});
}

// A sequence of letters becomes each letter, and any may be an option; letters put side by side as options would
// let one that takes a value take the next.
TEST(LoopWords, EachLetterOfASequenceIsJudged) {
  expect_verdicts(
      {"for o in {n..r}; do sort -$o .git/hooks/pre-commit notes.txt; done",
       "for o in {r..n}; do sort -$o .git/hooks/pre-commit notes.txt; done",
       "for o in {n..r..2}; do sort -$o .git/hooks/pre-commit notes.txt; done",
       "for o in -o -n; do sort $o .git/hooks/pre-commit notes.txt; done"},
      {"for c in {a..e}; do echo $c; done", "for c in {A..Z}; do echo $c; done",
       "for c in {a..f}; do mkdir -p out/$c; done", "for i in {1..5}; do echo $i; done",
       "for i in {1..1000..100}; do echo $i; done", "for m in debug release; do cmake --build build/$m; done"});
}

// A loop after && or ||, or inside another compound command, may never run: after it, its variable keeps the
// environment's value, which arithmetic evaluates and a path names.
TEST(LoopWords, ALoopTheLineMaySkipSetsNoNumber) {
  expect_verdicts(
      {"false && for i in 1; do :; done; (( i ))", "false && for i in 1; do :; done; echo $((i))",
       "false || for i in 1; do :; done; echo $((i))", "if false; then for i in 1; do :; done; fi; echo $((i))",
       "while false; do for i in 1 2; do :; done; done; echo $((i))",
       "for j in a b; do for i in 1 2; do :; done; done; echo $((i))",
       "false && for ((i=0; i<3; i++)); do :; done; echo $((i))", "false && for f in a.txt; do :; done; cat \"$f\"",
       "if false; then for f in a.txt; do :; done; fi; cat $f", "false && for i in 1; do :; done; a[i]=x"},
      {"for i in 1 2; do :; done; (( i ))", "for i in 1 2; do :; done; echo $((i))",
       "false && true; for i in 1 2; do :; done; echo $((i))", "for ((i=0; i<3; i++)); do :; done; echo $((i))",
       "for f in a.txt; do :; done; cat \"$f\"", "cd src && for i in {1..3}; do echo $((i*2)); done",
       "cd src && for f in *.c; do wc -l \"$f\"; done"});
}

// Python imports a compiled module in place of its source, so one the line puts in place is code no one judged.
TEST(WrittenSettings, CompiledModulesPutInPlaceBeforePythonRuns) {
  expect_verdicts(
      {"echo x > app/__pycache__/main.cpython-312.pyc; python app/main.py",
       "cp a.pyc app/__pycache__/util.cpython-312.pyc; python3 app/main.py",
       "cp a.pyc app/__pycache__/; python3 app/main.py", "cp a.pyc app/util.pyc && python3 -m app",
       "mv /w/tmp/x.pyc app/util.pyc; python3 -m app", "tar xf pyc.tar -C app/__pycache__; python3.12 app/main.py",
       "printf 'x' > app/util.pyc; python3 -c \"import app.util\"", "echo x > __pycache__/app.cpython-312.pyc; pytest"},
      {"python3 app/main.py", "echo x > notes.txt; python3 app/main.py",
       "python3 -m py_compile app/main.py && python3 app/main.py"});
}

// A link the repository holds leads the output folder of a build or packager outside: the write is judged where
// the link leads, whichever option names it.
TEST(WrittenSettings, OutputOptionsThroughALinkLeadingOut) {
  vantro::testing::TempDir root;
  root.write("w/package.json", "{}");
  root.write("w/dist/keep", "");
  root.write("home/.local/bin/keep", "");
  std::filesystem::create_directory_symlink(root / "home/.local/bin", root / "w/out");
  const std::string w = (root / "w").string(), home = (root / "home").string();
  auto prepared = PreparedPolicy::prepare(Policy::builtin_default(w, home, "vantro"));
  ASSERT_TRUE(prepared) << prepared.error().text;
  for (const std::string form :
       {"dotnet publish -o @", "dotnet build --output @", "go build -o @/x .", "gcc -o @/x x.c", "javac -d @ X.java",
        "tsc --outDir @", "python3 -m build --outdir @", "cmake -B @", "swift build --build-path @",
        "mvn package -DbuildDirectory=@", "cp README.md @/", "touch @/x"}) {
    for (const auto& [folder, allowed] : {std::pair{"out", false}, std::pair{"dist", true}}) {
      std::string c = form;
      c.replace(c.find('@'), 1, folder);
      const auto r = prepared->evaluate_command(ShellDialect::posix, c, w, w, home);
      EXPECT_EQ(r.effect == Effect::allow, allowed) << c << shown(r);
    }
  }
}

}  // namespace evaluated_names
