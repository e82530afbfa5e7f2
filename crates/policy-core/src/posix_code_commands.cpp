// Programs whose arguments carry commands, code, settings or write targets: find's actions, git's
// settings and command-running subcommands, archivers and downloaders, editors and pagers given commands,
// builtins that change how the rest of the script is read, and operands of programs no table models.
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "debugger_line.hpp"
#include "effect_words.hpp"
#include "read_only_sql.hpp"
#include "repository_folder_names.hpp"
#include "submodule_sources.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::policy_core {
namespace {

// Programs that never open their operands: nothing is recorded for them.
constexpr std::array<std::string_view, 30> kNoFileEffect{
    "echo",  "printf", "true",  "false", "test",     "[",      "[[",    "expr",   "basename", "dirname",
    "seq",   "sleep",  "which", "type",  "printenv", "date",   "id",    "whoami", "uname",    "hostname",
    "nproc", "yes",    "pwd",   "kill",  "exit",     "return", "shift", ":",      "break",    "continue"};
// Programs that only look at their operands: what they name outside the workspace is a read.
constexpr std::array<std::string_view, 8> kListers{"ls",       "dir",   "vdir",   "tree",
                                                   "realpath", "namei", "lsattr", "getfacl"};
constexpr std::array<std::string_view, 9> kVimFamily{"vi",   "vim",  "nvim", "view", "vimdiff",
                                                     "gvim", "rvim", "evim", "gview"};
// git settings that change only how git shows or records things; every other -c setting may name a
// program (core.pager, core.sshCommand, core.fsmonitor, alias.*, diff.external, ...).
constexpr std::array<std::string_view, 22> kSafeGitSettings{"user.name",          "user.email",
                                                            "core.quotepath",     "core.autocrlf",
                                                            "core.safecrlf",      "core.eol",
                                                            "init.defaultbranch", "merge.conflictstyle",
                                                            "pull.rebase",        "pull.ff",
                                                            "push.default",       "column.ui",
                                                            "log.date",           "log.decorate",
                                                            "diff.renames",       "status.short",
                                                            "status.branch",      "commit.verbose",
                                                            "fetch.prune",        "branch.sort",
                                                            "tag.sort",           "i18n.logoutputencoding"};

// Options whose value is a folder searched for headers, libraries or frameworks: read, not written.
constexpr std::array<std::string_view, 10> kSearchPathOptions{
    "-I", "-L", "-F", "-isystem", "-iquote", "-idirafter", "-include", "-imacros", "-isysroot", "-iframework"};

bool looks_like_path(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '/' || t[0] == '~') return true;
  return t == ".." || t.starts_with("../") || t.find("/../") != std::string_view::npos || t.ends_with("/..");
}

std::optional<std::string> literal(const Word& w) { return w.literal_text(); }

// A long option's name and inline value ("--name=value").
std::pair<std::string_view, std::optional<std::string_view>> split_long(std::string_view t) {
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return {t, std::nullopt};
  return {t.substr(0, eq), t.substr(eq + 1)};
}

// Interpreters without an analysed option table: code given inline or on stdin is not judged.
constexpr std::array<std::string_view, 14> kOtherInterpreters{"tclsh",  "wish",   "expect",    "Rscript", "R",
                                                              "julia",  "jshell", "osascript", "guile",   "irb",
                                                              "groovy", "scala",  "elixir",    "erl"};

// Code of a fixed text only: the project's declared packages installed, tested or listed, and the release asked.
// Out of line: rarely reached, and it would keep its caller from being inlined on every command.
[[gnu::noinline]] bool fixed_inline_code(std::string_view name, std::span<const Word> args) {
  static constexpr std::string_view kJulia[] = {"using Pkg; Pkg.instantiate()", "using Pkg; Pkg.test()",
                                                "using Pkg; Pkg.status()",      "import Pkg; Pkg.instantiate()",
                                                "import Pkg; Pkg.test()",       "import Pkg; Pkg.status()"};
  if (args.size() != 3) return false;
  const auto code = literal(args[2]);
  if (!code) return false;
  if (name == "julia")
    return (literal(args[0]) == "--project=." || literal(args[0]) == "--project") && literal(args[1]) == "-e" &&
           common::in_table(kJulia, *code);
  return name == "erl" && literal(args[0]) == "-noshell" && literal(args[1]) == "-eval" &&
         *code == "io:format(\"~p~n\", [erlang:system_info(otp_release)]), halt().";
}

// Database client commands and SQL that read or write files of this machine: sqlite3's dot commands
// (.backup, .output, .read, ...), psql's backslash commands (\o, \copy, \i, ...), ATTACH, VACUUM INTO,
// file functions and outfiles. The listing and formatting commands are left alone.
bool client_command_touches_files(std::string_view text) {
  constexpr std::string_view kSafeDot =
      ".tables .schema .headers .mode .indexes .indices .dump .quit .exit .help "
      ".show .width .nullvalue .separator .databases .timer .changes .stats .eqp "
      ".fullschema .print .bail .echo";
  constexpr std::string_view kSafeSlash = "d dt dn di dv df du dp ds dT l x timing q conninfo pset echo ? encoding";
  const std::string lower = common::ascii_lower(text);
  for (std::string_view sql : {"attach", "vacuum into", "load_extension", "readfile(", "writefile(", "edit(",
                               "into outfile", "into dumpfile", "load_file(", "load data", "copy ", "pg_read_file",
                               "pg_read_binary_file", "lo_import", "lo_export", "source ", "tee ", "install ", "load "})
    if (lower.find(sql) != std::string::npos) return true;
  std::size_t line = 0;
  while (line < lower.size()) {
    const std::size_t end = std::min(lower.find('\n', line), lower.size());
    const std::string_view l = std::string_view(lower).substr(line, end - line);
    const std::size_t start = l.find_first_not_of(" \t");
    if (start != std::string_view::npos && l[start] == '.') {
      const std::string_view word = l.substr(start, l.find_first_of(" \t;", start) - start);
      if (!effects::in_list(kSafeDot, word)) return true;
    }
    line = end + 1;
  }
  for (std::size_t k = lower.find('\\'); k != std::string::npos; k = lower.find('\\', k + 1)) {
    std::size_t e = k + 1;
    while (e < lower.size() && (is_ascii_alpha(lower[e]) || lower[e] == '?')) ++e;
    if (!effects::in_list(kSafeSlash, std::string_view(lower).substr(k + 1, e - k - 1))) return true;
  }
  return false;
}

// Programs that run commands handed to them in their arguments (or, for some, on stdin), whose
// syntax this analyser does not follow: the reason, or nothing when the form is harmless.
std::optional<std::string> runs_given_commands(std::string_view name, std::span<const Word> args) {
  auto any = [&](auto pred) {
    for (const auto& w : args) {
      auto l = option_with_token_value(w) ? std::optional<std::string>(w.render()) : literal(w);
      if (!l || pred(std::string_view(*l))) return true;
    }
    return false;
  };
  if ((name == "mapfile" || name == "readarray") && any([](auto t) { return t.starts_with("-C"); }))
    return "runs its -C callback";
  if (name == "compgen" && any([](auto t) { return t.starts_with("-C") || t.starts_with("-F"); }))
    return "runs a command or function to complete";
  if (name == "make" || name == "gmake") {
    auto stdin_name = [](std::string_view t) {
      return t == "-" || t == "/dev/stdin" || t == "/dev/fd/0" || t == "/proc/self/fd/0";
    };
    bool from_stdin = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string t = literal(args[k]).value_or("");
      if ((t == "-f" || t == "--file" || t == "--makefile") && k + 1 < args.size())
        from_stdin = from_stdin || stdin_name(literal(args[k + 1]).value_or(""));
      else if (t.starts_with("-f") && !t.starts_with("--")) from_stdin = from_stdin || stdin_name(t.substr(2));
      else if (t.starts_with("--file=") || t.starts_with("--makefile="))
        from_stdin = from_stdin || stdin_name(t.substr(t.find('=') + 1));
    }
    // A variable given on the command line (CC=..., MAKEFLAGS=...) is set for every rule, as from the environment.
    auto hooks = [](std::string_view t) {
      const auto eq = t.find('=');
      if (eq == std::string_view::npos || eq == 0 || t.starts_with("-")) return false;
      std::string_view variable = t.substr(0, eq);
      if (variable.ends_with(':') || variable.ends_with('+') || variable.ends_with('?')) variable.remove_suffix(1);
      return names_build_hook(variable, t.substr(eq + 1));
    };
    if (from_stdin || any([&](auto t) {
          return t.starts_with("--eval") || t.starts_with("-E") || t == "-f-" || t.starts_with("--file=-") ||
                 t.starts_with("SHELL=") || t.starts_with("SHELL:=") || t.starts_with(".SHELLFLAGS") ||
                 t.starts_with("MAKESHELL=") || hooks(t);
        }))
      return "given rules or a shell in its arguments";
  }
  // Source read from the input is the line's own code (a here-document), compiled and perhaps run; what it
  // includes is read as well.
  if (effects::c_family_compiler(name) || name == "tcc" || name == "rustc" || name == "javac" || name == "go" ||
      name == "zig") {
    if (any([](auto t) { return t == "-" || t == "/dev/stdin" || t == "/dev/fd/0" || t == "/proc/self/fd/0"; }) ||
        (name == "tcc" && any([](auto t) { return t == "-run"; })))
      return "compiles code from its input or runs it at once";
  }
  if (name == "crontab" && !any([](auto t) { return t == "-l"; })) return "installs commands to run later";
  if (name == "at" || name == "batch" || name == "tmux") return "runs commands outside this command";
  if (name == "sqlite3" || name == "psql" || name == "mysql" || name == "mariadb" || name == "duckdb") {
    if (any([](auto t) {
          return t.find("\\!") != std::string_view::npos || t.find(".shell") != std::string_view::npos ||
                 t.find(".system") != std::string_view::npos || t.starts_with("system ") || t == "-cmd" ||
                 t.find("\\o |") != std::string_view::npos || t.find("\\o|") != std::string_view::npos ||
                 t.find(".output |") != std::string_view::npos || t.find(".once |") != std::string_view::npos;
        }))
      return "given client commands that run programs";
    if (any(client_command_touches_files)) return "given client commands that read or write files";
  }
  if ((name == "gdb" || name == "lldb") && any([](auto t) {
        return t == "-ex" || t == "--ex" || t.starts_with("-eval-command") || t.starts_with("--eval-command") ||
               t == "-x" || t == "-o" || t == "--one-line" || t == "-s" || t == "--source" || t == "-iex";
      }))
    return "given debugger commands";
  if (common::in_table(kOtherInterpreters, name) && !fixed_inline_code(name, args) &&
      !(args.size() == 1 && effects::in_list("--version -v --help -h", literal(args[0]).value_or("")))) {
    const bool operand = any([](auto t) { return !t.starts_with("-"); });
    if (!operand ||
        any([](auto t) { return t == "-c" || t == "-e" || t == "-E" || t == "-eval" || t.starts_with("--eval"); }))
      return "given code inline or on stdin";
  }
  return std::nullopt;
}

// Where pnpm's or yarn's exec stands, after their own options (pnpm -r runs it in every package).
std::optional<std::size_t> package_exec_at(std::string_view name, std::span<const Word> args) {
  if (name != "pnpm" && name != "yarn") return std::nullopt;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const auto option = literal(args[k]).value_or("");
    if (effects::in_list("-C --dir --filter -F --cwd", option)) ++k;
    else if (!option.starts_with("-")) break;
  }
  if (k < args.size() && literal(args[k]) == "exec") return k;
  return std::nullopt;
}

