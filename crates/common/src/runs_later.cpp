// The list of files that tools run later.
#include "vantro/common/runs_later.hpp"

#include <string>

#include "vantro/common/ascii.hpp"

namespace vantro::common {
namespace {

constexpr std::string_view kManifests[] = {"package.json", "composer.json", "pytest.ini"};

// Whole file names, wherever they are.
constexpr std::string_view kNames[] = {
    // direnv, editors and workspace launchers
    ".envrc", ".exrc", ".nvim.lua", ".nvimrc", ".gitpod.yml",
    // editors' per-folder settings that evaluate code or name programs to run
    ".dir-locals.el", ".dir-locals-2.el", ".vimrc", ".gvimrc", ".lvimrc", ".kateproject", ".projections.json",
    // CI services
    ".gitlab-ci.yml", ".travis.yml", "azure-pipelines.yml", "bitbucket-pipelines.yml", "Jenkinsfile", ".drone.yml",
    ".woodpecker.yml",
    // hook managers and task runners
    ".pre-commit-config.yaml", "lefthook.yml", ".lefthook.yml", "Taskfile.yml", "Taskfile.yaml", "Taskfile.dist.yml",
    // package managers and toolchains that obey what they find
    ".npmrc", ".yarnrc", ".yarnrc.yml", "rust-toolchain", "rust-toolchain.toml",
    // a file or link in a repository's place sends git to settings and hooks kept anywhere
    ".git",
    // instructions and tool servers of agents
    "AGENTS.md", "CLAUDE.md", ".mcp.json", "opencode.json",
    // see kManifests; pytest.ini's `addopts` loads plugins into every later run
    "package.json", "composer.json", "pytest.ini"};

// Paths of two or more components ending the path.
constexpr std::string_view kEndings[] = {"/.git/config",
                                         "/.cargo/config.toml",
                                         "/.cargo/config",
                                         "/.cursor/mcp.json",
                                         "/.gemini/settings.json",
                                         "/.claude/settings.json",
                                         "/.claude/settings.local.json",
                                         "/.roo/mcp.json",
                                         "/.amazonq/mcp.json",
                                         "/.codex/config.toml",
                                         "/.kiro/settings/mcp.json"};

// Folders whose every file is run or obeyed; this program's own `.vantro/` too (a trusted project's hooks run
// unconfined, its policy's allowing rules count).
constexpr std::string_view kFolders[] = {"/.vscode/",
                                         "/.idea/",
                                         "/.zed/",
                                         "/.helix/",
                                         "/.fleet/",
                                         "/.devcontainer/",
                                         "/.github/workflows/",
                                         "/.github/actions/",
                                         "/.gitea/workflows/",
                                         "/.forgejo/workflows/",
                                         "/.woodpecker/",
                                         "/.circleci/",
                                         "/.husky/",
                                         "/.githooks/",
                                         "/.git/hooks/",
                                         "/.kiro/settings/",
                                         "/.claude/hooks/",
                                         "/.vantro/"};

// Python runs these at every start of the environment they lie in (`.pth` lines that begin with "import" are
// code). An install writes its own, so like a manifest they ask only when a write names them.
bool is_python_start_hook(std::string_view p, std::string_view name) {
  if (!name.ends_with(".pth") && name != "sitecustomize.py" && name != "usercustomize.py") return false;
  return p.find("/site-packages/") != std::string_view::npos || p.find("/dist-packages/") != std::string_view::npos;
}

bool matches(std::string_view path, bool manifests) {
  // One leading "/" lets a relative path match like an absolute one. Letters compare in either case: on a folder
  // that ignores case (macOS's, Windows', a casefolded one) `.VSCode/tasks.json` is what the editor opens.
  std::string whole;
  whole.reserve(path.size() + 1);
  if (!path.starts_with('/')) whole.push_back('/');
  for (char c : path) whole.push_back(ascii_lower(c));
  const std::string_view p(whole);
  const std::string_view name = p.substr(p.rfind('/') + 1);
  for (std::string_view n : kNames)
    if (ascii_iequals(name, n)) {
      for (std::string_view m : kManifests)
        if (n == m) return manifests;
      return true;
    }
  if (name.ends_with(".code-workspace") || name.ends_with(".sublime-project")) return true;
  if (manifests && is_python_start_hook(p, name)) return true;
  for (std::string_view ending : kEndings)
    if (p.ends_with(ending)) return true;
  for (std::string_view folder : kFolders)
    if (p.find(folder) != std::string_view::npos || p.ends_with(folder.substr(0, folder.size() - 1))) return true;
  return false;
}

}  // namespace

bool is_runs_later_path(std::string_view path) { return matches(path, true); }

bool is_runs_later_path_after_commands(std::string_view path) { return matches(path, false); }

}  // namespace vantro::common
