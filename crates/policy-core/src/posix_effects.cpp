// What a POSIX command does beyond the files it names: the program-effect table applied to its words, and
// python -m for the tools that have a command of the same name.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "effect_words.hpp"
#include "inline_code.hpp"
#include "plain_variables.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// Modules that run as their command does; others (http.server, zipfile, pdb, runpy, ...) serve, extract or
// run code the analysis does not follow, so they ask.
struct Module {
  std::string_view module, command;
};
constexpr Module kModules[] = {{"pytest", "pytest"},
                               {"pip", "pip"},
                               {"unittest", "unittest"},
                               {"mypy", "mypy"},
                               {"black", "black"},
                               {"flake8", "flake8"},
                               {"pylint", "pylint"},
                               {"isort", "isort"},
                               {"ruff", "ruff"},
                               {"coverage", "coverage"},
                               {"tox", "tox"},
                               {"nox", "nox"},
                               {"twine", "twine"},
                               {"build", "pyproject-build"},
                               {"venv", "venv"},
                               {"virtualenv", "virtualenv"},
                               {"json.tool", "json.tool"},
                               {"pydoc", "pydoc"},
                               {"timeit", "timeit"},
                               {"compileall", "compileall"},
                               {"py_compile", "py_compile"},
                               {"pre_commit", "pre-commit"},
                               {"poetry", "poetry"},
                               {"pipx", "pipx"},
                               {"sphinx", "sphinx-build"},
                               {"mkdocs", "mkdocs"},
                               {"doctest", "doctest"},
                               {"pyright", "pyright"},
                               {"zipfile", "zipfile"},
                               {"tarfile", "tarfile"},
                               {"pyflakes", "pyflakes"},
                               {"grpc_tools.protoc", "grpc_tools.protoc"}};

// npx and its kind find a program in node_modules/.bin of the folder or one above it, up to the workspace. One
// whose link leads out of the workspace is no package of the project's.
bool local_package(const PosixRoots& roots, const std::optional<std::string>& cwd, std::string_view program) {
  if (!cwd || program.empty() || program.find('/') != std::string_view::npos) return false;
  std::string dir = *cwd;
  while (path_starts_with(dir, roots.workspace)) {
    struct stat st;
    const std::string bin = dir + "/node_modules/.bin/" + std::string(program);
    if (::stat(bin.c_str(), &st) == 0) {
      char* real = ::realpath(bin.c_str(), nullptr);
      const bool inside = real && path_starts_with(real, roots.workspace);
      std::free(real);
      return inside;
    }
    if (dir == roots.workspace) break;
    dir = dir.substr(0, dir.rfind('/'));
  }
  return false;
}

}  // namespace

// Copies from a remote and checkouts of repositories: what they put here was fetched.
void PosixAnalyzer::note_fetching_command(std::string_view name, std::span<const Word> args,
                                          std::span<const std::optional<std::string>> texts,
                                          const std::optional<std::string>& cwd) {
  if (name == "scp" || name == "rsync" || name == "rcp") {
    note_copied_in(texts, cwd);
    return;
  }
  const auto words = effects::operands(texts);
  const bool checkout = (name == "gh" && words.size() >= 2 && words[0] == "repo" && words[1] == "clone") ||
                        (name == "svn" && !words.empty() && effects::in_list("checkout co export", words[0])) ||
                        (name == "hg" && !words.empty() && words[0] == "clone");
  if (!checkout) return;
  // The operands after the subcommand words.
  for (std::size_t k = 0; k < args.size(); ++k)
    if (args[k].literal_text() == (name == "gh" ? "clone" : std::optional<std::string>(std::string(words[0])))) {
      note_clone(args.subspan(k + 1), cwd);
      return;
    }
}

// scp and rsync from a remote: what lands in the local destination was fetched.
void PosixAnalyzer::note_copied_in(std::span<const std::optional<std::string>> texts,
                                   const std::optional<std::string>& cwd) {
  const auto words = effects::operands(texts, {"-e", "--rsh", "-i", "-P", "-p", "-o", "-F", "-c", "-l", "-J"});
  if (words.size() < 2 || names_remote(words.back(), true)) return;
  for (std::size_t k = 0; k + 1 < words.size(); ++k)
    if (names_remote(words[k], true)) {
      note_fetched(resolve_value(words.back(), cwd));
      return;
    }
}

