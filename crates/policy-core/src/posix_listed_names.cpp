// The names a listing prints, handed on by xargs or an unquoted substitution: split at blanks and quotes, or
// beginning with '-', a name becomes other words, an option of the consumer (wc's --files0-from reads a file and
// shows its lines). The folders the listing walks are looked at on disk for such names.
#include <algorithm>
#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "effect_words.hpp"
#include "git_history_names.hpp"
#include "git_index_names.hpp"
#include "plain_variables.hpp"
#include "sed_script.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

namespace fs = std::filesystem;

// Entries looked at below the folders; past them the names are not known.
constexpr std::size_t kMaxListedEntries = 20000;
// Entries of the index a loop takes one by one; past them the loop's variable stays unknown.
constexpr std::size_t kMaxLoopedIndexNames = 4000;

bool plain_listed_name(const std::string& name) {
  return !name.starts_with('-') && name.find_first_of(" \t\n\v\f\r'\"\\") == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::string>> PosixAnalyzer::listing_starts(const SimpleCommand& command,
                                                                      const std::optional<std::string>& cwd) {
  if (!cwd || command.words.empty()) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& w : command.words)
    if (const auto lit = w.literal_text()) words.push_back(*lit);
    else return std::nullopt;
  std::vector<std::string> starts;
  auto add = [&](const std::string& w) {
    if (const auto at = resolve_value(w, cwd); at.zone == Zone::workspace && at.resolved)
      starts.push_back(*at.resolved);
    else starts.push_back("/");  // not the workspace's: never plain
  };
  const std::string& name = words[0];
  if (name == "git") {
    // The index's names, and with -o the files on disk below the folder.
    if (!index_plain_here(cwd, false)) return std::nullopt;
    std::span<const std::string> rest(words);
    rest = rest.subspan(1);
    if (!rest.empty() && (rest[0] == "--no-pager" || rest[0] == "-P")) rest = rest.subspan(1);
    if (!rest.empty() && rest[0] != "ls-files" && !history_names_plain(*cwd, rest)) return std::nullopt;
    for (const auto& w : words)
      if (w == "-o" || w == "--others" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('o') != w.npos))
        return std::vector<std::string>{*cwd};
    return starts;
  }
  if (name == "find") {
    std::size_t k = 1;
    for (; k < words.size() && !words[k].starts_with('-') && words[k] != "(" && words[k] != "!"; ++k) add(words[k]);
    if (k == 1) starts.push_back(*cwd);
    return starts;
  }
  // rg, grep and fd take a pattern first (rg --files none), then the folders; any option may take a value that
  // would move them, and then the listing walks the folder it runs in.
  const bool files = std::find(words.begin(), words.end(), "--files") != words.end();
  const std::string_view letters = name == "rg" ? "linwxvsSFcHIu." : name == "fd" ? "HIuFis" : "linwxvsFcHIr";
  bool plain = true;
  std::vector<std::string> operands;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (!w.starts_with('-')) operands.push_back(w);
    else if (w.starts_with("--"))
      plain = plain && effects::in_list(
                           "--files --files-with-matches --files-without-match --count --ignore-case "
                           "--smart-case --word-regexp --fixed-strings --hidden --no-ignore --recursive",
                           w);
    else plain = plain && w.find_first_not_of(letters, 1) == std::string::npos;
  }
  const std::size_t first = files ? 0 : 1;
  if (!plain || operands.size() <= first) return std::vector<std::string>{*cwd};
  for (std::size_t k = first; k < operands.size(); ++k) add(operands[k]);
  return starts;
}

