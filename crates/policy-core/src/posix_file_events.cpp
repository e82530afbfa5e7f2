// What earlier commands of a line did to the file system, carried to the commands after them: symbolic
// links they made (followed from then on), folders they filled from an archive or a clone (whose contents
// may be links to anywhere), and files they fetched from elsewhere (which a later command may run).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "archive_members.hpp"
#include "effect_words.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::policy_core {
namespace {

std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds `path` unless an entry already covers it; a list grown past its bound becomes the whole tree.
void add_folder(std::vector<std::string>& list, const std::string& path) {
  for (const auto& p : list)
    if (path_starts_with(path, p)) return;
  if (list.size() >= kMaxFileEvents) list.clear(), list.push_back("/");
  else list.push_back(path);
}

// Programs that build or test the project in their folder, running what its files say (and installing what its
// manifests and lockfiles declare).
// Compilers too: a source the line wrote is code no one judged, and so is the program made of it.
constexpr std::array<std::string_view, 80> kBuildRunners{
    "gradlew",   "mvnw",  "java",     "make",     "gmake",     "ninja",       "cmake", "meson",     "npm",
    "npx",       "yarn",  "pnpm",     "bun",      "bunx",      "cargo",       "go",    "mvn",       "gradle",
    "ant",       "bazel", "bazelisk", "rake",     "bundle",    "just",        "task",  "pytest",    "tox",
    "nox",       "pip",   "pip3",     "composer", "dotnet",    "swift",       "sbt",   "mix",       "stack",
    "cabal",     "dune",  "zig",      "deno",     "poetry",    "uv",          "scons", "cc",        "gcc",
    "g++",       "c++",   "clang",    "clang++",  "tcc",       "rustc",       "javac", "Rscript",   "R",
    "kotlinc",   "gdb",   "rspec",    "rubocop",  "phpunit",   "ghc",         "julia", "luacheck",  "busted",
    "lua",       "lldb",  "bats",     "rails",    "valgrind",  "mlr",         "dlv",   "coverage",  "xcodebuild",
    "terraform", "node",  "mkdocs",   "conan",    "papermill", "pip-compile", "pio",   "platformio"};

constexpr std::array<std::string_view, 63> kBuildFiles{".pnp.cjs",
                                                       ".pnp.loader.mjs",
                                                       "Makefile",
                                                       "Makefile.in",
                                                       "Makefile.am",
                                                       "configure.ac",
                                                       "settings.gradle",
                                                       "settings.gradle.kts",
                                                       "package.yaml",
                                                       "JuliaProject.toml",
                                                       "Package.swift",
                                                       "mix.exs",
                                                       "mix.lock",
                                                       "build.sbt",
                                                       "build.zig",
                                                       "build.zig.zon",
                                                       "Setup.hs",
                                                       "stack.yaml",
                                                       "cabal.project",
                                                       "Project.toml",
                                                       "Manifest.toml",
                                                       "DESCRIPTION",
                                                       "makefile",
                                                       "GNUmakefile",
                                                       "CMakeLists.txt",
                                                       "package.json",
                                                       "setup.py",
                                                       "pyproject.toml",
                                                       "Cargo.toml",
                                                       "build.rs",
                                                       "go.mod",
                                                       "build.gradle",
                                                       "pom.xml",
                                                       "meson.build",
                                                       "build.ninja",
                                                       "Rakefile",
                                                       "justfile",
                                                       "Taskfile.yml",
                                                       "conftest.py",
                                                       "tox.ini",
                                                       "noxfile.py",
                                                       ".npmrc",
                                                       "Gemfile",
                                                       "composer.json",
                                                       "setup.cfg",
                                                       "build.gradle.kts",
                                                       "CMakePresets.json",
                                                       "package-lock.json",
                                                       "npm-shrinkwrap.json",
                                                       "pnpm-lock.yaml",
                                                       "yarn.lock",
                                                       "bun.lockb",
                                                       "requirements.txt",
                                                       "uv.lock",
                                                       "poetry.lock",
                                                       "Pipfile",
                                                       "Pipfile.lock",
                                                       "Cargo.lock",
                                                       "go.sum",
                                                       "Package.resolved",
                                                       "conanfile.py",
                                                       "conanfile.txt",
                                                       "conan.lock"};

// Settings a build tool reads from the folder it runs in or any folder above it: a program to run for each
// build (a compiler wrapper, a runner, a shell for scripts, a toolchain) may be named in them.
// pnpm reads its settings from pnpm-workspace.yaml as from .npmrc; compose finds its file here or in a folder above,
// and its include and extends read other files anywhere.
constexpr std::array<std::string_view, 57> kBuildSettings{".npmrc",
                                                          "alembic.ini",
                                                          ".coveragerc",
                                                          "poetry.toml",
                                                          "uv.toml",
                                                          ".valgrindrc",
                                                          ".jvmopts",
                                                          ".sbtopts",
                                                          "Directory.Build.rsp",
                                                          "cabal.project.local",
                                                          "cabal.project.freeze",
                                                          ".Renviron",
                                                          ".luacov",
                                                          ".lldbinit",
                                                          ".mlrrc",
                                                          ".luacheckrc",
                                                          ".busted",
                                                          "global.json",
                                                          "Directory.Packages.props",
                                                          ".rspec",
                                                          ".rubocop.yml",
                                                          "phpunit.xml",
                                                          ".gdbinit",
                                                          ".Rprofile",
                                                          ".yarnrc",
                                                          ".yarnrc.yml",
                                                          ".pnpmfile.cjs",
                                                          "rust-toolchain",
                                                          "rust-toolchain.toml",
                                                          ".bazelrc",
                                                          "gradle.properties",
                                                          "pip.conf",
                                                          "CMakeUserPresets.json",
                                                          "CMakePresets.json",
                                                          "Directory.Build.props",
                                                          "Directory.Build.targets",
                                                          "nuget.config",
                                                          "go.work",
                                                          "go.env",
                                                          "bunfig.toml",
                                                          ".tool-versions",
                                                          "deno.json",
                                                          "deno.jsonc",
                                                          "deny.toml",
                                                          ".deny.toml",
                                                          "buf.yaml",
                                                          "buf.work.yaml",
                                                          "pnpm-workspace.yaml",
                                                          "compose.yaml",
                                                          "compose.yml",
                                                          "compose.override.yaml",
                                                          "compose.override.yml",
                                                          "docker-compose.yaml",
                                                          "docker-compose.yml",
                                                          "docker-compose.override.yaml",
                                                          "docker-compose.override.yml",
                                                          "mkdocs.yml"};
// Document builders, checkers and packagers of the project, and the files in their folder that say what they run
// or read: Doxyfile's filters, Sphinx's conf.py, pyright's interpreter. buf's check plugins (buf.yaml), the paths
// bandit and vulture scan (.bandit, pyproject.toml) and cargo deny's database folder are build settings and files.
// tsconfig.json's extends and references read configurations anywhere.
// The spelling fixers' settings take in hidden files and name the word list whose fixes they write.
constexpr std::array<std::string_view, 11> kSettingsRunners{
    "doxygen",   "sphinx-build", "pyproject-build", "pyright", "buf", "bandit", "vulture",
    "swiftlint", "tsc",          "codespell",       "typos"};
constexpr std::array<std::string_view, 9> kRunnerSettings{"Doxyfile",      "conf.py",       "pyrightconfig.json",
                                                          "tsconfig.json", "jsconfig.json", ".codespellrc",
                                                          "_typos.toml",   "typos.toml",    ".typos.toml"};
// The stacks' tools that read what to load, fetch or run from their folder: mkdocs.yml's plugins and hooks,
// nbconvert's Python settings, a probe's board script, a kustomization's generators, ansible.cfg's plugins.
constexpr std::array<std::string_view, 9> kStackToolRunners{
    "mkdocs", "jupyter", "openocd", "kubectl", "kustomize", "ansible-lint", "ansible-playbook", "yamllint", "alembic"};
// Builds that read their rules from files all over the tree (BUILD and .bzl files, Nix expressions, dune files), and
// launchers that run the program named: a rule or a program the line wrote is code no one judged.
constexpr std::array<std::string_view, 9> kTreeBuilds{"bazel",  "bazelisk", "buck2",   "nix",  "dune",
                                                      "rebar3", "mpirun",   "mpiexec", "godot"};
constexpr std::array<std::string_view, 17> kTreeBuildFiles{
    "BUILD",   "BUILD.bazel",  "MODULE.bazel",      "WORKSPACE",    "WORKSPACE.bazel",    "BUCK",
    "TARGETS", ".buckconfig",  ".buckconfig.local", ".bazeliskrc",  "flake.nix",          "flake.lock",
    "dune",    "dune-project", "dune-workspace",    "rebar.config", "rebar.config.script"};
// Ends of names the same builds read: rule files, rc files a .bazelrc imports, and godot's scripts and scenes,
// whose tool scripts and autoloads run in the editor that exports or checks.
constexpr std::array<std::string_view, 8> kTreeBuildEnds{".bzl",   ".nix",  "bazelrc", ".gd",
                                                         ".godot", ".tscn", ".tres",   ".gdextension"};
constexpr std::array<std::string_view, 9> kStackToolSettings{
    "mkdocs.yml",  "mkdocs.yaml",        "jupyter_nbconvert_config.py", "jupyter_nbconvert_config.json",
    "openocd.cfg", "kustomization.yaml", "kustomization.yml",           "Kustomization",
    "ansible.cfg"};

// Folders of a tool's settings: what is in them applies to the folder that holds them and below.
// sbt's project folder holds build code (plugins.sbt, *.scala) for the folder above it, rake's rakelib its tasks,
// .NET's Properties the launch profiles dotnet run starts (any program).
constexpr std::array<std::string_view, 10> kBuildSettingFolders{
    ".cargo", ".mvn", ".yarn", ".gradle", ".bundle", "project", "rakelib", "Properties", "buildSrc", "subprojects"};

// terraform init fetches the providers every .tf of its folder names, from any registry, and validate and plan run
// them: one the line named is code no one judged. A plan also reads the data sources of its configuration and
// modules with the providers already installed (external runs any program): a configuration or variables the line
// wrote anywhere here are unjudged too.
bool fetches_what_the_line_named(std::span<const Word> args, const std::vector<std::string>& fetched,
                                 const std::optional<std::string>& cwd, const PosixRoots& roots) {
  std::optional<std::string> folder = cwd;
  bool init = false;
  bool plan = false;
  for (const auto& w : args) {
    const auto lit = w.literal_text().value_or("");
    init = init || lit == "init";
    plan = plan || lit == "plan";
    if (lit.starts_with("-chdir=")) folder = classify_posix_path(roots, lit.substr(7), cwd, false).resolved;
  }
  auto configuration = [](std::string_view name) {
    return name.ends_with(".tf") || name.ends_with(".tf.json") || name.ends_with(".tfvars") ||
           name.ends_with(".tfvars.json") || name == ".terraform.lock.hcl";
  };
  if (plan && std::any_of(fetched.begin(), fetched.end(), [&](const auto& f) { return configuration(base_name(f)); }))
    return true;
  return init && folder && std::any_of(fetched.begin(), fetched.end(), [&](const std::string& f) {
           const std::string_view name = base_name(f);
           return parent_of(f) == *folder &&
                  (name.ends_with(".tf") || name.ends_with(".tf.json") || name == ".terraform.lock.hcl");
         });
}

}  // namespace

