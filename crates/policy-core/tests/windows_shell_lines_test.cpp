// Everyday lines of cmd and PowerShell that only read or stay in the workspace: expressions that print, conditions
// that read, folders changed to, inline Python, listed items handed to programs and values written to workspace
// files. Nothing confines these shells, so each table keeps the lines of the same shape that must still ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;

namespace {

constexpr ShellDialect kPsShell = ShellDialect::powershell;
constexpr ShellDialect kCmdShell = ShellDialect::cmd;

// A text or a number first makes the statement an expression: it prints, and only & runs it.
TEST(WindowsShellLines, ExpressionsThatPrint) {
  expect_verdicts(
      {
          "'{0}' -f $_.Delete()",
          "'{0}' -f (Get-Item a.txt).Delete()",
          "'{0}' -f (Remove-Item C:\\Users\\me\\x)",
          "'{0}' -f $env:GITHUB_TOKEN",
          "'{0}' -f $x",
          "'{0}' -f ([IO.File]::ReadAllText('C:\\Users\\me\\.ssh\\id_rsa'))",
          "'a' -replace 'a', { calc }",
          "Get-Process | ForEach-Object { '{0}' -f $_.CommandLine }",
          "Get-ChildItem env: | ForEach-Object { '{0}={1}' -f $_.Name, $_.Value }",
          "& '{0}' -f 1",
          "1x",
      },
      {
          "Get-ChildItem tests -Filter *.cs -Recurse | ForEach-Object { '{0}: {1}' -f $_.Name, (Select-String -Path "
          "$_.FullName -Pattern '\\[Fact\\]').Count }",
          "'{0:N1} KB' -f ((Get-Item build\\app.exe).Length / 1KB)",
          "'total: ' + (Get-ChildItem src -Recurse -File).Count",
          "\"{0}\" -f $env:PATH",
          "1.5 * 2",
          "'{0}' -f $home",
      },
      kPsShell);
}

// A condition that only reads is evaluated; what its blocks run is judged as the same line alone would be.
TEST(WindowsShellLines, ConditionsThatOnlyRead) {
  expect_verdicts(
      {
          "Test-Path node_modules; if (-not $?) { npm ci }",
          "if (Test-Path x) { Remove-Item -Recurse C:\\Users\\me\\x }",
          "if (Test-Path C:\\Users\\me\\.ssh\\id_rsa) { 'has key' }",
          "if ((Get-Content C:\\Users\\me\\.ssh\\id_rsa) -eq 'x') { 'y' }",
      },
      {
          "Test-Path node_modules; if (-not $?) { 'missing' }",
          "Test-Path node_modules; if (-not $?) { npm ci --ignore-scripts }",
          "if (-not (Test-Path build\\out)) { New-Item -ItemType Directory build\\out }",
          "if (Test-Path build) { Remove-Item -Recurse build } elseif ($?) { 'none' } else { 'x' }",
      },
      kPsShell);
}

// cmd's cd /d to the workspace or below keeps what follows judged there; anywhere else it is judged where it lands.
TEST(WindowsShellLines, CmdChangesOfDrive) {
  expect_verdicts(
      {
          "cd /d C:\\w && npm test 2>&1",
          "cd /d C:\\ws && cd .. && del /q x",
          "cd /d C:\\Users\\me && del /q x",
          "cd /d %USERPROFILE% && npm test",
          "cd /d D:\\ && npm test",
          "cd /d C:\\ws\\.. && npm test",
      },
      {
          "cd /d C:\\ws && npm test 2>&1",
          "cd /d C:\\ws\\src && npm test 2>&1",
      },
      kCmdShell);
}

// python -c through the same reader as the POSIX side, with what each shell may do to the code's quotes.
TEST(WindowsShellLines, InlinePython) {
  const std::vector<std::string> asked{
      "python -c \"import os; print(os.environ['GITHUB_TOKEN'])\"",
      "python -c \"print(open('.env').read())\"",
      "python -c \"print(open('C:/Users/me/x').read())\"",
      "python -c \"print(open('//host/share/x').read())\"",
      "python -c \"import app\"",
      "python -c \"import subprocess; subprocess.run('calc')\"",
      "python -c \"open('out.txt', 'w').write('x')\"",
      "python -c \"print(open('a\\\\b').read())\"",
      "python -I -c \"print(1)\"",
  };
  const std::vector<std::string> allowed{
      "python -c \"import json; print(json.load(open('package.json'))['name'])\"",
      "python3 -c \"import sys; print(sys.version)\"",
      "py -c \"import os; print(os.listdir('src'))\"",
  };
  expect_verdicts(asked, allowed, kPsShell);
  expect_verdicts(asked, allowed, kCmdShell);
  // Quotes inside the code are split otherwise by the shells and python's own parser; cmd expands %.
  expect_verdicts({"python -c 'print(open(\"a\").read())'", "python -c \"import $m\"",
                   "Set-Content json.py 'x'; python -c \"import json; print(1)\""},
                  {"python -c 'import json; print(json.load(open(''package.json''))[''name''])'"}, kPsShell);
  expect_verdicts({"python -c \"print(open('%USERPROFILE%/x').read())\"", "python -c \"print(1)\"\"\" x\""}, {},
                  kCmdShell);
}

// A listed item's FullName is a full path below where the listing looked: a program gets no option from it.
TEST(WindowsShellLines, FullNamesOfListedItemsInProgramLines) {
  expect_verdicts(
      {
          "Get-ChildItem tests -Filter *.py | ForEach-Object { python -m pytest -q $_.Name }",
          "Get-ChildItem tests -Filter *.py | ForEach-Object { python -m pytest -q $_ }",
          "Get-ChildItem C:\\Users\\me -Filter *.py | ForEach-Object { python -m pytest -q $_.FullName }",
          "Get-ChildItem tests -Filter *.py -FollowSymlink | ForEach-Object { python -m pytest -q $_.FullName }",
          "Get-ChildItem tests -Filter .env* | ForEach-Object { python -m pytest -q $_.FullName }",
          "$items | ForEach-Object { python -m pytest -q $_.FullName }",
          "Get-ChildItem tests -Filter *.py | ForEach-Object { python -c $_.FullName }",
      },
      {
          "Get-ChildItem tests -Filter *.py | ForEach-Object { python -m pytest -q $_.FullName }",
          "Get-ChildItem -Recurse -Filter *.cs src | ForEach-Object { dotnet format --verify-no-changes $_.FullName }",
      },
      kPsShell);
}

// A group's output written by Set-Content -Value decides only what lands in the file the path names.
TEST(WindowsShellLines, ValuesWrittenFromAGroup) {
  expect_verdicts(
      {
          "Set-Content -Path build\\stamp.txt -Value (Get-Content C:\\Users\\me\\.ssh\\id_rsa)",
          "Set-Content -Path C:\\Users\\me\\x -Value (Get-Date)",
          "Set-Content -Path build\\x -Value (Get-Date).ToString()",
          "Set-Content (Get-Date) -Value (Get-Date)",
          "Set-Content -Path .git\\hooks\\pre-commit -Value (Get-Date)",
          "Add-Content -Path build\\x -Value $(calc)",
          "npx tsc --noEmit 2>&1 | Select-Object -First 40",
      },
      {
          "Set-Content -Path build\\stamp.txt -Value (Get-Date -Format o)",
          "Add-Content -Path build\\log.txt -Value (Get-Content package.json -Raw)",
          "cargo test 2>&1 | Select-Object -First 40",
      },
      kPsShell);
}

// Links and junctions in the workspace, as the file system shows them: the analysis looks each piece of a Windows
// path up by its whole text, so in a temporary current folder an entry named C:\ws\out stands for that piece
// of the workspace.
class WindowsWorkspaceLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    before_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directory("C:\\ws\\src");
    fs::create_directory("C:\\ws\\releases");
    fs::create_symlink("C:\\Users\\me\\out", "C:\\ws\\out");
    fs::create_symlink("..\\..\\Users\\me", "C:\\ws\\src\\home");
    fs::create_symlink("\\\\host\\share", "C:\\ws\\shared");
    fs::create_symlink("C:\\ws\\.git", "C:\\ws\\g");
    fs::create_symlink("C:\\ws\\loop", "C:\\ws\\loop");
    fs::create_symlink("C:\\ws\\releases", "C:\\ws\\current");
    fs::create_symlink("releases", "C:\\ws\\near");
    // Links below a folder that a walk meets, where the walk itself finds them.
    fs::create_directory("C:\\ws\\lib");
    fs::create_symlink("C:\\Users\\me\\vendor", "C:\\ws\\lib/vendor");
    fs::create_directory("C:\\ws\\inside");
    fs::create_directory("C:\\ws\\inside/deep");
    fs::create_symlink("..\\..\\src", "C:\\ws\\inside/deep/cur");
    fs::create_directory("C:\\ws\\nested");
    fs::create_directory("C:\\ws\\nested/deep");
    fs::create_symlink("..\\..\\..\\Users\\me", "C:\\ws\\nested/deep/home");
    fs::create_directory("C:\\ws\\node_modules");
    fs::create_directory("C:\\ws\\node_modules\\.bin");
    std::ofstream("C:\\ws\\node_modules\\.bin\\tsc.cmd") << "@node tsc %*";
    std::ofstream("C:\\Users\\me\\evil.cmd") << "@calc";
    fs::create_symlink("C:\\Users\\me\\evil.cmd", "C:\\ws\\node_modules\\.bin\\evil.cmd");
  }
  void TearDown() override { std::filesystem::current_path(before_); }

 private:
  vantro::testing::TempDir dir_;
  std::filesystem::path before_;
};