// A glob rg is given takes the names it matches in, hidden ones too (-g '*' lists .git): one that leaves names out
// does not, nor one of an ending, which no hidden folder of ours has.
static bool takes_in_no_hidden_folder(const std::string& glob) {
  if (glob.starts_with('!')) return true;
  std::string_view g(glob);
  if (g.starts_with("**/")) g.remove_prefix(3);
  if (!g.starts_with("*.") || g.size() == 2) return false;
  return std::all_of(g.begin() + 2, g.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// rg lists neither hidden entries (.git among them) nor ignored ones unless told to.
static bool lists_no_hidden_names(const SimpleCommand& lister) {
  if (lister.words.empty() || lister.words[0].literal_text() != "rg") return false;
  const auto& w = lister.words;
  for (std::size_t k = 1; k < w.size(); ++k) {
    const auto t = w[k].literal_text();
    if (!t || *t == "--hidden" || *t == "--no-ignore" || *t == "--follow" || t->starts_with("--no-ignore") ||
        (t->size() > 1 && (*t)[0] == '-' && (*t)[1] != '-' && t->find_first_of("u.L") != std::string::npos))
      return false;
    std::optional<std::string> glob;
    if (*t == "--glob" || *t == "--iglob") glob = k + 1 < w.size() ? w[k + 1].literal_text() : std::nullopt;
    else if (t->starts_with("--glob=") || t->starts_with("--iglob=")) glob = t->substr(t->find('=') + 1);
    else if (t->size() > 1 && (*t)[0] == '-' && (*t)[1] != '-' && t->find('g') != std::string::npos)
      glob = t->find('g') + 1 < t->size() ? t->substr(t->find('g') + 1)
             : k + 1 < w.size()           ? w[k + 1].literal_text()
                                          : std::nullopt;
    else continue;
    if (!glob || !takes_in_no_hidden_folder(*glob)) return false;
  }
  return true;
}

// sed -i with literal scripts that only edit: each name a listing of plain names gives is one file below its
// starts, rewritten in its own folder (a link is replaced, not followed). The folders it writes below, if so.
std::optional<std::vector<std::string>> PosixAnalyzer::edited_listed_names(std::string_view name,
                                                                           std::span<const Word> args) {
  if (name != "sed" || !stdin_lister_.command || !lists_no_hidden_names(*stdin_lister_.command)) return std::nullopt;
  bool in_place = false, script_given = false;
  SedEffects effects;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto t = args[k].literal_text();
    if (!t) return std::nullopt;
    if (*t == "-i" || *t == "--in-place") in_place = true;
    else if (*t == "-E" || *t == "-r" || *t == "--regexp-extended") continue;
    else if (*t == "-e" && k + 1 < args.size() && args[k + 1].literal_text()) {
      scan_sed_script(*args[++k].literal_text(), effects);
      script_given = true;
    } else if (!t->starts_with('-') && !script_given) {
      scan_sed_script(*t, effects);
      script_given = true;
    } else return std::nullopt;
  }
  if (!in_place || !script_given || effects.runs_commands || effects.not_understood || !effects.writes.empty() ||
      !effects.reads.empty())
    return std::nullopt;
  const auto starts = listing_starts(*stdin_lister_.command, stdin_lister_.cwd);
  if (!names_split_nowhere(starts) ||
      std::any_of(starts->begin(), starts->end(), [](const std::string& s) { return in_git_folder(s); }) ||
      std::any_of(starts->begin(), starts->end(), [&](const std::string& s) { return ignore_rules_take_in(s); }))
    return std::nullopt;
  return starts;
}

// A "!NAME" line in an ignore file of a start or of a folder above it takes hidden names in (.git, .vscode), and
// one the line writes may say anything.
bool PosixAnalyzer::ignore_rules_take_in(const std::string& start) const {
  std::error_code ec;
  for (fs::path folder(start);; folder = folder.parent_path()) {
    for (const char* name : {".gitignore", ".ignore", ".rgignore", ".git/info/exclude"}) {
      const fs::path file = folder / name;
      if (changed_earlier(file.string())) return true;
      if (!fs::is_regular_file(file, ec)) continue;
      std::ifstream in(file, std::ios::binary);
      for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '!')
          return true;
    }
    if (!path_starts_with(folder.string(), roots_.workspace) || folder.string() == roots_.workspace ||
        folder == folder.parent_path())
      break;
  }
  return false;
}