// ln -s: the link's target is read from the link's own folder (unless --relative makes ln resolve it from
// here), and later paths through the link follow it.
bool PosixAnalyzer::analyze_symlink(std::span<const Word> args, const std::optional<std::string>& cwd) {
  SymlinkLine line;
  read_symlink_words(args, cwd, line);
  if (!line.symbolic) return false;
  if (line.targets.empty()) return true;
  std::optional<std::string> folder;  // where the links go, when a folder is named
  const Word* single = nullptr;       // the link itself, otherwise
  if (line.directory) {
    folder = line.directory->resolved;
  } else if (line.targets.size() == 1) {
    folder = cwd;
  } else {
    const Word* dest = line.targets.back();
    line.targets.pop_back();
    const ResolvedPath d = resolve_word_path(*dest, cwd);
    const auto text = dest->literal_text().value_or("");
    if (!line.no_directory && d.resolved &&
        (line.targets.size() > 1 || text.ends_with('/') || is_directory(*d.resolved)))
      folder = d.resolved;
    else single = dest;
  }
  for (const Word* target : line.targets) {
    std::optional<std::string> link;
    if (single && single->literal_text()) link = link_path(*single->literal_text(), cwd);
    else if (!single && folder && target->literal_text()) link = link_path(base_name(*target->literal_text()), folder);
    record_symlink(*target, link, line.relative, cwd);
  }
  return true;
}