// "yarn jest", "pnpm vitest run": a word that is none of their own commands runs the project's script of that name,
// or else its program in node_modules/.bin. Where that word stands, after their own options.
std::optional<std::size_t> package_program_at(std::string_view name, std::span<const Word> args) {
  constexpr std::string_view kYarn =
      "access add audit autoclean bin cache check config constraints create dedupe dlx exec explain "
      "generate-lock-entry global help import info init install licenses link list login logout node npm outdated "
      "owner pack patch patch-commit plugin policies publish rebuild remove run search set stage tag team test unlink "
      "unplug up upgrade upgrade-interactive version versions why workspace workspaces";
  constexpr std::string_view kPnpm =
      "add approve-builds audit bin c cat-file cat-index config create dedupe deploy dlx doctor env exec fetch "
      "find-hash help i ignored-builds import init install install-test it licenses link list ln ls outdated pack "
      "patch patch-commit patch-remove prune publish rb rebuild recursive remove rm root run sbom self-update server "
      "setup start store t test un uninstall unlink up update upgrade why";
  if (name != "pnpm" && name != "yarn") return std::nullopt;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const auto option = literal(args[k]).value_or("");
    if (effects::in_list("-C --dir --cwd", option)) ++k;
    else if (!option.starts_with("-")) break;
    // Any other setting may name what they load or run first (--use-yarnrc, --node-options).
    else if (!option.starts_with("--dir=") && !option.starts_with("--cwd=") && !effects::in_list("-s --silent", option))
      return std::nullopt;
  }
  const auto word = k < args.size() ? literal(args[k]) : std::nullopt;
  if (!word || effects::in_list(name == "yarn" ? kYarn : kPnpm, *word)) return std::nullopt;
  return k;
}

// "npm --prefix web exec vitest run": the folder --prefix names, as -C names pnpm's, and where the program
// stands. Other options (a package to fetch, -c) keep npm's own judgement.
std::optional<std::pair<std::vector<Word>, std::size_t>> npm_exec_at(std::string_view name,
                                                                     std::span<const Word> args) {
  if (name != "npm") return std::nullopt;
  std::vector<Word> folder;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const auto option = literal(args[k]).value_or("");
    std::optional<std::string> named;
    if (option == "--prefix" && k + 1 < args.size()) named = literal(args[++k]);
    else if (option.starts_with("--prefix=")) named = option.substr(9);
    else break;
    if (!named) return std::nullopt;
    folder.clear();
    folder.emplace_back().push_text("--dir");
    folder.emplace_back().push_text(*named);
  }
  if (k >= args.size() || !effects::in_list("exec x", literal(args[k]).value_or(""))) return std::nullopt;
  if (++k < args.size() && literal(args[k]) == "--") ++k;
  if (k >= args.size() || literal(args[k]).value_or("-").starts_with("-")) return std::nullopt;
  return std::pair{std::move(folder), k};
}

// uv run, poetry run and bundle exec run the command after their options in the project's environment, which
// uv first brings to what the project declares; coverage run measures what python runs, the module or script
// after its options. The command's words, or none when no command follows.
std::optional<std::vector<Word>> command_run_by(std::string_view name, std::span<const Word> args) {
  const bool coverage = name == "coverage";
  if (args.empty() || !(coverage || name == "uv" || name == "poetry" || name == "bundle" || name == "bundler"))
    return std::nullopt;
  const auto sub = literal(args[0]);
  std::vector<Word> run;
  std::size_t k = 1;
  if (sub == (name.starts_with("bundle") ? "exec" : "run") && !coverage) {
    while (k < args.size() && literal(args[k]).value_or("-").starts_with("-")) {
      const auto option = literal(args[k]).value_or("");
      k += option == "--extra" || option == "--group" || option == "--package" ? 2 : 1;
      if (option == "--") break;
    }
    if (k >= args.size()) return run;
  } else if (coverage && sub == "run") {
    for (; k < args.size(); ++k) {
      const auto option = literal(args[k]).value_or("");
      if (option == "-m" || option == "--module" || !option.starts_with("-")) break;
      if (effects::in_list("--source --omit --include --concurrency --context --data-file --rcfile", option)) ++k;
    }
    run.emplace_back().push_text("python3");
  } else {
    return std::nullopt;
  }
  run.insert(run.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(k, args.size())), args.end());
  return run;
}

}  // namespace

