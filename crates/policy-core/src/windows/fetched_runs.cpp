// Files that one command of a line fetches or writes and a later one runs. The Windows analysers follow no
// file from command to command, so after a fetch every later run of a local file or build asks (in cmd, which
// looks for a program in the current folder before the search path, every later program), and so does a
// script the line itself wrote.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core::windows {
namespace {

// cmd's own commands, which no file can stand in for.
constexpr std::string_view kCmdBuiltins[] = {
    "echo",  "dir",   "type",   "copy",  "del",   "erase",    "move",     "ren",   "rename", "md",     "mkdir",
    "rd",    "rmdir", "cd",     "chdir", "pushd", "popd",     "set",      "if",    "for",    "call",   "start",
    "cls",   "ver",   "vol",    "title", "pause", "exit",     "goto",     "rem",   "shift",  "mklink", "assoc",
    "ftype", "path",  "prompt", "date",  "time",  "setlocal", "endlocal", "color", "verify", "break"};

// A remote named by a word or by the value after an option's "=" or ":"; host forms only for the copiers.
bool names_remote_word(std::string_view word, bool host_forms) {
  if (names_remote(word, host_forms, true)) return true;
  if (!word.starts_with('-') && !word.starts_with('/')) return false;
  const auto mark = word.find_first_of("=:");
  return mark != std::string_view::npos && names_remote(word.substr(mark + 1), host_forms, true);
}

bool fetches(const Exec& e) {
  const std::string head = common::ascii_lower(e.head);
  const bool host_forms = head == "scp" || head == "pscp" || head == "rsync" || head == "sftp" || head == "git";
  for (std::size_t k = 1; k < e.args.size(); ++k)
    if (names_remote_word(e.args[k], host_forms)) return true;
  return false;
}

// The command word names a file here: a folder part, or a program or script extension.
bool runs_local_file(const Exec& e) {
  if (e.args.empty()) return false;
  const std::string word = common::ascii_lower(e.args[0]);
  if (word.find_first_of("\\/") != std::string::npos) return true;
  for (std::string_view ext : {".exe", ".com", ".bat", ".cmd", ".ps1"})
    if (word.ends_with(ext)) return true;
  return false;
}

// Builds and test runners run what the folder's build files say.
constexpr std::string_view kBuildRunners[] = {"make", "gmake",  "nmake",    "ninja",  "cmake",  "msbuild", "dotnet",
                                              "npm",  "npx",    "yarn",     "pnpm",   "bun",    "cargo",   "go",
                                              "mvn",  "gradle", "gradlew",  "pip",    "pytest", "tox",     "poetry",
                                              "uv",   "deno",   "composer", "bundle", "rake",   "just"};

bool one_of(const Exec& e, std::span<const std::string_view> names) {
  const std::string head = common::ascii_lower(e.head);
  for (auto n : names)
    if (head == n) return true;
  return false;
}

// The interpreters, whose scripts and the modules they import (a test's conftest.py) are no Script here.
constexpr std::string_view kInterpreters[] = {"python", "python3", "py",   "pythonw", "node",    "deno",
                                              "bun",    "ruby",    "perl", "php",     "rscript", "pytest"};

// A file cmd runs for a bare command name when it lies in the current folder, found before the search path.
bool is_program_file(std::string_view path) {
  for (std::string_view ext : {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".msc"})
    if (path.ends_with(ext)) return true;
  return false;
}

// `program` (lower case, as typed) is a bare name that a written program file `path` (lower case) stands in for.
bool stands_in_for(std::string_view path, std::string_view program) {
  if (program.find_first_of("\\/:") != std::string_view::npos || !is_program_file(path)) return false;
  const auto slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  return stem == program || name == program;
}

// Sources a build compiles into what it then runs (a test, a program, a build script). TypeScript's checker runs
// none of what it reads; the test files a runner finds by name are build inputs.
bool is_compiled_source(std::string_view path) {
  for (std::string_view ext : {".rs", ".go", ".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".cs", ".fs", ".vb", ".java",
                               ".kt", ".kts", ".scala", ".swift", ".zig"})
    if (path.ends_with(ext)) return true;
  return false;
}

bool is_code(std::string_view path) {
  for (std::string_view ext :
       {".py", ".pyc", ".pth", ".js", ".mjs", ".cjs", ".ts", ".rb", ".rake", ".pl", ".pm", ".php", ".r"})
    if (path.ends_with(ext)) return true;
  return false;
}

// The project's TypeScript compiler reads the sources it is given and runs none of them.
bool only_type_checks(const Exec& e) {
  const std::string head = common::ascii_lower(e.head);
  if (head == "tsc") return true;
  return head == "npx" && e.args.size() > 1 && common::ascii_lower(e.args[1]) == "tsc";
}

// These shells run unconfined: a build after the line wrote its settings, its build scripts or sources runs
// what they say with the user's rights.
bool builds_what_the_line_wrote(const Exec& e, const std::vector<std::string>& written) {
  if (!one_of(e, kBuildRunners) && !runs_build_of_folder(e.head) && !common::ascii_iequals(e.head, "vstest.console"))
    return false;
  return std::any_of(written.begin(), written.end(), [](std::string path) {
    // An assembly the build loads its tasks from, or the tests vstest runs.
    if (is_compiled_source(path) || path.ends_with(".dll")) return true;
    std::replace(path.begin(), path.end(), '\\', '/');
    return is_build_input_file(path);
  });
}

// A listed item run by its name ("tests\\*.ps1" handed to ". $_") may be any file the line wrote in that folder.
bool wrote_script(const std::vector<std::string>& written, const std::string& script) {
  const std::size_t wild = script.find_first_of("*?");
  if (wild == std::string::npos) return std::find(written.begin(), written.end(), script) != written.end();
  const std::string_view folder = std::string_view(script).substr(0, script.rfind('\\', wild) + 1);
  return std::any_of(written.begin(), written.end(), [&](const std::string& w) { return w.starts_with(folder); });
}

// Pester runs every test script it finds below its path, and the modules they import.
bool runs_written_tests(const Exec& e, const std::vector<std::string>& written) {
  if (!common::ascii_iequals(e.head, "invoke-pester")) return false;
  return std::any_of(written.begin(), written.end(), [](const std::string& w) {
    return w.ends_with(".ps1") || w.ends_with(".psm1") || w.ends_with(".psd1");
  });
}

}  // namespace