// Where a link named `text` is made: its folder as the file system resolves it, then its own name (which,
// when it is a link already, is replaced rather than followed).
std::optional<std::string> PosixAnalyzer::link_path(std::string_view text, const std::optional<std::string>& base) {
  std::string absolute;
  if (text.starts_with("/")) absolute = std::string(text);
  else if (text.starts_with("~")) absolute = resolve_value(text, base).resolved.value_or("");
  else if (base) absolute = *base + "/" + std::string(text);
  if (absolute.empty()) return std::nullopt;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // The folder is resolved as the kernel would (links first, then ".."); the name itself is not followed.
  const std::string_view name = base_name(absolute);
  if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;  // ln refuses these
  const std::string folder = roots_.resolver.resolve(parent_of(absolute));
  return (folder == "/" ? "" : folder) + "/" + std::string(name);
}

void PosixAnalyzer::record_symlink(const Word& target, const std::optional<std::string>& link, bool relative,
                                   const std::optional<std::string>& cwd) {
  auto text = target.literal_text();
  std::optional<std::string> from = link ? std::optional<std::string>(parent_of(*link)) : std::nullopt;
  if (relative) from = cwd;
  std::optional<std::string> absolute;
  if (text && !text->empty() && ((*text)[0] == '/' || (*text)[0] == '~')) absolute = resolve_value(*text, cwd).resolved;
  else if (text && from) absolute = *from + "/" + *text;
  ResolvedPath read = absolute ? resolve_value(*absolute, cwd) : resolve_word_path(target, std::nullopt);
  read.raw = text.value_or(target.render());
  out_.emplace_back(PathAccess{read, Access::read});
  // A link into a .git folder lets later, ordinary writes reach git's settings and hooks.
  if (read.resolved && in_git_folder(*read.resolved)) out_.emplace_back(PathAccess{read, Access::write});
  if (!link) {
    out_.emplace_back(PathAccess{classify_unresolved_posix_path(target.render(), target.render()), Access::write});
    return;
  }
  out_.emplace_back(PathAccess{resolve_value(*link, cwd), Access::write});
  if (absolute) roots_.resolver.add_link(*link, *absolute);
  else add_folder(roots_.unknown_below, parent_of(*link));
}

void PosixAnalyzer::read_symlink_words(std::span<const Word> args, const std::optional<std::string>& cwd,
                                       SymlinkLine& line) {
  bool options = true;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (!options || !lit || lit->size() < 2 || (*lit)[0] != '-') {
      line.targets.push_back(&args[k]);
      continue;
    }
    const std::string& t = *lit;
    const Word* next = k + 1 < args.size() ? &args[k + 1] : nullptr;
    if (t == "--") options = false;
    else if (t == "--symbolic") line.symbolic = true;
    else if (t == "--relative") line.relative = true;
    else if (t == "--no-target-directory") line.no_directory = true;
    else if (t.starts_with("--target-directory=")) line.directory = resolve_value(t.substr(19), cwd);
    else if (t == "--target-directory" && next) line.directory = resolve_word_path(args[++k], cwd);
    else if (t == "--suffix" && next) ++k;
    else if (!t.starts_with("--"))
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (t[c] == 's') line.symbolic = true;
        if (t[c] == 'r') line.relative = true;
        if (t[c] == 'T') line.no_directory = true;
        if (t[c] != 't' && t[c] != 'S') continue;
        // A value letter ends the cluster: the rest of the word, or the next word.
        std::optional<ResolvedPath> value;
        if (c + 1 < t.size()) value = resolve_value(t.substr(c + 1), cwd);
        else if (next) value = resolve_word_path(args[++k], cwd);
        if (t[c] == 't') line.directory = value;
        break;
      }
  }
}