void PosixAnalyzer::analyze_python_module(std::span<const Word> from_option, const AnalysisState& state,
                                          unsigned depth) {
  // "-m name" or "-mname", possibly at the end of a cluster such as "-Im".
  const std::string option = from_option[0].literal_text().value_or("");
  const auto m = option.find('m');
  std::optional<std::string> module;
  std::size_t rest = 1;
  if (m != std::string::npos && m + 1 < option.size()) module = option.substr(m + 1);
  else if (from_option.size() > 1) module = from_option[rest++].literal_text();
  // A virtual environment is made in the folders named, from what the interpreter holds.
  if (module == "venv") {
    for (std::size_t k = rest; k < from_option.size(); ++k) {
      const auto lit = from_option[k].literal_text();
      if (!lit || !lit->starts_with("-"))
        out_.emplace_back(PathAccess{resolve_word_path(from_option[k], state.cwd), Access::write});
      else if (*lit != "--upgrade-deps" && *lit != "--clear" && *lit != "--without-pip" &&
               !lit->starts_with("--prompt"))
        opaque("python -m venv with an option not known", join_words(from_option));
    }
    return;
  }
  if (module == "cProfile" || module == "profile") {
    analyze_profiled_script(*module, from_option.subspan(rest), state, depth);
    return;
  }
  if (module == "timeit" && time_project_code(from_option.subspan(rest), state)) return;
  if (module == "pydoc" && analyze_pydoc(from_option.subspan(rest), state)) return;
  if (module == "trace") {
    if (!analyze_traced_script(from_option.subspan(rest), state, depth))
      opaque("python -m trace writing beside modules, loading counts, or with an option not known",
             join_words(from_option));
    return;
  }
  if (module == "pdb") {
    if (!analyze_pdb_run(from_option.subspan(rest), state, depth))
      opaque("python -m pdb with commands or input that may run Python", join_words(from_option));
    return;
  }
  for (const auto& known : kModules) {
    if (!module || known.module != *module) continue;
    // python looks in the working folder first: a module of that name the line wrote there runs instead.
    const std::string mine =
        state.cwd ? *state.cwd + "/" + std::string(known.module.substr(0, known.module.find('.'))) : std::string();
    if (state.cwd &&
        (is_fetched(mine + ".py") || wrote_standard_module_in(state.cwd) ||
         std::any_of(fetched_.begin(), fetched_.end(), [&](const auto& f) { return path_starts_with(f, mine); }))) {
      opaque("python -m " + std::string(known.module) + " with a module of that name the line wrote in its folder",
             join_words(from_option));
      return;
    }
    std::vector<Word> words(1);
    words[0].push_text(known.command);
    words.insert(words.end(), from_option.begin() + static_cast<std::ptrdiff_t>(rest), from_option.end());
    own_python_module_ = own_program_;
    analyze_nested_words(std::move(words), state, depth);
    return;
  }
  // A module of the project's own: python looks in the working folder first, so its file is what runs.
  if (module && !module->empty() && std::all_of(module->begin(), module->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
      })) {
    std::string file = *module;
    std::replace(file.begin(), file.end(), '.', '/');
    for (const std::string& candidate : project_module_files(file, state.cwd)) {
      const ResolvedPath path = resolve_value(candidate, state.cwd);
      struct stat st;
      if (path.zone != Zone::workspace || !path.resolved || ::stat(path.resolved->c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      // Its packages' __init__.py run first; in the project's environment src/ is on the path from the start, so
      // a sitecustomize.py there runs too. One the line wrote is code no one judged.
      const std::string top =
          *state.cwd + (candidate.starts_with("src/") ? "/src/" : "/") + file.substr(0, file.find('/'));
      const std::string src = *state.cwd + "/src";
      if (state.cwd && std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) {
            return f != *path.resolved &&
                   (path_starts_with(f, top) || (project_environment_ && path_starts_with(f, src)));
          })) {
        opaque("python -m " + *module + " imports what the line wrote", join_words(from_option));
        return;
      }
      out_.emplace_back(Script{"python", path});
      record_outside_operands(from_option.subspan(rest), state.cwd);
      return;
    }
  }
  opaque("module execution (-m), no file path to bind to", join_words(from_option));
}

constexpr off_t kMaxTimedModuleBytes = 512 * 1024;

