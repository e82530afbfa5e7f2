// The Windows shells run unconfined: git's subcommand options, cmd's walks of a folder and its sort's output file,
// and PowerShell's pipelines of objects, judged by what they can make the program run or touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;

// A -c after the subcommand is the subcommand's own; before it, or clone's, it is a setting that can run a program.
TEST(WindowsGitLines, SubcommandOptionsAreNotSettings) {
  for (const ShellDialect dialect : {ShellDialect::powershell, ShellDialect::cmd})
    expect_verdicts(
        {
            "git -c core.pager=calc switch -c feature/x",
            "git -c core.fsmonitor=calc status",
            "git -C src -c alias.x=!calc switch -c y",
            "git -ccore.pager=calc log",
            "git clone -c core.fsmonitor=calc https://example.com/r.git",
            "git config core.hooksPath C:\\Users\\me\\hooks",
            "git rebase -x calc main",
            "git --git-dir=C:\\Users\\me\\other\\.git switch -c x",
            "git --exec-path=C:\\Users\\me switch -c x",
            "git switch -c feature/x C:\\Users\\me",
            "git difftool -x calc",
        },
        {
            "git switch -c feature/win-paths",
            "git switch -C feature/win-paths",
            "git -C src switch -c feature/x",
            "git --no-pager branch -c old new",
            "git checkout -b feature/x",
            "git switch -c fix/empty-config main",
        },
        dialect);
}

// for /r DIR %v in (GLOB): the variable is a file below a workspace folder; the walk goes through the links there,
// and the body may only read, since it reaches .git's folder too.
TEST(CmdLoops, WalksBelowAWorkspaceFolder) {
  expect_verdicts(
      {
          "for /r C:\\Users\\me %f in (*.cs) do @find /c /v \"\" \"%f\"",
          "for /r .. %f in (*.cs) do @type \"%f\"",
          "for /r src %f in (..\\*.cs) do @type \"%f\"",
          "for /r src %f in (*) do @del \"%f\"",
          "for /r . %f in (*.txt) do @copy \"%f\" C:\\Users\\me\\out",
          "for /r src %f in (*.cs) do @echo x > \"%f\"",
          "for /r src %f in (*.cs) do @calc \"%f\"",
          "for /r %USERPROFILE% %f in (*.cs) do @type \"%f\"",
          "for /r src %f in (*.cs) do @find /c /v \"\" \"%f\" > C:\\Users\\me\\x.txt",
          "for /f %f in ('dir /b') do @type \"%f\"",
          "for /r src %f in (*.cs) do @type %PATH%",
      },
      {
          "for /r src %f in (*.cs) do @find /c /v \"\" \"%f\"",
          "for /r %f in (*.cs) do @echo %~nxf",
          "for /r src %f in (*.cs *.csproj) do @findstr /n TODO \"%f\"",
          "for /R tests %%f in (*.py) do @type \"%%f\"",
      },
      ShellDialect::cmd);
}

// sort /o writes the file named next: a workspace file runs, a hook, a file outside or a file run later asks.
TEST(CmdSort, OutputFileIsAWrite) {
  expect_verdicts(
      {
          "sort data\\users.csv /o C:\\Users\\me\\users.csv",
          "sort data\\users.csv /o .git\\hooks\\pre-commit",
          "sort data\\users.csv /output .git\\config",
          "sort data\\users.csv /O %USERPROFILE%\\x.csv",
          "sort C:\\Users\\me\\.ssh\\id_rsa /o build\\k.txt",
      },
      {
          "sort data\\users.csv /o build\\users-sorted.csv",
          "sort /r data\\users.csv /output build\\users-sorted.csv",
          "sort data\\users.csv",
      },
      ShellDialect::cmd);
  expect_verdicts({"sort.exe data\\users.csv /o .git\\hooks\\pre-commit", "sort.exe a.txt /o C:\\Users\\me\\x"},
                  {"sort.exe data\\users.csv /o build\\users-sorted.csv"}, ShellDialect::powershell);
}