// A checkout of SOURCE [FOLDER] (git clone, git submodule add, gh repo clone, svn checkout, hg clone): the
// folder, named or taken from the source's last part, holds fetched files and links among them.
void PosixAnalyzer::note_clone(std::span<const Word> rest, const std::optional<std::string>& cwd) {
  // git clone's and submodule add's, gh repo clone's, svn's and hg's options that take a value.
  constexpr std::string_view kValued =
      "-b --branch -o --origin --depth --reference --reference-if-able --template -c --config --filter -j --jobs "
      "--shallow-since --shallow-exclude --server-option --separate-git-dir -u --upload-pack --name -r --revision "
      "--username --password --upstream-remote-name --rev --updaterev";
  std::vector<const Word*> operands;
  for (std::size_t k = 0; k < rest.size(); ++k) {
    auto lit = rest[k].literal_text();
    if (lit && lit->starts_with("-")) {
      if (effects::in_list(kValued, *lit)) ++k;
      continue;
    }
    operands.push_back(&rest[k]);
  }
  if (operands.empty()) return;
  ResolvedPath folder;
  if (operands.size() >= 2) {
    folder = resolve_word_path(*operands[1], cwd);
  } else if (auto url = operands[0]->literal_text()) {
    std::string_view name = *url;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    name = name.substr(name.find_last_of("/:") == std::string_view::npos ? 0 : name.find_last_of("/:") + 1);
    if (name.ends_with(".git")) name.remove_suffix(4);
    folder = resolve_value(name.empty() ? "." : name, cwd);
  } else {
    folder = classify_unresolved_posix_path(operands[0]->render(), operands[0]->render());
  }
  note_fetched(folder);
  if (folder.resolved) add_folder(roots_.unknown_below, *folder.resolved);
}

// `name` without its first `strip` components: empty when it has no more, none when a component is ".",
// ".." or empty, or the name is absolute.
static std::optional<std::string> stripped_member_name(std::string_view name, std::size_t strip) {
  if (name.starts_with('/')) return std::nullopt;
  while (name.ends_with('/')) name.remove_suffix(1);
  std::size_t dropped = 0, at = 0;
  std::string rest;
  while (at <= name.size()) {
    const std::size_t end = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (dropped < strip) ++dropped;
    else rest += (rest.empty() ? "" : "/") + std::string(part);
    at = end + 1;
  }
  return rest;
}

void PosixAnalyzer::note_extraction(const ResolvedPath& written, const std::optional<ResolvedPath>& read,
                                    std::size_t strip) {
  // Copies: the callers pass records of out_, which judging the members grows.
  const ResolvedPath folder = written;
  const std::optional<ResolvedPath> archive = read;
  judge_archive_members(folder, archive, strip);
  if (!folder.resolved) return;
  add_folder(roots_.unknown_below, *folder.resolved);
  if ((archive && is_fetched(archive->resolved)) || (!archive && current_stdin_fed_)) note_fetched(folder);
}

// An extraction writes where its members' names lead, through the links on disk and those its earlier members
// made. What cannot be read first (a stream, a file this line changes before, an unknown format) asks: its
// members may be links that later members, or later calls, write through.
void PosixAnalyzer::judge_archive_members(const ResolvedPath& folder, const std::optional<ResolvedPath>& archive,
                                          std::size_t strip) {
  const std::string shown = archive ? archive->raw : std::string("standard input");
  if (!folder.resolved || !archive || !archive->resolved || changed_earlier(*archive->resolved, true)) {
    opaque("extracts an archive whose members cannot be read beforehand (not analyzed)", shown);
    return;
  }
  auto members = read_archive_members(*archive->resolved);
  if (!members) {
    opaque("extracts an archive whose members cannot be read (not analyzed)", shown);
    return;
  }
  for (auto& m : *members) {
    if (strip == 0) {
      record_member(*folder.resolved, m);
      continue;
    }
    // tar drops the first components of a member's name, and of a hard link's target; a member with no more
    // is skipped. Names with ".", ".." or empty components are not stripped as simply: they ask.
    const std::optional<std::string> name = stripped_member_name(m.name, strip);
    const bool hard = m.kind == ArchiveMember::Kind::hardlink;
    const std::optional<std::string> link = hard ? stripped_member_name(m.link, strip) : std::string(m.link);
    if (!name || !link) {
      opaque("extracts members whose stripped names are not plain (not analyzed)", shown);
      return;
    }
    if (name->empty() || (hard && link->empty())) continue;
    m.name = *name;
    m.link = *link;
    record_member(*folder.resolved, m);
  }
}

// Whether an operation already recorded for this line may have written `path`.
bool PosixAnalyzer::changed_earlier(const std::string& path, bool but_the_last) const {
  for (std::size_t k = 0; k + (but_the_last ? 1 : 0) < out_.size(); ++k) {
    const Operation& op = out_[k];
    if (std::holds_alternative<Script>(op)) return true;
    const auto* p = std::get_if<PathAccess>(&op);
    if (!p || p->access == Access::read) continue;
    if (!p->target.resolved || path_starts_with(path, *p->target.resolved)) return true;
  }
  return false;
}

