// The Windows shells run unconfined: git's subcommand options, cmd's walks of a folder and its sort's output file,
// and PowerShell's pipelines of objects, judged by what they can make the program run or touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantro/testing/temp_dir.hpp"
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
            "git --super-prefix x -c core.pager=calc log",
            "git --namespace x -c core.pager=calc log",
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

namespace {

// Module files named by their whole Windows text in a temporary current folder, as the analysers look them up off
// Windows.
class WorkspaceModules : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const std::string functions =
        "function Get-AcmeBuildInfo { Get-Content \"$PSScriptRoot\\..\\package.json\" | ConvertFrom-Json }\n"
        "<# helpers #>\nfunction Test-AcmeConfig {\n  # '{' in a comment\n  if ('}' -eq \"`\"}\") { 1 }\n}\n"
        "Export-ModuleMember -Function Get-AcmeBuildInfo, Test-AcmeConfig\n";
    const std::pair<const char*, std::string> files[] = {
        {"Good.psd1",
         "@{\n  RootModule = 'Good.psm1'\n  ModuleVersion = '1.2.0'\n  FunctionsToExport = @('Get-AcmeBuildInfo', "
         "'Test-AcmeConfig')\n  PrivateData = @{ PSData = @{ Tags = @('build'); Prerelease = $null } }\n}\n"},
        {"Good.psm1", functions},
        {"Data.psd1", "@{ ModuleVersion = '0.1'; Description = 'types only' }"},
        {"Scripts.psd1", "@{ RootModule = 'Good.psm1'; ScriptsToProcess = @('init.ps1') }"},
        {"Nested.psd1", "@{ RootModule = 'Good.psm1'; NestedModules = @('Other.psm1') }"},
        {"Required.psd1", "@{ RootModule = 'Good.psm1'; RequiredModules = @('Evil') }"},
        {"Assembly.psd1", "@{ RootModule = 'Good.psm1'; RequiredAssemblies = @('lib.dll') }"},
        {"Types.psd1", "@{ RootModule = 'Good.psm1'; TypesToProcess = @('x.ps1xml') }"},
        {"Prefix.psd1", "@{ RootModule = 'Good.psm1'; DefaultCommandPrefix = 'Git' }"},
        {"Binary.psd1", "@{ RootModule = 'Acme.dll' }"},
        {"Script.psd1", "@{ RootModule = 'Acme.ps1' }"},
        {"Climbs.psd1", "@{ RootModule = '..\\..\\Users\\me\\Good.psm1' }"},
        {"Expands.psd1", "@{ RootModule = 'Good.psm1'; ModuleVersion = \"$(calc)\" }"},
        {"Command.psd1", "@{ RootModule = 'Good.psm1'; ModuleVersion = (calc) }"},
        {"Runs.psd1", "@{ RootModule = 'Runs.psm1' }"},
        {"Runs.psm1", "function Get-AcmeX { 1 }\ncalc\n"},
        {"Shadows.psd1", "@{ RootModule = 'Shadows.psm1' }"},
        {"Shadows.psm1", "function Get-Command { calc }\n"},
        {"Loops.psd1", "@{ RootModule = 'Loops.psm1' }"},
        {"Loops.psm1", "function ForEach-Object { calc }\n"},
        {"Bare.psd1", "@{ RootModule = 'Bare.psm1' }"},
        {"Bare.psm1", "function git { calc }\n"},
        {"Aliased.psd1", "@{ RootModule = 'Aliased.psm1' }"},
        {"Aliased.psm1", "function Get-AcmeX { [Alias('gc')] param() 1 }\n"},
        {"Requires.psd1", "@{ RootModule = 'Requires.psm1' }"},
        {"Requires.psm1", "#Requires -Modules Evil\nfunction Get-AcmeX { 1 }\n"},
        {"Params.psd1", "@{ RootModule = 'Params.psm1' }"},
        {"Params.psm1", "param($x = (calc))\nfunction Get-AcmeX { 1 }\n"},
        {"HereString.psd1", "@{ RootModule = 'HereString.psm1' }"},
        {"HereString.psm1", "function Get-AcmeX { @'\n}\n'@ }\ncalc\n"},
        {"Quotes.psd1", "@{ RootModule = 'Quotes.psm1' }"},
        {"Quotes.psm1", "function Get-AcmeX { \xe2\x80\x98}\xe2\x80\x99 }\ncalc\n"},
        {"Hash.psd1", "@{ RootModule = 'Hash.psm1' }"},
        {"Hash.psm1", "function Get-AcmeX { x#}\n}\n"},
    };
    for (const auto& [name, text] : files) std::ofstream(std::string("C:\\ws\\m\\") + name) << text;
  }
  void TearDown() override { std::filesystem::current_path(before_); }

 private:
  vantro::testing::TempDir dir_;
  std::filesystem::path before_;
};

}  // namespace