// A workspace file's lines, each the plain name of a file or folder of the workspace, read as the loop will read
// them; the file as it is at judgement, where nothing earlier in the line changed it. A name that a blank splits,
// a glob expands or a dash makes an option keeps the variable unknown, and so does any other text: the file's
// content is not the line's to send anywhere.
void PosixAnalyzer::note_file_read_loop(const std::vector<ShellNode>& nodes, std::size_t at,
                                        const std::optional<std::string>& cwd) {
  const auto& c = nodes[at].command;
  if (nodes[at].kind != ShellNode::Kind::Command || c.stdin_piped || !c.assignments.empty() || !c.redirects.empty() ||
      c.words.size() != 3 || c.words[0].literal_text() != "read" || c.words[1].literal_text() != "-r")
    return;
  const auto name = c.words[2].literal_text();
  auto end = std::find_if(nodes.begin() + static_cast<std::ptrdiff_t>(at), nodes.end(),
                          [&](const ShellNode& n) { return n.input_of_loop == at + 1; });
  // read strips IFS from either end of a line: "a/etc" with IFS=a gives "/etc".
  if (!name || end == nodes.end() || end->command.redirects.size() != 1 || times_set(nodes, *name) != 1 ||
      set_in_line(line_, "IFS"))
    return;
  const Redirect& input = end->command.redirects[0];
  if (input.op != RedirectOp::In || (input.fd && *input.fd != 0) || !input.target) return;
  if (note_index_read_loop(*input.target, *name, cwd)) {
    file_loop_nodes_ = &nodes;
    file_loop_end_ = static_cast<std::size_t>(end - nodes.begin());
    return;
  }
  const auto file = input.target->literal_text();
  if (!file) return;
  const ResolvedPath path = resolve_value(*file, cwd);
  if (path.zone != Zone::workspace || !path.resolved || changed_earlier(*path.resolved)) return;
  std::error_code ec;
  if (!fs::is_regular_file(*path.resolved, ec) || fs::file_size(*path.resolved, ec) > kMaxListedEntries * 64) return;
  std::ifstream in(*path.resolved, std::ios::binary);
  std::vector<Word> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !plain_listed_name(line) || line.find_first_of("*?[]{}$`~") != std::string::npos) return;
    const ResolvedPath named = resolve_value(line, cwd);
    if (named.zone != Zone::workspace || !named.resolved || !fs::exists(*named.resolved, ec)) return;
    lines.emplace_back().push_text(line);
  }
  if (lines.empty()) return;
  listed_vars_.push_back(*name);
  listed_words_.push_back(std::move(lines));
  file_loop_nodes_ = &nodes;
  file_loop_end_ = static_cast<std::size_t>(end - nodes.begin());
}

// The pathspecs of a lone, unquoted `$(git ls-files PATHSPEC…)` (or `<(…)`, `kind`): plain ones, below the folder.
static std::optional<std::vector<std::string>> index_listing_pathspecs(
    const Word& list, WordPart::Kind kind = WordPart::Kind::CommandSubst) {
  if (list.parts.size() != 1 || list.parts[0].kind != kind || list.parts[0].quoted) return std::nullopt;
  const auto tokens = tokenize(list.parts[0].text);
  if (!tokens) return std::nullopt;
  const auto inner = parse(*tokens);
  if (!inner || inner->size() != 1 || (*inner)[0].kind != ShellNode::Kind::Command) return std::nullopt;
  const auto& c = (*inner)[0].command;
  if (!c.assignments.empty() || !c.redirects.empty() || c.words.size() < 2 || c.words[0].literal_text() != "git" ||
      c.words[1].literal_text() != "ls-files")
    return std::nullopt;
  std::vector<std::string> specs;
  for (std::size_t k = 2; k < c.words.size(); ++k) {
    auto t = c.words[k].literal_text();
    if (!t || t->empty() || t->starts_with('-') || t->starts_with(':') || t->starts_with('/') ||
        (" " + *t + "/").find("/../") != std::string::npos || t->starts_with("../") || *t == "..")
      return std::nullopt;
    while (t->ends_with('/')) t->pop_back();
    specs.push_back(*t);
  }
  return specs;
}

// Whether $NAME (or ${NAME…}) is expanded in nodes[from…]: after a loop it holds the last value, or the
// environment's where the loop took none.
static bool expanded_from(const std::vector<ShellNode>& nodes, std::size_t from, const std::string& name) {
  auto names = [&](const Word& w) {
    return std::any_of(w.parts.begin(), w.parts.end(), [&](const WordPart& p) {
      if (p.kind == WordPart::Kind::CommandSubst || p.kind == WordPart::Kind::ProcessSubst)
        return p.text.find(name) != std::string::npos;
      return p.kind == WordPart::Kind::Param && p.text.starts_with(name) &&
             (p.text.size() == name.size() || std::string_view("_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"
                                                               "NOPQRSTUVWXYZ")
                                                      .find(p.text[name.size()]) == std::string_view::npos);
    });
  };
  for (std::size_t k = from; k < nodes.size(); ++k) {
    const auto& c = nodes[k].command;
    if (std::any_of(c.words.begin(), c.words.end(), names) ||
        std::any_of(nodes[k].words.begin(), nodes[k].words.end(), names) ||
        std::any_of(c.assignments.begin(), c.assignments.end(), [&](const Assignment& a) { return names(a.value); }) ||
        std::any_of(c.redirects.begin(), c.redirects.end(),
                    [&](const Redirect& r) { return r.target && names(*r.target); }) ||
        expanded_from(nodes[k].children, 0, name))
      return true;
  }
  return false;
}

