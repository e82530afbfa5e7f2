#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core::windows {

// Words as a user would read them back, blank-separated; for notes and explanations.
template <class Word>
std::string join_word_display(std::span<const Word> words) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) out += ' ';
    out += words[k].display_text();
  }
  return out;
}

inline bool has_typographic_quotes(std::string_view text) {
  return text.find('\xe2') != std::string_view::npos || text.find('\xef') != std::string_view::npos;
}

// The command as judged: PowerShell reads the typographic quotation marks (U+2018-U+201B, U+201C-U+201E)
// as quotes, so they become ASCII ones. cmd.exe does not, and a program's narrow code page turns the
// full-width ones into quotes, so they are dropped instead: what they seem to quote is judged both as the
// program's words and with cmd's operators in it.
inline std::string with_ascii_quotes(std::string_view text, bool powershell) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto b = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (k + 2 < text.size() && b(k) == 0xe2 && b(k + 1) == 0x80 && b(k + 2) >= 0x98 && b(k + 2) <= 0x9e) {
      if (powershell) out += b(k + 2) <= 0x9b ? '\'' : '"';
      k += 2;
    } else if (k + 2 < text.size() && b(k) == 0xef && b(k + 1) == 0xbc && (b(k + 2) == 0x82 || b(k + 2) == 0x87)) {
      k += 2;
    } else {
      out += text[k];
    }
  }
  return out;
}

// The last path component, with either separator.
inline std::string_view last_component(std::string_view text) {
  auto slash = text.find_last_of("\\/");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// git forms whose settings, options or subcommands run programs: -c settings, another git folder, config
// changes (a setting can name a pager, hook folder or fsmonitor) and the subcommands that run commands.
// After the subcommand, -c is that subcommand's own (switch -c, branch -c, grep -c), except clone's -c, which
// writes a setting into the new repository.
inline bool git_may_run_programs(const std::vector<std::optional<std::string>>& args) {
  bool config = false, reading = false;
  std::optional<std::string_view> sub;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto& a = args[k];
    if (!a) {
      if (!sub) sub = std::string_view();  // an unknown subcommand: every -c counts
      continue;                            // a dynamic argument already keeps the command from being static
    }
    const std::string& t = *a;
    const bool own_c = sub && !sub->empty() && *sub != "clone" && *sub != "submodule";
    if (!sub && !t.starts_with('-')) sub = t;
    // A global option's value is not the subcommand.
    if (!sub && k + 1 < args.size() &&
        (t == "-C" || t == "--work-tree" || t == "--namespace" || t == "--super-prefix" || t == "--attr-source" ||
         t == "--git-dir" || t == "--config-env" || t == "--exec-path" || t == "--list-cmds"))
      ++k;
    if ((t.starts_with("-c") && !own_c) || t.starts_with("--config-env") || t.starts_with("--exec-path") ||
        t.starts_with("--git-dir") || t == "--bare" || t == "--mirror" || t.starts_with("--separate-git-dir") ||
        t == "-x" || t.starts_with("--exec") || t.starts_with("--extcmd") || t == "foreach" || t == "run" ||
        t == "filter-branch" || t == "difftool" || t == "mergetool")
      return true;
    if (t == "config") config = true;
    if (t.starts_with("--get") || t == "-l" || t == "--list" || t == "get" || t == "list") reading = true;
  }
  return config && !reading;
}

