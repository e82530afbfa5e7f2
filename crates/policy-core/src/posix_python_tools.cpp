// Python's own tools run on the project's code: pydoc imports the modules it documents, pdb runs a script under
// its commands, trace runs one and counts its lines. What they import or run is the project's, as python -m app
// runs it; what else they do is read from their words: a page written here, a debugger command that runs no
// Python, a report folder of the workspace.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "effect_words.hpp"
#include "python_standard_modules.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

bool dotted_module_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.back() != '.' && name.find("..") == std::string_view::npos &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
         });
}

// pdb's commands that step, show where the program is, or end it; any other word (and `!`, `p`, `interact`,
// `alias`, `debug`) evaluates Python or defines what later words mean.
bool pdb_commands_run_no_python(std::string_view value) {
  constexpr std::string_view kSteps =
      "c cont continue n next s step unt until r return w where bt u up d down l list ll longlist a args q quit "
      "exit h help";
  while (true) {
    const auto cut = value.find(";;");
    std::string_view one = value.substr(0, cut);
    const auto first = one.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    one = one.substr(first, one.find_last_not_of(" \t") + 1 - first);
    if (!effects::in_list(kSteps, one)) return false;
    if (cut == std::string_view::npos) return true;
    value = value.substr(cut + 2);
  }
}

}  // namespace

// Whether the line wrote, in a folder python searches first, a module or package named as one of the interpreter's
// own: the tool's own imports, and the library's, load it in place of the library's.
bool PosixAnalyzer::wrote_standard_module_in(const std::optional<std::string>& folder) const {
  if (!folder) return false;
  const auto shadows = [&](std::string_view path) {
    if (!path_starts_with(path, *folder) || path.size() <= folder->size() + 1) return false;
    std::string_view rest = path.substr(folder->size() + 1);
    const auto slash = rest.find('/');
    const std::string_view entry = rest.substr(0, slash);
    const auto dot = entry.find('.');
    const std::string_view kind = dot == std::string_view::npos ? std::string_view() : entry.substr(dot);
    const bool module = slash == std::string_view::npos
                            ? kind == ".py" || kind == ".pyc" || kind.ends_with(".so")
                            : kind.empty() && rest.substr(slash + 1).starts_with("__init__.");
    return module && python_standard_module(entry.substr(0, dot));
  };
  return std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) { return shadows(f); }) ||
         std::any_of(out_.begin(), out_.end(), [&](const Operation& op) {
           const auto* p = std::get_if<PathAccess>(&op);
           return p && p->access == Access::write && p->target.resolved && shadows(*p->target.resolved);
         });
}

// A module the project holds, as an import from the folder finds it; nothing where the line wrote its package.
std::optional<ResolvedPath> PosixAnalyzer::own_importable_module(const std::string& module,
                                                                 const AnalysisState& state) const {
  if (!state.cwd || !dotted_module_name(module)) return std::nullopt;
  std::string file = module;
  std::replace(file.begin(), file.end(), '.', '/');
  const std::string top_name = file.substr(0, file.find('/'));
  std::vector<std::string> candidates{file + ".py", file + "/__init__.py"};
  if (project_module_files(file, state.cwd).size() > 2) {
    candidates.push_back("src/" + file + ".py");
    candidates.push_back("src/" + file + "/__init__.py");
  }
  for (const std::string& candidate : candidates) {
    const ResolvedPath path = resolve_value(candidate, state.cwd);
    struct stat st;
    if (path.zone != Zone::workspace || !path.resolved || ::stat(path.resolved->c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    const std::string top = *state.cwd + (candidate.starts_with("src/") ? "/src/" : "/") + top_name;
    if (std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) { return path_starts_with(f, top); }))
      return std::nullopt;
    return path;
  }
  return std::nullopt;
}