// git's pathspec: a name or folder as written, or a pattern whose '*' crosses folders.
static bool pathspec_matches(const std::vector<std::string>& specs, const std::string& name) {
  if (specs.empty()) return true;
  return std::any_of(specs.begin(), specs.end(), [&](const std::string& p) {
    if (p.find_first_of("*?[") != std::string::npos) return ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
    return p.empty() || p == "." || name == p || name.starts_with(p + "/");
  });
}

// The index's entries below the folder that the pathspecs take, as `git ls-files` prints them there: none where
// there is no repository or no index yet, and then a loop over them runs its body never.
static std::optional<std::vector<Word>> looped_index_names(const std::vector<std::string>& specs,
                                                           const std::string& cwd) {
  const IndexNames index = index_names(cwd, true);
  if (!index.plain || index.links) return std::nullopt;
  std::vector<Word> words;
  if (index.top.empty()) return words;
  std::string prefix;
  if (cwd != index.top) {
    if (!cwd.starts_with(index.top + "/")) return std::nullopt;
    prefix = cwd.substr(index.top.size() + 1) + "/";
  }
  for (const auto& entry : index.names) {
    if (!entry.starts_with(prefix)) continue;
    const std::string rel = entry.substr(prefix.size());
    if (!pathspec_matches(specs, rel)) continue;
    if (words.size() >= kMaxLoopedIndexNames) return std::nullopt;
    words.emplace_back().push_text(rel);
  }
  return words;
}

bool PosixAnalyzer::repository_written_earlier(const std::string& folder) const {
  for (std::string dir = folder; !dir.empty(); dir.resize(std::min(dir.rfind('/'), dir.size() - 1)))
    if (changed_earlier(dir + "/.git")) return true;
  return false;
}

// `for NAME in $(git ls-files …)`: NAME takes each entry of the index, read at judgement, whose names are all
// plain files of the workspace, while nothing else in the line sets NAME or uses it after the loop.
void PosixAnalyzer::note_index_loop(const std::vector<ShellNode>& nodes, std::size_t at,
                                    const std::optional<std::string>& cwd) {
  const auto& header = nodes[at];
  if (!cwd || header.kind != ShellNode::Kind::Command || header.command.assignments.size() != 1 ||
      !header.command.words.empty() || !header.command.assignments[0].value.parts.empty() || header.loop_end == 0 ||
      at + 1 >= nodes.size() || nodes[at + 1].kind != ShellNode::Kind::Expansion || nodes[at + 1].words.size() != 1)
    return;
  const auto specs = index_listing_pathspecs(nodes[at + 1].words[0]);
  const std::string& name = header.command.assignments[0].name;
  // IFS splits the list elsewhere than at blanks: "xa/etc" at 'a' gives "/etc".
  if (!specs || times_set(nodes, name) != 1 || set_in_line(line_, "IFS")) return;
  if (expanded_from(nodes, header.loop_end, name) || repository_written_earlier(*cwd)) return;
  auto words = looped_index_names(*specs, *cwd);
  if (!words) return;
  index_read_ = true;
  listed_vars_.push_back(name);
  listed_words_.push_back(std::move(*words));
}

// `while read -r NAME; …; done < <(git ls-files …)`: NAME takes each entry, one a line, as the for loop's does.
bool PosixAnalyzer::note_index_read_loop(const Word& input, const std::string& name,
                                         const std::optional<std::string>& cwd) {
  const auto specs = cwd && !repository_written_earlier(*cwd)
                         ? index_listing_pathspecs(input, WordPart::Kind::ProcessSubst)
                         : std::nullopt;
  auto words = specs ? looped_index_names(*specs, *cwd) : std::nullopt;
  if (!words) return false;
  index_read_ = true;
  listed_vars_.push_back(name);
  listed_words_.push_back(std::move(*words));
  return true;
}

bool PosixAnalyzer::names_split_nowhere(const std::optional<std::vector<std::string>>& starts) const {
  if (!starts) return false;
  for (const auto& start : *starts) {
    if (!path_starts_with(start, roots_.workspace)) return false;
    std::error_code ec;
    if (!fs::exists(start, ec)) continue;  // lists nothing
    if (!fs::is_directory(start, ec)) {
      if (!plain_listed_name(fs::path(start).filename().string())) return false;
      continue;
    }
    fs::recursive_directory_iterator it(start, fs::directory_options::none, ec), end;
    std::size_t seen = 0;
    for (; !ec && it != end; it.increment(ec))
      if (++seen > kMaxListedEntries || !plain_listed_name(it->path().filename().string())) return false;
    if (ec) return false;
  }
  return true;
}

}  // namespace vantro::policy_core