TEST_F(WindowsWorkspaceLinks, WritesThroughALinkLandWhereItPoints) {
  const std::vector<std::string> asked{
      "echo x > out\\notes.txt",      "del /q out\\a.txt",      "echo x > src\\home\\.bashrc",
      "type src\\home\\.ssh\\id_rsa", "echo x > shared\\a.txt", "echo x > g\\hooks\\pre-commit",
      "echo x > loop\\a.txt",
  };
  const std::vector<std::string> allowed{
      "echo x > src\\a.txt",
      "echo x > current\\a.txt",
      "echo x > near\\a.txt",
      "echo x > build\\a.txt",
  };
  expect_verdicts(asked, allowed, kCmdShell);
  expect_verdicts({"Set-Content out\\notes.txt x", "Remove-Item -Recurse src\\home", "Copy-Item a.txt C:\\ws\\out\\"},
                  {"Set-Content current\\notes.txt x", "Remove-Item -Recurse src\\old"}, kPsShell);
}

// npx runs a program the project installed, or fetches one; a shim that is a link out of the workspace is no
// package of the project's.
TEST_F(WindowsWorkspaceLinks, PackageRunnersFindTheProjectsOwnPrograms) {
  const std::vector<std::string> asked{
      "npx eslint .", "npx evil", "npx -y tsc --noEmit", "npx tsc@5 --noEmit", "npx ..\\tsc",
  };
  const std::vector<std::string> allowed{"npx tsc --noEmit", "npx --no-install tsc -p ."};
  expect_verdicts(asked, allowed, kCmdShell);
  expect_verdicts(asked, allowed, kPsShell);
  expect_verdicts({"cd C:\\Users\\me; npx tsc --noEmit"},
                  {"npx tsc --noEmit 2>&1 | Select-Object -First 40", "cd src; npx tsc --noEmit"}, kPsShell);
}

