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

// A date's computing methods are values; any other method of a group, or a date method given a command, asks.
TEST(PowerShellObjects, DateMethodsComputeValues) {
  expect_verdicts(
      {
          "Get-ChildItem logs | Where-Object LastWriteTime -gt (Get-Item a.txt).Delete()",
          "Get-ChildItem logs | Where-Object LastWriteTime -gt (Get-Date).AddDays($(calc))",
          "Get-ChildItem logs | Where-Object LastWriteTime -gt (Get-Date).AddDays((calc))",
          "(Get-Date).ToString(\"$(calc)\")",
          "(Get-Date).ToString('x').Replace('a', 'b').Invoke()",
          "(Get-Date).GetType().InvokeMember('x', 256, $null, $null, $null)",
          "(Get-Date -Date (calc)).AddDays(1)",
          "(Get-Process).AddDays(1)",
      },
      {
          "Get-ChildItem logs | Where-Object LastWriteTime -gt (Get-Date).AddDays(-1)",
          "Get-ChildItem logs | Where-Object LastWriteTime -lt (Get-Date).AddHours(-2.5)",
          "(Get-Date).ToString('yyyy-MM-dd')",
          "(Get-Date).AddDays(-7).Date",
          "(get-date).ToUniversalTime().ToString('o')",
      },
      ShellDialect::powershell);
}

// A foreach over a listing is the listing piped to a block: the variable is each listed item.
TEST(PowerShellObjects, ForeachOverListedItems) {
  expect_verdicts(
      {
          "foreach ($f in Get-ChildItem C:\\Users\\me\\*.txt) { Get-Content $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { Copy-Item $f C:\\Users\\me }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { $f = 'C:\\Users\\me\\.ssh\\id_rsa'; Get-Content $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { $f += 'x'; Get-Content $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { Set-Variable f C:\\Users\\me\\x; Get-Content $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { & $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { $f.Delete() }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { Get-Content $_ }",
          "foreach ($f in $list) { Get-Content $f }",
          "foreach ($f in Get-ChildItem -Recurse tests) { Get-Content $f }",
          "foreach ($f in Get-ChildItem tests\\*.cs) { python $f }",
      },
      {
          "foreach ($f in Get-ChildItem tests\\Api.Tests\\*.cs) { '{0}: {1}' -f $f.Name, (Select-String -Path $f "
          "-Pattern '\\[Fact\\]').Count }",
          "foreach ($file in Get-ChildItem src\\*.cs) { Get-Content $file | Measure-Object -Line }",
          "foreach ($F in Get-ChildItem src\\*.cs) { $F.Name }",
          "foreach ($f in Get-ChildItem src\\*.cs) { $f.Name; $f.Length }",
      },
      ShellDialect::powershell);
}

// Script blocks that only read a property, or a property's element by number, of the item in hand.
TEST(PowerShellObjects, BlocksOfPropertyAndIndexReads) {
  expect_verdicts(
      {
          "Select-String -Path ci-logs\\*.log -Pattern x | Group-Object { $_.Matches[0].Invoke() }",
          "Select-String -Path ci-logs\\*.log -Pattern x | Group-Object { $_.Matches[$(calc)].Value }",
          "Select-String -Path ci-logs\\*.log -Pattern x | Group-Object { $_.Matches[(calc)].Value }",
          "Select-String -Path ci-logs\\*.log -Pattern x | Group-Object { $_[0] }",
          "Select-String -Path ci-logs\\*.log -Pattern x | Group-Object { $_.Matches[0].Value; calc }",
      },
      {
          "Select-String -Path ci-logs\\*.log -Pattern 'error CS\\d+' | Group-Object { $_.Matches[0].Value } | "
          "Sort-Object Count -Descending | Select-Object -First 10",
          "Select-String -Path ci-logs\\*.log -Pattern x | Sort-Object { $_.Matches[12].Groups[1].Value }",
      },
      ShellDialect::powershell);
}

// Items sorted, filtered or picked by position are still the listing's items; picked properties are new objects.
TEST(PowerShellObjects, ListedItemsThroughSortsAndPicks) {
  expect_verdicts(
      {
          "Get-ChildItem .\\TestResults -Filter *.trx -Recurse | Select-Object @{n='PSPath';e={'C:\\Users\\me\\"
          ".ssh\\id_rsa'}} | Get-Content",
          "Get-ChildItem .\\TestResults -Filter *.trx -Recurse | Select-Object PSPath | Get-Content",
          "Get-ChildItem .\\TestResults -Filter *.trx -Recurse | Select-Object -ExpandProperty Name | Get-Content",
          "Get-ChildItem C:\\Users\\me -Filter *.trx -Recurse | Sort-Object LastWriteTime | Get-Content",
          "Get-ChildItem .\\TestResults -Recurse | Sort-Object LastWriteTime | Select-Object -Last 1 | Get-Content",
          "Get-ChildItem .\\TestResults -Filter *.trx -Recurse | Sort-Object LastWriteTime | Remove-Item "
          "C:\\Users\\me\\x",
      },
      {
          "Get-ChildItem .\\TestResults -Filter *.trx -Recurse | Sort-Object LastWriteTime | Select-Object -Last 1 | "
          "Get-Content | Select-String 'outcome=\"Failed\"'",
          "Get-ChildItem src -Filter *.cs -Recurse | Where-Object Length -gt 100 | Select-Object -First 3 | "
          "Get-Content",
          "gci src -Filter *.cs -Recurse | sort Length | select -First 1 | Get-Content",
      },
      ShellDialect::powershell);
}