// The program of the package's own node_modules/.bin (or of a folder above it, up to the workspace) that a package
// manager's exec runs, in the folder its -C or --dir names: a file of the project, judged as one (a link, as the
// installers make them, where it leads). Any other program runs in that folder too.
std::optional<PosixAnalyzer::PackageBin> PosixAnalyzer::package_bin(std::span<const Word> options,
                                                                    std::span<const Word> run,
                                                                    const std::optional<std::string>& cwd) const {
  if (!cwd) return std::nullopt;
  std::optional<std::string> folder = cwd;
  for (std::size_t k = 0; k < options.size(); ++k) {
    const auto option = literal(options[k]).value_or("");
    if ((option == "-C" || option == "--dir" || option == "--cwd") && k + 1 < options.size()) {
      const auto named = literal(options[++k]);
      folder = named ? resolve_value(*named, cwd).resolved : std::nullopt;
    } else if (option.starts_with("--dir=") || option.starts_with("--cwd=")) {
      folder = resolve_value(option.substr(6), cwd).resolved;
    } else if (option == "-F" || option == "--filter" || option == "-r" || option == "--recursive") {
      return std::nullopt;  // every package that matches, each in its own folder
    }
  }
  if (!folder || !path_starts_with(*folder, roots_.workspace)) return std::nullopt;
  const auto program = run.empty() ? std::nullopt : literal(run[0]);
  if (!program || program->empty() || program->starts_with('-') || program->find('/') != std::string::npos)
    return PackageBin{"", *folder};
  for (std::string dir = *folder; path_starts_with(dir, roots_.workspace); dir = dir.substr(0, dir.rfind('/'))) {
    struct stat st;
    const std::string bin = dir + "/node_modules/.bin/" + *program;
    if (::stat(bin.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return PackageBin{bin, *folder};
    if (dir == roots_.workspace) break;
  }
  return PackageBin{"", *folder};
}

ResolvedPath PosixAnalyzer::resolve_value(std::string_view text, const std::optional<std::string>& cwd) const {
  return classify_posix_path(roots_, text, cwd, false);
}

void PosixAnalyzer::analyze_nested_text(std::string_view text, const AnalysisState& state, unsigned depth) {
  AnalysisState copy = state;
  analyze_text(text, copy, depth + 1);
}

void PosixAnalyzer::analyze_nested_words(std::vector<Word> words, const AnalysisState& state, unsigned depth) {
  if (words.empty()) return;
  if (depth + 1 > kMaxNestingDepth) {
    opaque("recursion depth exceeded", first_chars(join_words(words), kMaxSnippetChars));
    return;
  }
  SimpleCommand command;
  command.words = std::move(words);
  AnalysisState copy = state;
  analyze_simple_command(command, copy, depth + 1);
}

void PosixAnalyzer::record_outside_operands(std::span<const Word> args, const std::optional<std::string>& cwd,
                                            std::optional<Access> kind, bool compiler) {
  bool options = true;
  bool search_value = false;  // the word after a search-path option given apart
  for (const auto& w : args) {
    auto lit = w.literal_text();
    const bool searched = std::exchange(search_value, false);
    if (!lit) continue;
    std::string_view text = *lit;
    if (options && text == "--") {
      options = false;
      continue;
    }
    const bool option = options && text.size() >= 2 && text[0] == '-';
    std::optional<Access> access = searched ? std::nullopt : kind;
    // NAME=value operands and --name=value options name their value; so does the rest of a short option
    // word ("-o../x", "-I/usr/include"), as the next word would.
    const auto eq = text.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      text = text.substr(eq + 1);
    } else if (option && compiler && text.size() > 2 && (text[1] == 'I' || text[1] == 'L' || text[1] == 'F')) {
      // A compiler's search path is the whole rest of the word ("-Isrc/include"), never a write.
      access = std::nullopt;
      text = text.substr(2);
    } else if (option) {
      const auto value = attached_path_value(text);
      search_value = common::in_table(kSearchPathOptions, text);
      if (!value) continue;
      if (common::in_table(kSearchPathOptions, text.substr(0, text.size() - value->size()))) access = std::nullopt;
      text = *value;
    }
    auto r = classify_posix_path(roots_, text, cwd, w.has_pattern);
    if (r.zone == Zone::sensitive) out_.emplace_back(PathAccess{std::move(r), Access::read});
    else if (access && looks_like_path(text) && r.zone != Zone::workspace)
      out_.emplace_back(PathAccess{std::move(r), *access});
  }
}

// The command a package manager or a project's runner runs for the line (pnpm exec, uv run, poetry run, bundle
// exec, coverage run), judged as its own in the folder it runs in; false when `name` runs none.
bool PosixAnalyzer::run_through_package_manager(std::string_view name, std::span<const Word> args,
                                                const AnalysisState& state, unsigned depth) {
  // pnpm exec and yarn exec run the program named after them, from the project or the search path.
  if (const auto k = package_exec_at(name, args)) {
    std::vector<Word> run(args.begin() + static_cast<std::ptrdiff_t>(*k) + 1, args.end());
    AnalysisState in_package = state;
    if (auto bin = package_bin(args.first(*k), run, state.cwd)) {
      in_package.cwd = std::move(bin->folder);
      if (!bin->program.empty()) {
        run[0] = Word{};
        run[0].push_text(bin->program);
      }
    } else if (!run.empty() && run[0].render().find('/') != std::string::npos) {
      in_package.cwd.reset();  // a path from a folder not known here, or from each of many
    }
    analyze_nested_words(std::move(run), in_package, depth);
    return true;
  }
  // Only a program the project holds: any other name is a script of package.json, or is not found (npm's exec
  // fetches it).
  const auto npm = name == "npm" ? npm_exec_at(name, args) : std::nullopt;
  if (const auto k = npm ? std::optional<std::size_t>(npm->second)
                         : (name == "pnpm" || name == "yarn" ? package_program_at(name, args) : std::nullopt)) {
    std::vector<Word> run(args.begin() + static_cast<std::ptrdiff_t>(*k), args.end());
    if (auto bin = package_bin(npm ? std::span<const Word>(npm->first) : args.first(*k), run, state.cwd);
        bin && !bin->program.empty()) {
      for (auto it = out_.rbegin(); it != out_.rend(); ++it)
        if (auto* manager = std::get_if<Exec>(&*it); manager && manager->head == name) {
          manager->known_form = true;  // the program it runs is judged below
          break;
        }
      AnalysisState in_package = state;
      in_package.cwd = std::move(bin->folder);
      run[0] = Word{};
      run[0].push_text(bin->program);
      analyze_nested_words(std::move(run), in_package, depth);
      return true;
    }
  }
  // uv's and poetry's own options come before the command; --directory and -C move into the folder they name
  // before it runs.
  std::size_t own = 0;
  std::optional<std::optional<std::string>> moved;
  while ((name == "uv" || name == "poetry") && own < args.size()) {
    const std::string option = literal(args[own]).value_or("");
    if (!option.starts_with('-')) break;
    std::optional<std::string> folder;
    bool names_folder = true;
    if ((option == "--directory" || (name == "poetry" && option == "-C")) && own + 1 < args.size())
      folder = literal(args[++own]);
    else if (option.starts_with("--directory=")) folder = option.substr(12);
    else if (name == "poetry" && option.starts_with("-C")) folder = option.substr(option.starts_with("-C=") ? 3 : 2);
    else names_folder = false;
    ++own;
    if (names_folder) moved = folder ? resolve_value(*folder, moved ? *moved : state.cwd).resolved : std::nullopt;
  }
  const auto run = command_run_by(name, args.subspan(own));
  if (!run) return false;
  if (run->empty()) return true;
  const bool outer = std::exchange(project_environment_, name == "uv" || name == "poetry");
  if (!moved) {
    analyze_nested_words(*run, state, depth);
  } else {
    AnalysisState in_folder = state;
    in_folder.cwd = std::move(*moved);
    analyze_nested_words(*run, in_folder, depth);
  }
  project_environment_ = outer;
  return true;
}

PosixAnalyzer::CodeCommand PosixAnalyzer::analyze_code_command(std::string_view name, std::span<const Word> args,
                                                               AnalysisState& state, unsigned depth) {
  if (run_through_package_manager(name, args, state, depth)) return CodeCommand::done;
  if (name == "hyperfine" && analyze_benchmark(name, args, state, depth)) return CodeCommand::done;
  // Delve reads its debugger commands from its input.
  if (current_stdin_fed_ && name == "dlv") {
    opaque("dlv given debugger commands on its input (not analyzed)", join_words(args));
    return CodeCommand::done;
  }
  if (common::in_table(kNoFileEffect, name)) {
    if (name == "printf") (void)check_shell_setting(name, args);
    record_outside_operands(args, state.cwd, std::nullopt);
    return CodeCommand::done;
  }
  if (common::in_table(kListers, name)) {
    record_outside_operands(args, state.cwd, Access::read);
    return CodeCommand::done;
  }
  if (name == "find") {
    analyze_find(args, state, depth);
    return CodeCommand::done;
  }
  if (name == "git") {
    analyze_git(args, state, depth);
    return CodeCommand::check_operands;
  }
  if (name == "tar") {
    analyze_tar(args, state.cwd);
    return CodeCommand::done;
  }
  if (name == "unzip") {
    analyze_unzip(args, state.cwd);
    return CodeCommand::done;
  }
  if (analyze_archiver(name, args, state.cwd)) return CodeCommand::done;
  if (name == "curl" || name == "wget") {
    analyze_downloader(name, args, state.cwd);
    return CodeCommand::done;
  }
  if (name == "watch" || name == "flock" || name == "script") {
    analyze_runner(name, args, state, depth);
    return CodeCommand::done;
  }
  if (name == "gdb" || name == "lldb") {
    std::vector<std::string> words;
    for (const auto& w : args)
      if (auto l = literal(w)) words.push_back(*l);
    const auto run = words.size() == args.size() ? plain_debugger_run(words, name == "lldb") : std::nullopt;
    if (run) {
      // The program runs as it would on its own.
      out_.emplace_back(Script{std::string(name), resolve_word_path(args[run->program], state.cwd)});
      record_outside_operands(args.subspan(run->program + 1), state.cwd,
                              run->core ? std::nullopt : std::optional<Access>(Access::write));
      return CodeCommand::done;
    }
    // Without -batch it reads commands from its input too.
    if (words.size() != 1 || (words[0] != "--version" && words[0] != "--help")) {
      opaque(std::string(name) + " given debugger commands, a process or its input (not analyzed)", join_words(args));
      return CodeCommand::done;
    }
  }
  if (auto reason = runs_given_commands(name, args)) {
    if (name == "Rscript" && record_r_reads(args, state)) return CodeCommand::done;
    opaque(std::string(name) + " " + *reason + " (not analyzed)", join_words(args));
    return CodeCommand::done;
  }
  if (name == "sqlite3") {
    analyze_sqlite(args, state.cwd);
    return CodeCommand::done;
  }
  if (name == "duckdb") {
    analyze_duckdb(args, state.cwd);
    return CodeCommand::done;
  }
  if (name == "socat" || name == "zip") {
    // socat's EXEC: and SYSTEM: addresses and zip's test command (-TT) run programs.
    for (const auto& w : args) {
      auto l = literal(w);
      const std::string t = l ? common::ascii_lower(*l) : std::string();
      if (!l || (name == "socat" && (t.starts_with("exec:") || t.starts_with("system:"))) ||
          (name == "zip" && (l->starts_with("-TT") || l->starts_with("--unzip-command")))) {
        opaque(std::string(name) + " runs a command given in its arguments (not analyzed)", join_words(args));
        return CodeCommand::done;
      }
    }
  }
  if (check_shell_setting(name, args)) return CodeCommand::done;
  return CodeCommand::check_operands;
}

namespace {

// find -L (or -follow) walks through every link it meets, into folders the start points do not hold.
bool follows_links(std::span<const Word> args) {
  std::size_t k = 0;
  bool follows = false;
  for (; k < args.size(); ++k) {
    const std::string t = args[k].literal_text().value_or("");
    if (t == "-L") follows = true;
    else if (t == "-D") ++k;
    else if (t != "-H" && t != "-P" && !t.starts_with("-O")) break;
  }
  for (; k < args.size() && !follows; ++k) follows = args[k].literal_text() == "-follow";
  return follows;
}

bool acts_on_found(std::span<const Word> expression) {
  for (const auto& w : expression) {
    const std::string t = w.literal_text().value_or("");
    if (t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir" || t == "-delete" || t.starts_with("-fprint") ||
        t == "-fls")
      return true;
  }
  return false;
}

// Names git keeps in its folder, and paths below it: its own files, a pack, an object, a branch.
constexpr std::array<const char*, 8> kRepositoryNames{".git",           "HEAD",          "config", "index",
                                                      "pack-1a2b.pack", "pack-1a2b.idx", "1a2b3c", "main"};
constexpr std::array<const char*, 8> kRepositoryPaths{".git",
                                                      ".git/HEAD",
                                                      ".git/config",
                                                      ".git/index",
                                                      ".git/objects/1a/2b3c",
                                                      ".git/objects/pack/pack-1a2b.pack",
                                                      ".git/refs/heads/main",
                                                      ".git/logs/HEAD"};

// find removing what its expression picks below a start point that holds the repository's folder. The tests of a
// branch of -o all hold for what it picks: one name or path test that holds for none of git's names there (those of
// the folder as it is, and those git makes) keeps the branch off them. Grouped, a negation may pick any of them.
bool removes_the_repositorys_files(std::span<const Word> expression, std::string_view start,
                                   const std::string& git_folder, const std::optional<std::vector<std::string>>& made) {
  bool removes = false, grouped = false;
  for (std::size_t j = 0; j < expression.size(); ++j) {
    const std::string t = expression[j].literal_text().value_or("!");
    removes = removes || t == "-delete";
    if ((t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir") && j + 1 < expression.size()) {
      const std::string run = expression[j + 1].literal_text().value_or("rm");
      const std::string_view program = std::string_view(run).substr(run.rfind('/') + 1);
      removes = removes || effects::in_list("rm rmdir unlink shred mv truncate", program);
    }
    grouped = grouped || t == "(" || t == ")";
  }
  if (!removes) return false;
  std::optional<std::optional<std::vector<std::string>>> held;
  auto may_match = [&](const std::optional<std::string>& pattern, bool name, int flags) {
    if (!pattern) return true;
    auto matches = [&](const std::string& path) {
      const std::string candidate = name ? path.substr(path.rfind('/') + 1) : std::string(start) + "/" + path;
      return ::fnmatch(pattern->c_str(), candidate.c_str(), flags) == 0;
    };
    for (std::size_t n = 0; n < kRepositoryNames.size(); ++n)
      if (name ? ::fnmatch(pattern->c_str(), kRepositoryNames[n], flags) == 0 : matches(kRepositoryPaths[n]))
        return true;
    if (!made || std::any_of(made->begin(), made->end(), matches)) return true;
    if (!held) held = repository_folder_paths(git_folder, 20000);
    return !*held || std::any_of((*held)->begin(), (*held)->end(), matches);
  };
  auto holds_inside_all = [&](const std::optional<std::string>& pattern, int flags) {
    if (!pattern || grouped) return false;
    auto holds = [&](const std::string& path) {
      return path == ".git" || ::fnmatch(pattern->c_str(), (std::string(start) + "/" + path).c_str(), flags) == 0;
    };
    if (!std::all_of(kRepositoryPaths.begin(), kRepositoryPaths.end(), [&](const char* p) { return holds(p); }))
      return false;
    if (!made || !std::all_of(made->begin(), made->end(), holds)) return false;
    if (!held) held = repository_folder_paths(git_folder, 20000);
    return *held && std::all_of((*held)->begin(), (*held)->end(), holds);
  };
  bool picks = false, off = false, prunes = false, negated = false;
  for (std::size_t j = 0; j <= expression.size(); ++j) {
    const std::string t = j < expression.size() ? expression[j].literal_text().value_or("!") : "-o";
    if (t == "-o" || t == "-or") {
      picks = picks || (!off && !prunes);
      off = prunes = negated = false;
      continue;
    }
    if (t == "-prune") {
      prunes = true;
      // The repository's folder never entered.
      if (j >= 1 && expression[j - 1].literal_text().value_or("").ends_with(".git")) return false;
    }
    if (t == "!" || t == "-not") {
      picks = picks || grouped;
      negated = true;
      continue;
    }
    const bool name = t == "-name" || t == "-iname";
    const bool path = t == "-path" || t == "-ipath" || t == "-wholename" || t == "-iwholename";
    if ((name || path) && j + 1 < expression.size()) {
      const int flags = t[1] == 'i' ? FNM_CASEFOLD : 0;
      if (!negated && !may_match(expression[j + 1].literal_text(), name, flags)) off = true;
      // `-not -path './.git/*'`: nothing inside it is picked, and the folder, never emptied, stays.
      if (negated && path && holds_inside_all(expression[j + 1].literal_text(), flags)) off = true;
      ++j;
    }
    negated = false;
  }
  return picks;
}

}  // namespace

// Where git keeps a ref an earlier git command of the line may have made from its words (a branch, a tag, the
// stash): deleting one loses the commits only it reaches. A word not written out may name any ref.
std::optional<std::vector<std::string>> PosixAnalyzer::refs_made_in_line() const {
  std::vector<std::string> made;
  for (const auto& op : out_) {
    const auto* e = std::get_if<Exec>(&op);
    if (!e || e->head != "git") continue;
    if (e->dynamic_args) return std::nullopt;
    for (std::size_t k = 1; k < e->args.size(); ++k) {
      const std::string& a = e->args[k];
      if (a.starts_with('-')) continue;
      for (const std::string_view ref : {std::string_view(a), std::string_view(a).substr(a.rfind(':') + 1)})
        for (std::string_view folder : {".git/refs/heads/", ".git/refs/tags/", ".git/refs/", ".git/logs/refs/heads/",
                                        ".git/logs/refs/", ".git/", ".git/logs/"})
          made.push_back(std::string(folder) + std::string(ref));
    }
  }
  return made;
}

// find reads its start points; -delete, -exec and the like act on what it finds below them. With tests
// in the expression the found files are "{}" below a start point, else the start point itself too.
namespace {

constexpr std::array<std::string_view, 36> kFindValueTests{
    "-name",  "-iname",  "-path", "-ipath",  "-wholename", "-iwholename", "-regex",    "-iregex", "-regextype",
    "-type",  "-xtype",  "-size", "-perm",   "-user",      "-group",      "-uid",      "-gid",    "-mtime",
    "-atime", "-ctime",  "-mmin", "-amin",   "-cmin",      "-maxdepth",   "-mindepth", "-links",  "-inum",
    "-lname", "-ilname", "-used", "-fstype", "-context",   "-printf",     "-anewer",   "-cnewer", "-samefile"};

// Some test picks which files find passes on, so what it hands a command lies below the start point.
bool find_tests_pick_files(std::span<const Word> expression) {
  for (const auto& w : expression) {
    auto lit = w.literal_text();
    if (lit && (common::in_table(kFindValueTests, *lit) || lit->starts_with("-newer")) && *lit != "-maxdepth" &&
        *lit != "-mindepth")
      return true;
  }
  return false;
}

}  // namespace

void PosixAnalyzer::analyze_find(std::span<const Word> args, AnalysisState& state, unsigned depth) {
  std::size_t k = 0;
  while (k < args.size()) {
    auto lit = literal(args[k]);
    if (lit && (*lit == "-H" || *lit == "-L" || *lit == "-P" || lit->starts_with("-O"))) ++k;
    else if (lit && *lit == "-D") k += 2;
    else break;
  }
  const bool follows = follows_links(args);
  std::vector<ResolvedPath> starts;
  std::vector<std::string> start_texts;
  for (; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (lit && (lit->starts_with("-") || *lit == "(" || *lit == "!" || *lit == ")" || *lit == ",")) break;
    starts.push_back(resolve_word_path(args[k], state.cwd));
    start_texts.push_back(lit.value_or("*"));
  }
  if (starts.empty()) {
    starts.push_back(classify_posix_path(roots_, ".", state.cwd, false));
    start_texts.emplace_back(".");
  }
  for (const auto& s : starts) out_.emplace_back(PathAccess{s, Access::read});
  const auto made = refs_made_in_line();
  for (std::size_t j = 0; j < starts.size(); ++j) {
    struct stat st;
    const auto& s = starts[j];
    if (s.resolved && ::stat((*s.resolved + "/.git").c_str(), &st) == 0 &&
        removes_the_repositorys_files(args.subspan(k), start_texts[j], *s.resolved + "/.git", made))
      out_.emplace_back(PathAccess{resolve_value(*s.resolved + "/.git", state.cwd), Access::delete_});
  }
  if (follows && acts_on_found(args.subspan(k))) {
    opaque("find follows links to wherever they lead and acts there (not analyzed)", join_words(args));
    return;
  }
  const bool tests = find_tests_pick_files(args.subspan(k));
  // A Word that stands for what find passes: below the start point when tests pick files.
  auto found = [&](const ResolvedPath& s) {
    Word w;
    if (!s.resolved) w.parts.push_back({WordPart::Kind::Param, "{}", false});
    else w.push_text(tests ? (*s.resolved == "/" ? "/{}" : *s.resolved + "/{}") : *s.resolved);
    return w;
  };
  for (; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (!lit) continue;
    const std::string& t = *lit;
    if (t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir") {
      std::size_t end = k + 1;
      while (end < args.size() && literal(args[end]) != ";" && literal(args[end]) != "+") ++end;
      if (end >= args.size() || end == k + 1) {
        opaque("find " + t + " without a complete command (not analyzed)", join_words(args.subspan(k)));
        return;
      }
      for (const auto& s : starts) {
        std::vector<Word> words;
        for (std::size_t j = k + 1; j < end; ++j) {
          auto wl = literal(args[j]);
          if (wl && *wl == "{}") {
            words.push_back(found(s));
          } else if (wl && wl->find("{}") != std::string::npos) {
            Word d;
            d.parts.push_back({WordPart::Kind::Param, *wl, false});
            words.push_back(std::move(d));
          } else {
            words.push_back(args[j]);
          }
        }
        AnalysisState nested = state;
        if (t == "-execdir" || t == "-okdir") nested.cwd = s.resolved;
        const std::size_t from = out_.size();
        analyze_nested_words(std::move(words), nested, depth);
        // What find hands a command to run may be a file the line wrote below the start point.
        for (std::size_t j = from; j < out_.size(); ++j)
          if (std::holds_alternative<Script>(out_[j]) && s.resolved &&
              std::any_of(fetched_.begin(), fetched_.end(),
                          [&](const std::string& f) { return path_starts_with(f, *s.resolved); })) {
            opaque("find runs what it finds, below where the line wrote files", join_words(args.subspan(k)));
            return;
          }
      }
      k = end;
    } else if (t == "-delete") {
      for (const auto& s : starts)
        out_.emplace_back(PathAccess{resolve_word_path(found(s), state.cwd), Access::delete_});
    } else if (t == "-fprint" || t == "-fprint0" || t == "-fls" || t == "-fprintf") {
      // The text is the line's own (-fprintf's format, or names it chose), as a redirection's is.
      if (k + 1 < args.size()) {
        out_.emplace_back(PathAccess{resolve_word_path(args[k + 1], state.cwd), Access::write});
        note_fetched(std::get<PathAccess>(out_.back()).target);
      }
      k += t == "-fprintf" ? 2 : 1;
    } else if (t == "-files0-from" || t.starts_with("-newer") || t == "-anewer" || t == "-cnewer" || t == "-samefile") {
      if (k + 1 < args.size()) out_.emplace_back(PathAccess{resolve_word_path(args[k + 1], state.cwd), Access::read});
      ++k;
    } else if (common::in_table(kFindValueTests, t)) {
      ++k;
    }
  }
}

namespace {

bool safe_git_setting(std::string_view key) {
  return common::in_table(kSafeGitSettings, key) || key.starts_with("color.") || key.starts_with("advice.");
}

// Bare, mirrored and separated repositories keep their settings and hooks in a folder not named .git.
bool makes_other_git_folder(std::span<const Word> rest) {
  for (const auto& w : rest) {
    auto l = literal(w);
    if (!l || *l == "--bare" || *l == "--mirror" || l->starts_with("--separate-git-dir")) return true;
  }
  return false;
}

// filter-branch with any argument, or a difftool or mergetool given its command or tool.
bool runs_given_tool(std::string_view sub, std::span<const Word> rest) {
  for (const auto& w : rest) {
    auto l = literal(w);
    if (sub == "filter-branch" ||
        (l && (*l == "-x" || l->starts_with("--extcmd") || *l == "-t" || l->starts_with("--tool"))))
      return true;
  }
  return false;
}

// What a git config line does; `rewrites`: an editor, or a section renamed into one whose settings run programs.
struct GitConfigForm {
  bool reading = false;
  bool unsetting = false;
  bool rewrites = false;
  std::optional<std::string> key;
};

GitConfigForm git_config_form(std::span<const Word> rest) {
  GitConfigForm form;
  bool set_form = false;
  std::size_t positionals = 0;
  for (std::size_t j = 0; j < rest.size(); ++j) {
    auto l = literal(rest[j]);
    if (!l) {
      form.rewrites = true;
      continue;
    }
    if (l->starts_with("--get") || *l == "-l" || *l == "--list" || (j == 0 && (*l == "get" || *l == "list")))
      form.reading = true;
    else if (l->starts_with("--unset") || *l == "--remove-section" ||
             (j == 0 && (*l == "unset" || *l == "remove-section")))
      form.unsetting = true;
    else if (*l == "-e" || *l == "--edit" || *l == "--rename-section" ||
             (j == 0 && (*l == "edit" || *l == "rename-section")))
      form.rewrites = true;
    else if ((*l == "-f" || *l == "--file" || *l == "--blob" || *l == "--type" || *l == "--default" ||
              *l == "--comment") &&
             j + 1 < rest.size())
      ++j;
    else if (j == 0 && *l == "set") set_form = true;
    else if (!l->starts_with("-") && positionals++ == 0) form.key = common::ascii_lower(*l);
  }
  if (positionals == 1 && !set_form) form.reading = true;  // "git config core.pager" shows the value
  return form;
}

}  // namespace

namespace {

// The files that REV:PATH words (and log's -L…:PATH) name: git shows them as the revision holds them, as a
// pathspec would. A colon in the path makes both readings count.
std::vector<std::string> revision_paths(std::span<const Word> rest) {
  std::vector<std::string> out;
  for (const auto& w : rest) {
    const auto t = literal(w);
    if (!t || t->find("://") != std::string::npos || (t->starts_with("-") && !t->starts_with("-L"))) continue;
    const std::size_t first = t->find(':'), last = t->rfind(':');
    if (first == std::string::npos) continue;
    if (!t->starts_with("-") && first + 1 < t->size()) out.push_back(t->substr(first + 1));
    if (last != first && last + 1 < t->size()) out.push_back(t->substr(last + 1));
    if (t->starts_with("-L") && first == last && first + 1 < t->size()) out.push_back(t->substr(first + 1));
  }
  return out;
}

}  // namespace

namespace {

// A submodule action clones from the urls of the .gitmodules beside the repository's .git: one the line wrote is
// a source nobody judged, and one that names a local path copies outside work in.
bool submodules_reach_unjudged_sources(std::span<const Word> rest, const std::vector<Operation>& done,
                                       const std::optional<std::string>& cwd, const std::string& workspace) {
  std::size_t j = 0;
  while (j < rest.size() && literal(rest[j]).value_or("").starts_with("-")) ++j;
  if (j >= rest.size() || !submodule_action_fetches(literal(rest[j]).value_or(""))) return false;
  for (const auto& op : done)
    if (const auto* p = std::get_if<PathAccess>(&op);
        p && p->access == Access::write && (!p->target.resolved || p->target.resolved->ends_with("/.gitmodules")))
      return true;
  if (!cwd) return true;
  std::error_code ec;
  for (std::string folder = *cwd; path_starts_with(folder, workspace);) {
    if (std::filesystem::exists(std::filesystem::symlink_status(folder + "/.git", ec)))
      return submodule_file_reaches_local_paths(folder + "/.gitmodules");
    const std::size_t cut = folder.find_last_of('/');
    if (cut == std::string::npos || cut == 0) break;
    folder.resize(cut);
  }
  return false;
}

}  // namespace

void PosixAnalyzer::analyze_git(std::span<const Word> args, AnalysisState& state, unsigned depth) {
  auto k = skip_git_options(args);
  if (!k || *k >= args.size()) return;
  auto sub = literal(args[*k]);
  if (!sub) return;
  auto rest = args.subspan(*k + 1);
  if (*sub == "show" || *sub == "cat-file" || *sub == "log" || *sub == "diff" || *sub == "grep" || *sub == "archive")
    for (const auto& path : revision_paths(rest))
      out_.emplace_back(PathAccess{resolve_value(path, state.cwd), Access::read});
  if (*sub == "clone") note_clone(rest, state.cwd);
  // Pulling or fetching from an address the line names brings code into this repository.
  if (*sub == "pull" || *sub == "fetch")
    for (const auto& w : rest)
      if (auto l = literal(w); l && !l->starts_with("-") && names_remote(*l, true)) {
        note_fetched(resolve_value(".", state.cwd));
        break;
      }
  if (*sub == "submodule" && !rest.empty() && literal(rest[0]) == "add") note_clone(rest.subspan(1), state.cwd);
  if ((*sub == "init" || *sub == "clone") && makes_other_git_folder(rest)) {
    opaque("git " + *sub + " makes a repository folder not named .git (not analyzed)", join_words(rest));
  } else if (*sub == "config") {
    analyze_git_config(rest, state.cwd);
  } else if (*sub == "rebase") {
    analyze_git_rebase(rest, state, depth);
  } else if (*sub == "submodule" && submodules_reach_unjudged_sources(rest, out_, state.cwd, roots_.workspace)) {
    opaque("git submodule clones from a .gitmodules the line wrote or that names a local path", join_words(rest));
  } else if ((*sub == "submodule" || *sub == "bisect") && !rest.empty()) {
    analyze_git_runner(rest, state, depth);
  } else if (*sub == "worktree" && !rest.empty()) {
    // A working tree is checked out at the folder added, removed from the one removed, and moved.
    const auto verb = literal(rest[0]);
    std::vector<const Word*> operands;
    for (std::size_t j = 1; j < rest.size(); ++j) {
      const auto t = literal(rest[j]);
      if (t && (*t == "-b" || *t == "-B" || *t == "--reason")) ++j;
      else if (!t || !t->starts_with("-")) operands.push_back(&rest[j]);
    }
    auto record = [&](std::size_t at, Access access) {
      if (at < operands.size()) out_.emplace_back(PathAccess{resolve_word_path(*operands[at], state.cwd), access});
    };
    if (verb == "add") record(0, Access::write);
    if (verb == "remove") record(0, Access::delete_);
    if (verb == "move") record(0, Access::delete_), record(1, Access::write);
  } else if (*sub == "apply" || *sub == "am") {
    // A patch the line fetched, wrote or feeds in changes the project's code by text no one judged; its own
    // patch files do not.
    bool named = false, elsewhere = false;
    for (const auto& w : rest) {
      const auto t = literal(w);
      if (t && t->size() > 1 && t->starts_with("-")) continue;
      named = true;
      elsewhere = elsewhere || !t || *t == "-" || is_fetched(resolve_word_path(w, state.cwd).resolved);
    }
    if (elsewhere || (!named && current_stdin_fed_))
      opaque("git " + *sub + " applies a patch fetched or fed in (not analyzed)", join_words(rest));
  } else if ((*sub == "difftool" || *sub == "mergetool" || *sub == "filter-branch") && runs_given_tool(*sub, rest)) {
    opaque("git " + *sub + " runs a command given in its arguments (not analyzed)", join_words(rest));
  }
}

// The index of git's subcommand word; nothing once an option that may run programs was reported.
std::optional<std::size_t> PosixAnalyzer::skip_git_options(std::span<const Word> args) {
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (!lit || !lit->starts_with("-")) break;
    const std::string& t = *lit;
    if (t.starts_with("-c")) {
      if (t == "-c" && k + 1 >= args.size()) break;
      auto setting = t == "-c" ? literal(args[++k]) : std::optional<std::string>(t.substr(2));
      std::string key = setting ? common::ascii_lower(split_long(*setting).first) : std::string();
      if (!setting || !safe_git_setting(key)) {
        opaque("git setting " + (setting ? key : args[k].render()) + " may run programs (not analyzed)",
               args[k].render());
        return std::nullopt;
      }
    } else if (t.starts_with("--config-env") || t.starts_with("--exec-path=") || t.starts_with("--git-dir")) {
      // A repository named by --git-dir need not be called .git, so its settings are not guarded.
      opaque("git " + std::string(split_long(t).first) + " may run programs (not analyzed)", t);
      return std::nullopt;
    } else if (t == "-C" || t == "--work-tree" || t == "--namespace") {
      ++k;  // the value is an operand: outside the workspace it is judged like one
    }
  }
  return k;
}

// Setting a key that may name a program asks; the file a config line reads or writes is recorded.
void PosixAnalyzer::analyze_git_config(std::span<const Word> rest, const std::optional<std::string>& cwd) {
  const GitConfigForm form = git_config_form(rest);
  if (!form.reading && !form.unsetting && (form.rewrites || !form.key || !safe_git_setting(*form.key))) {
    opaque("git config sets " + form.key.value_or("a setting") + ", which may run programs (not analyzed)",
           join_words(rest));
    return;
  }
  for (std::size_t j = 0; j < rest.size(); ++j) {
    auto l = literal(rest[j]);
    if (!l) continue;
    std::optional<ResolvedPath> file;
    if (*l == "--global") file = classify_posix_path(roots_, "~/.gitconfig", cwd, false);
    else if (*l == "--system") file = classify_posix_path(roots_, "/etc/gitconfig", cwd, false);
    else if ((*l == "-f" || *l == "--file") && j + 1 < rest.size()) file = resolve_word_path(rest[++j], cwd);
    else if (l->starts_with("--file=")) file = resolve_value(l->substr(7), cwd);
    else if (l->starts_with("-f") && l->size() > 2) file = resolve_value(l->substr(2), cwd);
    if (file) out_.emplace_back(PathAccess{std::move(*file), form.reading ? Access::read : Access::write});
  }
}

void PosixAnalyzer::analyze_git_rebase(std::span<const Word> rest, AnalysisState& state, unsigned depth) {
  for (std::size_t j = 0; j < rest.size(); ++j) {
    auto l = literal(rest[j]);
    if (!l) continue;
    if ((*l == "-x" || *l == "--exec") && j + 1 < rest.size()) {
      auto text = literal(rest[++j]);
      if (text) analyze_nested_text(*text, state, depth);
      else opaque("git rebase --exec with a dynamic command", rest[j].render());
    } else if (l->starts_with("--exec=")) {
      analyze_nested_text(l->substr(7), state, depth);
    }
  }
}

// submodule foreach and bisect run: the words after their options are a command to run.
void PosixAnalyzer::analyze_git_runner(std::span<const Word> rest, AnalysisState& state, unsigned depth) {
  auto action = literal(rest[0]);
  if (action != "foreach" && action != "run") return;
  std::size_t j = 1;
  while (j < rest.size() && literal(rest[j]).value_or("").starts_with("-")) ++j;
  std::vector<Word> words(rest.begin() + static_cast<std::ptrdiff_t>(j), rest.end());
  if (action == "run") {
    analyze_nested_words(std::move(words), state, depth);
    return;
  }
  // foreach hands its arguments to the shell as one text.
  std::string text;
  bool dynamic = false;
  for (const auto& w : words) {
    auto l = literal(w);
    dynamic = dynamic || !l;
    text.append(text.empty() ? "" : " ").append(l.value_or(""));
  }
  if (dynamic) opaque("git submodule foreach with a dynamic command", join_words(words));
  else analyze_nested_text(text, state, depth);
}

namespace {

constexpr std::string_view kTarValueLetters = "bCfFgHIKLNTVX";
constexpr std::array<std::string_view, 7> kTarRunners{"--to-command",  "--use-compress-program", "--checkpoint-action",
                                                      "--info-script", "--new-volume-script",    "--rsh-command",
                                                      "--rmt-command"};
constexpr std::array<std::string_view, 16> kTarLongValues{"--file",
                                                          "--directory",
                                                          "--files-from",
                                                          "--exclude-from",
                                                          "--listed-incremental",
                                                          "--index-file",
                                                          "--exclude",
                                                          "--transform",
                                                          "--xform",
                                                          "--format",
                                                          "--owner",
                                                          "--group",
                                                          "--mode",
                                                          "--mtime",
                                                          "--newer",
                                                          "--strip-components"};

// The short letter a long option stands for, or 0 when it changes nothing this analysis follows.
char tar_long_letter(std::string_view name) {
  if (name == "--extract" || name == "--get") return 'x';
  if (name == "--create") return 'c';
  if (name == "--list") return 't';
  if (name == "--append") return 'r';
  if (name == "--update") return 'u';
  if (name == "--catenate" || name == "--concatenate") return 'A';
  if (name == "--delete") return 'D';
  if (name == "--diff" || name == "--compare") return 'd';
  if (name == "--absolute-names") return 'P';
  if (name == "--file") return 'f';
  if (name == "--directory") return 'C';
  if (name == "--files-from") return 'T';
  if (name == "--exclude-from") return 'X';
  if (name == "--listed-incremental" || name == "--index-file") return 'g';
  return 0;
}

// tar takes a unique beginning of a long option: the name it stands for among those followed here, a program
// runner first (a beginning several of them share runs one or fails).
std::string_view tar_long_name(std::string_view written) {
  for (auto full : kTarRunners)
    if (long_option_names(written, full)) return full;
  std::string_view found;
  for (std::string_view full : {"--extract", "--get", "--create", "--list", "--append", "--update", "--catenate",
                                "--concatenate", "--delete", "--diff", "--compare", "--absolute-names"})
    if (long_option_names(written, full)) found = found.empty() ? full : written;
  for (auto full : kTarLongValues)
    if (long_option_names(written, full)) found = found.empty() ? full : written;
  return found.empty() ? written : found;
}

// Letters an extraction takes while its members still land under the names the archive holds, as judged:
// any other (bsdtar's -s renames, -i reads past the end the member reader stops at, -G and -g delete) is not.
constexpr std::string_view kTarPlainExtractLetters = "xfCvzjJaZkmpoOUNKTXwBbHPVWhlSRn";

// Long options an extraction takes with the same meaning; beside them those that rename members
// (--transform, --strip-components, --one-top-level) and any the analysis does not know.
constexpr std::array<std::string_view, 54> kTarPlainExtractLongs{"--extract",
                                                                 "--get",
                                                                 "--file",
                                                                 "--directory",
                                                                 "--verbose",
                                                                 "--gzip",
                                                                 "--gunzip",
                                                                 "--ungzip",
                                                                 "--bzip2",
                                                                 "--xz",
                                                                 "--lzma",
                                                                 "--lzip",
                                                                 "--lzop",
                                                                 "--zstd",
                                                                 "--auto-compress",
                                                                 "--keep-old-files",
                                                                 "--skip-old-files",
                                                                 "--keep-newer-files",
                                                                 "--no-same-owner",
                                                                 "--same-owner",
                                                                 "--no-same-permissions",
                                                                 "--same-permissions",
                                                                 "--preserve-permissions",
                                                                 "--touch",
                                                                 "--numeric-owner",
                                                                 "--warning",
                                                                 "--exclude",
                                                                 "--exclude-from",
                                                                 "--files-from",
                                                                 "--wildcards",
                                                                 "--no-wildcards",
                                                                 "--anchored",
                                                                 "--no-anchored",
                                                                 "--overwrite",
                                                                 "--overwrite-dir",
                                                                 "--no-overwrite-dir",
                                                                 "--unlink-first",
                                                                 "--list",
                                                                 "--totals",
                                                                 "--to-stdout",
                                                                 "--keep-directory-symlink",
                                                                 "--delay-directory-restore",
                                                                 "--no-delay-directory-restore",
                                                                 "--preserve-order",
                                                                 "--same-order",
                                                                 "--null",
                                                                 "--verbatim-files-from",
                                                                 "--ignore-case",
                                                                 "--no-ignore-case",
                                                                 "--occurrence",
                                                                 "--full-time",
                                                                 "--utc",
                                                                 "--absolute-names",
                                                                 "--checkpoint"};
constexpr std::array<std::string_view, 8> kTarRenaming{"--transform",          "--xform",        "--strip-components",
                                                       "--one-top-level",      "--ignore-zeros", "--incremental",
                                                       "--listed-incremental", "--multi-volume"};

// A long option written in full or as a beginning that stands only for plain extraction options.
bool tar_plain_extract_long(std::string_view written) {
  for (auto full : kTarRenaming)
    if (long_option_names(written, full)) return false;
  for (auto full : kTarPlainExtractLongs)
    if (written == full || long_option_names(written, full)) return true;
  return false;
}

}  // namespace

// What a tar line asks for, gathered word by word.
struct PosixAnalyzer::TarLine {
  explicit TarLine(const std::optional<std::string>& start) : cwd(start), base(start) {}
  const std::optional<std::string>& cwd;
  std::optional<std::string> base;  // -C changes where later operands and extraction go
  char mode = 0;
  bool absolute_names = false;
  bool runs = false;
  bool renames = false;   // an option by which members land elsewhere than their names say
  bool listed = false;    // -T: member names come from a file
  std::size_t strip = 0;  // --strip-components: leading name components dropped
  std::optional<ResolvedPath> archive;
  std::vector<ResolvedPath> members, reads, writes;
};

// tar: the archive (-f) is read, or written when creating or changing it; extraction writes the
// directory given by -C (or the cwd); options that name a program ask.
void PosixAnalyzer::analyze_tar(std::span<const Word> args, const std::optional<std::string>& cwd) {
  // --remove-files (or a unique beginning of it) deletes each file once packed, .git as readily as a build.
  for (const auto& w : args)
    if (const auto t = literal(w); t && t->size() >= 5 && std::string_view("--remove-files").starts_with(*t)) {
      opaque("tar deletes the files it packs (not analyzed)", join_words(args));
      return;
    }
  TarLine line(cwd);
  std::size_t k = 0;
  // The old form: a first word of bundled letters whose values follow as the next words.
  if (!args.empty() && literal(args[0]) && !literal(args[0])->starts_with("-")) {
    const std::string bundle = *literal(args[0]);
    k = 1;
    for (char c : bundle) {
      line.renames |= kTarPlainExtractLetters.find(c) == std::string_view::npos;
      const bool takes = kTarValueLetters.find(c) != std::string_view::npos;
      apply_tar_letter(line, c, std::nullopt, takes && k < args.size() ? &args[k] : nullptr);
      if (takes) ++k;
    }
  }
  read_tar_options(args, k, line);
  record_tar(line, args);
}

// One option letter with its value, given inline (`value`) or as the next word (`word`).
void PosixAnalyzer::apply_tar_letter(TarLine& line, char letter, std::optional<std::string_view> value,
                                     const Word* word) const {
  auto path = [&]() -> std::optional<ResolvedPath> {
    if (value) return resolve_value(*value, line.base);
    if (word) return resolve_word_path(*word, line.base);
    return std::nullopt;
  };
  switch (letter) {
    case 'x':
    case 'c':
    case 't':
    case 'r':
    case 'u':
    case 'A':
    case 'd':
    case 'D': line.mode = letter; break;
    case 'P': line.absolute_names = true; break;
    case 'f': {
      // The archive is opened before any -C takes effect: it is relative to the cwd.
      const bool stdio = (value && *value == "-") || (word && literal(*word) == "-");
      if (stdio) break;
      if (value) line.archive = resolve_value(*value, line.cwd);
      else if (word) line.archive = resolve_word_path(*word, line.cwd);
      break;
    }
    case 'C': {
      auto p = path();
      line.base = p ? p->resolved : std::nullopt;
      break;
    }
    case 'T': line.listed = true; [[fallthrough]];
    case 'X':
      if (auto p = path()) line.reads.push_back(std::move(*p));
      break;
    case 'g':
      if (auto p = path()) line.writes.push_back(std::move(*p));
      break;
    case 'I':
    case 'F': line.runs = true; break;
    default: break;
  }
}

// The words from index k on: options, and the member operands between them.
void PosixAnalyzer::read_tar_options(std::span<const Word> args, std::size_t k, TarLine& line) const {
  bool options = true;
  for (; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (!options || !lit || !lit->starts_with("-") || *lit == "-") {
      line.members.push_back(resolve_word_path(args[k], line.base));
      continue;
    }
    const std::string& t = *lit;
    if (t == "--") {
      options = false;
    } else if (t.starts_with("--")) {
      auto [written, value] = split_long(t);
      if (written == "--strip-components") {
        const Word* next = !value && k + 1 < args.size() ? &args[k + 1] : nullptr;
        const std::optional<std::string> count = value  ? std::optional<std::string>(*value)
                                                 : next ? literal(*next)
                                                        : std::nullopt;
        if (count && !count->empty() && count->size() < 4 &&
            std::all_of(count->begin(), count->end(), [](char c) { return c >= '0' && c <= '9'; })) {
          line.strip = static_cast<std::size_t>(std::stoi(*count));
          if (!value) ++k;
          continue;
        }
      }
      const std::string_view name = tar_long_name(written);
      if (common::in_table(kTarRunners, name)) line.runs = true;
      line.renames |= !tar_plain_extract_long(written);
      const Word* word = nullptr;
      if (!value && common::in_table(kTarLongValues, name) && k + 1 < args.size()) word = &args[++k];
      if (char letter = tar_long_letter(name)) apply_tar_letter(line, letter, value, word);
    } else {
      // A cluster of letters ends at the first that takes a value: the rest of the word, or the next word.
      for (std::size_t c = 1; c < t.size(); ++c) {
        line.renames |= kTarPlainExtractLetters.find(t[c]) == std::string_view::npos;
        if (kTarValueLetters.find(t[c]) == std::string_view::npos) {
          apply_tar_letter(line, t[c], std::nullopt, nullptr);
          continue;
        }
        if (c + 1 < t.size()) apply_tar_letter(line, t[c], std::string_view(t).substr(c + 1), nullptr);
        else apply_tar_letter(line, t[c], std::nullopt, k + 1 < args.size() ? &args[++k] : nullptr);
        break;
      }
    }
  }
}

void PosixAnalyzer::record_tar(TarLine& line, std::span<const Word> args) {
  if (line.runs) opaque("tar option runs a program (not analyzed)", join_words(args));
  if (line.renames && line.mode == 'x')
    opaque("tar option changes where members land (not analyzed)", join_words(args));
  for (auto& r : line.reads) out_.emplace_back(PathAccess{std::move(r), Access::read});
  const char mode = line.mode;
  const bool changes_archive = mode == 'c' || mode == 'r' || mode == 'u' || mode == 'A' || mode == 'D';
  if (line.archive) out_.emplace_back(PathAccess{*line.archive, changes_archive ? Access::write : Access::read});
  if (mode == 'x') {
    if (line.absolute_names) out_.emplace_back(PathAccess{resolve_value("/", line.base), Access::write});
    else if (line.base) out_.emplace_back(PathAccess{resolve_value(*line.base, line.base), Access::write});
    else out_.emplace_back(PathAccess{classify_unresolved_posix_path(".", "."), Access::write});
    note_extraction(std::get<PathAccess>(out_.back()).target, line.archive, line.strip);
  } else if (changes_archive || mode == 'd') {
    // A folder packed holds its secrets' files under the archive's name; a list's names are not seen here.
    if (mode == 'c' || mode == 'r' || mode == 'u') {
      if (line.listed) opaque("tar packs the files a list names (not analyzed)", join_words(args));
      for (const auto& m : line.members)
        if (note_packed_folder(m)) break;
    }
    for (auto& m : line.members) out_.emplace_back(PathAccess{std::move(m), Access::read});
  }
  for (auto& w : line.writes) out_.emplace_back(PathAccess{std::move(w), Access::write});
}

// unzip reads the archive (its first operand) and, unless it only lists, tests or prints, writes the
// folder given by -d (or the cwd).
void PosixAnalyzer::analyze_unzip(std::span<const Word> args, const std::optional<std::string>& cwd) {
  std::optional<ResolvedPath> archive, destination;
  bool writes = true, excluding = false, climbs = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (lit && lit->size() >= 2 && (*lit)[0] == '-') {
      const std::string& t = *lit;
      excluding = false;
      for (std::size_t c = 1; c < t.size(); ++c) {
        const char l = t[c];
        if (l == 'l' || l == 't' || l == 'v' || l == 'Z' || l == 'p' || l == 'c' || l == 'z') writes = false;
        climbs = climbs || l == ':';  // names climbing with ".." are kept
        if (l == 'x') excluding = true;
        if (l == 'd' || l == 'P') {
          const Word* word = c + 1 == t.size() && k + 1 < args.size() ? &args[++k] : nullptr;
          if (l == 'd')
            destination = word ? resolve_word_path(*word, cwd) : resolve_value(std::string_view(t).substr(c + 1), cwd);
          break;
        }
      }
      continue;
    }
    if (!archive && !excluding) archive = resolve_word_path(args[k], cwd);
  }
  if (archive) out_.emplace_back(PathAccess{*archive, Access::read});
  if (!writes) return;
  if (climbs) destination = resolve_value("/", cwd);
  if (!destination) destination = cwd ? resolve_value(*cwd, cwd) : classify_unresolved_posix_path(".", ".");
  out_.emplace_back(PathAccess{*destination, Access::write});
  note_extraction(*destination, archive);
}