void PosixAnalyzer::record_member(const std::string& folder, const ArchiveMember& m) {
  std::string_view name = m.name;
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() || name == ".") return;
  const std::string written = folder + "/" + std::string(name);
  if (m.kind == ArchiveMember::Kind::symlink) {
    const std::optional<std::string> link = link_path(written, std::nullopt);
    const std::string target = m.link.starts_with("/") ? m.link : parent_of(link.value_or(written)) + "/" + m.link;
    ResolvedPath read = resolve_value(target, folder);
    read.raw = m.link;
    out_.emplace_back(PathAccess{read, Access::read});
    if (read.resolved && in_git_folder(*read.resolved)) out_.emplace_back(PathAccess{read, Access::write});
    if (!link) {
      out_.emplace_back(PathAccess{classify_unresolved_posix_path(m.name, m.name), Access::write});
      return;
    }
    out_.emplace_back(PathAccess{resolve_value(*link, folder), Access::write});
    if (read.resolved) roots_.resolver.add_link(*link, *read.resolved);
    return;
  }
  // A hard link shares its file: a later write through the member changes the file it names.
  if (m.kind == ArchiveMember::Kind::hardlink) {
    ResolvedPath shared = resolve_value(m.link.starts_with("/") ? m.link : folder + "/" + m.link, folder);
    shared.raw = m.link;
    out_.emplace_back(PathAccess{shared, Access::write});
  }
  ResolvedPath target = resolve_value(written, folder);
  target.raw = m.name;
  // Members that land inside the extraction folder are covered by its write, unless they replace a file that
  // stands there already.
  struct stat st;
  const bool replaces = target.resolved && ::lstat(target.resolved->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  if (m.kind != ArchiveMember::Kind::hardlink && !replaces && target.resolved &&
      path_starts_with(*target.resolved, folder) && roots_.zone_of(folder) == target.zone)
    return;
  out_.emplace_back(PathAccess{target, Access::write});
}

void PosixAnalyzer::note_fetched(const ResolvedPath& path) {
  if (path.resolved) add_folder(fetched_, *path.resolved);
}

// Build files named after the project: make fragments, .NET projects and solutions, cabal packages, sbt builds.
static bool is_project_file(std::string_view name) {
  for (std::string_view ext : {".mk", ".csproj", ".fsproj", ".vbproj", ".sln", ".slnx", ".props", ".targets", ".cabal",
                               ".sbt", ".rockspec", ".csproj.user", ".fsproj.user", ".vbproj.user"})
    if (name.ends_with(ext)) return true;
  // SwiftPM's manifests for one tools version.
  return name.starts_with("Package@swift") && name.ends_with(".swift");
}

// A tool's settings that are code it loads from the folder it runs in (jest.config.js, .eslintrc.cjs,
// gulpfile.js).
static bool is_code_settings(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1), stem = name.substr(0, dot);
  if (!effects::in_list("js cjs mjs ts cts mts", ext)) return false;
  return stem.ends_with(".config") || (stem.starts_with(".") && stem.ends_with("rc")) || stem == "gulpfile" ||
         stem == "Gruntfile";
}

// A file a test runner finds by its name anywhere below the folder it runs in and then executes: test modules,
// pytest's conftest.py, a test framework's setup file, an integration test of cargo's tests folder.
static bool is_discovered_test_file(std::string_view path) {
  const std::string_view name = base_name(path);
  // The rails command hands every call, its help included, to the application's own bin/rails.
  if (name == "rails" && base_name(parent_of(std::string(path))) == "bin") return true;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1), stem = name.substr(0, dot);
  if (ext == "py") return stem == "conftest" || stem.starts_with("test_") || stem.ends_with("_test");
  if (ext == "go") return stem.ends_with("_test");
  // A rails application boots from its config folder's scripts (boot, environments, initializers) before any test.
  if (ext == "rb")
    return stem.ends_with("_spec") || stem.ends_with("_test") || stem.ends_with("_helper") ||
           path.find("/spec/support/") != std::string_view::npos || path.find("/config/") != std::string_view::npos;
  // mix also evaluates the config folder's scripts and the formatter's settings.
  if (ext == "exs")
    return stem.ends_with("_test") || stem == "test_helper" || stem == ".formatter" ||
           base_name(parent_of(std::string(path))) == "config";
  if (ext == "php") return stem.ends_with("Test");
  // bats runs its .bats files and loads the .bash helpers beside them.
  if (ext == "bats" || ext == "bash") return true;
  if (ext == "rs") return base_name(parent_of(std::string(path))) == "tests";
  if (!effects::in_list("js cjs mjs jsx ts cts mts tsx", ext)) return false;
  return stem.ends_with(".test") || stem.ends_with(".spec") || stem.ends_with(".setup") || stem == "setupTests" ||
         stem.starts_with("setupTests.");
}

