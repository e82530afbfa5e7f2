// Words a python run passes read as sys.argv, PowerShell's string methods and groups that start an expression,
// and inline R that only reads workspace files and prints.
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

namespace script_arguments_strings_and_r {

struct Case {
  std::string command;
  bool allowed;
};

class ScriptArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("w/src/app.py", "print('x' * 120)\n");
    root_.write("w/data/measurements.csv", "t,v\n1,2\n");
    root_.write("w/build/.keep", "");
    root_.write("home/.netrc", "machine x");
    w_ = (root_ / "w").string();
    home_ = (root_ / "home").string();
  }

  void expect(const std::vector<Case>& cases) {
    auto prepared = PreparedPolicy::prepare(Policy::builtin_default(w_, home_, "vantro"));
    ASSERT_TRUE(prepared) << prepared.error().text;
    for (const auto& c : cases) {
      const auto r = prepared->evaluate_command(ShellDialect::posix, c.command, w_, w_, home_);
      EXPECT_EQ(r.effect == Effect::allow, c.allowed) << c.command << shown(r);
    }
  }

  vantro::testing::TempDir root_;
  std::string w_, home_;
};

const std::string kLongLines = "import sys\nfor line in open(sys.argv[1]):\n    if len(line) > 100: print(line[:60])\n";

std::string written(const std::string& code, const std::string& run) {
  return "cat > build/check.py <<'PY'\n" + code + "PY\n" + run;
}

// sys.argv[N] is the word the run passed when bash passes every word as written; the read is then judged as a
// literal path would be.
TEST_F(ScriptArguments, KnownWordsAreThePathsTheCodeOpens) {
  const std::string netrc = home_ + "/.netrc";
  expect({
      {written(kLongLines, "python3 build/check.py src/app.py"), true},
      {written(kLongLines, "python3 build/check.py src/app.py --verbose"), true},
      {"python3 -c 'import sys; print(len(open(sys.argv[1]).read()))' src/app.py", true},
      {"python3 - data/measurements.csv <<'PY'\nimport sys\nprint(open(sys.argv[1]).readline())\nPY", true},
      {"python3 -c 'import sys; print(open(\"src/\" + sys.argv[1]).read())' app.py", true},
      // A glob or a brace is passed as the words it expands to here.
      {written(kLongLines, "python3 build/check.py src/*.py"), true},
      {written(kLongLines, "python3 build/check.py {src,data}/app.py"), true},
      // The word names a file outside, or is not the word python gets.
      {written(kLongLines, "python3 build/check.py " + netrc), false},
      {written(kLongLines, "python3 build/check.py ../home/.netrc"), false},
      {written(kLongLines, "python3 build/check.py ~/.netrc"), false},
      {written(kLongLines, "python3 build/check.py \"$F\""), false},
      {"python3 -c 'import sys; print(open(sys.argv[1]).read())' " + netrc, false},
      {"python3 -c 'import sys; print(open(sys.argv[1]).read())' $(cat list)", false},
      // No word at that index, or argv changed or taken whole before it is read.
      {written(kLongLines, "python3 build/check.py"), false},
      {"python3 -c 'import sys; print(open(sys.argv[2]).read())' src/app.py", false},
      {"python3 -c 'import sys; sys.argv.pop(1); print(open(sys.argv[1]).read())' src/app.py " + netrc, false},
      {"python3 -c 'import sys; del sys.argv[1]; print(open(sys.argv[1]).read())' src/app.py " + netrc, false},
      {"python3 -c 'import sys; a = sys.argv; a.pop(1); print(open(sys.argv[1]).read())' src/app.py " + netrc, false},
      {"python3 -c 'import sys; sys.argv[1] = \"x\"; print(open(sys.argv[1]).read())' src/app.py", false},
      {"python3 -c 'import sys; print(open(sys.argv[1:][0]).read())' src/app.py", false},
      {"python3 -c 'import sys; print(open(sys.argv[-1]).read())' src/app.py", false},
      {"python3 -c 'from sys import argv; print(open(argv[1]).read())' src/app.py", false},
  });
}

std::string r(const std::string& code) { return "Rscript -e '" + code + "'"; }