namespace {

// What an option of a downloader does with its value.
enum class Dl : char {
  write = 'w',
  read = 'r',
  dir = 'd',
  remote_name = 'o',
  data = 'a',
  form = 'f',
  runs = 'x',
  value = 'v'
};
struct DlOption {
  std::string_view name;
  Dl effect;
};
constexpr DlOption kCurl[] = {{"-o", Dl::write},
                              {"--output", Dl::write},
                              {"-O", Dl::remote_name},
                              {"--remote-name", Dl::remote_name},
                              {"--remote-name-all", Dl::remote_name},
                              {"--output-dir", Dl::dir},
                              {"-D", Dl::write},
                              {"--dump-header", Dl::write},
                              {"-c", Dl::write},
                              {"--cookie-jar", Dl::write},
                              {"--trace", Dl::write},
                              {"--trace-ascii", Dl::write},
                              {"--stderr", Dl::write},
                              {"--libcurl", Dl::write},
                              {"--etag-save", Dl::write},
                              {"--hsts", Dl::write},
                              {"--alt-svc", Dl::write},
                              {"-K", Dl::read},
                              {"--config", Dl::read},
                              {"-T", Dl::read},
                              {"--upload-file", Dl::read},
                              {"--netrc-file", Dl::read},
                              {"--cacert", Dl::read},
                              {"--key", Dl::read},
                              {"-d", Dl::data},
                              {"--data", Dl::data},
                              {"--data-binary", Dl::data},
                              {"--data-urlencode", Dl::data},
                              {"--data-ascii", Dl::data},
                              {"--json", Dl::data},
                              {"-F", Dl::form},
                              {"--form", Dl::form},
                              {"-b", Dl::value},
                              {"--cookie", Dl::value},
                              {"-H", Dl::value},
                              {"--header", Dl::value},
                              {"-X", Dl::value},
                              {"--request", Dl::value},
                              {"-A", Dl::value},
                              {"--user-agent", Dl::value},
                              {"-e", Dl::value},
                              {"--referer", Dl::value},
                              {"-m", Dl::value},
                              {"--max-time", Dl::value},
                              {"-u", Dl::value},
                              {"--user", Dl::value},
                              {"-x", Dl::value},
                              {"--proxy", Dl::value},
                              {"-w", Dl::value},
                              {"--write-out", Dl::value},
                              {"-r", Dl::value},
                              {"--range", Dl::value},
                              {"-U", Dl::value},
                              {"-z", Dl::value},
                              {"-Y", Dl::value},
                              {"-y", Dl::value},
                              {"-C", Dl::value},
                              {"-Q", Dl::value},
                              {"-t", Dl::value},
                              {"-P", Dl::value},
                              {"-E", Dl::value},
                              {"--cert", Dl::value},
                              {"--connect-timeout", Dl::value},
                              {"--retry", Dl::value},
                              {"--url", Dl::value},
                              {"--resolve", Dl::value}};
constexpr DlOption kWget[] = {{"-O", Dl::write},
                              {"--output-document", Dl::write},
                              {"-P", Dl::dir},
                              {"--directory-prefix", Dl::dir},
                              {"-o", Dl::write},
                              {"--output-file", Dl::write},
                              {"-a", Dl::write},
                              {"--append-output", Dl::write},
                              {"--save-cookies", Dl::write},
                              {"--warc-file", Dl::write},
                              {"-i", Dl::read},
                              {"--input-file", Dl::read},
                              {"--post-file", Dl::read},
                              {"--body-file", Dl::read},
                              {"--load-cookies", Dl::read},
                              {"--config", Dl::read},
                              {"-e", Dl::runs},
                              {"--execute", Dl::runs},
                              {"--use-askpass", Dl::runs},
                              {"-t", Dl::value},
                              {"--tries", Dl::value},
                              {"-T", Dl::value},
                              {"--timeout", Dl::value},
                              {"-w", Dl::value},
                              {"--wait", Dl::value},
                              {"-Q", Dl::value},
                              {"--quota", Dl::value},
                              {"-l", Dl::value},
                              {"--level", Dl::value},
                              {"-A", Dl::value},
                              {"--accept", Dl::value},
                              {"-R", Dl::value},
                              {"--reject", Dl::value},
                              {"-D", Dl::value},
                              {"--domains", Dl::value},
                              {"-X", Dl::value},
                              {"-I", Dl::value},
                              {"-U", Dl::value},
                              {"--user-agent", Dl::value},
                              {"--header", Dl::value},
                              {"--user", Dl::value},
                              {"--password", Dl::value},
                              {"-B", Dl::value},
                              {"--base", Dl::value}};

const DlOption* find_option(std::span<const DlOption> table, std::string_view name) {
  for (const auto& o : table)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace

// curl and wget: files named by their output options are written, the files they send are read; wget
// (and curl -O) save into the cwd or the folder given. Options that run commands ask.
void PosixAnalyzer::analyze_downloader(std::string_view name, std::span<const Word> args,
                                       const std::optional<std::string>& cwd) {
  const bool wget = name == "wget";
  std::span<const DlOption> table = wget ? std::span<const DlOption>(kWget) : std::span<const DlOption>(kCurl);
  std::optional<ResolvedPath> folder;
  bool named_output = false, remote_name = wget, spider = false;
  std::vector<PathAccess> found;
  std::vector<const Word*> urls;
  auto value_path = [&](const std::optional<std::string_view>& v, const Word* w) -> std::optional<ResolvedPath> {
    if (v) return resolve_value(*v, cwd);
    if (w) return resolve_word_path(*w, cwd);
    return std::nullopt;
  };
  auto apply = [&](const DlOption& o, std::optional<std::string_view> v, const Word* w) {
    std::optional<std::string> text =
        v ? std::optional<std::string>(std::string(*v)) : (w ? w->literal_text() : std::nullopt);
    if (text && *text == "-") {
      if (o.effect == Dl::write && wget) named_output = true;
      return;
    }
    switch (o.effect) {
      case Dl::write:
        if (wget && (o.name == "-O" || o.name == "--output-document")) named_output = true;
        if (auto p = value_path(v, w)) {
          if (o.name == (wget ? "-O" : "-o") || o.name == (wget ? "--output-document" : "--output")) note_fetched(*p);
          found.push_back({std::move(*p), Access::write});
        }
        break;
      case Dl::read:
        if (auto p = value_path(v, w)) found.push_back({std::move(*p), Access::read});
        break;
      case Dl::dir: folder = value_path(v, w); break;
      case Dl::remote_name: remote_name = true; break;
      case Dl::data:
        if (text && text->find('@') != std::string::npos && text->substr(text->find('@') + 1) != "-")
          found.push_back({resolve_value(text->substr(text->find('@') + 1), cwd), Access::read});
        break;
      case Dl::form: {
        auto at = text ? text->find("=@") : std::string::npos;
        if (text && at == std::string::npos) at = text->find("=<");
        if (at != std::string::npos) {
          std::string file = text->substr(at + 2);
          file = file.substr(0, file.find(';'));
          found.push_back({resolve_value(file, cwd), Access::read});
        }
        break;
      }
      case Dl::runs:
        opaque(std::string(name) + " " + std::string(o.name) + " runs commands (not analyzed)", join_words(args));
        break;
      case Dl::value: break;
    }
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (!lit || lit->size() < 2 || (*lit)[0] != '-') {
      urls.push_back(&args[k]);
      continue;
    }
    const std::string& t = *lit;
    if (t == "--spider") spider = true;
    if (t.starts_with("--")) {
      auto [n, v] = split_long(t);
      const DlOption* o = find_option(table, n);
      if (!o) continue;
      const bool takes = o->effect != Dl::remote_name;
      apply(*o, v, takes && !v && k + 1 < args.size() ? &args[++k] : nullptr);
      continue;
    }
    for (std::size_t c = 1; c < t.size(); ++c) {
      const DlOption* o = find_option(table, std::string{'-', t[c]});
      if (!o) continue;
      if (o->effect == Dl::remote_name) {
        apply(*o, std::nullopt, nullptr);
        continue;
      }
      if (c + 1 < t.size()) apply(*o, std::string_view(t).substr(c + 1), nullptr);
      else apply(*o, std::nullopt, k + 1 < args.size() ? &args[++k] : nullptr);
      break;
    }
  }
  for (auto& f : found) out_.emplace_back(std::move(f));
  // A file: address is a file of this machine, read as a cat would (a URL glob or an unknown host asks).
  for (const Word* u : urls) {
    auto text = literal(*u);
    std::string lower = text ? common::ascii_lower(*text) : std::string();
    if (!text) lower = common::ascii_lower(u->render());
    if (!lower.starts_with("file:") && lower.find("file://") == std::string::npos) continue;
    const std::string_view rest = text && lower.starts_with("file://") ? std::string_view(*text).substr(7) : "";
    if (rest.starts_with("/") && rest.find_first_of("{}[]") == std::string_view::npos)
      out_.emplace_back(PathAccess{resolve_value(rest, cwd), Access::read});
    else opaque(std::string(name) + " reads a local file address (not analyzed)", u->render());
  }
  if (remote_name && !named_output && !spider) {
    if (!folder) folder = cwd ? resolve_value(*cwd, cwd) : classify_unresolved_posix_path(".", ".");
    out_.emplace_back(PathAccess{*folder, Access::write});
    note_remote_names(args, urls, *folder);
  }
}

// The files a download saves under their remote names: each URL's last path segment in the folder (wget's
// index.html for none), or the whole folder when a name cannot be told or a recursive fetch makes many.
void PosixAnalyzer::note_remote_names(std::span<const Word> args, const std::vector<const Word*>& urls,
                                      const ResolvedPath& folder) {
  for (const auto& w : args) {
    auto l = literal(w);
    if (l && (*l == "-r" || *l == "--recursive" || *l == "-m" || *l == "--mirror" || l->starts_with("--page-req"))) {
      note_fetched(folder);
      return;
    }
  }
  for (const Word* url : urls) {
    auto text = url->literal_text();
    std::string_view path = text ? std::string_view(*text) : std::string_view();
    path = path.substr(0, path.find_first_of("?#"));
    const auto scheme = path.find("://");
    const auto slash = path.rfind('/');
    const bool named =
        text && slash != std::string_view::npos && (scheme == std::string_view::npos || slash > scheme + 2);
    const std::string_view name = named ? path.substr(slash + 1) : std::string_view();
    if (!folder.resolved || name.empty() || name == "." || name == "..") {
      note_fetched(folder);
      return;
    }
    note_fetched(resolve_value(*folder.resolved + "/" + std::string(name), folder.resolved));
  }
}

namespace {

// Options of the runners, some taking a value; -c (--command) carries the command text.
constexpr std::array<std::string_view, 10> kRunnerWatchOptions{
    "-n", "--interval", "-q", "--equexit", "-d", "--differences", "-s", "--shell", "--color", "-x"};
constexpr std::array<std::string_view, 6> kRunnerFlockOptions{"-w", "--timeout", "-E", "--conflict-exit-code",
                                                              "-c", "--command"};
constexpr std::array<std::string_view, 12> kRunnerScriptOptions{
    "-c", "--command", "-O", "--log-out", "-I", "--log-in", "-B", "--log-io", "-T", "--log-timing", "-E", "--echo"};

bool is_runner_option(std::string_view letter) {
  return common::in_table(kRunnerWatchOptions, letter) || common::in_table(kRunnerFlockOptions, letter) ||
         common::in_table(kRunnerScriptOptions, letter);
}

bool runner_option_takes_value(std::string_view name, std::string_view option) {
  return (name == "watch" && common::in_table(kRunnerWatchOptions, option) && option != "-d" &&
          option != "--differences" && option != "--color") ||
         (name == "flock" && common::in_table(kRunnerFlockOptions, option)) ||
         (name == "script" && common::in_table(kRunnerScriptOptions, option));
}

}  // namespace

// watch runs its arguments through the shell; flock and script run a command given with -c (or, for
// flock, the words after the lock file). The lock file and script's log are written.
void PosixAnalyzer::analyze_runner(std::string_view name, std::span<const Word> args, AnalysisState& state,
                                   unsigned depth) {
  std::optional<std::string> command_text;
  bool exec_words = false;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    auto lit = literal(args[k]);
    if (!lit) {
      opaque("dynamic token in " + std::string(name) + " arguments — refusing to guess the command",
             join_words(args.subspan(k)));
      return;
    }
    const std::string& t = *lit;
    if (t == "--") {
      ++k;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    auto [option, inline_value] = split_long(t);
    // A short option may carry its value in the same word: "-c'cmd'", "-n1".
    if (!t.starts_with("--") && option.size() > 2) {
      const std::string_view letter = std::string_view(t).substr(0, 2);
      if (is_runner_option(letter)) {
        inline_value = std::string_view(t).substr(2);
        option = letter;
      }
    }
    if (name == "watch" && (option == "-x" || option == "--exec")) {
      exec_words = true;
      continue;
    }
    if (name == "watch" && (option == "-s" || option == "--shell")) {
      opaque("watch --shell runs another shell (not analyzed)", join_words(args));
      return;
    }
    const bool takes = runner_option_takes_value(name, option);
    std::optional<std::string> value;
    if (inline_value) value = std::string(*inline_value);
    if (takes && !value && k + 1 < args.size()) {
      value = literal(args[++k]);
      if (!value) {
        opaque("dynamic token in " + std::string(name) + " arguments — refusing to guess the command",
               join_words(args.subspan(k)));
        return;
      }
    }
    if (option == "-c" || option == "--command") command_text = value;
    if (name == "script" &&
        (option == "-O" || option == "--log-out" || option == "-B" || option == "--log-io" || option == "-T" ||
         option == "--log-timing") &&
        value)
      out_.emplace_back(PathAccess{resolve_value(*value, state.cwd), Access::write});
  }
  auto rest = args.subspan(std::min(k, args.size()));
  if (name == "flock") {
    if (rest.empty()) return;
    if (literal(rest[0]).value_or("x").find_first_not_of("0123456789") != std::string::npos)
      out_.emplace_back(PathAccess{resolve_word_path(rest[0], state.cwd), Access::write});
    rest = rest.subspan(1);
    // `flock file -c text` is the common order: the option after the lock file.
    if (!command_text && rest.size() >= 2 && (literal(rest[0]) == "-c" || literal(rest[0]) == "--command")) {
      command_text = literal(rest[1]);
      if (!command_text) {
        opaque("flock -c with a dynamic command", rest[1].render());
        return;
      }
    }
    if (command_text) analyze_nested_text(*command_text, state, depth);
    else analyze_nested_words(std::vector<Word>(rest.begin(), rest.end()), state, depth);
    return;
  }
  if (name == "script") {
    out_.emplace_back(PathAccess{
        rest.empty() ? resolve_value("typescript", state.cwd) : resolve_word_path(rest[0], state.cwd), Access::write});
    if (command_text) analyze_nested_text(*command_text, state, depth);
    else opaque("script runs an interactive shell (not analyzed)", join_words(args));
    return;
  }
  if (exec_words) {
    analyze_nested_words(std::vector<Word>(rest.begin(), rest.end()), state, depth);
    return;
  }
  std::string text;
  for (const auto& w : rest) {
    auto l = literal(w);
    if (!l) {
      opaque("watch with a dynamic command", join_words(rest));
      return;
    }
    text += (text.empty() ? "" : " ") + *l;
  }
  if (!text.empty()) analyze_nested_text(text, state, depth);
}

// Builtins that change how the rest of the script resolves names and paths.
bool PosixAnalyzer::check_shell_setting(std::string_view name, std::span<const Word> args) {
  const bool declares =
      name == "export" || name == "declare" || name == "typeset" || name == "local" || name == "readonly";
  if (declares) {
    bool nameref = false;
    bool integer = false, keyed = false;
    for (const auto& w : args) {
      auto lit = literal(w);
      const std::string shown = lit ? *lit : w.render();
      if (lit && lit->size() >= 2 && (*lit)[0] == '-' && lit->find('f') != std::string::npos && name != "local") {
        opaque(std::string(name) + " -f passes functions to the commands after it (not analyzed)", join_words(args));
        return true;
      }
      if (lit && lit->size() >= 2 && (*lit)[0] == '-' && lit->find('n') != std::string::npos) nameref = true;
      const bool typed = name != "export" && name != "readonly" && lit && lit->size() >= 2 && (*lit)[0] == '-';
      integer = integer || (typed && lit->find('i') != std::string::npos);
      keyed = keyed || (typed && lit->find('A') != std::string::npos);
      const auto eq = shown.find('=');
      const std::string variable = shown.substr(0, eq);
      if (keyed && !shown.starts_with('-')) typed_vars_.push_back("A" + std::string(assignment_base_name(variable)));
      const bool integer_name = integer && !shown.starts_with('-') && is_variable_name(assignment_base_name(variable));
      if (integer_name && eq != std::string::npos &&
          (!lit || !evaluates_plainly(std::string_view(shown).substr(eq + 1)))) {
        opaque(std::string(name) + " -i evaluates the value it is given as arithmetic", join_words(args));
        return true;
      }
      const std::size_t judged = out_.size();
      if (is_variable_name(assignment_base_name(variable)))
        check_env_assignment(variable, lit && eq != std::string::npos
                                           ? std::optional<std::string_view>(std::string_view(shown).substr(eq + 1))
                                           : std::nullopt);
      if (out_.size() == judged && name == "export" && eq != std::string::npos)
        check_place_elsewhere(variable, std::string_view(shown).substr(eq + 1), lit.has_value(),
                              assignment_cwd_ ? *assignment_cwd_ : std::nullopt);
      if (integer_name) typed_vars_.push_back("i" + std::string(assignment_base_name(variable)));
      // declare -n r=PATH: assigning r assigns PATH.
      if (nameref && eq != std::string::npos && is_variable_name(assignment_base_name(shown.substr(eq + 1))))
        check_env_assignment(shown.substr(eq + 1));
    }
    return true;
  }
  // let evaluates each word as arithmetic.
  if (name == "let") {
    for (const auto& w : args)
      if (auto lit = literal(w); !lit || !evaluates_plainly(*lit)) {
        opaque("let evaluates names as expressions, whose values an error shows", join_words(args));
        return true;
      }
    return false;
  }
  // Builtins that assign the variables they are given by name.
  if (name == "read" || name == "mapfile" || name == "readarray" || name == "getopts" || name == "unset" ||
      name == "printf") {
    for (std::size_t k = 0; k < args.size(); ++k) {
      auto lit = literal(args[k]);
      if (!lit) continue;
      std::string variable = *lit;
      if (name == "printf") {
        if (!variable.starts_with("-v")) continue;
        if (variable.size() > 2) variable = variable.substr(2);
        else variable = k + 1 < args.size() ? literal(args[k + 1]).value_or("") : "";
      }
      if (is_variable_name(assignment_base_name(variable))) check_env_assignment(variable);
    }
    return name != "printf";
  }
  auto any = [&](auto pred) {
    for (const auto& w : args) {
      auto lit = literal(w);
      if (!lit || pred(*lit)) return true;
    }
    return false;
  };
  if (name == "alias" && any([](const std::string& t) { return t.find('=') != std::string::npos; })) {
    opaque("alias changes what the commands after it run", join_words(args));
    return true;
  }
  if (name == "hash" &&
      any([](const std::string& t) { return t.starts_with("-") && t.find('p') != std::string::npos; })) {
    opaque("hash -p changes where the commands after it are found", join_words(args));
    return true;
  }
  if (name == "shopt" && any([](const std::string& t) { return t == "-s" || t == "-u" || t == "-o"; })) {
    opaque("shopt changes how the rest of the script is read", join_words(args));
    return true;
  }
  if (name == "enable" && !args.empty()) {
    opaque("enable changes the builtins of the rest of the script", join_words(args));
    return true;
  }
  return name == "alias" || name == "hash" || name == "shopt" || name == "enable" || name == "unalias";
}

// Editors and pagers given commands run them (vim's +cmd and -c, emacs --eval, less's ! and |, man -P).
bool PosixAnalyzer::check_editor(std::string_view name, std::span<const Word> args) {
  auto note = [&](const Word& w) {
    opaque(std::string(name) + " given commands (not analyzed)", w.render());
    return true;
  };
  if (name == "ed" || name == "red" || name == "ex") {
    opaque(std::string(name) + " reading commands from stdin", "");
    return true;
  }
  const bool vim = common::in_table(kVimFamily, name);
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Word& w = args[k];
    auto lit = literal(w);
    if (!lit) continue;
    const std::string& t = *lit;
    if (vim) {
      if (t.size() > 1 && t[0] == '+' && t.find_first_not_of("0123456789", 1) != std::string::npos && t[1] != '/')
        return note(w);
      if (t == "-c" || t == "--cmd" || t == "-S" || t == "-s" || t == "-u" || t == "-e" || t == "-E" || t == "-es" ||
          t == "-Es" || t == "-i")
        return note(w);
    } else if (name == "emacs" || name == "emacsclient") {
      if (t == "--eval" || t == "-eval" || t.starts_with("--eval=") || t.starts_with("-l") || t == "--load" ||
          t == "-load" || t == "-f" || t == "--funcall" || t == "-funcall" || t == "--script" || t == "-batch" ||
          t == "--batch" || t == "-e")
        return note(w);
    } else if (name == "less" || name == "more" || name == "most") {
      if (t.size() > 1 && t[0] == '+' && t.find_first_of("!|sv", 1) != std::string::npos) return note(w);
      if (t.starts_with("-o") || t.starts_with("-O") || t.starts_with("--log-file") || t.starts_with("--LOG-FILE") ||
          t.starts_with("-k") || t.starts_with("--lesskey"))
        return note(w);
    } else if (name == "rsync") {
      // -e names the remote shell, which runs here: anything but ssh or rsh is a command of its own.
      std::optional<std::string> shell;
      if ((t == "-e" || t == "--rsh") && k + 1 < args.size()) shell = literal(args[k + 1]);
      else if (t.starts_with("--rsh=")) shell = t.substr(6);
      else if (t.starts_with("-e") && t.size() > 2 && t[1] == 'e') shell = t.substr(2);
      if (shell) {
        const std::string program(std::string_view(*shell).substr(0, shell->find(' ')));
        const auto base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
        if (base != "ssh" && base != "rsh") return note(w);
      }
    } else if (name == "ssh" || name == "scp" || name == "sftp") {
      const std::string lower = common::ascii_lower(t);
      if (lower.find("proxycommand") != std::string::npos || lower.find("localcommand") != std::string::npos ||
          lower.find("knownhostscommand") != std::string::npos || lower.find("proxyusefdpass") != std::string::npos)
        return note(w);
    } else if (name == "man") {
      if (t == "-P" || t.starts_with("--pager") || t == "-H" || t.starts_with("--html") || t.starts_with("-P"))
        return note(w);
    }
  }
  return false;
}

// sqlite3 DB SQL...: the statements given (judged above for the client's commands) may change the database,
// which is written; without them it reads commands from its input, which the analysis does not see.
void PosixAnalyzer::analyze_sqlite(std::span<const Word> args, const std::optional<std::string>& cwd) {
  std::vector<const Word*> operands;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = literal(args[k]);
    if (lit && lit->starts_with("-")) {
      if (effects::in_list("-separator -newline -nullvalue -cmd -init", *lit)) ++k;
      continue;
    }
    operands.push_back(&args[k]);
  }
  if (operands.size() == 1) {
    // The statements a file here feeds it are judged as the same text given after the database.
    auto it =
        std::find_if(out_.rbegin(), out_.rend(), [](const Operation& op) { return std::holds_alternative<Exec>(op); });
    const auto sql = fed_sql(cwd);
    if (sql && it != out_.rend()) {
      Exec& exec = std::get<Exec>(*it);
      Exec given = exec;
      // On a line of its own: a file may begin with a comment ("-- ..."), which is no option.
      given.args.push_back("\n" + *sql);
      exec.known_form = !exec.dynamic_args && known_safe_form(given);
      if (exec.known_form) {
        out_.emplace_back(PathAccess{resolve_word_path(*operands[0], cwd), Access::write});
        return;
      }
    }
  }
  if (operands.size() < 2 || current_stdin_fed_) {
    opaque("sqlite3 reads commands from its input (not analyzed)", join_words(args));
    return;
  }
  out_.emplace_back(PathAccess{resolve_word_path(*operands[0], cwd), Access::write});
}