// Shells and interpreters that the Windows analysers do not follow: a shell given any argument, and an
// interpreter given inline code (or a dynamic argument), run what cannot be judged here.
// python -m of a test runner or checker of the project's code (py -3 -m pytest): it runs the project's own code,
// as the runner started by its own name does. py's version choice (-3, -3.12, -V:3.12) comes before it.
inline bool runs_project_checker(std::string_view base, const std::vector<std::optional<std::string>>& args,
                                 std::size_t& module_end) {
  constexpr std::string_view kCheckers[] = {"pytest", "unittest", "mypy",      "pylint",   "flake8", "black",
                                            "isort",  "ruff",     "json.tool", "pyflakes", "pip"};
  if (base != "python" && base != "python3" && base != "py") return false;
  for (std::size_t k = 0; k < args.size() && args[k]; ++k) {
    const std::string_view a = *args[k];
    if (a == "-m") {
      if (k + 1 >= args.size() || !args[k + 1]) return false;
      for (auto c : kCheckers)
        if (c == *args[k + 1]) {
          module_end = k + 2;
          return true;
        }
      return false;
    }
    const bool version =
        base == "py" && (a.starts_with("-V:") || (a.size() > 1 && a[0] == '-' && a[1] >= '2' && a[1] <= '3' &&
                                                  a.find_first_not_of("0123456789.", 1) == std::string_view::npos));
    if (!version && a != "-u" && a != "-B" && a != "-q") return false;
  }
  return false;
}

// An option of those checkers that loads settings, plugins or an interpreter, or puts its files where it names
// (pytest empties its basetemp first and keeps its cache at the rootdir); or any value after '=' that leaves the
// folder: a drive, a root, the home, a variable or "..".
inline bool checker_setting(std::string_view a) {
  constexpr std::string_view kSettings[] = {
      "--basetemp",      "--rootdir",       "--confcutdir",        "--override-ini",  "-o",       "--rcfile",
      "--init-hook",     "--load-plugins",  "--config-file",       "--append-config", "--config", "--settings",
      "--settings-path", "--settings-file", "--python-executable", "--cache-dir"};
  const std::size_t eq = a.find('=');
  for (auto s : kSettings)
    if (s == a.substr(0, eq)) return true;
  if (eq == std::string_view::npos || !a.starts_with('-')) return false;
  const std::string_view v = a.substr(eq + 1);
  return (v.size() > 1 && v[1] == ':') || v.starts_with('\\') || v.starts_with('/') || v.starts_with('~') ||
         v.find_first_of("%$") != std::string_view::npos || v.find("..") != std::string_view::npos;
}

inline bool only_shows_its_version(std::string_view base, std::string_view a) {
  const bool python = base.starts_with("py");  // python's -v is verbose and still reads its input
  return a == "--version" || a == "-h" || a == "--help" || a == (python ? "-V" : "-v") || a == "-version";
}

inline bool runs_foreign_code(std::string_view base, const std::vector<std::optional<std::string>>& args) {
  constexpr std::string_view kShells[] = {"bash",    "sh",       "zsh",      "dash",    "fish",
                                          "ksh",     "wsl",      "busybox",  "mshta",   "wscript",
                                          "cscript", "rundll32", "regsvr32", "conhost", "forfiles"};
  constexpr std::string_view kInterpreters[] = {"python", "python3", "py",  "pythonw", "node",    "perl", "ruby",
                                                "php",    "deno",    "bun", "lua",     "rscript", "java"};
  for (auto s : kShells)
    if (s == base) return true;
  if (base == "msiexec") return true;  // installs and runs packages, from the network too
  if (base == "git") return git_may_run_programs(args);
  for (auto i : kInterpreters) {
    if (i != base) continue;
    std::size_t module_end = 0;
    const bool checker = runs_project_checker(base, args, module_end);
    // Without a script ("-" or options only) it runs what its input holds.
    bool script = checker;
    for (std::size_t k = checker ? module_end : 0; k < args.size(); ++k) {
      const auto& a = args[k];
      if (!a || (checker && checker_setting(*a))) return true;
      if (*a == "-c" || *a == "-e" || *a == "-p" || *a == "-r" || *a == "-m" || *a == "-E" || *a == "--eval" ||
          *a == "--print" || *a == "-jar")
        return true;
      script = script || !a->starts_with('-') || only_shows_its_version(base, *a);
    }
    return !script;
  }
  return false;
}

}  // namespace vantro::policy_core::windows
