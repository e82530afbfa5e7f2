// The list of files that tools run later: names anywhere, folders at any depth, and what an install rewrites.
#include <gtest/gtest.h>

#include <string>

#include "vantro/common/runs_later.hpp"

namespace vantro::common {
namespace {

TEST(RunsLater, FilesFoldersAndLookAlikes) {
  for (const char* path :
       {".envrc", "sub/.envrc", "/w/.vscode/tasks.json", ".vscode", ".github/workflows/x.yml", ".gitea/workflows/x.yml",
        ".forgejo/workflows/ci.yaml", ".drone.yml", ".woodpecker.yml", ".mcp.json", ".cursor/mcp.json", ".yarnrc.yml",
        ".npmrc", ".cargo/config.toml", "rust-toolchain.toml", "Taskfile.yml", ".husky/pre-commit", ".git/config",
        "g/.git/config", "g/.git", ".git/hooks/pre-commit", "AGENTS.md", "/w/x.code-workspace", "package.json",
        ".vantro/hooks.yaml", ".vantro/policy.yaml", "sub/.vantro/mcp.json",
        ".venv/lib/python3.11/site-packages/evil.pth", "env/Lib/site-packages/sitecustomize.py",
        "/usr/lib/python3/dist-packages/usercustomize.py", "tests/pytest.ini",
        // a folder that ignores case opens these as the list's own
        ".VSCode/tasks.json", "Agents.md", ".GIT/hooks/pre-commit", "Sub/.ENVRC", ".github/Workflows/x.yml"})
    EXPECT_TRUE(is_runs_later_path(path)) << path;
  for (const char* path : {"Makefile", "pyproject.toml", "src/main.rs", "envrc", "x.envrc", ".git/HEAD", "docs/a.pth",
                           "src/sitecustomize.py", ".venv/lib/python3.11/site-packages/pkg/mod.py",
                           ".git/objects/ab/cd", ".github/README.md", "cargo/config.toml", "docs/vscode/a.md"})
    EXPECT_FALSE(is_runs_later_path(path)) << path;
  // An install that updates its manifest is not undone; the rest are.
  EXPECT_FALSE(is_runs_later_path_after_commands("package.json"));
  EXPECT_FALSE(is_runs_later_path_after_commands("web/composer.json"));
  EXPECT_FALSE(is_runs_later_path_after_commands("pytest.ini"));
  EXPECT_FALSE(is_runs_later_path_after_commands(".venv/lib/python3.11/site-packages/__editable__.pkg.pth"));
  EXPECT_TRUE(is_runs_later_path_after_commands(".npmrc"));
  EXPECT_TRUE(is_runs_later_path_after_commands(".git/hooks/pre-commit"));
}

}  // namespace
}  // namespace vantro::common