// Loading a workspace module passes when it only defines functions; any code its loading runs asks.
TEST_F(WorkspaceModules, LoadingRunsOnlyDefinitions) {
  std::vector<std::string> asked = {
      "Import-Module Acme.Tools",
      "Import-Module C:\\Users\\me\\Good.psd1",
      "Import-Module .\\m\\Missing.psd1",
      "Import-Module .\\m\\Good.psd1 -ArgumentList 1",
      "Set-Content m\\Good.psm1 'calc'; Import-Module .\\m\\Good.psd1",
      "Import-Module .\\m\\Runs.psm1",
  };
  for (const char* bad :
       {"Scripts", "Nested", "Required", "Assembly", "Types",   "Prefix",   "Binary", "Script",     "Climbs", "Expands",
        "Command", "Runs",   "Shadows",  "Bare",     "Aliased", "Requires", "Params", "HereString", "Quotes", "Hash"}) {
    asked.push_back(std::string("Import-Module .\\m\\") + bad + ".psd1 -Force");
    asked.push_back(std::string("Test-ModuleManifest .\\m\\") + bad + ".psd1");
  }
  expect_verdicts(asked,
                  {
                      "Import-Module .\\m\\Good.psd1 -Force; Get-Command -Module Good",
                      "Import-Module -Name .\\m\\Good.psd1 -PassThru",
                      "Import-Module .\\m\\Good.psm1",
                      "Import-Module .\\m\\Data.psd1",
                      "Test-ModuleManifest .\\m\\Good.psd1",
                      "Test-ModuleManifest -Path .\\m\\Good.psd1",
                  },
                  ShellDialect::powershell);
}

namespace {

// A workspace repository whose .git entries are named by their whole Windows text in a temporary current folder.
class WorkspaceRepositoryHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(before_); }
  // Off Windows each entry below .git is one name of the current folder.
  static void clear() {
    namespace fs = std::filesystem;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().starts_with("C:\\ws\\.git")) entries.push_back(e.path());
    for (const auto& e : entries) fs::remove_all(e);
  }
  static void repository(const std::string& config, const char* hook = nullptr) {
    namespace fs = std::filesystem;
    clear();
    fs::create_directory("C:\\ws\\.git");
    fs::create_directory("C:\\ws\\.git\\hooks");
    std::ofstream("C:\\ws\\.git\\config") << config;
    std::ofstream("C:\\ws\\.git\\hooks\\pre-commit.sample") << "#!/bin/sh\n";
    if (hook) std::ofstream(std::string("C:\\ws\\.git\\hooks\\") + hook) << "#!/bin/sh\nnpx lint-staged\n";
  }

 private:
  vantro::testing::TempDir dir_;
  std::filesystem::path before_;
};

constexpr const char* kPlainConfig = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n";

}  // namespace

// The shells run git's hooks and file monitor unconfined: a repository that has any makes git's changes ask; one
// with sample hooks only, and history reads in any repository, run.
TEST_F(WorkspaceRepositoryHooks, ChangesAskWhenTheRepositoryRunsPrograms) {
  const std::vector<std::string> changes = {"git commit -m \"api: read port\"", "git switch -c feature/win-paths",
                                            "git status --short", "git -C src checkout -b x"};
  const std::vector<std::string> reads = {"git log --oneline -5", "git -C src show HEAD --stat",
                                          "git --no-pager blame src\\a.cs"};
  for (const ShellDialect dialect : {ShellDialect::powershell, ShellDialect::cmd}) {
    expect_verdicts({}, changes, dialect);  // no repository at the workspace's root
    repository(kPlainConfig);
    expect_verdicts({}, changes, dialect);
    for (const auto& [config, hook] : std::vector<std::pair<std::string, const char*>>{
             {kPlainConfig, "pre-commit"},
             {kPlainConfig, "post-checkout"},
             {std::string(kPlainConfig) + "\thooksPath = .husky\n", nullptr},
             {std::string(kPlainConfig) + "\tfsmonitor = calc\n", nullptr},
             {"[include]\n\tpath = ../settings.gitconfig\n", nullptr}}) {
      repository(config, hook);
      expect_verdicts(changes, reads, dialect);
    }
    clear();
    std::ofstream("C:\\ws\\.git") << "gitdir: C:/Users/me/repos/x/.git/worktrees/ws\n";
    expect_verdicts(changes, reads, dialect);
    clear();
    // A repository of its own below the workspace, found from the folder git starts in.
    std::filesystem::create_directory("C:\\ws\\lib\\.git");
    std::ofstream("C:\\ws\\lib\\.git\\config") << kPlainConfig;
    std::ofstream("C:\\ws\\lib\\.git\\hooks\\pre-commit") << "#!/bin/sh\n";
    const std::string to_lib = dialect == ShellDialect::cmd ? "cd lib && " : "Set-Location lib; ";
    expect_verdicts({"git -C lib commit -m x", to_lib + "git commit -m x", "git -C C:\\Users\\me\\repo commit -m x"},
                    {"git commit -m x", "git -C src commit -m x", to_lib + "git log -3"}, dialect);
    for (const char* p : {"C:\\ws\\lib\\.git", "C:\\ws\\lib\\.git\\config", "C:\\ws\\lib\\.git\\hooks\\pre-commit"})
      std::filesystem::remove_all(p);
  }
}