// Inline R runs when it only binds names, reads workspace files by literal paths and computes or prints.
TEST_F(ScriptArguments, InlineRThatReadsAndPrints) {
  const std::string netrc = home_ + "/.netrc";
  expect({
      {r("d <- read.csv(\"data/measurements.csv\"); print(summary(d))"), true},
      {r("d = read.table(\"data/measurements.csv\", header = TRUE, sep = \",\")\ncat(nrow(d), ncol(d), \"\\n\")"),
       true},
      {r("x <- readLines(\"src/app.py\"); writeLines(head(x, 3)); print(length(x))"), true},
      {r("d <- read.csv(file = \"data/measurements.csv\"); d$w <- d$v * 2; print(colMeans(d[d$t > 0, ]))"), true},
      {r("d <- read.csv(\"data/measurements.csv\"); print(aggregate(v ~ t, data = d, FUN = mean))"), true},
      {r("d <- read.csv(\"data/measurements.csv\"); print(xtabs(~v, d, na.action = na.omit))"), true},
      {r("library(stats); d <- utils::read.csv(\"data/measurements.csv\"); print(stats::sd(d$v))"), true},
      {r("library(stats); d <- read.csv(\"data/measurements.csv\"); print(stats::sd(d$v)); str(d)"), true},
      {r("for (n in names(mtcars)) if (n %in% c(\"mpg\", \"hp\")) print(n) else next"), true},
      {"Rscript -e 'x <- 1' -e 'print(x + 1)'", true},
      // What runs, reads or writes beyond the list.
      {r("system(\"id\")"), false},
      {r("system2(\"id\")"), false},
      {r("d <- read.csv(\"" + netrc + "\"); print(d)"), false},
      {r("d <- read.csv(\"../home/.netrc\"); print(d)"), false},
      {r("d <- read.csv(\"~/.netrc\"); print(d)"), false},
      {r("d <- read.csv(\"https://example.com/x.csv\"); print(d)"), false},
      {r("d <- read.csv(pipe(\"id\")); print(d)"), false},
      {r("d <- read.csv(file(\"data/measurements.csv\")); print(d)"), false},
      {r("p <- \"data/measurements.csv\"; print(read.csv(p))"), false},
      {r("d <- readRDS(\"data/model.rds\"); print(d)"), false},
      {r("source(\"x.R\")"), false},
      {r("eval(parse(text = \"1\"))"), false},
      {r("print(Sys.getenv(\"HOME\"))"), false},
      {r("Sys.setenv(R_LIBS = \"/tmp\")"), false},
      {r("download.file(\"https://x\", \"y\")"), false},
      {r("writeLines(\"x\", \"out.txt\")"), false},
      {r("writeLines(\"x\", co = \"out.txt\")"), false},
      {r("writeLines(\"x\", \"out.txt\", sep = \"\")"), false},
      {r("cat(\"x\", file = \"" + netrc + "\")"), false},
      {r("library(parallel)"), false},
      {r("parallel::mclapply(1, print)"), false},
      {r("base:::print(1)"), false},
      {r("do.call(\"system\", list(\"id\"))"), false},
      {r("get(\"system\")(\"id\")"), false},
      {r("assign(\"x\", 1)"), false},
      {r("environment()"), false},
      {r("\"system\"(\"id\")"), false},
      {r("`system`(\"id\")"), false},
      {r("print <- system; print(\"id\")"), false},
      {r("f <- function(x) x; f(1)"), false},
      {r("l <- list(f = system); l$f(\"id\")"), false},
      {r("l <- list(system); l[[1]](\"id\")"), false},
      {r("d <- read.csv(\"data/measurements.csv\"); print(aggregate(v ~ t, d, system))"), false},
      {r("d <- read.csv(\"data/measurements.csv\"); print(aggregate(v ~ t, d, FUN = system))"), false},
      {r("d <- read.csv(\"data/measurements.csv\"); print(xtabs(~v, d, na.action = \"unlink\"))"), false},
      {r("d <- read.csv(\"data/measurements.csv\"); print(aggregate(v ~ t, d, FUN = mean, na.action = \"unlink\"))"),
       false},
      {r("print(\"\\x41\")"), false},
      {r("print(r\"(x)\")"), false},
      // R runs the working folder's start-up file first.
      {"echo 'system(\"id\")' > .Rprofile; " + r("print(1)"), false},
      {"R_PROFILE_USER=/tmp/p.R " + r("print(1)"), false},
      {"Rscript -e \"$CODE\"", false},
  });
}