// python -m timeit [-n N] [-r N] [-u UNIT] [-s SETUP]... STATEMENT...: the setup and the statements are Python,
// judged as the project's own code called when they only import from its modules here and compute.
bool PosixAnalyzer::time_project_code(std::span<const Word> words, const AnalysisState& state) {
  std::string code;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto lit = words[k].literal_text();
    if (!lit || words[k].has_pattern) return false;
    if (*lit == "-n" || *lit == "-r" || *lit == "-u" || *lit == "--number" || *lit == "--repeat" || *lit == "--unit") {
      ++k;
    } else if (*lit == "-s" || *lit == "--setup") {
      if (++k >= words.size()) return false;
      const auto setup = words[k].literal_text();
      if (!setup) return false;
      code += *setup + "\n";
    } else if (*lit == "-p" || *lit == "--process" || *lit == "-v" || *lit == "--verbose") {
      continue;
    } else if (lit->starts_with("-")) {
      return false;
    } else {
      code += *lit + "\n";
    }
  }
  std::vector<std::vector<std::string>> names;
  const auto modules = python_project_calls(code, &names);
  if (!modules) return false;
  std::vector<ResolvedPath> files;
  // The text of a regular file of the workspace, small enough to read while judging.
  auto source_of = [&](const std::string& module) -> std::optional<std::string> {
    for (const std::string& candidate : {module + ".py", module + "/__init__.py"}) {
      const ResolvedPath path = resolve_value(candidate, state.cwd);
      struct stat st;
      if (path.zone != Zone::workspace || !path.resolved || is_fetched(path.resolved) ||
          ::stat(path.resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTimedModuleBytes)
        continue;
      auto text = common::read_file_if_exists(*path.resolved);
      if (!text || !*text) return std::nullopt;
      files.push_back(path);
      return std::move(**text);
    }
    return std::nullopt;
  };
  // A name the module imported itself (from pathlib import Path) is that other module's, which may write
  // anywhere: each name must be the module's own, or a module of its package whose own names are read.
  for (std::size_t m = 0; m < modules->size(); ++m) {
    const auto source = source_of((*modules)[m]);
    if (!source) return false;
    for (const std::string& n : names[m]) {
      if (n.find('.') != std::string::npos || python_module_defines(*source, n)) continue;
      const auto inner = source_of((*modules)[m] + "/" + n);
      if (!inner) return false;
      for (const std::string& read : names[m])
        if (read.starts_with(n + ".") && !python_module_defines(*inner, std::string_view(read).substr(n.size() + 1)))
          return false;
    }
  }
  for (auto& f : files) out_.emplace_back(Script{"python", std::move(f)});
  return true;
}

// The profilers run the script after their options as the interpreter would; -o names the report they write.
void PosixAnalyzer::analyze_profiled_script(std::string_view module, std::span<const Word> words,
                                            const AnalysisState& state, unsigned depth) {
  std::size_t k = 0;
  for (; k < words.size(); k += 2) {
    const auto lit = words[k].literal_text();
    if (lit && !lit->starts_with("-")) break;
    if (!lit || (*lit != "-o" && *lit != "-s") || k + 1 >= words.size()) {
      opaque("python -m " + std::string(module) + " with an option not known", join_words(words));
      return;
    }
    if (*lit == "-o") out_.emplace_back(PathAccess{resolve_word_path(words[k + 1], state.cwd), Access::write});
  }
  if (k >= words.size()) {
    opaque("python -m " + std::string(module) + " without a script", join_words(words));
    return;
  }
  std::vector<Word> script(1);
  script[0].push_text("python3");
  script.insert(script.end(), words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
  own_python_module_ = own_program_;
  analyze_nested_words(std::move(script), state, depth);
}

bool PosixAnalyzer::apply_program_effect(std::string_view name, std::span<const Word> args, const CommandHead& head,
                                         const AnalysisState& state) {
  std::vector<std::optional<std::string>> texts;
  texts.reserve(args.size());
  for (const auto& w : args) texts.push_back(w.literal_text());
  note_fetching_command(name, args, texts, state.cwd);
  ProgramContext context;
  context.stdin_fed = head.stdin_fed;
  context.confined = true;
  context.own_program = own_program_;
  // npm --prefix runs its exec in the folder it names.
  std::optional<std::string> prefix;
  const std::optional<std::string>* packages = &state.cwd;
  for (std::size_t k = 0; name == "npm" && k < texts.size() && texts[k] && texts[k]->starts_with("--prefix"); ++k) {
    if (*texts[k] == "--prefix" && k + 1 < texts.size())
      prefix = texts[++k] ? resolve_value(*texts[k], state.cwd).resolved : std::nullopt;
    else if (texts[k]->starts_with("--prefix=")) prefix = resolve_value(texts[k]->substr(9), state.cwd).resolved;
    packages = &prefix;
  }
  context.local_package = [&](std::string_view program) { return local_package(roots_, *packages, program); };
  auto found = program_effect(name, texts, context);
  // A variable the line gave a value holds what that value was, a secret's perhaps.
  if (!found && name == "printenv")
    for (const auto& t : texts)
      if (t && !t->starts_with("-") && set_in_line(line_, *t))
        found = EffectFinding{ProgramEffect::prints_environment, "prints a variable the line gave a value", {}};
  if (!found || (found->effect == ProgramEffect::prints_environment && environment_filtered_)) return false;
  out_.push_back(effect_operation(*found, name, first_chars(join_words(args), kMaxSnippetChars)));
  return found->effect == ProgramEffect::runs_fetched_code || found->effect == ProgramEffect::runs_commands;
}

}  // namespace vantro::policy_core