// duckdb [DATABASE] -c SQL: statements that only read, whose quoted texts (the tables read from files, and any
// other text) are judged as the files they may name. Only the formats built in (CSV, Parquet, JSON, gzipped or
// not): reading another loads, and may fetch, an extension. An address, a wildcard or a folder elsewhere asks.
void PosixAnalyzer::analyze_duckdb(std::span<const Word> args, const std::optional<std::string>& cwd) {
  std::vector<std::string> texts;
  std::vector<const Word*> operands;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = literal(args[k]);
    if (lit && *lit == "-c" && k + 1 < args.size() && literal(args[k + 1])) {
      texts.push_back(*literal(args[++k]));
    } else if (lit && lit->starts_with("-")) {
      if (!effects::in_list("-csv -json -line -list -box -markdown -table -header -noheader -readonly", *lit)) {
        opaque("duckdb given an option not known", join_words(args));
        return;
      }
    } else {
      operands.push_back(&args[k]);
    }
  }
  if (texts.empty() || operands.size() > 1) {
    opaque("duckdb reads commands from its input or more databases (not analyzed)", join_words(args));
    return;
  }
  // md:NAME and s3://… open a database of a service, with the credentials the machine holds for it.
  if (!operands.empty()) {
    const auto db = literal(*operands[0]);
    if (!db || (db->find(':') != std::string::npos && *db != ":memory:"))
      return opaque("duckdb given a database that may be a service's", join_words(args));
  }
  std::vector<std::string> files;
  for (const std::string& text : texts) {
    if (!read_only_duckdb_sql(text)) {
      opaque("duckdb given statements that do not only read", text);
      return;
    }
    for (std::size_t at = text.find_first_of("'\""); at != std::string::npos; at = text.find_first_of("'\"", at)) {
      const std::size_t end = text.find(text[at], at + 1);
      if (end == std::string::npos) return opaque("duckdb given an unclosed text", text);
      const std::string quoted = text.substr(at + 1, end - at - 1);
      const std::string_view q = quoted;
      const std::string_view plain = q.ends_with(".gz") ? q.substr(0, q.size() - 3) : q;
      const bool table = plain.ends_with(".csv") || plain.ends_with(".tsv") || plain.ends_with(".parquet") ||
                         plain.ends_with(".json") || plain.ends_with(".jsonl") || plain.ends_with(".ndjson");
      if (q.find_first_of(":*?[{~\\") != std::string::npos || q.starts_with('/') || q == ".." || q.starts_with("../") ||
          q.find("/../") != std::string::npos || q.ends_with("/..") || (q.find('.') != std::string::npos && !table))
        return opaque("duckdb given a text that may name a file or an address elsewhere", quoted);
      if (!q.empty()) files.push_back(quoted);
      at = end + 1;
    }
  }
  for (const auto& f : files) out_.emplace_back(PathAccess{resolve_value(f, cwd), Access::read});
  if (!operands.empty()) out_.emplace_back(PathAccess{resolve_word_path(*operands[0], cwd), Access::write});
  auto it =
      std::find_if(out_.rbegin(), out_.rend(), [](const Operation& op) { return std::holds_alternative<Exec>(op); });
  if (it != out_.rend()) std::get<Exec>(*it).known_form = !std::get<Exec>(*it).dynamic_args;
}

}  // namespace vantro::policy_core