constexpr ShellDialect kPs = ShellDialect::powershell;

// A group first and string operators make an expression whose lines the next block may trim, split or compare;
// only a string's own methods pass, and only when the items are texts.
TEST(PowerShellTextExpressions, StringMethodsOfLinesAGroupRead) {
  expect_verdicts(
      {
          // Items that are files or processes: their methods of the same names act on them.
          "(Get-ChildItem src) -match 'cs' | ForEach-Object { $_.Replace('a.cs', 'b.cs') }",
          "(Get-Content a.txt; Get-Item b.txt) -match 'x' | ForEach-Object { $_.Replace('c', 'd') }",
          "(Get-Process) -like '*' | ForEach-Object { $_.Kill() }",
          "(Get-Content src\\a.cs) -match 'x' | ForEach-Object { $_.Delete() }",
          "(Get-Content src\\a.cs) -match 'x' | ForEach-Object { $_.GetType().Assembly }",
          "(Get-Content src\\a.cs) -match $x | ForEach-Object { $_.Trim() }",
          "(Get-Content src\\a.cs) + (Get-Item b) | ForEach-Object { $_.Trim() }",
          "(Get-Content C:\\Users\\me\\.ssh\\id_rsa) -match 'x' | ForEach-Object { $_.Trim() }",
          "(Get-Content src\\a.cs) -replace 'a', { calc } | ForEach-Object { $_.Trim() }",
          "(Get-Content src\\a.cs) -match 'x' | ForEach-Object { $_.Substring((Remove-Item C:\\Users\\me\\x), 5) }",
      },
      {
          "(Get-Content src\\Api\\Api.csproj) -match 'PackageReference' | ForEach-Object { $_.Trim() }",
          "(gc README.md) -notlike '#*' | ForEach-Object { $_.ToUpper() }",
          "(Get-Content src\\a.cs) -match 'TODO' | ForEach-Object { $_.Split(':') }",
          "(Get-Content src\\a.cs) -match 'x' | ForEach-Object { $_.Substring(0, 5) }",
          "(Get-ChildItem src) -replace '\\.cs$', '' | ForEach-Object { $_.PadLeft(20) }",
      },
      kPs);
}

// Select-String's path with wildcards in its folders (** is * to the provider) reads below the folder before them.
TEST(PowerShellTextExpressions, SearchesByWildcardFolders) {
  expect_verdicts(
      {
          "Select-String -Path C:\\Users\\me\\*\\*.txt -Pattern 'x'",
          "Select-String -Path src\\*\\..\\..\\..\\Users\\me\\*.txt -Pattern 'x'",
          "Select-String -Path src\\.*\\*.txt -Pattern 'x'",
          "Select-String -Path src\\**\\.env* -Pattern 'KEY'",
          "Select-String -Path src\\[a-z]*\\*.cs -Pattern 'x'",
          "Select-String -Path src\\**\\*.cs -Pattern $x",
      },
      {
          "Select-String -Path src\\**\\*.cs -Pattern 'TODO' | Select-Object -First 20",
          "Select-String -Path src\\*\\*\\*.cs -Pattern 'TODO'",
          "sls -Path tests\\**\\*Tests.cs -Pattern '\\[Fact\\]'",
      },
      kPs);
}

// A link below the folder searched leads where it points.
TEST(PowerShellTextExpressions, SearchesFollowLinksBelowTheirFolder) {
  namespace fs = std::filesystem;
  vantro::testing::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directory("C:\\ws\\lib");
  fs::create_directory("C:\\ws\\lib\\core");
  fs::create_symlink("C:\\Users\\me", "C:\\ws\\lib/home");
  fs::create_directory("C:\\ws\\src");
  fs::create_directory("C:\\ws\\src\\core");
  expect_verdicts({"Select-String -Path lib\\**\\*.cs -Pattern 'x'"},
                  {"Select-String -Path src\\**\\*.cs -Pattern 'x'"}, kPs);
  fs::current_path(before);
}

}  // namespace script_arguments_strings_and_r