// python -m pydoc [-w] NAME...: each NAME is imported (a path is loaded as a file), and -w writes NAME.html in the
// folder. -k imports every package installed; -p, -b and -n start a server.
bool PosixAnalyzer::analyze_pydoc(std::span<const Word> words, const AnalysisState& state) {
  if (wrote_standard_module_in(state.cwd)) return false;
  bool writes = false;
  std::vector<std::string> names;
  for (const auto& w : words) {
    const auto lit = w.literal_text();
    if (!lit || w.has_pattern) return false;
    if (*lit == "-w") writes = true;
    else if (lit->starts_with('-')) return false;
    else names.push_back(*lit);
  }
  if (names.empty()) return false;
  std::vector<Operation> found;
  for (const std::string& name : names) {
    std::string page = name;
    if (name.find('/') != std::string::npos) {
      const ResolvedPath path = resolve_value(name, state.cwd);
      struct stat st;
      if (!name.ends_with(".py") || path.zone != Zone::workspace || !path.resolved || is_fetched(path.resolved) ||
          ::stat(path.resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
      found.emplace_back(Script{"python", path});
      page = name.substr(name.rfind('/') + 1);
      page.resize(page.size() - 3);
    } else if (auto own = own_importable_module(name, state)) {
      found.emplace_back(Script{"python", std::move(*own)});
    } else {
      // The interpreter's own library, unless the folder holds a module of that name the line wrote.
      const std::string top = name.substr(0, name.find('.'));
      const std::string here = state.cwd ? *state.cwd + "/" + top : std::string();
      if (!python_standard_module(top) || !state.cwd || is_fetched(here + ".py") ||
          std::any_of(fetched_.begin(), fetched_.end(),
                      [&](const std::string& f) { return path_starts_with(f, here); }))
        return false;
    }
    if (writes) found.emplace_back(PathAccess{resolve_value(page + ".html", state.cwd), Access::write});
  }
  out_.insert(out_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return true;
}

// python -m pdb [-c COMMAND]... (SCRIPT | -m MODULE) ARGS...: the program runs as python would run it. pdb reads
// more commands from its input once those end, and a .pdbrc in the folder first: neither may be the line's.
bool PosixAnalyzer::analyze_pdb_run(std::span<const Word> words, const AnalysisState& state, unsigned depth) {
  if (current_stdin_fed_ || !state.cwd || is_fetched(*state.cwd + "/.pdbrc") || wrote_standard_module_in(state.cwd))
    return false;
  std::size_t k = 0;
  for (; k < words.size(); ++k) {
    const auto lit = words[k].literal_text();
    if (!lit || words[k].has_pattern) return false;
    if (!lit->starts_with('-') || *lit == "-m") break;
    std::string value;
    if (*lit == "-c" || *lit == "--command") {
      if (++k >= words.size() || !words[k].literal_text()) return false;
      value = *words[k].literal_text();
    } else if (lit->starts_with("--command=")) {
      value = lit->substr(10);
    } else {
      return false;
    }
    if (!pdb_commands_run_no_python(value)) return false;
  }
  if (k >= words.size()) return false;
  std::vector<Word> run(1);
  run[0].push_text("python3");
  run.insert(run.end(), words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
  own_python_module_ = own_program_;
  analyze_nested_words(std::move(run), state, depth);
  return true;
}

// python -m trace [options] (SCRIPT | --module MODULE) ARGS...: the program runs as python would run it. Counts
// are written beside each module that ran (the interpreter's own among them) unless --coverdir names a folder;
// --file and --report load a pickled file of counts, which may hold code.
bool PosixAnalyzer::analyze_traced_script(std::span<const Word> words, const AnalysisState& state, unsigned depth) {
  if (wrote_standard_module_in(state.cwd)) return false;
  bool counts = false, folder = false, module = false;
  std::vector<Operation> found;
  std::size_t k = 0;
  for (; k < words.size(); ++k) {
    const auto lit = words[k].literal_text();
    if (!lit || words[k].has_pattern) return false;
    if (!lit->starts_with('-')) break;
    if (*lit == "--module") {
      module = true;
      ++k;
      break;
    }
    if (*lit == "-C" || *lit == "--coverdir" || lit->starts_with("--coverdir=")) {
      std::string dir = lit->starts_with("--coverdir=") ? lit->substr(11) : std::string();
      if (dir.empty() && (++k >= words.size() || !words[k].literal_text())) return false;
      if (dir.empty()) dir = *words[k].literal_text();
      const ResolvedPath at = resolve_value(dir, state.cwd);
      if (at.zone != Zone::workspace) return false;
      found.emplace_back(PathAccess{at, Access::write});
      folder = true;
      continue;
    }
    if (*lit == "-c" || *lit == "--count") counts = true;
    else if (lit->starts_with("--ignore-module=") || lit->starts_with("--ignore-dir=")) continue;
    else if (!effects::in_list("-t --trace -l --listfuncs -T --trackcalls -m --missing -s --summary -R --no-report "
                               "-g --timing",
                               *lit))
      return false;
  }
  if (k >= words.size() || (counts && !folder)) return false;
  out_.insert(out_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  std::vector<Word> run(1);
  run[0].push_text("python3");
  if (module) {
    Word m;
    m.push_text("-m");
    run.push_back(std::move(m));
  }
  run.insert(run.end(), words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
  own_python_module_ = own_program_;
  analyze_nested_words(std::move(run), state, depth);
  return true;
}

}  // namespace vantro::policy_core