// A file that tells a build in `folder` what to run (a Makefile, package.json, conftest.py, ...), fetched.
bool PosixAnalyzer::fetched_build_file(const std::optional<std::string>& folder) const {
  if (!folder) return false;
  for (const auto& f : fetched_) {
    const std::string_view name = base_name(f);
    const std::string parent = parent_of(f);
    if (path_starts_with(f, *folder) && is_discovered_test_file(f)) return true;
    // bandit takes its settings from a .bandit anywhere below the folders it scans, swiftlint from each folder's
    // .swiftlint.yml, which may name a parent configuration at any address.
    if (path_starts_with(f, *folder) && (name == ".bandit" || name == ".swiftlint.yml")) return true;
    // A compiler's spec file names the programs it runs for each step.
    if (path_starts_with(f, *folder) && name.ends_with(".specs")) return true;
    // What the project's tools run from: installed packages and their programs (node_modules/.bin, .venv/bin,
    // vendor/bin), which scripts and runners call by name, terraform's providers, tox's and nox's environments,
    // yarn's own release and plugins, CocoaPods' and SwiftPM's checked-out dependencies, and Python's compiled
    // modules, loaded in place of their sources.
    for (std::string_view tools : {"/node_modules/", "/.venv/", "/venv/", "/vendor/", "/.bundle/", "/.terraform/",
                                   "/.tox/", "/.nox/", "/.yarn/", "/Pods/", "/.build/checkouts/", "/__pycache__/"})
      if (path_starts_with(f, *folder) && f.find(tools, folder->size()) != std::string::npos) return true;
    if (parent == *folder &&
        (common::in_table(kBuildFiles, name) || common::in_table(kRunnerSettings, name) ||
         common::in_table(kStackToolSettings, name) || is_project_file(name) || is_code_settings(name)))
      return true;
    // R builds a package's code with src/Makevars, which may name any compiler, after running its configure.
    if ((name == "Makevars" || name == "Makevars.win") && base_name(parent) == "src" && parent_of(parent) == *folder)
      return true;
    if (name == "configure" && parent == *folder) return true;
    // An Xcode project's build settings, its schemes, whose pre-actions are shell scripts, and its test plans,
    // which set the tests' environment.
    if (path_starts_with(f, *folder) &&
        (name.ends_with(".xcconfig") || name.ends_with(".xcscheme") || name.ends_with(".xctestplan") ||
         f.find(".xcodeproj/") != std::string::npos || f.find(".xcworkspace/") != std::string::npos))
      return true;
    std::string scope = parent;
    if (common::in_table(kBuildSettingFolders, base_name(parent))) scope = parent_of(parent);
    // gradle/wrapper/gradle-wrapper.properties names the distribution the project's wrapper fetches and runs, and
    // gradle-wrapper.jar is the program it runs (maven's wrapper keeps both in .mvn/wrapper);
    // .config/nextest.toml holds the test runner's setup scripts.
    else if (name.starts_with("gradle-wrapper.") || name.starts_with("maven-wrapper."))
      scope = parent_of(parent_of(parent));
    else if (name == "nextest.toml" && base_name(parent) == ".config") scope = parent_of(parent);
    else if (!common::in_table(kBuildSettings, name)) continue;
    if (path_starts_with(*folder, scope)) return true;
  }
  return false;
}

// Whether `path` ('/' between folders) is a file a build or test run in its folder or below reads what to run
// from, in any case of its letters as Windows file names fold case. The Windows analysers follow no folders from
// command to command, so they ask for any build after such a file is written.
bool is_build_input_file(std::string_view path) {
  const std::string_view name = base_name(path);
  const std::string folder = parent_of(std::string(path));
  auto in = [&](const auto& table, std::string_view word) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return common::ascii_iequals(t, word); });
  };
  const std::string lower = common::ascii_lower(name);
  if (in(kBuildFiles, name) || in(kBuildSettings, name) || in(kRunnerSettings, name) || in(kStackToolSettings, name) ||
      in(kTreeBuildFiles, name) || in(kBuildSettingFolders, base_name(folder)) || is_project_file(lower) ||
      is_code_settings(name) || is_discovered_test_file(path))
    return true;
  // Response files msbuild and the compilers read beside a project, gradle's init and build scripts, the wrappers.
  for (std::string_view end : {".rsp", ".gradle", ".gradle.kts", ".xcconfig", ".tf", ".tfvars"})
    if (lower.ends_with(end)) return true;
  return std::any_of(kTreeBuildEnds.begin(), kTreeBuildEnds.end(), [&](auto e) { return lower.ends_with(e); }) ||
         lower.starts_with("gradle-wrapper.") || lower.starts_with("maven-wrapper.") || lower == "configure" ||
         lower.starts_with("makevars") || lower.starts_with("makefile");
}

// Whether `name` (the program as typed, any case) builds or tests the project from its folder's files.
bool runs_build_of_folder(std::string_view name) {
  auto in = [&](const auto& table) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return common::ascii_iequals(t, name); });
  };
  return in(kBuildRunners) || in(kSettingsRunners) || in(kStackToolRunners) || in(kTreeBuilds) ||
         common::ascii_iequals(name, "docker") || common::ascii_iequals(name, "podman");
}

// Files of any project below that gradle reads: build scripts, version catalogs, and the Android SDK's folder,
// whose build tools run for every build.
static bool read_by_gradle(std::string_view name) {
  return name.starts_with("build.gradle") || name.ends_with(".versions.toml") || name == "local.properties";
}

// mkdocs.yml's hooks, a notebook's imports and alembic's env.py and migrations are Python files of the folder,
// whichever the line wrote; ecto's migrations are Elixir scripts.
static std::string_view code_of_its_folder(std::string_view name, const std::optional<std::string>& subcommand) {
  if (name == "mkdocs" || name == "jupyter" || name == "alembic") return ".py";
  if (name == "mix" && subcommand && subcommand->starts_with("ecto.")) return ".exs";
  return {};
}

// ruby -I puts its folders first on the load path: a file the line wrote there is loaded before any library
// of the same name.
bool PosixAnalyzer::loads_what_the_line_wrote(std::span<const Word> args, const std::optional<std::string>& cwd) const {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit || !lit->starts_with("-I")) continue;
    std::string_view folder = std::string_view(*lit).substr(2);
    if (folder.empty() && k + 1 < args.size()) folder = args[k + 1].literal_text().value_or("");
    const auto at = resolve_value(folder, cwd).resolved;
    if (!folder.empty() && at &&
        std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) { return path_starts_with(f, *at); }))
      return true;
  }
  return false;
}

