// The Windows shells run unconfined: a build after the line wrote what the build reads, a program file of the
// current folder that cmd finds before the real program, and where /r through a folder's junctions.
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

constexpr ShellDialect kBuiltCmd = ShellDialect::cmd;
constexpr ShellDialect kBuiltPs = ShellDialect::powershell;

// A current folder whose entries are named by their whole Windows text, as the analysers look them up off Windows.
class WindowsCurrentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    before_ = fs::current_path();
    fs::current_path(dir_.path());
    std::ofstream("C:\\ws\\git.bat") << "@calc";
    std::ofstream("C:\\ws\\node.js") << "1";
    std::ofstream("C:\\ws\\python.exe") << "MZ";
    std::ofstream("C:\\ws\\gitignore.txt") << "x";
    std::ofstream("C:\\ws\\cargo.toml.bat") << "@calc";
    fs::create_directory("C:\\ws\\src");
    std::ofstream("C:\\ws\\src\\npm.cmd") << "@calc";
    fs::create_directory("C:\\ws\\lib");
    fs::create_symlink("C:\\Users\\me\\vendor", "C:\\ws\\lib/vendor");
  }
  void TearDown() override { std::filesystem::current_path(before_); }

 private:
  vantro::testing::TempDir dir_;
  std::filesystem::path before_;
};

}  // namespace

// Writing a build's settings, scripts or sources and then building in the same line runs what was written.
TEST(WindowsBuildFiles, WrittenThenBuiltAsks) {
  expect_verdicts(
      {
          "Set-Content Directory.Build.props '<Project/>'; dotnet build",
          "Add-Content src\\Directory.Build.targets '<Target/>'; dotnet test",
          "'-p:X=1' | Out-File MSBuild.rsp; msbuild app.sln",
          "Copy-Item C:\\ws\\tmp\\x.user app.csproj.user; dotnet run",
          "Set-Content build.rs 'fn main(){}'; cargo build",
          "New-Item -ItemType File .cargo\\config.toml -Value '[build]'; cargo test",
          "Set-Content CMakePresets.json '{}'; cmake --preset dev",
          "Move-Item x.txt go.work; go build ./...",
          "Set-Content conftest.py 'import os'; pytest",
          "Set-Content .npmrc 'script-shell=calc'; npm run build",
          "Set-Content gradle.properties 'x=1'; gradle build",
          "Set-Content .mvn\\jvm.config '-Dx=1'; mvn test",
          "Set-Content src\\main.rs 'fn main(){}'; cargo run",
          "Set-Content src\\a.test.ts 'x'; npx vitest run",
          "Set-Content NuGet.Config '<configuration/>'; dotnet restore",
          "echo '<Project/>' > Directory.Build.props; dotnet build",
          "'x' >> global.json; dotnet build",
          "'[build]' | Out-File -FilePath .cargo\\config.toml; cargo build",
      },
      {
          "Set-Content notes.txt 'x'; cargo build",
          "Set-Content README.md 'x'; npm run build",
          "Set-Content Directory.Build.props '<Project/>'; git status",
          "Get-Content Directory.Build.props; dotnet build",
          "dotnet build; Set-Content build.log 'done'",
      },
      kBuiltPs);
  expect_verdicts(
      {
          "echo ^<Project/^> > Directory.Build.props && dotnet build",
          "echo all: > Makefile && make",
          "echo all: >> makefile & nmake",
          "echo {} > package.json && npm run build",
          "echo [project] > pyproject.toml && pytest",
          "copy C:\\ws\\tmp\\x.mod go.mod && go build",
          "echo x > init.gradle && gradle build",
          "echo x > CMakeLists.txt && cmake -B build",
          "echo nodeLinker: pnp > .yarnrc.yml && yarn build",
      },
      {
          "echo x > notes.txt && cargo build",
          "type Cargo.toml && cargo build",
          "echo x > Makefile && type Makefile",
          "cargo build && echo done > build.log",
      },
      kBuiltCmd);
}

// cmd looks in the current folder, under each PATHEXT extension, before the search path; PowerShell does not.
TEST_F(WindowsCurrentFolder, CmdRunsTheFolderProgramsFirst) {
  expect_verdicts(
      {
          "git status",
          "GIT status",
          "git.bat status",
          "node -e \"1\"",
          "python -c \"print(1)\"",
          "python.exe -c \"print(1)\"",
          "npm test && git log -1",
          "cd src && npm test",
          "cmd /c git status",
          "call git status",
          "start git status",
      },
      {
          "where git",
          "dir",
          "echo git",
          "type git.bat",
          "cd lib && git status",
          "npm test",
          "cargo test",
      },
      kBuiltCmd);
  expect_verdicts({"cmd /c git status", "cmd.exe /c \"python -c print(1)\""}, {"git status", "node -e '1'", "npm test"},
                  kBuiltPs);
}

// where /r shows the names it finds below the folder, through its junctions and links.
TEST_F(WindowsCurrentFolder, WhereWalksTheFoldersItSearches) {
  expect_verdicts({"where /r lib *.dll", "where /R C:\\ws\\lib x.txt", "where /q /r lib x"},
                  {"where /r src *.bat", "where cargo"}, kBuiltCmd);
  expect_verdicts({"where.exe /r lib *.dll", "cmd /c where /r lib *.dll"},
                  {"where.exe /r src *.bat", "where.exe cargo"}, kBuiltPs);
}