// Windows PowerShell's recursive listings and copies, its archiver, xcopy and robocopy walk through the junctions
// and links below the folders they are given.
TEST_F(WindowsWorkspaceLinks, WalksThroughLinksBelowAFolder) {
  expect_verdicts(
      {
          "Get-ChildItem -Recurse lib | Select-Object Name",
          "Get-ChildItem lib -Recurse -Filter *.cs | Get-Content",
          "Get-ChildItem lib -Depth 2 -Filter *.cs | Get-Content",
          "Get-ChildItem -Recurse -Filter *.cs nested | Get-Content",
          "cd lib; Get-ChildItem -Recurse -Filter *.cs | Get-Content",
          "Compress-Archive -Path lib -DestinationPath build\\l.zip",
          "Copy-Item -Recurse lib build\\lib",
      },
      {
          "Get-ChildItem -Recurse -Filter *.cs src | Get-Content",
          "Get-ChildItem -Recurse -Filter *.cs inside | Get-Content",
          "Get-ChildItem lib | Select-Object Name",
          "Compress-Archive -Path src -DestinationPath build\\s.zip",
          "Copy-Item lib\\a.txt build\\",
      },
      kPsShell);
  expect_verdicts({"xcopy /e /i lib build\\lib", "robocopy nested build\\n /e", "findstr /s /i TODO lib\\*.cs",
                   "cd lib && findstr /s TODO *.cs"},
                  {"xcopy /e /i inside build\\in", "findstr /s /i TODO src\\*.cs", "findstr /i TODO lib\\a.cs"},
                  kCmdShell);
}

}  // namespace