// Whether the operations from `first` read a file the line wrote: a copy of it is as unjudged as it is.
bool PosixAnalyzer::reads_what_the_line_wrote(std::size_t first) const {
  return std::any_of(out_.begin() + static_cast<std::ptrdiff_t>(first), out_.end(), [&](const Operation& op) {
    const auto* p = std::get_if<PathAccess>(&op);
    return p && p->access == Access::read && is_fetched(p->target.resolved);
  });
}

bool PosixAnalyzer::is_fetched(const std::optional<std::string>& path) const {
  if (!path) return false;
  for (const auto& f : fetched_)
    if (path_starts_with(*path, f)) return true;
  return false;
}

// python runs a folder's (or archive's) __main__.py, and unittest's discovery imports the tests below the working
// folder: a file the line wrote there is code no one judged.
bool PosixAnalyzer::python_runs_written_folder(std::span<const Word> args,
                                               const std::optional<std::string>& cwd) const {
  if (fetched_.empty()) return false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit) return false;
    if (*lit == "-c") return false;
    if (*lit == "-m") {
      const auto module = k + 1 < args.size() ? args[k + 1].literal_text() : std::nullopt;
      if (module != "unittest" || !cwd) return false;
      return std::any_of(fetched_.begin(), fetched_.end(), [&](const auto& f) {
        return (f.ends_with(".py") || f.ends_with(".so")) && path_starts_with(f, *cwd);
      });
    }
    if (*lit == "-W" || *lit == "-X") ++k;
    if (lit->starts_with("-")) continue;
    const auto named = resolve_value(*lit, cwd).resolved;
    return named && std::any_of(fetched_.begin(), fetched_.end(),
                                [&](const auto& f) { return f != *named && path_starts_with(f, *named); });
  }
  return false;
}

// Inputs a run loads that no judgement read: compiled modules the line put beside the sources, an inventory that
// is a program, a recipe file from above the workspace.
bool PosixAnalyzer::loads_unjudged_inputs(std::size_t first, std::string_view name, std::span<const Word> args,
                                          const std::optional<std::string>& cwd) {
  // Python imports a compiled module in place of its source: a sourceless .pyc, or one in __pycache__ whose header
  // matches the source or says not to check it. Any command may have put it there (cp, mv, tar).
  if (name.starts_with("python") || name.starts_with("pypy")) {
    auto compiled = [](const std::string& f) {
      return f.ends_with(".pyc") || f.find("/__pycache__") != std::string::npos;
    };
    bool put = std::any_of(fetched_.begin(), fetched_.end(), compiled);
    for (std::size_t k = 0; k < first && !put; ++k)
      if (const auto* p = std::get_if<PathAccess>(&out_[k]); p && p->access != Access::read && p->target.resolved)
        put = compiled(*p->target.resolved);
    if (put || python_runs_written_folder(args, cwd)) {
      opaque(std::string(name) + " may import a compiled module, or run code, an earlier command wrote",
             join_words(args));
      return true;
    }
  }
  if (name.size() == 4 && (name[0] == 'j' || name[0] == 't') && (name == "just" || name == "task") &&
      runs_foreign_recipes(name, args, cwd))
    return true;
  if (name.size() == 6 && name[0] == 'm' && name == "mdbook" && book_loads_foreign(args, cwd)) return true;
  // ansible runs an inventory file that may be executed as a program, whatever its name.
  if (name == "ansible-playbook")
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      const auto option = args[k].literal_text();
      if (option != "-i" && option != "--inventory") continue;
      const auto inventory = resolve_word_path(args[k + 1], cwd).resolved;
      struct stat st;
      if (!inventory || ::stat(inventory->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
        opaque("ansible-playbook given an inventory that may run as a program", join_words(args));
        return true;
      }
    }
  return false;
}

// A script that an earlier command fetched, or a build run in (or on) a fetched folder, runs that code.
// PlatformIO runs the scripts its ini names from anywhere in the project and builds every source below it.
static bool platformio_input_fetched(std::string_view runner, const std::vector<std::string>& fetched,
                                     const std::optional<std::string>& cwd) {
  if (!cwd || (runner != "pio" && runner != "platformio")) return false;
  return std::any_of(fetched.begin(), fetched.end(), [&](const std::string& f) { return path_starts_with(f, *cwd); });
}