// For each first letter, the lengths of cmd's own commands that start with it: this runs for every program of a
// cmd line, and the shape rules out most names without a comparison.
constexpr auto kCmdBuiltinShapes = [] {
  std::array<std::uint32_t, 26> shapes{};
  for (std::string_view b : kCmdBuiltins) shapes[static_cast<std::size_t>(b[0] - 'a')] |= 1U << b.size();
  return shapes;
}();

bool is_cmd_builtin(std::string_view name) {
  if (name.empty() || name.size() > 16 || name[0] < 'a' || name[0] > 'z' ||
      (kCmdBuiltinShapes[static_cast<std::size_t>(name[0] - 'a')] & (1U << name.size())) == 0)
    return false;
  for (std::string_view b : kCmdBuiltins)
    if (b.size() == name.size() && b[0] == name[0] && std::equal(b.begin() + 1, b.end(), name.begin() + 1)) return true;
  return false;
}

void note_fetched_runs(Operations& ops, bool cmd_lookup) {
  bool fetched = false;
  std::vector<std::string> written;  // lower case: Windows names fold case
  std::optional<std::string> run;
  for (const auto& op : ops) {
    if (const auto* p = std::get_if<PathAccess>(&op); p && p->access == Access::write && p->target.resolved)
      written.push_back(common::ascii_lower(*p->target.resolved));
    if (const auto* s = std::get_if<Script>(&op)) {
      const bool wrote = s->target.resolved && wrote_script(written, common::ascii_lower(*s->target.resolved));
      if (fetched || wrote) run = s->target.raw;
    }
    const auto* e = std::get_if<Exec>(&op);
    if (e && fetched && (runs_local_file(*e) || one_of(*e, kBuildRunners) || (cmd_lookup && !one_of(*e, kCmdBuiltins))))
      run = e->args.empty() ? e->head : e->args[0];
    // A build or a package manager's run loads the project's code too (a test runner's settings, the package
    // python -m imports from src/, a migration), and nothing confines it here.
    if (e && (one_of(*e, kInterpreters) || one_of(*e, kBuildRunners)) && !only_type_checks(*e) &&
        std::any_of(written.begin(), written.end(), is_code))
      run = e->args.empty() ? e->head : e->args[0];
    // A package's files and the shims in node_modules\.bin are what the package runners and builds start.
    if (e && !written.empty() && (one_of(*e, kBuildRunners) || one_of(*e, kInterpreters)) &&
        std::any_of(written.begin(), written.end(),
                    [](const std::string& w) { return w.find("\\node_modules\\") != std::string::npos; }))
      run = e->args.empty() ? e->head : e->args[0];
    if (e && !written.empty() && (builds_what_the_line_wrote(*e, written) || runs_written_tests(*e, written)))
      run = e->args.empty() ? e->head : e->args[0];
    if (e && cmd_lookup && !written.empty() && !e->args.empty() && !one_of(*e, kCmdBuiltins)) {
      const std::string typed = common::ascii_lower(e->args[0]);
      if (std::any_of(written.begin(), written.end(), [&](const std::string& w) { return stands_in_for(w, typed); }))
        run = e->args[0];
    }
    if (run) break;
    fetched = fetched || (e && fetches(*e));
  }
  if (run) ops.emplace_back(Opaque{"runs " + *run + " after the line fetched or wrote it", *run});
}

}  // namespace vantro::policy_core::windows