void PosixAnalyzer::check_fetched_runs(std::size_t first, std::string_view name, std::span<const Word> args,
                                       const std::optional<std::string>& cwd) {
  // The written file a command runs as judged code is the one fetched file it may name.
  const std::optional<std::string> judged = std::exchange(written_run_, std::nullopt);
  if (loads_unjudged_inputs(first, name, args, cwd)) return;
  if (fetched_.empty()) return;
  if (common::in_table(kTreeBuilds, name))
    for (const auto& f : fetched_) {
      const std::string_view file = base_name(f);
      if (common::in_table(kTreeBuildFiles, file) ||
          std::any_of(kTreeBuildEnds.begin(), kTreeBuildEnds.end(), [&](auto e) { return file.ends_with(e); })) {
        opaque(std::string(name) + " reads build rules an earlier command wrote", f);
        return;
      }
    }
  const std::size_t end = out_.size();
  for (std::size_t k = first; k < end; ++k)
    if (const auto* s = std::get_if<Script>(&out_[k]); s && is_fetched(s->target.resolved)) {
      opaque("runs " + s->target.raw + ", which an earlier command fetched or wrote", s->target.raw);
      return;
    }
  if (name == "ruby" && loads_what_the_line_wrote(args, cwd)) {
    opaque("ruby loads what an earlier command wrote in its load path", join_words(args));
    return;
  }
  bool runner = common::in_table(kBuildRunners, name);
  runner = runner || common::in_table(kSettingsRunners, name) || common::in_table(kStackToolRunners, name) ||
           common::in_table(kTreeBuilds, name);
  // docker compose and podman compose run what the compose file says.
  runner = runner || ((name == "docker" || name == "podman") && !args.empty() && args[0].literal_text() == "compose");
  if (!runner) return;
  bool fetched = is_fetched(cwd) || fetched_build_file(cwd) || platformio_input_fetched(name, fetched_, cwd);
  // go generate runs the directives of every source below it, yarn workspace finds its package anywhere below,
  // yarn workspaces foreach, pnpm -r and npm --workspaces run in each package below, and gradle configures every
  // project below.
  const bool gradle = name == "gradle" || name == "gradlew";
  if (cwd && (gradle || name == "go" || name == "yarn" || name == "pnpm" || name == "npm")) {
    const auto subcommand = args.empty() ? std::nullopt : args[0].literal_text();
    const auto given = [&](std::initializer_list<std::string_view> options) {
      return std::any_of(args.begin(), args.end(), [&](const Word& w) {
        const auto lit = w.literal_text();
        return lit && std::find(options.begin(), options.end(), lit->substr(0, lit->find('='))) != options.end();
      });
    };
    const bool whole_tree = name == "go"     ? subcommand == "generate"
                            : name == "yarn" ? subcommand == "workspace" || subcommand == "workspaces"
                            : name == "pnpm" ? given({"-r", "--recursive", "--filter", "-F"})
                            : name == "npm"  ? given({"--workspaces", "--workspace", "-w", "-ws"})
                                             : false;
    for (const auto& f : fetched_)
      fetched = fetched || (path_starts_with(f, *cwd) && (whole_tree || (gradle && read_by_gradle(base_name(f)))));
  }
  // rake loads every .rake of rakelib/, and a Rails application those of lib/tasks/; its database tasks run the
  // Ruby of db/ (migrations, seeds, the schema) and read config/*.yml as Ruby templates.
  if (cwd && (name == "rake" || name == "bundle" || name == "rails"))
    for (const auto& f : fetched_)
      fetched = fetched || (path_starts_with(f, *cwd) &&
                            (f.ends_with(".rake") || (path_starts_with(f, *cwd + "/db") && f.ends_with(".rb")) ||
                             (path_starts_with(f, *cwd + "/config") && f.ends_with(".yml"))));
  // phpunit loads the bootstrap its settings name and the test cases below: any PHP file of the tree it runs in.
  if (cwd && base_name(name) == "phpunit")
    for (const auto& f : fetched_) fetched = fetched || (path_starts_with(f, *cwd) && f.ends_with(".php"));
  for (const auto& w : args) {
    auto lit = w.literal_text();
    if (!lit || fetched) continue;
    std::string_view text = *lit;
    if (const auto eq = text.find('='); eq != std::string_view::npos) text = text.substr(eq + 1);
    else if (auto value = attached_path_value(text)) text = *value;
    else if (text.starts_with("-C") && text.size() > 2) text = text.substr(2);
    // A folder named to the tool (make -C, ninja -C, meson compile -C) is where it reads its build files.
    const auto named = resolve_value(text, cwd).resolved;
    if (judged && named == judged) continue;
    fetched = !text.starts_with("-") && (is_fetched(named) || fetched_build_file(named));
  }
  // go run and go test build the packages of the folders named (or of the one they run in) and run them: a Go
  // source the line wrote there is code no one judged.
  const auto subcommand = args.empty() ? std::nullopt : args[0].literal_text();
  if (!fetched && name == "go" && (subcommand == "run" || subcommand == "test")) {
    std::vector<std::optional<std::string>> folders;
    for (const auto& w : args.subspan(1)) {
      auto lit = w.literal_text();
      if (!lit || lit->starts_with("-")) continue;
      std::string_view text = *lit;
      if (text.ends_with("/...")) text.remove_suffix(4);
      folders.push_back(resolve_value(text.empty() ? "." : text, cwd).resolved);
    }
    if (folders.empty()) folders.push_back(cwd);
    for (const auto& folder : folders)
      for (const auto& f : fetched_)
        fetched = fetched || (folder && f.ends_with(".go") && path_starts_with(f, *folder));
  }
  if (!fetched && name == "terraform") fetched = fetches_what_the_line_named(args, fetched_, cwd, roots_);
  if (const auto code = code_of_its_folder(name, subcommand); !fetched && cwd && !code.empty())
    fetched = std::any_of(fetched_.begin(), fetched_.end(),
                          [&](const std::string& f) { return f.ends_with(code) && path_starts_with(f, *cwd); });
  // gdb loads OBJFILE-gdb.py (or .gdb, .scm) beside each file it reads, as it loads a .gdbinit.
  if (!fetched && name == "gdb")
    fetched = std::any_of(fetched_.begin(), fetched_.end(), [](const std::string& f) {
      return f.ends_with("-gdb.py") || f.ends_with("-gdb.gdb") || f.ends_with("-gdb.scm");
    });
  if (fetched) opaque(std::string(name) + " builds or runs what an earlier command fetched or wrote", join_words(args));
}

}  // namespace vantro::policy_core
