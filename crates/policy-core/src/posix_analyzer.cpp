#include "vantro/policy_core/posix_analyzer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include "pio_environments.hpp"
#include "git_index_names.hpp"
#include "posix_line_functions.hpp"
#include "inline_code.hpp"
#include "javascript_reader.hpp"
#include "perl_line_program.hpp"
#include "plain_variables.hpp"
#include "sanitizer_options.hpp"
#include "shell_arithmetic.hpp"
#include "working_folder_values.hpp"
#include "effect_words.hpp"
#include "vantro/policy_core/command_spec.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::policy_core {
namespace {

bool known_wrapper_form(const Exec& e) {
  const std::string_view tool = e.head == "gradlew" ? "gradle" : e.head == "mvnw" ? "mvn" : "";
  if (tool.empty()) return true;
  Exec as_tool = e;
  as_tool.head = std::string(tool);
  return known_safe_form(as_tool) && !e.dynamic_args;
}

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where an element's subscript after the name at `end` closes: ${v[0]}, ${v[@]}, ${v[*]}; `end` when none does.
std::size_t after_element(std::string_view text, std::size_t end) {
  if (end >= text.size() || text[end] != '[') return end;
  const std::size_t close = text.find(']', end);
  const std::string_view index = text.substr(end + 1, close - end - 1);
  if (close == std::string_view::npos || index.empty()) return end;
  return index == "@" || index == "*" || index.find_first_not_of("0123456789") == std::string_view::npos ? close + 1
                                                                                                         : end;
}

// The word of `${V:-w}`, `${V-w}`, `${V:+w}` or `${V+w}` after the name: what shows in V's place when it is unset
// (or empty) or set. `:=` also sets V and `:?` ends the shell: neither is only shown.
std::optional<std::string_view> shown_default_word(std::string_view after_name) {
  if (after_name.starts_with(':')) after_name.remove_prefix(1);
  if (after_name.empty() || (after_name[0] != '-' && after_name[0] != '+')) return std::nullopt;
  return after_name.substr(1);
}

// The variable an expansion shows in part: `v` of ${v%.*}, ${v##*/} (cut by a pattern of plain characters), and of
// an element ${v[0]} or ${v[@]} (the environment's variables are never arrays: each is v itself). ${#v} and ${#v[@]}
// are lengths whatever v holds, and the shell's statuses, counts and ids hold no variable's value: they give "#".
std::string_view shown_variable(std::string_view text) {
  if (shell_status(text) || text == "-") return "#";
  if (text.size() > 1 && text[0] == '#') {
    const std::size_t end = std::find_if_not(text.begin() + 1, text.end(), identifier_char) - text.begin();
    if (end > 1 && after_element(text, end) == text.size()) return "#";
  }
  const std::size_t end = std::find_if_not(text.begin(), text.end(), identifier_char) - text.begin();
  if (end == text.size() || end == 0) return text;
  if (const auto alternative = shown_default_word(text.substr(end)))
    return std::all_of(alternative->begin(), alternative->end(),
                       [](char c) {
                         return identifier_char(c) || std::string_view("./-+:@,=% ").find(c) != std::string_view::npos;
                       })
               ? text.substr(0, end)
               : std::string_view();
  if (const std::size_t element = after_element(text, end); element != end)
    return element == text.size() ? text.substr(0, end) : std::string_view();
  const std::string_view cut =
      text.substr(end + ((text.substr(end, 2) == "%%" || text.substr(end, 2) == "##") ? 2 : 1));
  if ((text[end] != '%' && text[end] != '#') || !std::all_of(cut.begin(), cut.end(), [](char c) {
        return identifier_char(c) || std::string_view(".*?/-+:@,").find(c) != std::string_view::npos;
      }))
    return {};
  return text.substr(0, end);
}

// Words whose only unknown parts are command substitutions, loop variables over listed words, the line's own
// variables (read's, a status's), plain variables of the environment and variables the line set to a substitution's
// output, whole, measured or cut: no other variable's value, no glob.
bool substitutions_only(std::span<const Word> words, std::span<const std::string> listed,
                        std::span<const std::string> read, std::string_view line,
                        std::span<const std::string> numbers = {}) {
  auto among = [](std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& w : words) {
    if (w.has_pattern) return false;
    for (const auto& part : w.parts) {
      const std::string_view name = part.kind == WordPart::Kind::Param ? shown_variable(part.text) : "";
      const auto computed = part.kind == WordPart::Kind::Param ? arithmetic_body(part.text) : std::nullopt;
      if (computed && plain_arithmetic(*computed, numbers)) continue;
      if (part.kind == WordPart::Kind::Param &&
          (name == "#" || among(listed, name) || among(read, name) ||
           (!name.empty() && (plain_variable(line, name) || set_only_by_substitution(line, name)))))
        continue;
      if (part.kind == WordPart::Kind::Param || part.kind == WordPart::Kind::ProcessSubst) return false;
    }
  }
  return true;
}

// Words whose only unknown parts are the shell's statuses, or variables the line set to one: numbers, which
// test, [, [[, exit and return only compare or pass on.
bool statuses_only(std::span<const Word> words, std::span<const std::string> statuses) {
  return std::all_of(words.begin(), words.end(), [&](const Word& w) {
    return !w.has_pattern && std::all_of(w.parts.begin(), w.parts.end(), [&](const WordPart& p) {
      return p.kind == WordPart::Kind::Literal ||
             (p.kind == WordPart::Kind::Param &&
              (shell_status(p.text) || std::find(statuses.begin(), statuses.end(), p.text) != statuses.end()));
    });
  });
}

// Words test, [ and [[ evaluate as arithmetic: the subscript of -v's name, and each side of [['s numeric
// comparisons. A name there is read as a variable, whose value is evaluated in turn and shown in the error when it
// is not a number, so a subscript holds a number, @ or *, and a side a number or a status.
bool evaluates_no_name(std::string_view name, std::span<const Word> words, std::span<const std::string> statuses) {
  for (std::size_t k = 1; k + 1 < words.size(); ++k) {
    const std::string op = words[k].literal_text().value_or("");
    if (op == "-v") {
      const std::string var = words[k + 1].render();
      const std::size_t open = var.find('[');
      if (open != std::string::npos && var.back() == ']' &&
          !effects::in_list("@ *", var.substr(open + 1, var.size() - open - 2)) &&
          var.find_first_not_of("0123456789", open + 1) != var.size() - 1)
        return false;
      if (open != std::string::npos && var.back() != ']') return false;
    }
    if (name != "[[" || !effects::in_list("-eq -ne -lt -le -gt -ge", op)) continue;
    for (const Word* side : {&words[k - 1], &words[k + 1]})
      if (!statuses_only(std::span<const Word>(side, 1), statuses) ||
          std::any_of(side->parts.begin(), side->parts.end(), [](const WordPart& p) {
            return p.kind == WordPart::Kind::Literal &&
                   p.text.find_first_not_of("0123456789", p.text.starts_with('-') ? 1 : 0) != std::string::npos;
          }))
        return false;
  }
  return true;
}

// printf's first word is its format, and the words after it are only values for the format, never options.
bool printf_with_written_format(std::string_view name, std::span<const Word> words) {
  if (name != "printf" || words.size() < 2) return false;
  const auto format = words[1].literal_text();
  return format && !format->starts_with('-');
}

// Whether a node from `from` on names `name` anywhere: after a loop the line may skip, it holds the environment's
// value there.
bool named_from(const std::vector<ShellNode>& nodes, std::size_t from, std::string_view name) {
  auto in = [name](const std::string& text) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
      if ((at == 0 || !identifier_char(text[at - 1])) &&
          (at + name.size() == text.size() || !identifier_char(text[at + name.size()])))
        return true;
    return false;
  };
  for (std::size_t k = from; k < nodes.size(); ++k) {
    const auto& node = nodes[k];
    for (const auto& a : node.command.assignments)
      if (in(a.name) || in(a.value.render())) return true;
    for (const auto& w : node.command.words)
      if (in(w.render())) return true;
    for (const auto& r : node.command.redirects)
      if (r.target && in(r.target->render())) return true;
    for (const auto& w : node.words)
      if (in(w.render())) return true;
    if (named_from(node.children, 0, name)) return true;
  }
  return false;
}

// A loop's variable keeps its values after the loop only when the loop surely ran.
bool kept_after_loop(const std::vector<ShellNode>& nodes, std::size_t at, std::string_view name) {
  const auto& header = nodes[at];
  return !header.may_be_skipped || (header.loop_end != 0 && !named_from(nodes, header.loop_end, name));
}

bool expands_values(const Word& w) {
  return std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
    return p.kind == WordPart::Kind::Param || p.kind == WordPart::Kind::CommandSubst ||
           p.kind == WordPart::Kind::ProcessSubst;
  });
}

// The part names the variable other than as its plain value: as a word of its own (read NAME, declare
// NAME=x, printf -vNAME) or an expansion that assigns it (${NAME:=x}).
bool part_names(const WordPart& p, std::string_view name) {
  if (p.kind == WordPart::Kind::Param)
    return p.text != name && p.text.starts_with(name) && !identifier_char(p.text[name.size()]) &&
           p.text[name.size()] != '%' && p.text[name.size()] != '#';  // a cut only reads
  if (p.kind != WordPart::Kind::Literal) return false;
  for (std::size_t at = 0; at < p.text.size();) {
    std::size_t end = at;
    while (end < p.text.size() && identifier_char(p.text[end])) ++end;
    const std::string_view token = std::string_view(p.text).substr(at, end - at);
    if (token == name || (token.starts_with("v") && token.substr(1) == name)) return true;
    at = end == at ? at + 1 : end;
  }
  return false;
}

// How often the nodes set or name `name` other than through $name.
std::size_t times_named(const std::vector<ShellNode>& nodes, const std::string& name) {
  std::size_t n = 0;
  for (const auto& node : nodes) {
    for (const auto& a : node.command.assignments) n += a.name == name;
    for (const auto& w : node.command.words)
      for (const auto& p : w.parts) n += part_names(p, name);
    for (const auto& r : node.command.redirects)
      if (r.target)
        for (const auto& p : r.target->parts) n += part_names(p, name);
    n += times_named(node.children, name);
  }
  return n;
}

// find printing the names below relative start points that stay in the folder, without following links.
bool lists_found_names(std::span<const std::string> words) {
  bool starts = true;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w.starts_with("-") || w == "(" || w == "!") starts = false;
    if (starts && (w.starts_with("/") || w.starts_with("~") || w == ".." || w.starts_with("../") ||
                   w.find("/../") != std::string::npos || w.ends_with("/..")))
      return false;
    if (w == "-L" || w == "-H" || w == "-follow" || w.starts_with("-exec") || w.starts_with("-ok") || w == "-delete" ||
        w.starts_with("-fprint") || w == "-fls" || w == "-printf" || w == "-ls")
      return false;
  }
  return true;
}

bool leaves_by_dots(const std::string& w) {
  return w.starts_with("/") || w.starts_with("~") || w == ".." || w.starts_with("../") ||
         w.find("/../") != std::string::npos || w.ends_with("/..");
}

// rg or grep printing only the names of the files below relative folders, without following links.
bool lists_matching_names(std::span<const std::string> words) {
  const bool rg = words[0] == "rg";
  bool names = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--files" || w == "--files-with-matches" || w == "--files-without-match" || w == "-l" || w == "-L") {
      // rg's -L follows links; grep's lists the files without a match.
      if (rg && w == "-L") return false;
      names = true;
    } else if (w == "--follow" || w == "--dereference-recursive" || w == "-R" || w.starts_with("--pre") || w == "-z" ||
               w == "--search-zip" || w == "--null" || w == "-0" || w == "-Z") {
      return false;
    } else if (w.size() > 2 && w[0] == '-' && w[1] != '-') {
      if (w.find_first_of(rg ? "LzZ0" : "RZz") != std::string::npos || w.find_first_of("efgm") != std::string::npos)
        return false;
      names = names || w.find('l') != std::string::npos;
    } else if (!w.starts_with("-") && leaves_by_dots(w)) {
      return false;
    }
  }
  return names;
}

// fd listing the names it finds below relative folders with none of its options that run programs, follow
// links, print otherwise or search from elsewhere.
bool lists_fd_names(std::span<const std::string> words) {
  static constexpr std::string_view kValued = "-e --extension -t --type -E --exclude -d --max-depth --min-depth";
  static constexpr std::string_view kFlags = "-H --hidden -I --no-ignore -u -g --glob -F --fixed-strings -i -s";
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (!w.starts_with("-")) {
      if (leaves_by_dots(w)) return false;
    } else if (effects::in_list(kValued, w)) {
      ++k;
    } else if (!effects::in_list(kFlags, w)) {
      return false;
    }
  }
  return true;
}

// git's listings of the files it tracks, and find's, fd's, rg's and grep's of the names they find: names inside
// the working copy, one per line.
bool lists_tracked_files(const SimpleCommand& command) {
  std::vector<std::string> words;
  for (const auto& w : command.words) {
    auto lit = w.literal_text();
    if (!lit) return false;
    words.push_back(*lit);
  }
  if (!words.empty() && words[0] == "find") return lists_found_names(words);
  if (!words.empty() && words[0] == "fd") return lists_fd_names(words);
  if (!words.empty() && (words[0] == "rg" || words[0] == "grep")) return lists_matching_names(words);
  if (words.size() < 2 || words[0] != "git") return false;
  // Only where the listing is shown changes.
  if (words[1] == "--no-pager" || words[1] == "-P") words.erase(words.begin() + 1);
  if (words.size() < 2) return false;
  const std::string& sub = words[1];
  if (sub == "ls-files") return true;
  const bool names = std::find(words.begin(), words.end(), "--name-only") != words.end();
  return (sub == "diff" || sub == "show" || sub == "log") && names;
}

// git ls-files with pathspecs in the folder: the names of the index's entries below it; and git diff --name-only
// alone, the entries the working tree changed.
// A magic pathspec (":/", ":(top)") lists from the repository's top, which may lie above the workspace.
bool lists_index_names(const SimpleCommand& command) {
  // Most words are one literal part: no text is built for them.
  auto is = [](const Word& w, std::string_view text) {
    if (w.parts.size() == 1) return w.parts[0].kind == WordPart::Kind::Literal && w.parts[0].text == text;
    return w.literal_text() == text;
  };
  if (command.words.size() == 3 && is(command.words[0], "git") && is(command.words[1], "diff") &&
      is(command.words[2], "--name-only"))
    return true;
  if (command.words.size() < 2 || !is(command.words[0], "git") || !is(command.words[1], "ls-files")) return false;
  return std::all_of(command.words.begin() + 2, command.words.end(), [](const Word& p) {
    const auto lit = p.literal_text();
    return lit && (*lit == "-z" || (!lit->starts_with("-") && !lit->starts_with(":") && !leaves_by_dots(*lit)));
  });
}

bool ends_names_with_nul(const SimpleCommand& command) {
  return std::any_of(command.words.begin(), command.words.end(),
                     [](const Word& w) { return w.literal_text() == "-z"; });
}

// git commands that leave the names in the index as they are.
constexpr std::string_view kIndexKept =
    "ls-files diff log show status grep rev-parse ls-tree cat-file blame describe shortlog rev-list branch tag fetch "
    "version help show-ref for-each-ref name-rev reflog count-objects check-ignore check-attr diff-files diff-index "
    "diff-tree merge-base whatchanged";

// A git command of the line that may put other names in the index (mv, checkout, reset, an alias): what the index
// holds at judgement is then not what a listing prints.
bool changes_index(const Operation& op) {
  const auto* e = std::get_if<Exec>(&op);
  if (!e || (e->head != "git" && !e->head.ends_with("/git"))) return false;
  for (std::size_t k = 1; k < e->args.size(); ++k) {
    const std::string& w = e->args[k];
    if (effects::in_list("-C -c --git-dir --work-tree --namespace --config-env", w)) ++k;
    else if (!w.starts_with("-")) return e->dynamic_args || !effects::in_list(kIndexKept, w);
  }
  return true;
}

// grep keeping some of the names piped to it, one a line: a pattern and options that only pick lines.
bool filters_names(const SimpleCommand& command) {
  if (command.words.size() < 2 || !command.assignments.empty() || !command.redirects.empty()) return false;
  const auto head = command.words[0].literal_text();
  if (!head || (*head != "grep" && *head != "egrep" && *head != "fgrep")) return false;
  bool pattern = false;
  for (std::size_t k = 1; k < command.words.size(); ++k) {
    const auto w = command.words[k].literal_text();
    if (!w) return false;
    if (w->size() > 1 && (*w)[0] == '-') {
      if (w->find_first_not_of("vEFix", 1) != std::string::npos) return false;
    } else if (pattern) {
      return false;  // a file operand: its lines, not the names
    } else {
      pattern = true;
    }
  }
  return pattern;
}

// grep keeping the lines of named variables from the environment piped to it. Only a whole name ("^NAME=")
// keeps that name's line alone; any other pattern keeps every name that holds it (NODE_AUTH_TOKEN holds
// NODE), so the word must be one no secret's name extends (plain_name_prefix). Unanchored, it also matches
// values: a database address holds "user", so the word must be written as names are, in capitals and
// matched so, or be a compound name no value spells (java_home). No option may keep the other lines or read
// elsewhere. A prefix anchored to the name's start may instead keep only names the environment really holds
// that are plain.
bool picks_plain_variables(const SimpleCommand& command, std::string_view line) {
  if (!command.stdin_piped || command.words.empty() || !command.assignments.empty()) return false;
  const auto head = command.words[0].literal_text();
  if (!head || (*head != "grep" && *head != "egrep" && *head != "fgrep")) return false;
  std::vector<std::string> words;
  for (const auto& w : command.words) {
    auto lit = w.literal_text();
    if (!lit) return false;
    words.push_back(*lit);
  }
  std::optional<std::string> pattern;
  bool whole_words = false;
  bool any_case = false;
  bool fixed = *head == "fgrep";
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if ((w == "-e" || w == "--regexp") && k + 1 < words.size() && !pattern) {
      pattern = words[++k];
    } else if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
      if (w.find_first_not_of("iEFwxcnoqs", 1) != std::string::npos) return false;
      whole_words = whole_words || w.find_first_of("wx") != std::string::npos;
      any_case = any_case || w.find('i') != std::string::npos;
      fixed = fixed || w.find('F') != std::string::npos;
    } else if (w.starts_with("--")) {
      if (w == "--word-regexp" || w == "--line-regexp") whole_words = true;
      else if (w == "--ignore-case") any_case = true;
      else if (w == "--fixed-strings") fixed = true;
      else if (w != "--extended-regexp" && w != "--fixed-strings" && w != "--count" && w != "--color" &&
               !w.starts_with("--color="))
        return false;
    } else if (!pattern) {
      pattern = w;
    } else {
      return false;  // a file operand: not the environment's lines
    }
  }
  if (!pattern) return false;
  std::string_view p = *pattern;
  const bool anchored = p.starts_with("^");
  if (anchored) p.remove_prefix(1);
  bool exact = anchored && p.ends_with("=");
  if (exact) p.remove_suffix(1);
  // ^A|B= anchors A and ends B: only a group makes both whole names.
  const bool grouped = p.starts_with("(") && p.ends_with(")");
  if (grouped) p = p.substr(1, p.size() - 2);
  else if (p.find('|') != std::string_view::npos) exact = false;
  const bool capitals =
      !any_case && std::none_of(p.begin(), p.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  std::string names;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const char c = p[k];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') names += c;
    else if (c == '|') names += ' ';
    // Only BRE's \| stays a name's boundary: \W, \S and the like match the characters of any value.
    else if (c != '\\' || k + 1 == p.size() || p[k + 1] != '|') return false;
  }
  for (std::size_t at = 0; at <= names.size();) {
    const std::size_t end = std::min(names.find(' ', at), names.size());
    const std::string_view written = std::string_view(names).substr(at, end - at);
    const std::string name = common::ascii_upper(written);
    at = end + 1;
    if (name.empty() || effects::secret_name(name)) return false;
    if (!exact && !whole_words && !plain_name_prefix(name) &&
        !(anchored && (grouped || names.find(' ') == std::string::npos) && !fixed &&
          plain_names_with_prefix(written, any_case, line)))
      return false;
    if (!anchored && !capitals && name.find('_') == std::string::npos) return false;
  }
  return true;
}

// The whole environment, one variable a line, into a pipe: no option (env -0 and printenv -0 end each
// variable with a NUL, so that grep reads the whole environment as one line).
bool prints_lines_of_variables(const SimpleCommand& command) {
  if (!command.pipeline_stage || command.words.empty() || command.words.size() > 2) return false;
  return command.words.size() == 1 || command.words[1].literal_text() == "-p";
}

// Variables that name a file or folder programs write to (a TLS key log, a trace, a history, a cache, gpg's
// home with its trust database and settings): the value is a write like a redirection's.
bool names_written_file(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames{"TAPE",
                                                           "GNUPGHOME",
                                                           "SSLKEYLOGFILE",
                                                           "MALLOC_TRACE",
                                                           "PYTHONPYCACHEPREFIX",
                                                           "HISTFILE",
                                                           "LESSHISTFILE",
                                                           "NODE_REPL_HISTORY",
                                                           "LLVM_PROFILE_FILE",
                                                           "GCOV_PREFIX",
                                                           "NODE_V8_COVERAGE",
                                                           "CCACHE_DIR",
                                                           "NODE_COMPILE_CACHE",
                                                           "PYTHON_HISTORY",
                                                           "SQLITE_HISTORY",
                                                           "PSQL_HISTORY"};
  if (common::in_table(kNames, name)) return true;
  for (std::string_view suffix : {"LOGFILE", "LOG_FILE", "HISTFILE", "HIST_FILE", "TRACE_FILE", "TRACEFILE", "KEYLOG",
                                  "_DUMP_DIR", "OUTPUT_FILE", "_HISTORY"})
    if (name.ends_with(suffix)) return true;
  return false;
}

// Programs whose output is counts or digests of the files they are given, never their text.
bool counts_only(std::string_view name, std::span<const Word> args) {
  if (name == "grep" || name == "egrep" || name == "fgrep") {
    // Only the names of the files that match, or their counts.
    for (const auto& w : args) {
      const std::string t = w.literal_text().value_or("");
      if (t == "--files-with-matches" || t == "--files-without-match" || t == "--count" ||
          (t.size() >= 2 && t[0] == '-' && t[1] != '-' && t.find_first_of("efm") == std::string::npos &&
           t.find_first_of("lLc") != std::string::npos))
        return true;
    }
    return false;
  }
  return name == "wc" || name == "du" || name == "stat" || name == "md5sum" || name == "sha1sum" ||
         name == "sha256sum" || name == "ls";
}

// Variables known to change only how a tool reports or what it targets, never what it runs or loads.
constexpr std::array<std::string_view, 44> kQuietToolVariables{
    "NODE_ENV", "RUST_BACKTRACE", "RUST_LOG", "RUST_LOG_STYLE", "CARGO_TERM_COLOR", "CARGO_INCREMENTAL",
    "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE", "PYTHONHASHSEED", "PYTHONIOENCODING", "PYTHONWARNINGS", "GOOS",
    "GOARCH", "CGO_ENABLED", "GOMAXPROCS", "CMAKE_BUILD_TYPE", "CMAKE_BUILD_PARALLEL_LEVEL", "CMAKE_GENERATOR",
    "CMAKE_EXPORT_COMPILE_COMMANDS", "CMAKE_COLOR_DIAGNOSTICS", "CTEST_OUTPUT_ON_FAILURE", "CTEST_PARALLEL_LEVEL",
    "GIT_PAGER_IN_USE", "NPM_CONFIG_LOGLEVEL", "NPM_CONFIG_FUND", "NPM_CONFIG_AUDIT", "PIP_DISABLE_PIP_VERSION_CHECK",
    "PIP_NO_INPUT", "PYTEST_ADDOPTS_NONE", "DOCKER_BUILDKIT",
    // How much a run reports, checks or keeps while
    // it runs (GODEBUG and PYTHONBREAKPOINT are not
    // among them: they pick what runs).
    "GOTRACEBACK", "NODE_NO_WARNINGS", "NODE_DEBUG", "NODE_DISABLE_COLORS", "PYTHONFAULTHANDLER", "PYTHONDEVMODE",
    "PYTHONUTF8", "PYTHONTRACEMALLOC", "PYTHONASYNCIODEBUG", "RUST_TEST_THREADS", "RUST_LIB_BACKTRACE",
    "RUST_MIN_STACK", "CARGO_TERM_VERBOSE", "CARGO_TERM_PROGRESS_WHEN"};

// The prefixes of the variables tools read their settings from, and the endings that name a program, a
// folder, a file or an address to use.
constexpr std::array<std::string_view, 75> kToolPrefixes{
    "NPM_CONFIG_", "YARN_",   "PNPM_",       "BUN_",       "DENO_",  "NODE_",   "PIP_",        "PYTHON", "UV_",
    "POETRY_",     "PIPX_",   "VIRTUAL_ENV", "CONDA",      "CARGO",  "RUST",    "GO",          "GRADLE", "MAVEN",
    "JAVA",        "JDK_",    "_JAVA",       "CMAKE_",     "CTEST_", "MAKE",    "CCACHE_",     "DOCKER", "KUBE",
    "HELM_",       "AWS_",    "GOOGLE_",     "AZURE_",     "GEM_",   "BUNDLE",  "RUBY",        "PERL",   "PHP",
    "COMPOSER",    "TF_",     "ANSIBLE_",    "PKG_CONFIG", "XDG_",   "PYTEST_", "TOX_",        "NOX_",   "DOTNET_",
    "NUGET_",      "MSBUILD", "MIX_",        "HEX_",       "ERL_",   "ELIXIR",  "CABAL",       "STACK_", "GHC",
    "SBT_",        "SWIFT",   "ZIG_",        "JULIA",      "R_",     "LUA_",    "DUCKDB",      "SQLITE", "GDB",
    "VALGRIND",    "PPROF_",  "BATS_",       "COVERAGE",   "RAILS_", "RACK_",   "ASPNETCORE_", "HDF5_",  "MAGICK_",
    "FFREPORT",    "JUST_",   "TASK_X_"};
// MSBuild takes every variable as a property, and imports the files its *Targets and *Props properties name.
constexpr std::array<std::string_view, 22> kToolSuffixes{
    "_OPTS", "_OPTIONS", "_COMMAND",  "_CMD",     "_PATH",   "PATH",  "_HOME",  "_DIR",
    "_DIRS", "_CONFIG",  "_SHELL",    "_EDITOR",  "_PAGER",  "_HOOK", "_HOOKS", "_PROXY",
    "_URL",  "_WRAPPER", "_LAUNCHER", "_PLUGINS", "TARGETS", "PROPS"};

constexpr std::array<std::string_view, 18> kProgramsReadingTheirVariable{
    "LESS", "MORE", "ZIP",  "UNZIP", "GZIP", "XZ",    "BZIP", "ZSTD",  "TAR",
    "RAR",  "GREP", "WGET", "CURL",  "MAN",  "RSYNC", "SSH",  "PAGER", "SYSTEMD_"};

// The database, cache and RPC clients' variables: the server they reach (PGHOSTADDR over the host the line names),
// the files of their settings and passwords.
constexpr std::array<std::string_view, 5> kServerClientPrefixes{"PG", "MYSQL", "MARIADB", "REDISCLI", "GRPC"};

// Compiler flags given in a variable: harmless unless they load a plugin, a helper or a file from elsewhere.
bool plain_compiler_flags(std::optional<std::string_view> value) {
  if (!value) return false;
  for (std::string_view bad :
       {"/", "@", "$", "`", "exec", "eval", "shell", "plugin", "-B", "specs", "wrapper", "-fuse-ld", "-load", "linker"})
    if (value->find(bad) != std::string_view::npos) return false;
  return true;
}

// A name like "RunCommand" or "OutDir": MSBuild takes every variable as a property, and such names are its
// properties' (the program dotnet run starts, where builds write); the shell's own are upper or lower case.
bool names_build_property(std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z' || name.find('_') != std::string_view::npos) return false;
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool configures_tools(std::string_view written, std::optional<std::string_view> value) {
  if (names_build_property(written)) return true;
  const std::string name = common::ascii_upper(written);
  if (common::in_table(kQuietToolVariables, name) || name.starts_with("LC_")) return false;
  // Which of the project's own configurations loads; production's names another database.
  if ((name == "MIX_ENV" || name == "RAILS_ENV" || name == "RACK_ENV") && value &&
      (*value == "dev" || *value == "development" || *value == "test"))
    return false;
  // The Erlang VM's flag variables are its command line, where -s, -run and -eval start code.
  if (name.starts_with("ERL_")) return true;
  // A .NET host takes every variable as a setting, "__" separating its sections (ConnectionStrings__Default).
  if (name.find("__") != std::string::npos) return true;
  if (only_tunes_the_sanitizer(written, value)) return false;
  if (name.ends_with("FLAGS")) return !plain_compiler_flags(value);
  for (auto p : kToolPrefixes)
    if (name.starts_with(p)) return true;
  for (auto s : kToolSuffixes)
    if (name.ends_with(s)) return true;
  // Programs that read options from a variable named after them (UNZIP, LESS, ZIPOPT, XZ_OPT, WGETRC).
  for (std::string_view program : kProgramsReadingTheirVariable)
    if (name.starts_with(program)) return true;
  for (std::string_view client : kServerClientPrefixes)
    if (name.starts_with(client)) return true;
  return name.ends_with("OPT") || name.ends_with("OPTS") || name.ends_with("RC") || name.ends_with("_DEFAULTS");
}

// Programs that detach what they run from the call (or let it outlive the shell), past its time limit and cancel.
bool outlives_the_call(std::string_view name) {
  return name == "nohup" || name == "setsid" || name == "disown" || name == "daemonize" || name == "start-stop-daemon";
}

// After the first sixteen: names that run programs or change what later words mean (HOME for ~, PS4
// expanded under set -x, the pager and editor variables, git's configuration and program variables).
constexpr std::array<std::string_view, 40> kDangerousEnv{"PATH",
                                                         "IFS",
                                                         "ENV",
                                                         "BASH_ENV",
                                                         "SHELL",
                                                         "CDPATH",
                                                         "PYTHONPATH",
                                                         "PYTHONSTARTUP",
                                                         "NODE_OPTIONS",
                                                         "PERL5OPT",
                                                         "PERL5LIB",
                                                         "RUBYOPT",
                                                         "GIT_SSH",
                                                         "GIT_SSH_COMMAND",
                                                         "GIT_ASKPASS",
                                                         "SSH_ASKPASS",
                                                         "PROMPT_COMMAND",
                                                         "HOME",
                                                         "PS4",
                                                         "SHELLOPTS",
                                                         "BASHOPTS",
                                                         "PAGER",
                                                         "EDITOR",
                                                         "VISUAL",
                                                         "MANPAGER",
                                                         "LESSOPEN",
                                                         "LESSCLOSE",
                                                         "BROWSER",
                                                         "GIT_CONFIG_PARAMETERS",
                                                         "GIT_CONFIG_COUNT",
                                                         "GIT_CONFIG_GLOBAL",
                                                         "GIT_CONFIG_SYSTEM",
                                                         "GIT_CONFIG",
                                                         "GIT_EXTERNAL_DIFF",
                                                         "GIT_PAGER",
                                                         "GIT_EDITOR",
                                                         "GIT_SEQUENCE_EDITOR",
                                                         "GIT_EXEC_PATH",
                                                         "GIT_PROXY_COMMAND",
                                                         "PYTHONWARNINGS"};
// The shells whose -c payload is analysed; the last few are rarer relatives that take the same flags.
constexpr std::array<std::string_view, 12> kShells{"sh",  "bash", "dash", "zsh",  "ksh", "fish",
                                                   "csh", "tcsh", "mksh", "yash", "ash", "rbash"};
constexpr std::array<std::string_view, 13> kInterpreters{
    "python", "python2", "python3", "node", "nodejs", "ruby", "perl", "php", "lua", "deno", "bun", "pypy", "pypy3"};
// Windows shells reached from a POSIX line: their payloads follow another syntax.
constexpr std::array<std::string_view, 6> kWindowsShells{"pwsh",           "pwsh.exe", "powershell",
                                                         "powershell.exe", "cmd",      "cmd.exe"};

// "python3.12" runs the same interpreter as "python3": drop a version suffix.
std::string_view interpreter_family(std::string_view name) {
  if (common::in_table(kInterpreters, name)) return name;
  std::string_view base = name;
  while (!base.empty() && (is_ascii_digit(base.back()) || base.back() == '.')) base.remove_suffix(1);
  if (base.size() != name.size() && common::in_table(kInterpreters, base)) return base;
  return {};
}

std::string_view after_last_slash(std::string_view text) {
  auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool is_static(const Word& w) { return !w.is_dynamic(); }

// Text that names an array element, "x[$(cmd)]": bash evaluates the subscript as arithmetic
// wherever the text reaches one (test -v, let, printf -v, read, a variable used in $((...)) or
// ${!x}), and that runs the substitution even when the text was quoted.
bool runs_in_subscript(std::string_view text) {
  auto open = text.find('[');
  if (open == std::string_view::npos) return false;
  auto rest = text.substr(open + 1);
  return rest.find("$(") != std::string_view::npos || rest.find('`') != std::string_view::npos;
}

bool subscript_in_literal_text(const Word& w) {
  if (w.parts.size() == 1) return w.parts[0].kind == WordPart::Kind::Literal && runs_in_subscript(w.parts[0].text);
  std::string text;
  for (const auto& p : w.parts)
    if (p.kind == WordPart::Kind::Literal) text += p.text;
  return runs_in_subscript(text);
}

// A command word the shell would expand before running: a glob or a brace list.
bool is_pattern_head(const Word& w) {
  if (!w.has_pattern) return false;
  auto text = *w.literal_text();
  if (text.find_first_of("*?{") != std::string::npos) return true;
  auto open = text.find('[');
  return open != std::string::npos && text.find(']', open + 1) != std::string::npos;
}

std::vector<const Word*> collect_positionals(std::span<const Word> words) {
  std::vector<const Word*> out;
  bool options = true;
  for (const auto& w : words) {
    auto lit = w.literal_text();
    if (options && lit) {
      if (*lit == "--") {
        options = false;
        continue;
      }
      if (lit->size() >= 2 && (*lit)[0] == '-') continue;
    }
    out.push_back(&w);
  }
  return out;
}

// The first element of collect_positionals, without building the list.
const Word* first_positional(std::span<const Word> words) {
  bool options = true;
  for (const auto& w : words) {
    if (options) {
      if (auto lit = w.literal_text()) {
        if (*lit == "--") {
          options = false;
          continue;
        }
        if (lit->size() >= 2 && (*lit)[0] == '-') continue;
      }
    }
    return &w;
  }
  return nullptr;
}

// A word that is one process substitution: "<(cmd)" or ">(cmd)", a pipe's name, never an option.
bool process_substitution(std::string_view raw) {
  return raw.size() > 3 && (raw[0] == '<' || raw[0] == '>') && raw[1] == '(' && raw.back() == ')';
}
bool lone_process_substitution(const Word& w) {
  return w.parts.size() == 1 && w.parts[0].kind == WordPart::Kind::ProcessSubst && !w.has_pattern;
}

bool is_dynamic_arg(const Word& w) {
  return (w.is_dynamic() && !option_with_token_value(w) && !lone_process_substitution(w)) || w.has_pattern;
}

// Input from a file, a here-document or another descriptor.
bool reads_input(std::span<const Redirect> redirects) {
  for (const auto& r : redirects)
    if (r.op == RedirectOp::In || r.op == RedirectOp::Heredoc || r.op == RedirectOp::HereString ||
        r.op == RedirectOp::ReadWrite || r.op == RedirectOp::DupIn)
      if (!r.fd || *r.fd == 0) return true;
  return false;
}

// The redirection that gives a command its input, when it has exactly one.
const Redirect* one_input(std::span<const Redirect> redirects) {
  const Redirect* input = nullptr;
  std::size_t inputs = 0;
  for (const auto& r : redirects) {
    if (r.fd && *r.fd != 0) continue;
    if (r.op == RedirectOp::In || r.op == RedirectOp::Heredoc || r.op == RedirectOp::HereString ||
        r.op == RedirectOp::ReadWrite || r.op == RedirectOp::DupIn) {
      ++inputs;
      input = &r;
    }
  }
  return inputs == 1 ? input : nullptr;
}

// The file a command's input is redirected from, when that is its one input.
const Word* input_file(std::span<const Redirect> redirects) {
  const Redirect* r = one_input(redirects);
  return r && r->op == RedirectOp::In && r->target ? &*r->target : nullptr;
}

// The text of a here-document whose delimiter was quoted, when that is the command's one input.
const Word* input_text(std::span<const Redirect> redirects) {
  const Redirect* r = one_input(redirects);
  return r && r->op == RedirectOp::Heredoc && r->heredoc_body && !r->heredoc_body->is_dynamic() ? &*r->heredoc_body
                                                                                                : nullptr;
}

// ">&2" and ">&-" duplicate or close a descriptor; any other ">&word" is bash's "&>word".
bool is_descriptor_word(const Word& w) {
  auto lit = w.literal_text();
  if (!lit || lit->empty()) return false;
  if (*lit == "-") return true;
  std::string_view digits = *lit;
  if (digits.back() == '-') digits.remove_suffix(1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Option letters that carry code, per interpreter family, and letters whose value is the rest of the
// word (or, for `separate`, the next word when the rest is empty).
// `digits` letters take an optional number and the cluster goes on (perl -l0ne).
struct InterpreterOptions {
  std::string_view family;
  std::string_view code;
  std::string_view value;
  std::string_view digits;
  bool separate;
};
// Options that load a module or file the command does not show count as code (perl -M, ruby -r, node -r).
constexpr InterpreterOptions kInterpreterOptions[] = {{"python", "c", "WXQ", "", true},
                                                      {"python2", "c", "WXQ", "", true},
                                                      {"python3", "c", "WXQ", "", true},
                                                      {"pypy", "c", "WXQ", "", true},
                                                      {"pypy3", "c", "WXQ", "", true},
                                                      {"ruby", "er", "ICEFx", "0", true},
                                                      {"perl", "eEMm", "ICFDdix", "l0", false},
                                                      {"php", "rRBE", "dcz", "", true},
                                                      {"lua", "el", "", "", true},
                                                      {"node", "epr", "", "", true},
                                                      {"nodejs", "epr", "", "", true},
                                                      {"bun", "epr", "", "", true}};
// Long options that load code before the program: node's and bun's.
constexpr std::array<std::string_view, 5> kLoaderOptions{"--require", "--import", "--loader", "--experimental-loader",
                                                         "--preload"};
// php -d settings that load or prepend code.
constexpr std::array<std::string_view, 4> kPhpCodeSettings{"auto_prepend_file", "auto_append_file", "extension",
                                                           "zend_extension"};

// What one option word of an interpreter does with the words after it.
struct InterpreterOption {
  enum class Kind : std::uint8_t { plain, code, module, takes_next };
  Kind kind = Kind::plain;
  std::string_view attached;  // code or module name written in the word itself
};

// python -W action:message:category: a category named with its module (x.Warning) makes python import it first.
bool names_warning_module(std::string_view value) {
  const std::size_t first = value.find(':');
  const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  return value.substr(second + 1, value.find(':', second + 1) - second - 1).find('.') != std::string_view::npos;
}

InterpreterOption read_interpreter_option(const InterpreterOptions* options, std::string_view t,
                                          std::optional<std::string_view> next) {
  using K = InterpreterOption::Kind;
  if (t.starts_with("--")) {
    const auto eq = t.find('=');
    if (!common::in_table(kLoaderOptions, t.substr(0, eq))) return {};
    return {K::code, eq == std::string_view::npos ? std::string_view() : t.substr(eq + 1)};
  }
  if (!options) return {};
  // A cluster such as -Sc, -ne or -pi: the first letter that carries code or a value decides.
  for (std::size_t c = 1; c < t.size(); ++c) {
    if (options->code.find(t[c]) != std::string_view::npos) return {K::code, t.substr(c + 1)};
    if (t[c] == 'm' && options->family.starts_with("py")) return {K::module, t.substr(c + 1)};
    if (options->digits.find(t[c]) != std::string_view::npos) {
      while (c + 1 < t.size() && is_ascii_digit(t[c + 1])) ++c;
      continue;
    }
    if (options->value.find(t[c]) == std::string_view::npos) continue;
    const bool apart = c + 1 == t.size() && options->separate;
    const std::string_view value = apart ? next.value_or("") : t.substr(c + 1);
    if (options->family.starts_with("py") && t[c] == 'W' && ((apart && !next) || names_warning_module(value)))
      return {K::code, apart ? std::string_view() : value};
    if (options->family == "php" && t[c] == 'd')
      for (auto key : kPhpCodeSettings)
        if (value.starts_with(key)) return {K::code, apart ? std::string_view() : value};
    return {apart ? K::takes_next : K::plain, {}};
  }
  return {};
}

const InterpreterOptions* interpreter_options(std::string_view family) {
  for (const auto& o : kInterpreterOptions)
    if (o.family == family) return &o;
  return nullptr;
}

// The NAME of a word that starts NAME=value, as env and its kind take it before the command.
std::optional<std::string_view> leading_assignment_name(const Word& w) {
  if (w.parts.empty() || w.parts[0].kind != WordPart::Kind::Literal) return std::nullopt;
  const std::string_view text = w.parts[0].text;
  auto eq = text.find('=');
  if (eq == std::string_view::npos || eq < 1 || !is_variable_name(text.substr(0, eq))) return std::nullopt;
  return text.substr(0, eq);
}

// Pushes past kMaxDirStackDepth are only counted, so a popd of one of them leaves the folder untracked.
void push_directory(PosixAnalyzer::AnalysisState& state) {
  if (state.dir_stack && state.dir_stack->depth >= kMaxDirStackDepth) {
    ++state.untracked_pushes;
    return;
  }
  const std::size_t depth = state.dir_stack ? state.dir_stack->depth + 1 : 1;
  state.dir_stack =
      std::make_shared<const PosixAnalyzer::DirEntry>(PosixAnalyzer::DirEntry{state.cwd, state.dir_stack, depth});
}

void pop_directory(PosixAnalyzer::AnalysisState& state) {
  if (state.untracked_pushes > 0) {
    --state.untracked_pushes;
    state.cwd.reset();
  } else if (!state.dir_stack) {
    state.cwd.reset();
  } else {
    state.cwd = state.dir_stack->dir;
    state.dir_stack = state.dir_stack->below;
  }
}

// tee and the in-place editors put the text the line gives them into the files they write; so do sort -o and
// uniq's output operand, whose input may be the line's own text on stdin.
bool effects_writes_text(std::string_view name) {
  for (std::string_view n : {"tee", "sed", "gsed", "awk", "gawk", "ed", "ex", "dd", "truncate", "perl", "sort", "uniq"})
    if (n == name) return true;
  return false;
}

}  // namespace

bool hijacks_what_runs(std::string_view name, std::optional<std::string_view> value) {
  return common::in_table(kDangerousEnv, name) || name.starts_with("LD_") || name.starts_with("DYLD_") ||
         name.starts_with("BASH_FUNC_") ||
         (name.starts_with("GIT_") && !name.starts_with("GIT_AUTHOR_") && !name.starts_with("GIT_COMMITTER_") &&
          name != "GIT_TERMINAL_PROMPT") ||
         names_build_hook(name, value);
}

std::optional<PosixAnalyzer::FoundFiles> PosixAnalyzer::nul_found_files(const SimpleCommand& command,
                                                                        const PosixRoots& roots,
                                                                        const std::optional<std::string>& cwd) {
  std::vector<std::string> words;
  for (const auto& w : command.words) {
    const auto lit = w.literal_text();
    if (!lit || w.has_pattern) return std::nullopt;
    words.push_back(*lit);
  }
  if (words.empty() || words[0] != "find" || !lists_found_names(words)) return std::nullopt;
  FoundFiles found;
  found.lines = std::find(words.begin(), words.end(), "-print0") == words.end();
  std::size_t k = 1;
  for (; k < words.size() && !words[k].starts_with('-') && words[k] != "(" && words[k] != "!"; ++k) {
    if (found.lines && words[k].find_first_of(" \t\n\v\f\r'\"\\") != std::string::npos) return std::nullopt;
    found.starts.push_back(classify_posix_path(roots, words[k], cwd, false));
  }
  if (found.starts.empty()) found.starts.push_back(classify_posix_path(roots, ".", cwd, false));
  // One -name filters what is printed; an alternative, or a negation of a name or a group, may print any name.
  // A negated -path only leaves names out.
  std::size_t names = 0;
  bool plain = true;
  for (; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "-o" || w == "-or" || w == ",") plain = false;
    if ((w == "!" || w == "-not") &&
        (k + 1 >= words.size() || (words[k + 1] != "-path" && words[k + 1] != "-wholename")))
      plain = false;
    if ((w == "-name" || w == "-iname" || w == "-path" || w == "-ipath") && k + 1 < words.size()) {
      // Each piece of the pattern, its stars matching nothing or something.
      for (std::string_view rest = words[k + 1]; !rest.empty();) {
        const auto cut = std::min(rest.find('/'), rest.size());
        std::string any(rest.substr(0, cut)), one = any;
        rest.remove_prefix(std::min(cut + 1, rest.size()));
        std::erase(any, '*');
        std::replace(one.begin(), one.end(), '*', 'x');
        found.picks_secrets = found.picks_secrets || is_sensitive_file_name(any) || is_sensitive_file_name(one);
      }
    }
    if ((w == "-name" || w == "-iname") && k + 1 < words.size()) {
      ++names;
      found.folded = w == "-iname";
      found.name_pattern = found.folded ? common::ascii_lower(words[k + 1]) : words[k + 1];
    }
  }
  // Only '*' is matched here as find matches it; a pattern with another wildcard or an escape filters nothing.
  if (!plain || names != 1 || found.name_pattern->find_first_of("?[]\\") != std::string::npos)
    found.name_pattern.reset();
  return found;
}

std::optional<std::string_view> attached_path_value(std::string_view word) {
  if (word.size() < 3 || word[0] != '-' || word[1] == '-') return std::nullopt;
  std::size_t k = 1;
  while (k < word.size() && is_ascii_alpha(word[k])) ++k;
  if (k == 1 || k == word.size()) return std::nullopt;
  const std::string_view value = word.substr(k);
  if (value[0] != '/' && value[0] != '~' && value[0] != '.') return std::nullopt;
  return value;
}

static bool c_family_compiler(std::string_view name, std::span<const Word> args) {
  if (!effects::c_family_compiler(name)) return false;
  // In another driver's mode clang takes that driver's options: cl's -Fe and -Fo name the outputs.
  return std::none_of(args.begin(), args.end(), [](const Word& w) {
    const auto lit = w.literal_text();
    return !lit || lit->starts_with("--driver-mode");
  });
}

// A path of the workspace below a ".git" folder, in any case.
static bool into_the_repository_folder(std::string_view path, std::string_view workspace) {
  if (path.size() <= workspace.size() + 1) return false;
  const std::string_view relative = path.substr(workspace.size() + 1);
  for (std::size_t at = 0; at < relative.size();) {
    const std::size_t end = std::min(relative.find('/', at), relative.size());
    if (end < relative.size() && common::ascii_iequals(relative.substr(at, end - at), ".git")) return true;
    at = end + 1;
  }
  return false;
}

// A known form's names are judged as written, and one written inside the workspace stays there unless a link
// already in it leads out ("proj -> ~/other", "out -> ~"): the form would build, run or write what lies there.
static bool leads_out_through_a_link(const PosixRoots& roots, std::span<const Word> args,
                                     const std::optional<std::string>& cwd) {
  if (!cwd || !path_starts_with(*cwd, roots.workspace)) return false;
  for (const auto& w : args) {
    const auto lit = w.literal_text();
    if (!lit) continue;
    std::string_view text = *lit;
    if (text.size() > 2 && text[0] == '-' && text[1] == 'I') {
      text = text.substr(2);  // a load or include path written on ("-Ilib")
    } else if (text.starts_with('-')) {
      const auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      text = text.substr(eq + 1);
    }
    if (text.empty() || text.starts_with('/') || text.starts_with('~') || text.find("..") != std::string_view::npos ||
        text.find_first_of("*?[:@") != std::string_view::npos)
      continue;
    std::string absolute = *cwd;
    absolute += '/';
    absolute += text;
    const std::string resolved = roots.resolver.resolve(absolute);
    if (!path_starts_with(resolved, roots.workspace)) return true;
    // A link here may lead into the repository's own folder ("hooks -> .git/hooks"), where git runs what it finds.
    if (resolved != absolute && into_the_repository_folder(resolved, roots.workspace) &&
        !into_the_repository_folder(normalize_path_lexically(absolute), roots.workspace))
      return true;
  }
  return false;
}

std::string join_words(std::span<const Word> words) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) out += ' ';
    out += words[k].render();
  }
  return out;
}

PosixAnalyzer::PosixAnalyzer(std::string_view workspace_root, std::string_view home)
    : roots_(PosixRoots::make(workspace_root, home)) {}

Operations PosixAnalyzer::analyze(std::string_view command, std::string_view cwd) {
  out_.clear();
  fetched_.clear();
  written_texts_.clear();
  written_run_.reset();
  found_folders_.reset();
  install_prefix_.reset();
  glob_entries_ = glob_names_ = 0;
  roots_.unknown_below.clear();
  roots_.resolver.forget_links();
  std::string start;
  if (!cwd.empty() && cwd[0] == '/') start = std::string(cwd);
  else start = roots_.workspace + "/" + std::string(cwd);
  AnalysisState state;
  state.cwd = roots_.resolver.resolve(start);
  line_ = command;
  expands_in_line_ = command.find('$') != std::string_view::npos || command.find('`') != std::string_view::npos;
  names_top_ = false;
  index_read_ = false;
  lister_piped_ = stdin_lister_ = Lister{};
  set_traps_.clear();
  cd_back_at_ = kNoCdBack;
  analyze_text(command, state, 0);
  if (cd_back_at_ != kNoCdBack) drop_cd_back_that_ends_line();
  settle_private_temps();
  if (index_read_ && std::any_of(out_.begin(), out_.end(), changes_index))
    opaque("names taken from git's index, which a command of the line changes", "");
  // Output thrown away or passed on to this command's own output changes no file; a process substitution read
  // or written is a pipe to a command judged on its own.
  std::erase_if(out_, [](const Operation& op) {
    const auto* p = std::get_if<PathAccess>(&op);
    if (p && p->access != Access::delete_ && !p->target.resolved && process_substitution(p->target.raw)) return true;
    return p && p->access == Access::write &&
           (p->target.resolved == "/dev/null" || p->target.raw == "/dev/stdout" || p->target.raw == "/dev/stderr");
  });
  return std::move(out_);
}

void PosixAnalyzer::opaque(std::string reason, std::string snippet) {
  out_.emplace_back(Opaque{std::move(reason), std::move(snippet)});
}

void PosixAnalyzer::analyze_text(std::string_view text, AnalysisState& state, unsigned depth) {
  if (depth > kMaxNestingDepth) {
    opaque("recursion depth exceeded", first_chars(text, kMaxSnippetChars));
    return;
  }
  auto tokens = tokenize(text);
  if (!tokens) {
    opaque("lex error: " + tokens.error(), first_chars(text, kMaxSnippetChars));
    return;
  }
  // `NAME ( )`: calls of a function the line defines are put as its body.
  if (depth == 0)
    for (std::size_t k = 1; k < tokens->size(); ++k)
      if ((*tokens)[k].kind == Token::Kind::RightParen && (*tokens)[k - 1].kind == Token::Kind::LeftParen) {
        put_line_functions(*tokens);
        break;
      }
  auto nodes = parse(*tokens);
  if (!nodes) {
    opaque("parse error: " + nodes.error(), first_chars(text, kMaxSnippetChars));
    return;
  }
  if (depth == 0) {
    if (expands_in_line_) note_line_arrays(*nodes);
    note_line_variables(*nodes);
    note_private_temps(*nodes);
    if (std::any_of(nodes->begin(), nodes->end(), [](const ShellNode& n) { return n.background; }))
      note_line_jobs(*nodes);
  }
  analyze_nodes(*nodes, state, depth);
}

// `for NAME in WORDS`: the header's assignment at nodes[at], its list after it. Its values are the listed
// words or file names, no secret, while nothing else in the line sets the name.
void PosixAnalyzer::note_listed_loop_variable(const std::vector<ShellNode>& nodes, std::size_t at,
                                              const std::optional<std::string>& cwd) {
  const auto& header = nodes[at];
  if (header.kind != ShellNode::Kind::Command || header.command.assignments.size() != 1 ||
      !header.command.words.empty() || at + 1 >= nodes.size() || nodes[at + 1].kind != ShellNode::Kind::Expansion)
    return;
  const std::string& name = header.command.assignments[0].name;
  if (!kept_after_loop(nodes, at, name)) return;
  const auto arrayed = array_names_.empty() ? std::nullopt : array_elements(nodes[at + 1].words);
  const auto& list = arrayed ? *arrayed : nodes[at + 1].words;
  if (!header.command.assignments[0].value.parts.empty() || std::any_of(list.begin(), list.end(), expands_values)) {
    if (!found_folders_) note_found_folder_loop(nodes, at, cwd);
    if (!found_folders_) note_index_loop(nodes, at, cwd);
    return;
  }
  if (times_named(nodes, name) != 1) return;
  // {1..5}: the words between its ends are of their kind, digits or letters, and judged as they are.
  std::vector<Word> words;
  for (const auto& w : list) {
    const auto ends = w.literal_text() ? sequence_ends(*w.literal_text()) : std::nullopt;
    if (!ends) {
      words.push_back(w);
      continue;
    }
    for (const auto& e : *ends) words.emplace_back().push_text(e);
  }
  listed_vars_.push_back(name);
  listed_words_.push_back(std::move(words));
}

// `for NAME in $(find …)`, the find printing folders of the workspace, while nothing else in the line sets NAME.
void PosixAnalyzer::note_found_folder_loop(const std::vector<ShellNode>& nodes, std::size_t at,
                                           const std::optional<std::string>& cwd) {
  const auto& header = nodes[at];
  if (header.kind != ShellNode::Kind::Command || header.command.assignments.size() != 1 ||
      !header.command.words.empty() || !header.command.assignments[0].value.parts.empty() || at + 1 >= nodes.size() ||
      nodes[at + 1].kind != ShellNode::Kind::Expansion || nodes[at + 1].words.size() != 1)
    return;
  const Word& list = nodes[at + 1].words[0];
  if (list.parts.size() != 1 || list.parts[0].kind != WordPart::Kind::CommandSubst || list.parts[0].quoted ||
      !list.parts[0].text.contains("find"))
    return;
  const auto tokens = tokenize(list.parts[0].text);
  if (!tokens) return;
  const auto inner = parse(*tokens);
  if (!inner || inner->size() != 1 || (*inner)[0].kind != ShellNode::Kind::Command ||
      !(*inner)[0].command.redirects.empty() || !(*inner)[0].command.assignments.empty())
    return;
  std::vector<std::string> words;
  for (const auto& w : (*inner)[0].command.words) {
    const auto text = w.literal_text();
    if (!text || w.has_pattern) return;
    words.push_back(*text);
  }
  const std::string& name = header.command.assignments[0].name;
  if (times_named(nodes, name) != 1) return;
  auto folders = folders_find_prints(words, cwd);
  if (!folders || folders->empty()) return;
  std::vector<std::string> resolved;
  for (const auto& f : *folders) resolved.push_back(*resolve_value(f, cwd).resolved);
  found_folders_ = FoundFolders{name, std::move(resolved), cwd, subshells_};
}

// The names a `read`, `mapfile` or `readarray` of literal words gives what it reads, or none when an option reads
// from another descriptor, runs code (mapfile -C) or is not known. A name the environment could hold (upper case,
// a proxy's, a secret's) is left out: where the command never ran, the name keeps that value.
std::vector<std::string> names_read(const SimpleCommand& command) {
  const auto& words = command.words;
  const auto head = words.empty() ? std::nullopt : words[0].literal_text();
  const bool read = head == "read";
  if (!head || (!read && head != "mapfile" && head != "readarray")) return {};
  std::vector<std::string> names;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const auto w = words[k].literal_text();
    if (!w) return {};
    if (!w->starts_with('-') || *w == "-") {
      names.push_back(*w);
      continue;
    }
    for (std::size_t at = 1; at < w->size(); ++at) {
      const char letter = (*w)[at];
      if (std::string_view(read ? "rs" : "t").find(letter) != std::string_view::npos) continue;
      if (std::string_view(read ? "dnNtpa" : "dnsO").find(letter) == std::string_view::npos) return {};
      std::string value = w->substr(at + 1);
      if (value.empty() && ++k < words.size()) value = words[k].literal_text().value_or("-");
      if (letter == 'a') names.push_back(value);
      break;
    }
  }
  for (const auto& name : names) {
    const std::string upper = common::ascii_upper(name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), identifier_char) || name == upper ||
        upper.ends_with("PROXY") || effects::secret_name(upper))
      return {};
  }
  return names;
}

// A lowercase name set to a status alone, NAME=$? or NAME=${PIPESTATUS[0]}.
std::optional<std::string> name_of_status(const SimpleCommand& command) {
  if (command.assignments.size() != 1 || !command.words.empty()) return std::nullopt;
  const auto& a = command.assignments[0];
  if (a.value.parts.size() != 1 || a.value.parts[0].kind != WordPart::Kind::Param ||
      !shell_status(a.value.parts[0].text) || a.name == common::ascii_upper(a.name) ||
      !std::all_of(a.name.begin(), a.name.end(), identifier_char))
    return std::nullopt;
  // Where the assignment never ran, the name keeps the environment's value: a proxy's address with its password.
  const std::string upper = common::ascii_upper(a.name);
  if (upper.ends_with("PROXY") || effects::secret_name(upper)) return std::nullopt;
  return a.name;
}

using NameCounts = std::vector<std::pair<std::string, std::size_t>>;

void count_name(NameCounts& counts, std::string name) {
  auto at = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
  if (at == counts.end()) counts.emplace_back(std::move(name), 1);
  else ++at->second;
}

// `for NAME in $(cmd)`: NAME takes the words of a judged command's output, as read takes a pipe's.
std::optional<std::string> name_of_output_loop(const std::vector<ShellNode>& nodes, std::size_t at) {
  const auto& header = nodes[at];
  if (header.kind != ShellNode::Kind::Command || header.command.assignments.size() != 1 ||
      !header.command.words.empty() || !header.command.assignments[0].value.parts.empty() || at + 1 >= nodes.size() ||
      nodes[at + 1].kind != ShellNode::Kind::Expansion || nodes[at + 1].words.empty())
    return std::nullopt;
  for (const auto& w : nodes[at + 1].words)
    if (w.has_pattern || w.parts.empty() || std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
          return p.kind != WordPart::Kind::CommandSubst;
        }))
      return std::nullopt;
  const std::string& name = header.command.assignments[0].name;
  const std::string upper = common::ascii_upper(name);
  if (name == upper || upper.ends_with("PROXY") || effects::secret_name(upper)) return std::nullopt;
  return name;
}

void count_line_names(const std::vector<ShellNode>& nodes, NameCounts& read, NameCounts& statuses) {
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& node = nodes[at];
    if (auto name = name_of_output_loop(nodes, at)) count_name(read, std::move(*name));
    for (auto& name : names_read(node.command)) count_name(read, std::move(name));
    if (auto name = name_of_status(node.command)) count_name(statuses, std::move(*name));
    count_line_names(node.children, read, statuses);
  }
}

// As times_named, but echo's words name nothing: echo sets no variable, whatever text it shows.
std::size_t times_named_beside_echo(const std::vector<ShellNode>& nodes, const std::string& name) {
  std::size_t n = 0;
  for (const auto& node : nodes) {
    const auto& c = node.command;
    for (const auto& a : c.assignments) n += a.name == name;
    if (c.words.empty() || c.words[0].literal_text() != "echo")
      for (const auto& w : c.words)
        for (const auto& p : w.parts) n += part_names(p, name);
    for (const auto& r : c.redirects)
      if (r.target)
        for (const auto& p : r.target->parts) n += part_names(p, name);
    n += times_named_beside_echo(node.children, name);
  }
  return n;
}

// `ls FILES | while read -r NAME`: NAME takes the names ls prints, one a line, while nothing else in the line
// sets it. Given a folder ls prints its entries instead, names of another folder than the one they are used in.
// `printf '%s\n' FILES` prints its words as they are, one a line, folders too.
void PosixAnalyzer::note_read_loop_variable(const std::vector<ShellNode>& nodes, std::size_t at,
                                            const std::optional<std::string>& cwd) {
  const auto& reader = nodes[at];
  if (at == 0 || read_loop_listed_ || reader.kind != ShellNode::Kind::Command || !reader.command.stdin_piped ||
      !reader.command.assignments.empty() || reader.command.words.size() != 3 ||
      reader.command.words[0].literal_text() != "read" || reader.command.words[1].literal_text() != "-r")
    return;
  const auto name = reader.command.words[2].literal_text();
  const auto& lister = nodes[at - 1];
  if (!name || name->empty() || !std::all_of(name->begin(), name->end(), identifier_char) ||
      lister.kind != ShellNode::Kind::Command || !lister.command.pipeline_stage ||
      !lister.command.assignments.empty() || lister.command.words.size() < 2)
    return;
  const auto& written = lister.command.words;
  const bool ls = written[0].literal_text() == "ls";
  const bool printf = written.size() > 2 && written[0].literal_text() == "printf" &&
                      written[1].literal_text() == "%s\\n" && !written[1].has_pattern;
  if (!ls && !printf) return;
  const bool patterns = std::any_of(written.begin(), written.end(), [](const Word& w) { return w.has_pattern; });
  const auto expanded = patterns ? expand_globs(written, cwd) : std::nullopt;
  if (patterns && !expanded) return;
  std::vector<Word> names;
  for (const auto& w : std::span<const Word>(expanded ? *expanded : written).subspan(ls ? 1 : 2)) {
    const auto text = w.literal_text();
    if (!text || (text->starts_with("-") && (printf || *text != "-1"))) return;
    if (*text == "-1") continue;
    // read drops a name's blanks at either end and ends it at a newline: another file than the one printed.
    if (printf && (text->empty() || text->find('\n') != std::string::npos ||
                   std::isspace(static_cast<unsigned char>(text->front())) ||
                   std::isspace(static_cast<unsigned char>(text->back()))))
      return;
    const auto path = resolve_value(*text, cwd).resolved;
    struct stat st;
    if (!path || (ls && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return;
    names.push_back(w);
  }
  if (names.empty() || times_named(nodes, *name) != 1) return;
  listed_vars_.push_back(*name);
  listed_words_.push_back(std::move(names));
  read_loop_listed_ = true;
}

// The line's own variables: each time the line names one is as a name `read` (or mapfile) takes, or as the name
// set to a status.
void PosixAnalyzer::note_line_variables(const std::vector<ShellNode>& nodes) {
  NameCounts read, statuses;
  count_line_names(nodes, read, statuses);
  for (auto& [name, n] : statuses)
    if (times_named_beside_echo(nodes, name) == n) status_vars_.push_back(name);
  for (auto& [name, n] : read)
    if (times_named_beside_echo(nodes, name) == n) line_vars_.push_back(std::move(name));
  line_vars_.insert(line_vars_.end(), status_vars_.begin(), status_vars_.end());
  // Numbers matter only where the line computes.
  if (line_.find("((") != std::string_view::npos) note_numeric_variables(nodes);
  line_vars_.insert(line_vars_.end(), numeric_vars_.begin(), numeric_vars_.end());
}

namespace {

// A for header at nodes[at] whose list is plain numbers or a sequence of them.
bool counts_numbers(const std::vector<ShellNode>& nodes, std::size_t at) {
  if (at + 1 >= nodes.size() || nodes[at + 1].kind != ShellNode::Kind::Expansion || nodes[at + 1].words.empty())
    return false;
  return std::all_of(nodes[at + 1].words.begin(), nodes[at + 1].words.end(), [](const Word& w) {
    const auto text = w.literal_text();
    if (!text) return false;
    const auto ends = sequence_ends(*text);
    return (!text->empty() && std::all_of(text->begin(), text->end(), [](char c) { return is_ascii_digit(c); })) ||
           (ends && is_ascii_digit(ends->front()[0]));
  });
}

using NumberSources = std::vector<std::pair<std::string, std::vector<const Word*>>>;

bool counting_header(const Word& w) {
  return w.arithmetic && arithmetic_body(*w.literal_text())->find(';') != std::string_view::npos;
}

// Each name the line assigns, with the values it assigns (null for a loop over numbers); the ((...)) words. A name
// set only for one command, in a subshell or in a pipeline's stage goes to `unkept`: the shell's own keeps the
// environment's value, which arithmetic evaluates as an expression.
void collect_number_sources(const std::vector<ShellNode>& nodes, NumberSources& sources,
                            std::vector<const Word*>& computed, std::vector<std::string>& unkept, bool inner) {
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& c = nodes[at].command;
    const bool header = nodes[at].kind == ShellNode::Kind::Command && c.words.empty() && c.assignments.size() == 1 &&
                        c.assignments[0].value.parts.empty() && counts_numbers(nodes, at);
    const bool apart = inner || c.pipeline_stage || c.stdin_piped;
    for (const auto& a : c.assignments) {
      auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.first == a.name; });
      if (it == sources.end()) it = sources.insert(sources.end(), {a.name, {}});
      it->second.push_back(header ? nullptr : &a.value);
      if (apart || !c.words.empty()) unkept.push_back(a.name);
    }
    if (c.words.size() == 1 && c.words[0].arithmetic) {
      computed.push_back(&c.words[0]);
      for (auto& name : header_assigns(*arithmetic_body(*c.words[0].literal_text()))) {
        if (apart) unkept.push_back(name);
        if (std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.first == name; }))
          sources.emplace_back(std::move(name), std::vector<const Word*>{});
      }
    }
    collect_number_sources(nodes[at].children, sources, computed, unkept,
                           inner || nodes[at].kind == ShellNode::Kind::Subshell);
  }
}

// The names set before anything could be skipped: the line's leading assignments and ((...)) commands, and the
// variables of its counting loops, which are set before their bodies run.
std::vector<std::string> surely_set(const std::vector<ShellNode>& nodes) {
  std::vector<std::string> names;
  bool leading = true;
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& c = nodes[at].command;
    const bool command = nodes[at].kind == ShellNode::Kind::Command;
    const bool header = command && c.words.empty() && c.assignments.size() == 1 &&
                        c.assignments[0].value.parts.empty() && counts_numbers(nodes, at);
    const bool computes = command && c.words.size() == 1 && c.words[0].arithmetic && c.assignments.empty();
    if (header || (computes && counting_header(c.words[0]))) {
      for (const auto& a : c.assignments)
        if (kept_after_loop(nodes, at, a.name)) names.push_back(a.name);
      if (computes)
        for (auto& name : header_assigns(*arithmetic_body(*c.words[0].literal_text())))
          if (kept_after_loop(nodes, at, name)) names.push_back(name);
      leading = leading && !nodes[at].may_be_skipped;
      continue;
    }
    leading = leading && command && !nodes[at].background && ((c.words.empty() && !c.assignments.empty()) || computes);
    if (!leading) continue;
    for (const auto& a : c.assignments) names.push_back(a.name);
    if (computes)
      for (auto& name : header_assigns(*arithmetic_body(*c.words[0].literal_text()))) names.push_back(name);
  }
  return names;
}

bool number_value(const Word* value, std::span<const std::string> numbers) {
  if (!value) return true;
  if (const auto text = value->literal_text())
    return !text->empty() && std::all_of(text->begin(), text->end(), [](char c) { return is_ascii_digit(c); });
  if (value->parts.size() != 1 || value->parts[0].kind != WordPart::Kind::Param) return false;
  const auto body = arithmetic_body(value->parts[0].text);
  return body && plain_arithmetic(*body, numbers);
}

}  // namespace

// Lowercase names the line sets only to numbers, by digits, a loop over numbers, or arithmetic of digits and such
// names, and names nowhere else: arithmetic may read them and echo may show them.
void PosixAnalyzer::note_numeric_variables(const std::vector<ShellNode>& nodes) {
  NumberSources sources;
  std::vector<const Word*> computed;
  std::vector<std::string> unkept;
  collect_number_sources(nodes, sources, computed, unkept, false);
  const auto set = surely_set(nodes);
  auto among = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& [name, values] : sources)
    if (name != common::ascii_upper(name) && is_variable_name(name) && among(set, name) && !among(unkept, name))
      numeric_vars_.push_back(name);
  // A name stays while everything it is set from stays plain with the names still kept.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::size_t k = 0; k < numeric_vars_.size(); ++k) {
      const std::string& name = numeric_vars_[k];
      const auto& values =
          std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.first == name; })->second;
      std::size_t named = values.size();
      bool plain =
          std::all_of(values.begin(), values.end(), [&](const Word* v) { return number_value(v, numeric_vars_); });
      for (const Word* w : computed)
        if (part_names(w->parts[0], name)) {
          ++named;
          plain = plain && plain_arithmetic(*arithmetic_body(w->parts[0].text), numeric_vars_);
        }
      if (!plain || times_named_beside_echo(nodes, name) != named) {
        numeric_vars_.erase(numeric_vars_.begin() + static_cast<std::ptrdiff_t>(k));
        dropped = true;
        break;
      }
    }
  }
}

namespace {

// "$(basename "$s" .frag)", "$(dirname "$f")": a loop variable's name or folder, worked out as the programs would.
struct LoopVariableName {
  std::string var;
  bool folder = false;
  std::string suffix;
};

std::optional<LoopVariableName> loop_variable_name(const WordPart& p) {
  if (p.kind != WordPart::Kind::CommandSubst) return std::nullopt;
  std::vector<std::string_view> w;
  for (std::size_t at = 0; at < p.text.size();) {
    at = p.text.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(p.text.find_first_of(" \t", at), p.text.size());
    w.push_back(std::string_view(p.text).substr(at, end - at));
    at = end;
  }
  if (w.size() < 2 || w.size() > 3 || (w[0] != "basename" && w[0] != "dirname") || (w[0] == "dirname" && w.size() > 2))
    return std::nullopt;
  std::string_view v = w[1];
  if (v.size() > 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.size() > 3 && v.starts_with("${") && v.back() == '}') v = v.substr(2, v.size() - 3);
  else if (v.size() > 1 && v.front() == '$') v.remove_prefix(1);
  else return std::nullopt;
  const auto plain = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
             c == '-';
    });
  };
  if (!plain(v) || v.find_first_of(".-") != std::string_view::npos || (w.size() == 3 && !plain(w[2])))
    return std::nullopt;
  return LoopVariableName{std::string(v), w[0] == "dirname", w.size() == 3 ? std::string(w[2]) : std::string()};
}

// What basename or dirname prints for `value`; none for a value it would take as an option.
std::optional<std::string> loop_name_of(const LoopVariableName& name, std::string_view value) {
  if (value.starts_with('-')) return std::nullopt;
  while (value.size() > 1 && value.ends_with('/')) value.remove_suffix(1);
  const auto slash = value.rfind('/');
  if (name.folder)
    return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(value.substr(0, slash));
  std::string base(slash == std::string_view::npos || value == "/" ? value : value.substr(slash + 1));
  if (!name.suffix.empty() && base.size() > name.suffix.size() && base.ends_with(name.suffix))
    base.resize(base.size() - name.suffix.size());
  return base;
}

}  // namespace

// The command's words with each word that is a listed loop variable's whole value put as the words it takes:
// the command runs with one of them there, and judging it with all of them judges each.
std::optional<std::vector<Word>> PosixAnalyzer::with_loop_values(std::span<const Word> words,
                                                                 const std::optional<std::string>& cwd) {
  auto values_of = [&](const WordPart& p) -> const std::vector<Word>* {
    std::optional<LoopVariableName> named;
    if (p.kind != WordPart::Kind::Param && !(p.kind == WordPart::Kind::CommandSubst && (named = loop_variable_name(p))))
      return nullptr;
    const auto at = std::find(listed_vars_.begin(), listed_vars_.end(), named ? named->var : p.text);
    return at == listed_vars_.end() ? nullptr : &listed_words_[at - listed_vars_.begin()];
  };
  auto listed = [&](const Word& w) {
    return w.parts.size() == 1 && w.parts[0].kind == WordPart::Kind::Param ? values_of(w.parts[0]) : nullptr;
  };
  // "$d/package.json": one listed variable among plain text, each of its values put in its place.
  auto within = [&](const Word& w) -> const std::vector<Word>* {
    if (w.parts.size() < 2 || w.has_pattern) return nullptr;
    const std::vector<Word>* found = nullptr;
    for (const auto& p : w.parts) {
      if (p.kind == WordPart::Kind::Literal) continue;
      if (found || !(found = values_of(p))) return nullptr;
    }
    return found;
  };
  if (listed_vars_.empty() || words.empty() ||
      std::none_of(words.begin() + 1, words.end(), [&](const Word& w) { return listed(w) || within(w); }))
    return std::nullopt;
  // Options put side by side are not each judged: one that takes a value takes the next as it.
  auto options = [](const Word& put, std::size_t count) {
    return count > 1 && put.literal_text().value_or("").starts_with('-');
  };
  std::vector<Word> out{words[0]};
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (const auto* values = within(words[k])) {
      // The loop's glob was expanded where the loop began: the names it lists, as plain text.
      std::vector<Word> named{Word{}};
      named.insert(named.end(), values->begin(), values->end());
      auto matched = expand_globs(named, cwd);
      const std::span<const Word> names = matched ? std::span<const Word>(*matched).subspan(1) : *values;
      for (const auto& v : names) {
        const auto text = v.literal_text();
        if (!text || v.has_pattern || text->find_first_of(" \t\n*?[") != std::string::npos) return std::nullopt;
        Word put;
        for (const auto& p : words[k].parts) {
          const auto derived =
              p.kind == WordPart::Kind::CommandSubst ? loop_variable_name(p) : std::optional<LoopVariableName>();
          const auto name = derived ? loop_name_of(*derived, *text) : std::optional<std::string>(*text);
          if (!name) return std::nullopt;
          put.push_text(p.kind == WordPart::Kind::Literal ? p.text : *name);
        }
        if (options(put, names.size())) return std::nullopt;
        out.push_back(std::move(put));
      }
      continue;
    }
    const auto* values = listed(words[k]);
    if (!values) {
      out.push_back(words[k]);
      continue;
    }
    for (const auto& v : *values) {
      // An unquoted value is split at blanks: a listed word with one may become an option.
      const auto text = v.literal_text();
      if (!text || text->find_first_of(" \t\n") != std::string::npos || options(v, values->size())) return std::nullopt;
      out.push_back(v);
    }
  }
  return out;
}

void PosixAnalyzer::analyze_nodes(const std::vector<ShellNode>& nodes, AnalysisState& state, unsigned depth) {
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const ShellNode& node = nodes[at];
    note_listed_loop_variable(nodes, at, state.cwd);
    // The loop ran in the pipeline's subshell: after it the name is the environment's again.
    if (read_loop_listed_ && depth == read_loop_depth_ && node.kind == ShellNode::Kind::Command &&
        !node.command.pipeline_stage) {
      listed_vars_.pop_back();
      listed_words_.pop_back();
      read_loop_listed_ = false;
    }
    if (!read_loop_listed_) {
      note_read_loop_variable(nodes, at, state.cwd);
      read_loop_depth_ = depth;
    }
    // After the loop the name holds what its last, failed read left.
    if (file_loop_nodes_ == &nodes && at == file_loop_end_) {
      listed_vars_.pop_back();
      listed_words_.pop_back();
      file_loop_nodes_ = nullptr;
    }
    if (node.command.words.size() == 3 && !file_loop_nodes_ && !read_loop_listed_ &&
        node.command.words[0].parts.size() == 1 && std::string_view(node.command.words[0].parts[0].text) == "read")
      note_file_read_loop(nodes, at, state.cwd);
    environment_filtered_ = node.kind == ShellNode::Kind::Command && prints_lines_of_variables(node.command) &&
                            at + 1 < nodes.size() && nodes[at + 1].kind == ShellNode::Kind::Command &&
                            picks_plain_variables(nodes[at + 1].command, line_);
    // What runs on after the call has ended is beyond the call's time limit and its cancel.
    if (node.background && !killed_by_line(node))
      opaque("command keeps running in the background after the call ends", "&");
    switch (node.kind) {
      case ShellNode::Kind::Command:
        if (!node.words.empty())  // an array's words
          for (const auto& w : node.words) analyze_word_expansions(w, state, depth);
        if (node.command.pipeline_stage) {
          // A pipeline stage runs in a subshell: its cd does not reach the next command.
          AnalysisState copy = state;
          analyze_simple_command(node.command, copy, depth);
        } else {
          analyze_simple_command(node.command, state, depth);
        }
        break;
      case ShellNode::Kind::Subshell: {
        AnalysisState copy = state;
        ++subshells_;
        analyze_nodes(node.children, copy, depth);
        --subshells_;
        break;
      }
      case ShellNode::Kind::Opaque: opaque(node.reason, ""); break;
      case ShellNode::Kind::Expansion:
        for (const auto& w : node.words) analyze_word_expansions(w, state, depth);
        break;
    }
  }
}

void PosixAnalyzer::analyze_word_expansions(const Word& word, const AnalysisState& state, unsigned depth) {
  for (const auto& part : word.parts) {
    if (part.kind == WordPart::Kind::CommandSubst || part.kind == WordPart::Kind::ProcessSubst) {
      names_top_ = names_top_ || part.text.find("--show-toplevel") != std::string::npos;
      AnalysisState copy = state;
      analyze_text(part.text, copy, depth + 1);
    } else if (part.kind == WordPart::Kind::Param) {
      analyze_parameter_text(part.text, state, depth);
    }
  }
}

// ${a:-$(cmd)} and $((1+$(cmd))) run the substitutions they hold.
void PosixAnalyzer::analyze_parameter_text(std::string_view text, const AnalysisState& state, unsigned depth) {
  if (text.find("$(") == std::string_view::npos && text.find('`') == std::string_view::npos &&
      text.find("<(") == std::string_view::npos && text.find(">(") == std::string_view::npos &&
      text.find("${") == std::string_view::npos)
    return;
  if (depth + 1 > kMaxNestingDepth) {
    opaque("recursion depth exceeded", first_chars(text, kMaxSnippetChars));
    return;
  }
  // The lexer keeps "((...))" whole as a computed word: its inside holds the substitutions.
  auto tokens = tokenize(arithmetic_body(text).value_or(text));
  if (!tokens) {
    opaque("lex error: " + tokens.error(), first_chars(text, kMaxSnippetChars));
    return;
  }
  for (const auto& t : *tokens) {
    if (t.kind == Token::Kind::Word && t.word.arithmetic)
      analyze_parameter_text(*t.word.literal_text(), state, depth + 1);
    else if (t.kind == Token::Kind::Word) analyze_word_expansions(t.word, state, depth + 1);
    if (t.heredoc_body) analyze_word_expansions(*t.heredoc_body, state, depth + 1);
  }
}

void PosixAnalyzer::check_env_assignment(std::string_view written, std::optional<std::string_view> value) {
  // An array subscript is arithmetic: a command substitution in it runs, even from quoted text.
  if (runs_in_subscript(written)) {
    opaque("array subscript " + std::string(written) + " runs a command substitution", "");
    return;
  }
  const std::string_view name = assignment_base_name(written);
  auto typed = [&](char kind) {
    return std::any_of(typed_vars_.begin(), typed_vars_.end(),
                       [&](const std::string& t) { return t[0] == kind && std::string_view(t).substr(1) == name; });
  };
  // An indexed array's subscript and an integer's value are arithmetic: a name there is read, its value evaluated
  // in turn and shown in the error when it is no number.
  const auto open = written.find('[');
  const std::string_view subscript =
      open == std::string_view::npos ? "" : written.substr(open + 1, written.size() - open - 2);
  if (open != std::string_view::npos && written.ends_with(']') && !typed('A') && !evaluates_plainly(subscript) &&
      !counts_in_loop(subscript)) {
    opaque("the subscript of " + std::string(written) + " is evaluated as arithmetic", "");
    return;
  }
  if (!typed_vars_.empty() && typed('i') && (!value || !evaluates_plainly(*value))) {
    opaque(std::string(name) + " is an integer: the value given it is evaluated as arithmetic", "");
    return;
  }
  if (hijacks_what_runs(name, value)) opaque("env assignment " + std::string(name) + " can hijack what executes", "");
  else if (configures_tools(name, value))
    opaque("env assignment " + std::string(name) + " configures what tools run, load or fetch", "");
  else if (name == "TAPE" && value && value->find(':') < value->find('/') && value->find(':') > 0)
    opaque("env assignment TAPE names an archive on another host (host:path)", "");
  else if (names_written_file(name) && value)
    out_.emplace_back(PathAccess{
        classify_posix_path(roots_, *value, assignment_cwd_ ? *assignment_cwd_ : std::nullopt, false), Access::write});
  else if (names_written_file(name))
    opaque("env assignment " + std::string(name) + " names a file programs write, unknown before the line runs", "");
}

bool PosixAnalyzer::evaluates_plainly(std::string_view text) const {
  return plain_arithmetic(text, numeric_vars_, true);
}

// A loop's variable over listed numbers: inside the loop it holds one of them.
bool PosixAnalyzer::counts_in_loop(std::string_view name) const {
  const auto at = std::find(listed_vars_.begin(), listed_vars_.end(), name);
  if (at == listed_vars_.end()) return false;
  const auto& words = listed_words_[static_cast<std::size_t>(at - listed_vars_.begin())];
  return std::all_of(words.begin(), words.end(), [](const Word& w) {
    const auto text = w.literal_text();
    return text && !text->empty() && std::all_of(text->begin(), text->end(), [](char c) { return is_ascii_digit(c); });
  });
}

ResolvedPath PosixAnalyzer::resolve_word_path(const Word& word, const std::optional<std::string>& cwd) const {
  if (auto lit = word.literal_text()) return classify_posix_path(roots_, *lit, cwd, word.has_pattern);
  auto shown = word.render();
  return classify_unresolved_posix_path(shown, shown);
}

void PosixAnalyzer::push_path_operations(std::uint8_t access_code, const ResolvedPath& path) {
  // Reading a remote is a download: like the downloaders' sources, it is not a path of this machine.
  if (path.zone == Zone::network && static_cast<AccessCode>(access_code) == AccessCode::read) return;
  switch (static_cast<AccessCode>(access_code)) {
    case AccessCode::read: out_.emplace_back(PathAccess{path, Access::read}); break;
    case AccessCode::write: out_.emplace_back(PathAccess{path, Access::write}); break;
    case AccessCode::delete_: out_.emplace_back(PathAccess{path, Access::delete_}); break;
    case AccessCode::move:
      out_.emplace_back(PathAccess{path, Access::read});
      out_.emplace_back(PathAccess{path, Access::delete_});
      break;
  }
}

void PosixAnalyzer::analyze_simple_command(const SimpleCommand& command, AnalysisState& state, unsigned depth) {
  // The folder a relative file named by an assignment lies in, while this command is analysed.
  const auto* outer_cwd = assignment_cwd_;
  assignment_cwd_ = &state.cwd;
  struct Restore {
    const std::optional<std::string>*& at;
    const std::optional<std::string>* was;
    ~Restore() { at = was; }
  } restore{assignment_cwd_, outer_cwd};
  stdin_names_tracked_ = command.stdin_piped && tracked_names_piped_;
  stdin_index_names_ = command.stdin_piped && index_names_piped_;
  stdin_index_nul_ = stdin_index_names_ && index_nul_piped_;
  tracked_names_piped_ =
      command.pipeline_stage && (lists_tracked_files(command) || (stdin_names_tracked_ && filters_names(command)));
  index_names_piped_ = tracked_names_piped_ && (lists_index_names(command) ||
                                                (stdin_index_names_ && !stdin_index_nul_ && filters_names(command)));
  index_nul_piped_ = index_names_piped_ && lists_index_names(command) && ends_names_with_nul(command);
  if (lister_piped_.command || stdin_lister_.command) {
    stdin_lister_ = command.stdin_piped ? std::move(lister_piped_) : Lister{};
    lister_piped_ = Lister{};
  }
  if (tracked_names_piped_ && !index_names_piped_)
    lister_piped_ = stdin_lister_.command && stdin_names_tracked_ && filters_names(command)
                        ? stdin_lister_
                        : Lister{&command, state.cwd};
  if (stdin_found_files_ || found_files_piped_)
    stdin_found_files_ = command.stdin_piped ? std::move(found_files_piped_) : std::nullopt;
  found_files_piped_.reset();
  stdin_from_docker_ = command.stdin_piped && docker_piped_;
  docker_piped_ = false;
  if (command.pipeline_stage && !command.words.empty()) {
    const auto first = command.words[0].literal_text();
    if (first == "find") found_files_piped_ = nul_found_files(command, roots_, state.cwd);
    // Only what reaches the pipe: a redirection could send the whole object elsewhere.
    docker_piped_ = first == "docker" && command.redirects.empty();
  }
  analyze_command_expansions(command, state, depth);
  record_redirects(command.redirects, state.cwd);
  if (command.words.empty() || (!job_kills_.empty() && kills_line_job(command))) return;
  if (command.words.size() == 1 && command.words[0].arithmetic &&
      plain_arithmetic(*arithmetic_body(*command.words[0].literal_text()), numeric_vars_))
    return;
  for (const auto& w : command.words)
    if (w.arithmetic) return opaque("the shell computes an expression it may expand and evaluate again", w.render());
  const auto numbered = expands_in_line_ ? with_number_outputs(command.words) : std::nullopt;
  const std::span<const Word> given = numbered ? std::span<const Word>(*numbered) : command.words;
  auto looped = with_loop_values(given, state.cwd);
  if (names_top_)
    if (auto topped = with_repository_top(looped ? std::span<const Word>(*looped) : given, state.cwd))
      looped = std::move(topped);
  auto expanded = expand_globs(looped ? std::span<const Word>(*looped) : given, state.cwd);
  // A file name with a blank is split where the loop's variable stands unquoted: judge the variable unknown. A
  // blank the line wrote itself (a quoted pattern) splits nothing.
  auto blank = [](const std::optional<std::string>& t) { return t && t->find_first_of(" \t\n") != std::string::npos; };
  if (looped && expanded && std::any_of(expanded->begin(), expanded->end(), [&](const Word& w) {
        const auto t = w.literal_text();
        return blank(t) && std::none_of(command.words.begin(), command.words.end(),
                                        [&](const Word& o) { return o.literal_text() == t; });
      })) {
    looped.reset();
    expanded = expand_globs(given, state.cwd);
  }
  const std::span<const Word> words = expanded ? std::span<const Word>(*expanded)
                                      : looped ? std::span<const Word>(*looped)
                                               : given;
  auto head = find_command_head(words, state);
  if (!head) return;
  head->stdin_fed = command.stdin_piped || reads_input(command.redirects);
  stdin_file_ = command.stdin_piped ? nullptr : input_file(command.redirects);
  stdin_text_ = command.stdin_piped ? nullptr : input_text(command.redirects);
  note_written_text(command, words, *head, state.cwd);
  if (!head->cwd) {
    analyze_command_head(*head, words, state, depth);
    return;
  }
  // A wrapper's folder flag (env -C) moves only the command it runs, into a folder judged as a cd's.
  AnalysisState moved = state;
  moved.cwd = *head->cwd;
  out_.emplace_back(
      Cwd{moved.cwd ? resolve_value(*moved.cwd, moved.cwd) : classify_unresolved_posix_path("env -C", "env -C")});
  analyze_command_head(*head, words, moved, depth);
}

// PYTHONPATH=src for one command: folders of the project, where nothing the line wrote lies (python would import
// a sitecustomize or a shadowing module from there at start).
bool PosixAnalyzer::project_module_path(std::string_view value, const std::optional<std::string>& cwd) const {
  if (value.empty()) return false;
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t end = std::min(value.find(':', at), value.size());
    const std::string_view folder = value.substr(at, end - at);
    if (folder.empty() || folder.starts_with('/') || folder.starts_with('~') ||
        folder.find("..") != std::string_view::npos)
      return false;
    const ResolvedPath path = resolve_value(folder, cwd);
    if (path.zone != Zone::workspace || !path.resolved ||
        std::any_of(fetched_.begin(), fetched_.end(),
                    [&](const std::string& f) { return path_starts_with(f, *path.resolved); }))
      return false;
    at = end + 1;
  }
  return true;
}

// A variable not known to tune only a tool's output may be one the program reads a file or folder from
// (BC_ENV_ARGS, XML_CATALOG_FILES): a value, or an entry of a ":" list, naming a place outside the workspace
// other than the system's own.
bool PosixAnalyzer::names_place_elsewhere(std::string_view name, std::string_view text, bool lit,
                                          const std::optional<std::string>& cwd) const {
  const std::string upper = common::ascii_upper(name);
  if (common::in_table(kQuietToolVariables, upper) || upper.starts_with("LC_") || names_written_file(upper))
    return false;
  const bool address = text.find("://") != std::string::npos;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = address ? text.size() : std::min(text.find(':', at), text.size());
    const std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    if (piece.starts_with('~') || piece.starts_with("$HOME") || piece.starts_with("${HOME}")) return true;
    if (!lit || address || (!piece.starts_with('/') && piece.find("..") == std::string_view::npos)) continue;
    const Zone zone = resolve_value(piece, cwd).zone;
    if (zone != Zone::workspace && zone != Zone::system) return true;
  }
  return false;
}

void PosixAnalyzer::check_place_elsewhere(std::string_view name, std::string_view text, bool literal,
                                          const std::optional<std::string>& cwd) {
  if (names_place_elsewhere(name, text, literal, cwd))
    opaque("env assignment " + std::string(name) + " names a place outside the workspace, which the program may use",
           "");
}

// Substitutions anywhere in the command run before it does, whatever the command is.
void PosixAnalyzer::analyze_command_expansions(const SimpleCommand& command, const AnalysisState& state,
                                               unsigned depth) {
  const auto head =
      command.words.empty() || command.assignments.empty() ? std::nullopt : command.words[0].literal_text();
  for (const auto& a : command.assignments) {
    const auto value = a.value.literal_text();
    // IFS before read splits only what read reads; a status is a number, under a name no tool reads.
    const bool splits_read = a.name == "IFS" && value && (head == "read" || head == "mapfile" || head == "readarray");
    if (splits_read || name_of_status(command)) continue;
    const std::size_t judged = out_.size();
    if (!(a.name == "PYTHONPATH" && !command.words.empty() && value && project_module_path(*value, state.cwd)))
      check_env_assignment(a.name, value ? std::optional<std::string_view>(*value) : std::nullopt);
    if (out_.size() == judged && !command.words.empty())
      check_place_elsewhere(a.name, value ? *value : a.value.render(), value.has_value(), state.cwd);
    analyze_word_expansions(a.value, state, depth);
    if (subscript_in_literal_text(a.value))
      opaque("array subscript text with a command substitution", a.value.render());
  }
  for (const auto& w : command.words) {
    analyze_word_expansions(w, state, depth);
    if (subscript_in_literal_text(w)) opaque("array subscript text with a command substitution", w.render());
  }
  for (const auto& r : command.redirects) {
    if (r.target) analyze_word_expansions(*r.target, state, depth);
    if (r.heredoc_body) analyze_word_expansions(*r.heredoc_body, state, depth);
  }
}

void PosixAnalyzer::record_redirects(std::span<const Redirect> redirects, const std::optional<std::string>& cwd) {
  for (const auto& r : redirects) {
    if (!r.target) continue;
    // A loop's variable as the target names each of its listed words in turn (a target is never split).
    std::optional<std::vector<Word>> looped;
    if (!listed_vars_.empty()) looped = with_loop_values(std::array<Word, 2>{Word{}, *r.target}, cwd);
    if (looped)
      if (auto matched = expand_globs(*looped, cwd)) looped = std::move(matched);
    const std::span<const Word> targets =
        looped ? std::span<const Word>(*looped).subspan(1) : std::span<const Word>(&*r.target, 1);
    // A here-string or here-document hands the command its text as a variable's value would reach echo.
    const Word* fed = r.op == RedirectOp::HereString                  ? &*r.target
                      : r.op == RedirectOp::Heredoc && r.heredoc_body ? &*r.heredoc_body
                                                                      : nullptr;
    if (fed && fed->is_dynamic() &&
        !substitutions_only(std::span<const Word>(fed, 1), listed_vars_, line_vars_, line_, numeric_vars_))
      opaque("a here-document or here-string feeds the command a variable's value", fed->render());
    for (const Word& target : targets) {
      if (r.op == RedirectOp::In) out_.emplace_back(PathAccess{resolve_word_path(target, cwd), Access::read});
      else if (r.op == RedirectOp::Out || r.op == RedirectOp::Append || r.op == RedirectOp::ReadWrite ||
               (r.op == RedirectOp::DupOut && !is_descriptor_word(target))) {
        out_.emplace_back(PathAccess{resolve_word_path(target, cwd), Access::write});
        // What the line writes is code no one judged, should a later command run it.
        note_fetched(std::get<PathAccess>(out_.back()).target);
      }
    }
  }
}

// Wrappers (env, sudo, xargs, ...) run the command after their own words: step over them to it.
std::optional<PosixAnalyzer::CommandHead> PosixAnalyzer::find_command_head(std::span<const Word> words,
                                                                           const AnalysisState& state) {
  CommandHead head;
  unsigned wrappers = 0;
  for (;;) {
    if (head.index >= words.size()) {
      // xargs with no command of its own hands its input to echo.
      if (head.stdin_supplied && head.name != "xargs") opaque("xargs with stdin-supplied command", join_words(words));
      else if (head.name == "env" && !environment_filtered_)
        opaque("env prints the environment, where secrets live", join_words(words));
      return std::nullopt;
    }
    const Word& w = words[head.index];
    if (!is_static(w) || is_pattern_head(w)) {
      opaque("dynamic command head", join_words(words.subspan(head.index)));
      return std::nullopt;
    }
    head.name = std::string(after_last_slash(*w.literal_text()));
    const WrapperSpec* spec = wrapper_for(head.name);
    // perf's stat and record start the program after their options; its other subcommands are its own.
    const std::string_view named = head.name;
    const bool perf = named == "perf";
    const bool perf_run = !named.empty() && named[0] == 'p' && (perf || named == "py-spy") &&
                          head.index + 1 < words.size() &&
                          effects::in_list(perf ? std::string_view("stat record") : std::string_view("record"),
                                           words[head.index + 1].literal_text().value_or(""));
    if (perf_run) spec = wrapper_for(head.name + " " + *words[head.index + 1].literal_text());
    const bool bisect_run = head.name == "git" && head.index + 2 < words.size() &&
                            words[head.index + 1].literal_text() == "bisect" &&
                            words[head.index + 2].literal_text() == "run";
    if (bisect_run) spec = wrapper_for("git bisect run");
    if (outlives_the_call(head.name))
      opaque(head.name + " keeps the command running after the call ends", join_words(words.subspan(head.index)));
    if (!spec) return head;
    // command -v and -V only say what a name would run.
    if (head.name == "command" && head.index + 1 < words.size()) {
      const auto option = words[head.index + 1].literal_text();
      if (option == "-v" || option == "-V") return head;
    }
    if (++wrappers > kMaxWrapperChain) {
      opaque("more than " + std::to_string(kMaxWrapperChain) + " nested wrappers (not analyzed)",
             first_chars(join_words(words.subspan(head.index)), kMaxSnippetChars));
      return std::nullopt;
    }
    if (spec->escalates) push_exec(head.name, words.subspan(head.index), false);
    if (spec->dynamic_args) head.stdin_supplied = true;
    const bool sampling = perf_run && perf && words[head.index + 1].literal_text() == "record";
    head.index += bisect_run ? 3 : perf_run ? 2 : 1;
    const std::size_t before_flags = out_.size();
    if (!skip_wrapper_words(*spec, words, head, state)) return std::nullopt;
    // Without -o (whose write the flags recorded), a sampling run writes perf.data in its folder.
    if (sampling && out_.size() == before_flags)
      out_.emplace_back(PathAccess{resolve_value("perf.data", state.cwd), Access::write});
  }
}

// Leaves head.index on the wrapped command's first word (or past the end); false once a word stops the analysis.
bool PosixAnalyzer::skip_wrapper_words(const WrapperSpec& spec, std::span<const Word> words, CommandHead& head,
                                       const AnalysisState& state) {
  unsigned left = spec.skip_operands;
  std::size_t& i = head.index;
  while (i < words.size()) {
    const Word& w = words[i];
    // env takes every NAME=VALUE before the command whatever NAME holds: "BASH_FUNC_cat%%=() {…}" is a function
    // each bash it starts defines.
    if (spec.skips_assignments && !w.parts.empty() && w.parts[0].kind == WordPart::Kind::Literal &&
        w.parts[0].text.find('=') != std::string::npos && !leading_assignment_name(w)) {
      opaque("env assignment " + w.parts[0].text.substr(0, w.parts[0].text.find('=')) + " names no shell variable", "");
      ++i;
      continue;
    }
    if (auto name = leading_assignment_name(w); name && spec.skips_assignments) {
      const auto text = w.literal_text();
      const std::size_t judged = out_.size();
      check_env_assignment(
          *name,
          text ? std::optional<std::string_view>(std::string_view(*text).substr(name->size() + 1)) : std::nullopt);
      if (out_.size() == judged)
        check_place_elsewhere(*name, text ? std::string_view(*text).substr(name->size() + 1) : w.render(),
                              text.has_value(), state.cwd);
      ++i;
      continue;
    }
    if (!is_static(w)) {
      opaque("dynamic token in " + head.name + " arguments — refusing to guess the command",
             join_words(words.subspan(i)));
      return false;
    }
    std::string text = *w.literal_text();
    if (text == "--") {
      ++i;
      return true;
    }
    if (text.size() >= 2 && text[0] == '-') {
      auto r = match_flag(text, spec.flags);
      if (!r) {
        opaque("unknown option " + text + " to " + head.name + " — refusing to guess the command head",
               join_words(words.subspan(i)));
        return false;
      }
      if (contains_name(spec.split_flags, r->name)) {
        opaque(std::string(r->name) + " changes " + head.name + " argument parsing (not modeled)",
               join_words(words.subspan(i)));
        return false;
      }
      if (r->kind != FlagKind::switch_) take_wrapper_flag_value(spec, *r, words, head, state);
      ++i;
      continue;
    }
    if (left == 0) return true;
    --left;
    ++i;
  }
  return true;
}

// A value given apart from its flag is the next word; a folder flag moves the command, a path flag reads.
void PosixAnalyzer::take_wrapper_flag_value(const WrapperSpec& spec, const FlagMatch& flag, std::span<const Word> words,
                                            CommandHead& head, const AnalysisState& state) {
  std::optional<ResolvedPath> value;
  std::string text;
  if (flag.value) {
    value = classify_posix_path(roots_, *flag.value, state.cwd, false);
    text = *flag.value;
  } else if (head.index + 1 < words.size()) {
    ++head.index;
    value = resolve_word_path(words[head.index], state.cwd);
    text = words[head.index].literal_text().value_or("");
  }
  if (contains_name(spec.chdir_flags, flag.name)) head.cwd = value ? value->resolved : std::optional<std::string>{};
  if (flag.kind == FlagKind::path && value) out_.emplace_back(PathAccess{*value, Access::read});
  // "-o |cmd" pipes a trace into a shell command; "%q{HOME}" is a variable's value, and a tool named by a
  // path is a program of elsewhere.
  if ((flag.kind == FlagKind::output &&
       (text.starts_with('|') || text.starts_with('!') || text.find("%q") != std::string::npos)) ||
      (flag.name == "--tool" && text.find('/') != std::string::npos))
    opaque(head.name + " given a command, a variable or a program in " + std::string(flag.name), text);
  else if (flag.kind == FlagKind::output && value) {
    // A trace holds the strings of the program the line started: no one judged it as code.
    out_.emplace_back(PathAccess{*value, Access::write});
    note_fetched(std::get<PathAccess>(out_.back()).target);
  }
}

// `git -C /w/app log` is the `git -C app log` of a command run in /w: a form is judged by what it does in the
// working folder, and the absolute path names a place in it.
bool PosixAnalyzer::known_with_folder_values(Exec& e) const {
  if (!head_cwd_ || !*head_cwd_) return false;
  auto replaced = make_relative_to_working_folder(e.args, **head_cwd_);
  if (replaced.empty()) return false;
  const bool known = roots_.zone_of(**head_cwd_) == Zone::workspace && known_safe_form(e);
  for (auto& [k, word] : replaced) e.args[k] = std::move(word);
  return known;
}

// The command word as written first, then its arguments; dynamic when an argument is.
void PosixAnalyzer::push_exec(std::string_view name, std::span<const Word> words, bool dynamic_args) {
  Exec e{std::string(name), {}, dynamic_args};
  e.args.reserve(words.size());
  for (std::size_t k = 0; k < words.size(); ++k) {
    e.args.push_back(words[k].render());
    if (k > 0 && is_dynamic_arg(words[k]) && !option_with_text_value(name, words[k]) &&
        !plugin_found_by_name(name, words[k]) && !lists_go_root(name, words[k], line_) && !own_temp_file(words[k]) &&
        !grep_pattern_word(name, words, k))
      e.dynamic_args = true;
  }
  // A word only known when the line runs may turn out an option; echo and printf after its format only print
  // their words, and what a command substitution in them runs is judged on its own (a variable's value may be
  // a secret).
  e.known_form = (known_safe_form(e) || known_with_folder_values(e)) &&
                 (!e.dynamic_args ||
                  ((name == "echo" || name == "basename" || name == "dirname" || name == "sleep" ||
                    printf_with_written_format(name, words)) &&
                   substitutions_only(words, listed_vars_, line_vars_, line_, numeric_vars_)) ||
                  (effects::in_list("test [ [[ exit return", name) && statuses_only(words.subspan(1), status_vars_))) &&
                 (!effects::in_list("test [ [[", name) || evaluates_no_name(name, words, status_vars_));
  if (e.known_form && name[0] == 'p')
    e.known_form = pio_exec_stays_here(e, head_cwd_ ? *head_cwd_ : std::nullopt, '/', out_);
  out_.emplace_back(std::move(e));
}

// Root reads past every mode: a system folder copied, archived or searched whole as root yields files only root
// may read (an archive of /etc holds its shadow file). As any other account it yields what every account may.
void PosixAnalyzer::read_whole_as_root(std::size_t first, std::string_view name) {
  static const bool root = ::geteuid() == 0;
  if (!root || !effects::in_list("tar bsdtar zip 7z 7za cpio pax cp rsync scp grep egrep fgrep rg ag ack", name))
    return;
  for (std::size_t k = first; k < out_.size(); ++k) {
    auto* p = std::get_if<PathAccess>(&out_[k]);
    struct stat st;
    if (p && p->access == Access::read && p->target.zone == Zone::system && p->target.resolved &&
        ::stat(p->target.resolved->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      p->target.zone = Zone::sensitive;
  }
}

void PosixAnalyzer::analyze_command_head(const CommandHead& head, std::span<const Word> words, AnalysisState& state,
                                         unsigned depth) {
  const std::size_t first = out_.size();
  const std::optional<std::string> cwd = state.cwd;  // before a cd moves it
  current_stdin_fed_ = head.stdin_fed;
  const auto* outer_cwd = std::exchange(head_cwd_, head.cwd ? &*head.cwd : &cwd);
  const std::uint16_t outer_depth = std::exchange(head_depth_, static_cast<std::uint16_t>(depth));
  analyze_command_words(head, words, state, depth);
  head_cwd_ = outer_cwd;
  head_depth_ = outer_depth;
  read_whole_as_root(first, head.name);
  // Programs that write text the line gives them into a file, or what the line wrote (a copy of a script it
  // wrote is as unjudged as the script).
  if (effects_writes_text(head.name) || (!fetched_.empty() && reads_what_the_line_wrote(first)))
    for (std::size_t k = first, end = out_.size(); k < end; ++k)
      if (const auto* p = std::get_if<PathAccess>(&out_[k]); p && p->access == Access::write) note_fetched(p->target);
  // valgrind reads its options from the folder it runs in (.valgrindrc), whichever program it runs.
  std::string_view runner = host_tool(head.name);
  if (const auto w = words[0].literal_text(); head.index > 0 && w && (*w == "valgrind" || w->ends_with("/valgrind")))
    runner = "valgrind";
  check_fetched_runs(first, runner, words.subspan(head.index + 1), cwd);
}

// xargs -0 with only options that split nothing else: each NUL-separated name one argument, as given.
// xargs reading names one a line (`lines`) or NUL-separated, with no option but a count, parallel runs and -r.
bool xargs_feeds_names(std::span<const Word> words, bool lines) {
  if (words.empty() || words[0].literal_text() != "xargs") return false;
  auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == t.npos; };
  bool nul = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const auto w = words[k].literal_text();
    if (!w) return false;
    if (*w == "--null" || (w->size() >= 2 && (*w)[0] == '-' && w->find_first_not_of("0r", 1) == std::string::npos))
      nul = nul || *w == "--null" || w->find('0') != std::string::npos;
    else if ((*w == "-n" || *w == "-P") && k + 1 < words.size() && digits(words[k + 1].literal_text().value_or("")))
      ++k;
    else if (*w != "--no-run-if-empty" && !((w->starts_with("-n") || w->starts_with("-P")) && digits(w->substr(2))))
      return false;
  }
  return nul != lines;
}

// A word that is one substitution of `git ls-files` with pathspecs in the folder, or of a find listing names
// below folders here: the names of the files below the cwd, as xargs would give them.
// gofmt without -w and clang-format without -i only read the files they are given and print what they find; jq
// reads them as data once its program is written in the line.
static bool checks_only(std::string_view name, std::span<const Word> args) {
  auto none = [&](auto&& bad) {
    return std::none_of(args.begin(), args.end(), [&](const Word& w) {
      const auto t = w.literal_text();
      return !t || bad(std::string_view(*t));
    });
  };
  if (name == "gofmt") return none([](std::string_view t) { return t.starts_with("-w") || t.starts_with("--w"); });
  if (name == "clang-format" || name.starts_with("clang-format-"))
    return none([](std::string_view t) { return t.starts_with("-i") || t.starts_with("--i"); });
  // An option that takes a word would leave the first name to be read as the program.
  if (name == "jq")
    return none([](std::string_view t) {
             return t.starts_with("--arg") || t.starts_with("--json") || t.starts_with("--indent") ||
                    t.starts_with("--slurpfile") || t.starts_with("--rawfile") || t.starts_with("--from-file") ||
                    (t.starts_with('-') && !t.starts_with("--") && t.find_first_of("fL") != std::string_view::npos);
           }) &&
           std::any_of(args.begin(), args.end(), [](const Word& w) { return !w.literal_text()->starts_with('-'); });
  return false;
}

// Linters and formatters that read the files they are given, or rewrite them where they are; a node tool as npx
// runs it. Each of the index's plain names is then one of those files, as if the line had named it.
static bool index_fed_checker(std::string_view name, std::span<const Word> args) {
  constexpr std::string_view kCheckers =
      "eslint prettier ruff black isort mypy flake8 pylint clang-format clang-format-16 shellcheck rustfmt gofmt";
  if (effects::in_list("npx bunx pnpx", name))
    return !args.empty() && args[0].literal_text() && effects::in_list(kCheckers, *args[0].literal_text());
  return effects::in_list(kCheckers, name);
}

std::optional<std::vector<ShellNode>> lone_substituted_command(const Word& w) {
  if (w.parts.size() != 1 || w.parts[0].kind != WordPart::Kind::CommandSubst) return std::nullopt;
  auto tokens = tokenize(w.parts[0].text);
  if (!tokens) return std::nullopt;
  auto nodes = parse(*tokens);
  if (!nodes || nodes->size() != 1 || (*nodes)[0].kind != ShellNode::Kind::Command || (*nodes)[0].background)
    return std::nullopt;
  const SimpleCommand& c = (*nodes)[0].command;
  if (!c.assignments.empty() || !c.redirects.empty()) return std::nullopt;
  return std::move(*nodes);
}

bool substitutes_tracked_names(const Word& w) {
  const auto lone = lone_substituted_command(w);
  if (!lone || (*lone)[0].command.words.size() < 2) return false;
  const SimpleCommand& c = (*lone)[0].command;
  if (c.words[0].literal_text() == "find") {
    std::vector<std::string> words;
    for (const auto& p : c.words)
      if (const auto lit = p.literal_text()) words.push_back(*lit);
      else return false;
    return lists_found_names(words);
  }
  if (c.words[0].literal_text() != "git" || c.words[1].literal_text() != "ls-files") return false;
  return std::all_of(c.words.begin() + 2, c.words.end(), [](const Word& p) {
    const auto lit = p.literal_text();
    return lit && !lit->starts_with("-") && !lit->starts_with(":") && !leaves_by_dots(*lit);
  });
}

namespace {

// The index says what a name was when it was added; the working tree may hold a link there now, or above it, and
// a reader or a formatter given the name goes where the link leads. git diff prints the names from the top, which
// a program in a folder below reads from there.
bool worktree_holds_no_links(const IndexNames& index, const std::string& cwd) {
  std::set<std::string_view> folders;
  for (const std::string& name : index.names)
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      folders.insert(std::string_view(name).substr(0, slash));
  const auto link = [&](std::string_view name) {
    struct stat st;
    for (const std::string* base : {&index.top, &cwd}) {
      const std::string at = *base + "/" + std::string(name);
      if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
      if (index.top == cwd) break;
    }
    return false;
  };
  return std::none_of(folders.begin(), folders.end(), link) &&
         std::none_of(index.names.begin(), index.names.end(), [&](const std::string& n) { return link(n); });
}

// git ls-files prints the index's names, which no walk of the folders finds: each must be one plain word.
// Given files only, a reader shows their text: a secret's file the repository tracks (.env, a key) is no plain one.
bool index_plain(const std::optional<std::string>& cwd, bool files_only) {
  if (!cwd) return false;
  const IndexNames index = index_names(*cwd, files_only);
  return index.plain && !(files_only && index.links) &&
         std::none_of(index.names.begin(), index.names.end(),
                      [](const std::string& name) {
                        return is_sensitive_file_name(std::string_view(name).substr(name.rfind('/') + 1));
                      }) &&
         (!files_only || worktree_holds_no_links(index, *cwd));
}

bool substitutes_index_names(const Word& w) {
  if (!substitutes_tracked_names(w)) return false;
  const std::string_view text = w.parts[0].text;
  const auto at = text.find_first_not_of(" \t");
  return at != std::string_view::npos && text.substr(at).starts_with("git");
}

}  // namespace

bool PosixAnalyzer::index_plain_here(const std::optional<std::string>& cwd, bool files_only) {
  if (!index_plain(cwd, files_only)) return false;
  index_read_ = true;
  return true;
}

// The words with what listings in substitutions give in their place: counters and hashes of the tracked names a
// substitution lists (the names are files here, judged as xargs's), and javac's sources found below folders here.
std::span<const Word> PosixAnalyzer::listed_words(const CommandHead& head, std::span<const Word> words,
                                                  const AnalysisState& state, std::vector<Word>& listed) {
  const auto after = words.begin() + static_cast<std::ptrdiff_t>(head.index) + 1;
  // find's names are split where the substitution stands unquoted.
  auto found_plainly = [&](const Word& w) {
    if (!substitutes_tracked_names(w) || substitutes_index_names(w)) return true;
    auto tokens = tokenize(w.parts[0].text);
    if (!tokens) return false;
    auto nodes = parse(*tokens);
    return nodes && !nodes->empty() && names_split_nowhere(listing_starts((*nodes)[0].command, state.cwd));
  };
  if (counts_only(head.name, words.subspan(head.index + 1)) &&
      std::any_of(after, words.end(), substitutes_tracked_names) &&
      (std::none_of(after, words.end(), substitutes_index_names) || index_plain_here(state.cwd, false)) &&
      std::all_of(after, words.end(), found_plainly)) {
    for (const auto& w : words)
      if (!substitutes_tracked_names(w)) listed.push_back(w);
    return listed;
  }
  // Readers given the index's files as words show the text of those files, as named in the line.
  const std::string_view name = head.name;
  if (expands_in_line_ &&
      (name == "cat" || name == "head" || name == "tail" || name == "grep" || name == "egrep" || name == "fgrep") &&
      std::any_of(after, words.end(), substitutes_index_names) &&
      std::all_of(after, words.end(), [](const Word& w) { return w.literal_text() || substitutes_index_names(w); }) &&
      index_plain_here(state.cwd, true)) {
    for (const auto& w : words)
      if (!substitutes_index_names(w)) listed.push_back(w);
    return listed;
  }
  if (std::string_view(head.name) == "javac" && found_sources(words, state, listed)) return listed;
  return words;
}

void PosixAnalyzer::note_fed_input(const std::string& name, std::span<const Word> args, bool found_files,
                                   const AnalysisState& state) {
  if (found_files) {
    // grep walking a found folder reads every file below it, whatever its name.
    FoundFiles fed = *stdin_found_files_;
    for (const auto& w : args) {
      const std::string t = *w.literal_text();
      if (t.starts_with("--r") || t.starts_with("--d") || t.starts_with("-d") ||
          (t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find_first_of("rR") != std::string::npos))
        fed.name_pattern.reset();
    }
    note_found_files(fed, state.cwd);
  }
  // docker inspect NAME | jq '.[0].State': the object's environment never reaches the output.
  if (name == "jq" && stdin_from_docker_) {
    const Exec& jq = std::get<Exec>(out_.back());
    for (auto it = std::next(out_.rbegin()); it != out_.rend(); ++it)
      if (auto* inspection = std::get_if<Exec>(&*it)) {
        inspection->known_form = inspection->known_form || inspection_kept_by_jq(*inspection, jq);
        break;
      }
  }
}

void PosixAnalyzer::analyze_command_words(const CommandHead& head, std::span<const Word> words, AnalysisState& state,
                                          unsigned depth) {
  // A cross toolchain's binutils and debugger are judged as the host's; the command keeps its own name.
  std::string cross;
  if (const auto tool = host_tool(head.name); tool.size() != head.name.size()) cross = tool;
  const std::string& name = cross.empty() ? head.name : cross;
  std::vector<Word> listed;
  words = listed_words(head, words, state, listed);
  const bool history_fed =
      head.stdin_supplied && stdin_names_tracked_ && !stdin_index_names_ && with_history_names(head, words, listed);
  if (history_fed) words = listed;
  const std::string text = *words[head.index].literal_text();
  std::span<const Word> args = words.subspan(head.index + 1);
  const bool direct = text.find('/') != std::string::npos;
  if (direct) out_.emplace_back(Script{"direct", resolve_word_path(words[head.index], state.cwd)});
  own_program_ = std::exchange(own_python_module_, false) ||
                 (direct && std::get<Script>(out_.back()).target.zone == Zone::workspace);
  if (!direct && name.size() == 3 && name[0] == 'g' && name[1] == 'i' && name[2] == 't' &&
      expand_git_alias(args, state, depth))
    return;
  // After "source .venv/bin/activate" a bare pip or python is the environment's own, judged as its path would be.
  if (!direct && state.venv_bin && effects::is_one_of(name, {"pip", "pip3", "python", "python3"})) {
    out_.emplace_back(Script{"direct", resolve_value(*state.venv_bin + "/" + name, state.cwd)});
    own_program_ = true;
  }
  // "rg --version", "bash --help": a known program asked only what it is prints that and ends, whatever it would do
  // with other words.
  if (!direct && head.index == 0 && args.size() == 1 && args[0].parts.size() == 1 &&
      args[0].parts[0].kind == WordPart::Kind::Literal &&
      (args[0].parts[0].text == "--version" || args[0].parts[0].text == "--help") && known_program(name)) {
    push_exec(head.name, words, false);
    std::get<Exec>(out_.back()).known_form = true;
    return;
  }
  if (track_directory_command(name, args, state)) {
    judge_traps_in(state, depth);
    return;
  }
  // Names of the repository's own files, counted or hashed: what xargs adds is no option and shows no content.
  // Programs that only print text made of the names they are given, whatever the names.
  const bool text_only = name == "basename" || name == "dirname" || name == "echo";
  const bool counter =
      !history_fed && stdin_names_tracked_ && counts_only(name, args) &&
      (stdin_index_names_
           ? index_plain_here(state.cwd, false)
           : stdin_lister_.command && names_split_nowhere(listing_starts(*stdin_lister_.command, stdin_lister_.cwd)));
  // Readers and checkers given the index's own files, each name one operand: what they print is what they would
  // print of those files named in the line. A tracked name must not become jq's program.
  const bool index_files = head.stdin_supplied && !counter && stdin_index_names_ &&
                           xargs_feeds_names(words.first(head.index), !stdin_index_nul_) &&
                           (effects::in_list("grep egrep fgrep cat head tail wc ruff gofmt", name) ||
                            index_fed_checker(name, args) || (name == "jq" && checks_only(name, args))) &&
                           std::all_of(args.begin(), args.end(), [](const Word& w) { return w.literal_text(); }) &&
                           index_plain_here(state.cwd, true);
  const bool found_files = head.stdin_supplied && !counter && stdin_found_files_ &&
                           xargs_feeds_names(words.first(head.index), stdin_found_files_->lines) &&
                           (effects::in_list("grep egrep fgrep cat head tail wc", name) || checks_only(name, args)) &&
                           std::all_of(args.begin(), args.end(), [](const Word& w) { return w.literal_text(); });
  std::optional<std::vector<std::string>> edited;
  if (head.stdin_supplied && !counter && stdin_names_tracked_ && !stdin_index_names_ &&
      xargs_feeds_names(words.first(head.index), true))
    edited = edited_listed_names(name, args);
  const bool tracked_names =
      head.stdin_supplied && (history_fed || counter || text_only || found_files || index_files || edited.has_value());
  push_exec(head.name, words.subspan(head.index), head.stdin_supplied && !tracked_names);
  // The file a path names is what runs, and the script rules judge it; a build tool's wrapper script takes
  // the tool's own options.
  if (direct || own_program_) std::get<Exec>(out_.back()).known_form = known_wrapper_form(std::get<Exec>(out_.back()));
  if (auto& e = std::get<Exec>(out_.back()); e.known_form && leads_out_through_a_link(roots_, args, state.cwd))
    e.known_form = false;
  note_fed_input(name, args, found_files, state);
  if (edited)
    for (const auto& folder : *edited) out_.emplace_back(PathAccess{resolve_value(folder, state.cwd), Access::write});
  note_stored_trust(name, args);
  note_links_followed(name, args, state.cwd);
  note_packed_secrets(name, args, state.cwd);
  note_folder_options(name, args, state.cwd);
  note_install_prefix(name, args, state.cwd);
  judge_install(name, args, state.cwd);
  if (apply_program_effect(name, args, head, state)) return;
  if (analyze_code_runner(name, args, state, depth)) return;
  check_editor(name, args);  // before the table: less and more are read-only commands there
  if (name == "ln" && analyze_symlink(args, state.cwd)) return;
  if (names_remote_archive(name, args)) {
    opaque(name + " names an archive on another host (host:path)", join_words(args));
    return;
  }
  const std::size_t before = out_.size();
  const bool modelled = analyze_path_command(name, args, state.cwd);
  if (name == "ln") record_git_folder_links(before);
  if (modelled) return;
  if (analyze_code_command(name, args, state, depth) == CodeCommand::done) return;
  record_plain_operands(name, args, state);
}

// What is left of a command's words names files it may write: expressions and build labels among them name none.
void PosixAnalyzer::record_plain_operands(const std::string& name, std::span<const Word> args,
                                          const AnalysisState& state) {
  // xmllint's --xpath takes an expression over the document, whose slashes name no file.
  std::vector<Word> without_expressions;
  if (name == "xmllint") {
    for (std::size_t k = 0; k < args.size(); ++k)
      if (args[k].literal_text() == "--xpath") ++k;
      else if (!args[k].literal_text().value_or("").starts_with("--xpath=")) without_expressions.push_back(args[k]);
    args = without_expressions;
  }
  // A build's label ("//src/...", "//app:main") names a target of the project's build files, never a path.
  if (const std::string_view n = name; n == "bazel" || n == "bazelisk" || n == "buck2") {
    for (const auto& a : args)
      if (!a.literal_text().value_or("").starts_with("//")) without_expressions.push_back(a);
    args = without_expressions;
  }
  record_outside_operands(args, state.cwd, Access::write, c_family_compiler(name, args));
}

// Tools that remember a folder as trusted run its files on their own later (direnv loads .envrc on every cd):
// the trust is a write to their store in the home folder.
void PosixAnalyzer::note_stored_trust(std::string_view name, std::span<const Word> args) {
  const std::string first = args.empty() ? std::string() : args[0].literal_text().value_or("?");
  std::string store;
  if (name == "direnv" && (first == "allow" || first == "permit" || first == "grant" || first == "?"))
    store = "~/.local/share/direnv/allow";
  else if ((name == "mise" || name == "rtx") && (first == "trust" || first == "?"))
    store = "~/.local/state/" + std::string(name) + "/trusted-configs";
  if (!store.empty()) out_.emplace_back(PathAccess{resolve_value(store, std::nullopt), Access::write});
}

// cd, pushd and popd move the tracked folder and run nothing.
bool PosixAnalyzer::track_directory_command(std::string_view name, std::span<const Word> args, AnalysisState& state) {
  if (name == "cd") {
    track_cd(args, state);
    return true;
  }
  if (name == "pushd") {
    push_directory(state);
    track_cd(args, state);
    return true;
  }
  if (name != "popd") return false;
  pop_directory(state);
  if (!state.cwd) opaque("popd past the tracked dir stack — cwd untracked from here", "");
  return true;
}

// Shells, interpreters, eval, trap and source run code of their own; true when the command was one of them.
bool PosixAnalyzer::analyze_code_runner(const std::string& name, std::span<const Word> args, AnalysisState& state,
                                        unsigned depth) {
  if (common::in_table(kShells, name)) {
    analyze_shell(name, args, state, depth);
    return true;
  }
  if (auto family = interpreter_family(name); !family.empty()) {
    analyze_interpreter(family == name ? name : family, args, state, depth);
    return true;
  }
  if (common::in_table(kWindowsShells, name)) {
    opaque(name + " payload from a POSIX shell (not analyzed)", join_words(args));
    return true;
  }
  if (name == "eval" || name == "trap") {
    analyze_code_argument(name, args, state, depth);
    return true;
  }
  if (name != "." && name != "source") return false;
  auto positionals = collect_positionals(args);
  state.venv_bin.reset();
  if (!positionals.empty()) {
    out_.emplace_back(Script{"source", resolve_word_path(*positionals[0], state.cwd)});
    const ResolvedPath& script = std::get<Script>(out_.back()).target;
    if (script.zone == Zone::workspace && script.resolved && script.resolved->ends_with("/bin/activate"))
      state.venv_bin = script.resolved->substr(0, script.resolved->size() - std::string_view("/activate").size());
  }
  state.cwd.reset();
  judge_traps_in(state, depth);
  return true;
}

// A link into a .git folder lets later, ordinary writes reach git's settings and hooks.
void PosixAnalyzer::record_git_folder_links(std::size_t from) {
  for (std::size_t k = from, end = out_.size(); k < end; ++k) {
    const auto* p = std::get_if<PathAccess>(&out_[k]);
    if (p && p->target.resolved && in_git_folder(*p->target.resolved))
      out_.emplace_back(PathAccess{p->target, Access::write});
  }
}

// eval runs its joined arguments; trap runs its first operand later on.
void PosixAnalyzer::analyze_code_argument(std::string_view name, std::span<const Word> args, AnalysisState& state,
                                          unsigned depth) {
  std::span<const Word> code = args;
  if (name == "trap") {
    auto positionals = collect_positionals(args);
    // "trap - SIGNAL" puts the signal's default back.
    if (positionals.empty() || positionals[0]->literal_text() == "-") return;
    code = std::span<const Word>(positionals[0], 1);
  }
  if (code.empty()) return;
  std::string text;
  for (std::size_t k = 0; k < code.size(); ++k) {
    auto lit = code[k].literal_text();
    if (!lit) {
      opaque(std::string(name) + " with dynamic code", join_words(code));
      return;
    }
    if (k) text += ' ';
    text += *lit;
  }
  AnalysisState copy = state;
  analyze_text(text, copy, depth + 1);
  if (name == "trap" && !judging_traps_) set_traps_.push_back({std::move(text), state.cwd});
}

// The folder has moved: each trap set before runs its code here too (on exit, or before a later command).
void PosixAnalyzer::judge_traps_in(const AnalysisState& state, unsigned depth) {
  if (set_traps_.empty() || judging_traps_) return;
  judging_traps_ = true;
  for (std::size_t k = 0; k < set_traps_.size(); ++k) {
    if (set_traps_[k].cwd == state.cwd) continue;
    set_traps_[k].cwd = state.cwd;
    AnalysisState copy = state;
    analyze_text(set_traps_[k].code, copy, depth + 1);
  }
  judging_traps_ = false;
}

void PosixAnalyzer::analyze_shell(std::string_view s, std::span<const Word> args, AnalysisState& state,
                                  unsigned depth) {
  bool expect_payload = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Word& a = args[k];
    auto lit = a.literal_text();
    if (!lit) {
      if (expect_payload) opaque(std::string(s) + " -c with dynamic payload", a.render());
      else out_.emplace_back(Script{std::string(s), resolve_word_path(a, state.cwd)});
      return;
    }
    if (expect_payload) {
      AnalysisState copy = state;
      analyze_text(*lit, copy, depth + 1);
      return;
    }
    const std::string& t = *lit;
    if (t.empty() || t == "-" || (t[0] != '-' && t != "+o" && t != "+O")) {
      if (t == "-" || !run_written_text(s, a, state, depth))
        out_.emplace_back(Script{std::string(s), resolve_word_path(a, state.cwd)});
      record_outside_operands(args.subspan(k + 1), state.cwd);
      return;
    }
    // Options whose value is the next word: set -o names, shopt -O names, start-up files.
    if (t == "-o" || t == "+o" || t == "-O" || t == "+O" || t == "--rcfile" || t == "--init-file") {
      ++k;
      continue;
    }
    if (t.starts_with("--")) continue;
    if (t.find('c') != std::string::npos) expect_payload = true;
  }
  opaque(std::string(s) + " reading commands from stdin", "");
}

// ruby and node go on reading options after the code: another -e, a library to load.
static const Word* option_after_code(std::span<const Word> args, std::size_t k) {
  if (k >= args.size()) return nullptr;
  const auto lit = args[k].literal_text();
  return lit && (*lit == "--" || !lit->starts_with("-")) ? nullptr : &args[k];
}

// perl -pi -e 's/x/y/g' FILES: a substitution that runs no code reads the files, and writes them with -i.
bool PosixAnalyzer::record_perl_edit(std::span<const Word> args, const AnalysisState& state) {
  std::vector<std::string> words;
  for (const auto& a : args)
    if (auto lit = a.literal_text(); lit && !a.has_pattern) words.push_back(*lit);
  const auto edit = words.size() == args.size() ? perl_edit_or_reads(words) : std::nullopt;
  if (!edit) return false;
  for (std::size_t f = edit->first_file; f < args.size(); ++f) {
    out_.emplace_back(PathAccess{resolve_word_path(args[f], state.cwd), Access::read});
    if (edit->in_place) out_.emplace_back(PathAccess{resolve_word_path(args[f], state.cwd), Access::write});
  }
  return true;
}

void PosixAnalyzer::analyze_interpreter(std::string_view name, std::span<const Word> args, const AnalysisState& state,
                                        unsigned depth) {
  std::size_t start = 0;
  if ((name == "bun" || name == "deno") && !args.empty() && args[0].literal_text() == "run") start = 1;
  if (name == "deno" && !args.empty() && args[0].literal_text() == "eval") {
    opaque("inline deno code (not analyzed)", args.size() > 1 ? args[1].render() : "");
    return;
  }
  const InterpreterOptions* options = interpreter_options(name);
  const bool python = name == "python" || name == "python3";
  const bool node = name == "node" || name == "nodejs";
  const bool ruby = name == "ruby";
  // `program`: the option's text (attached, or else the next word) is the program itself, not a module.
  auto inline_code = [&](std::size_t k, std::string_view attached, bool program = true) {
    // A small read-only program is judged by the files it reads.
    const std::optional<std::string> code = !attached.empty()
                                                ? std::optional<std::string>(attached)
                                                : (k + 1 < args.size() ? args[k + 1].literal_text() : std::nullopt);
    if (code && program && inline_code_reads(name, *code, state, args, k, !attached.empty())) return;
    opaque("inline " + std::string(name) + " code (not analyzed)",
           !attached.empty() ? std::string(attached) : (k + 1 < args.size() ? args[k + 1].render() : ""));
  };
  // A program written in a quoted here-document is the line's own text, as -c's is.
  const Word* stdin_text = stdin_text_;
  auto input_code = [&](std::size_t k) {
    const auto text = stdin_text && (python || node || ruby) ? stdin_text->literal_text() : std::nullopt;
    if (!text || text->empty()) return false;
    inline_code(k, *text);
    return true;
  };
  auto options_after_code = [&](std::size_t k) {
    if (const Word* o = (ruby || node) ? option_after_code(args, k) : nullptr)
      opaque(std::string(name) + " options after inline code (not analyzed)", o->render());
  };

  if (name == "perl" && record_perl_edit(args, state)) return;
  // A lone version flag: ruby, perl and php print their version and end (ruby's -v with more words is verbose
  // mode).
  if (start + 1 == args.size()) {
    const auto lone = args[start].literal_text();
    const bool perl_config = name == "perl" && lone == "-V";
    if (lone && (perl_config || *lone == "--version" || (*lone == "-v" && effects::in_list("ruby perl php", name))))
      return;
    // php -m lists the extensions it has and ends.
    if (lone && *lone == "-m" && name == "php") return;
  }
  for (std::size_t k = start; k < args.size(); ++k) {
    const Word& a = args[k];
    auto lit = a.literal_text();
    if (lit && (*lit == "-" || *lit == "/dev/stdin" || *lit == "/dev/fd/0" || *lit == "/proc/self/fd/0")) {
      if (input_code(k)) return;
      break;
    }
    // It prints its version or help and ends, reading no code.
    if (lit && (python || node) &&
        (*lit == "--version" || *lit == "--help" || *lit == "-h" || *lit == "-V" || (python && *lit == "-VV") ||
         (node && *lit == "-v")))
      return;
    // ruby's and node's -c only parse the script, running not even its BEGIN blocks (perl's -c runs those).
    if (lit && *lit == "-c" && (name == "ruby" || node)) continue;
    // ruby -v alone prints its version and ends; before a script it only turns warnings on.
    if (ruby && lit && (*lit == "--version" || (*lit == "-v" && args.size() == 1))) return;
    // Libraries of ruby's own that only parse and print; any other may be one the workspace puts first.
    if (ruby && lit && (*lit == "-ryaml" || *lit == "-rjson" || *lit == "-rset")) continue;
    if (lit && (*lit == "-c" || *lit == "-e" || *lit == "-p" || *lit == "--eval" || *lit == "--print")) {
      inline_code(k, {});
      options_after_code(k + 2);
      return;
    }
    if (lit && (lit->starts_with("--eval=") || lit->starts_with("--print="))) {
      inline_code(k, std::string_view(*lit).substr(lit->find('=') + 1));
      options_after_code(k + 1);
      return;
    }
    if (!lit || lit->size() < 2 || (*lit)[0] != '-') {
      record_interpreter_script(name, args, k, state);
      return;
    }
    std::optional<std::string> next = k + 1 < args.size() ? args[k + 1].literal_text() : std::nullopt;
    const auto option = read_interpreter_option(options, *lit, next);
    using K = InterpreterOption::Kind;
    if (option.kind == K::code) {
      // python -Sc CODE and -cCODE; node -pe CODE. Other code letters load a module or file.
      const std::size_t c = lit->find('c');
      if (python && c != std::string::npos && lit->find_first_not_of("BEIOSsuq", 1) == c)
        inline_code(k, option.attached);
      else if (node && (*lit == "-pe" || *lit == "-ep")) inline_code(k, {});
      else if (name == "php" && *lit == "-r") inline_code(k, {});
      else inline_code(k, option.attached, false);
      return;
    }
    if (option.kind == K::module || *lit == "-m") {
      analyze_python_module(args.subspan(k), state, depth);
      return;
    }
    if (option.kind == K::takes_next) ++k;
  }
  if (input_code(args.size())) return;
  opaque(std::string(name) + " reading code from stdin", "");
}

// A small read-only program is judged by the files it reads.
bool PosixAnalyzer::record_inline_reads(std::string_view name, const std::string& code, const AnalysisState& state,
                                        const std::vector<std::string>* argv) {
  std::optional<std::vector<std::string>> reads;
  if (name == "python" || name == "python3") return record_python_reads(code, state, std::nullopt, argv);
  std::vector<std::string> required;
  if (name == "node" || name == "nodejs") {
    auto js = read_javascript_code(code);
    // The environment is where secrets live: a variable read by a secret's name asks.
    if (!js || std::any_of(js->variables.begin(), js->variables.end(),
                           [](const std::string& v) { return effects::secret_name(v); }))
      return false;
    reads = std::move(js->files);
    required = std::move(js->required);
  } else if (name == "ruby") {
    std::vector<std::string> loaded;
    reads = ruby_code_reads(code, &loaded);
    // A file YAML.load_file may build objects of: one the line writes, or one naming a tag.
    for (const auto& path : loaded) {
      const auto file = resolve_value(path, state.cwd).resolved;
      if (!file || is_fetched(file)) return false;
      const auto text = common::read_file_if_exists(*file);
      if (!text || (*text && yaml_names_tags(**text))) return false;
    }
  } else if (name == "php") reads = php_code_reads(code);
  if (!reads) return false;
  // require('./x.json') parses a regular file; with none there it loads x.json.js, x.json.node or a folder's
  // index.js instead.
  for (const auto& path : required) {
    const auto file = resolve_value(path, state.cwd).resolved;
    struct stat st;
    if (!file || (::stat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode) && !is_fetched(file))) continue;
    for (const char* suffix : {"", ".js", ".json", ".node"})
      if (const std::string other = *file + suffix; ::stat(other.c_str(), &st) == 0 || is_fetched(other)) return false;
  }
  std::vector<ResolvedPath> read;
  for (const auto& path : *reads) read.push_back(resolve_value(path, state.cwd));
  // A file is read by name; a folder only by the names node lists in it.
  if (std::any_of(read.begin(), read.end(), [&](const ResolvedPath& p) { return lists_secrets_below(p); }))
    return false;
  for (auto& path : read) out_.emplace_back(PathAccess{std::move(path), Access::read});
  return true;
}

// ruby -I DIR -e 'require "lib"; puts Lib::VERSION': the library is the project's own file in a folder -I names
// here, which nothing in the line wrote; only its constants are printed.
bool PosixAnalyzer::project_library_constants(std::span<const Word> options, const std::string& code,
                                              const AnalysisState& state) {
  const auto required = ruby_project_constants(code);
  if (!required) return false;
  std::vector<std::string> folders;
  for (std::size_t k = 0; k < options.size(); ++k) {
    const auto lit = options[k].literal_text();
    if (!lit) return false;
    if (*lit == "-I" && k + 1 < options.size() && options[k + 1].literal_text())
      folders.push_back(*options[++k].literal_text());
    else if (lit->starts_with("-I") && lit->size() > 2) folders.push_back(lit->substr(2));
    else if (*lit != "-w" && *lit != "-W0") return false;
  }
  std::vector<ResolvedPath> files;
  for (const auto& name : *required) {
    std::optional<ResolvedPath> found;
    for (const auto& folder : folders) {
      const ResolvedPath path = resolve_value(folder + "/" + name + ".rb", state.cwd);
      struct stat st;
      if (path.zone == Zone::workspace && path.resolved && !is_fetched(path.resolved) &&
          ::stat(path.resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = path;
        break;
      }
    }
    if (!found) return false;
    files.push_back(*found);
  }
  for (auto& f : files) out_.emplace_back(Script{"ruby", std::move(f)});
  return true;
}

// The script operand at args[k], then the operands after it; a remote script (deno's URLs and npm: and
// jsr: specifiers) is code from elsewhere.
void PosixAnalyzer::record_interpreter_script(std::string_view name, std::span<const Word> args, std::size_t k,
                                              const AnalysisState& state) {
  const std::optional<std::string>& cwd = state.cwd;
  auto lit = args[k].literal_text();
  if (lit && (names_remote(*lit, false) || lit->starts_with("npm:") || lit->starts_with("jsr:")))
    out_.emplace_back(Script{std::string(name), ResolvedPath{*lit, std::nullopt, Zone::network}});
  else if (!run_written_text(name, args[k], state, 0, args.subspan(k + 1)))
    out_.emplace_back(Script{std::string(name), resolve_word_path(args[k], cwd)});
  record_outside_operands(args.subspan(k + 1), cwd);
}

namespace {

// core.worktree in the repository's settings puts its top anywhere; a .git file names the repository (a linked
// work tree's or a submodule's) and a commondir file the one whose settings it shares.
bool names_no_other_work_tree(const std::string& top, bool git_folder) {
  std::string git_dir = top + "/.git";
  if (!git_folder) {
    const auto link = common::read_file_if_exists(git_dir);
    if (!link || !*link || !link->value().starts_with("gitdir: ")) return false;
    std::string named = link->value().substr(8);
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (named.empty() || named.find('\n') != std::string::npos) return false;
    git_dir = named.front() == '/' ? named : top + "/" + named;
  }
  std::vector<std::string> settings{git_dir + "/config", git_dir + "/config.worktree"};
  const auto common_dir = common::read_file_if_exists(git_dir + "/commondir");
  if (!common_dir) return false;
  if (*common_dir) {
    std::string named = common_dir->value();
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (named.empty() || named.find('\n') != std::string::npos) return false;
    settings.push_back((named.front() == '/' ? named : git_dir + "/" + named) + "/config");
  }
  for (const auto& file : settings) {
    const auto text = common::read_file_if_exists(file);
    if (!text || (*text && text->value().find("worktree") != std::string::npos)) return false;
  }
  return true;
}

}  // namespace

// "$(git rev-parse --show-toplevel)": the nearest folder up from the cwd that holds a .git, when that is the
// workspace or a folder in it and the line sets none of git's variables, which move the repository.
std::optional<std::string> PosixAnalyzer::repository_top(const Word& w, const std::optional<std::string>& cwd) const {
  if (!cwd || w.parts.size() != 1 || w.parts[0].kind != WordPart::Kind::CommandSubst || !w.parts[0].quoted ||
      line_.find("GIT_") != std::string_view::npos)
    return std::nullopt;
  std::string_view body = w.parts[0].text;
  while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
  if (body != "git rev-parse --show-toplevel") return std::nullopt;
  for (std::string at = *cwd; path_starts_with(at, roots_.workspace); at.resize(at.rfind('/'))) {
    struct stat st;
    if (::lstat((at + "/.git").c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return std::nullopt;
      return names_no_other_work_tree(at, S_ISDIR(st.st_mode)) ? std::optional<std::string>(at) : std::nullopt;
    }
    if (at == roots_.workspace) break;
  }
  return std::nullopt;
}

std::optional<std::vector<Word>> PosixAnalyzer::with_repository_top(std::span<const Word> words,
                                                                    const std::optional<std::string>& cwd) const {
  std::optional<std::vector<Word>> out;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const Word& w = words[k];
    if (w.has_pattern || w.parts.empty() || w.parts[0].kind != WordPart::Kind::CommandSubst ||
        std::any_of(w.parts.begin() + 1, w.parts.end(),
                    [](const WordPart& p) { return p.kind != WordPart::Kind::Literal; }))
      continue;
    Word substitution;
    substitution.parts.push_back(w.parts[0]);
    auto top = repository_top(substitution, cwd);
    if (!top) continue;
    for (std::size_t p = 1; p < w.parts.size(); ++p) *top += w.parts[p].text;
    if (!out) out.emplace(words.begin(), words.end());
    (*out)[k] = Word{};
    (*out)[k].push_text(*top);
  }
  return out;
}

// From the loop `for NAME` on, one cd and no pushd or popd (a word of these names anywhere counts), and no loop
// before it, whose turns would start the loop elsewhere.
static bool moves_once(std::string_view line, const std::string& name) {
  const std::size_t header = line.find("for " + name + " in ");
  if (header == std::string_view::npos) return false;
  for (std::string_view loop : {"for ", "while ", "until ", "do "})
    if (line.substr(0, header).find(loop) != std::string_view::npos) return false;
  line.remove_prefix(header);
  std::size_t cds = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && std::string_view(" \t\n;&|(").find(line[at - 1]) == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at);
    if (rest.starts_with("pushd") || rest.starts_with("popd")) return false;
    if (rest.starts_with("cd") &&
        (rest.size() == 2 || std::string_view(" \t\n;&|)").find(rest[2]) != std::string_view::npos))
      ++cds;
  }
  return cds == 1;
}

// A word `do` of the line: the body of a loop, which a cd at its end would start again elsewhere.
static bool line_holds_loop_body(std::string_view line) {
  constexpr std::string_view kBefore = " \t\n;&|(", kAfter = " \t\n;&|)";
  for (std::size_t at = line.find("do"); at != std::string_view::npos; at = line.find("do", at + 1))
    if ((at == 0 || kBefore.find(line[at - 1]) != std::string_view::npos) &&
        (at + 2 == line.size() || kAfter.find(line[at + 2]) != std::string_view::npos))
      return true;
  return false;
}

// `cd app && make; cd -` ends the line where it began: a `cd -` after which nothing is judged, in no loop and with
// no trap left to run, takes no command anywhere, and only prints where it went.
void PosixAnalyzer::drop_cd_back_that_ends_line() {
  if (cd_back_at_ + 1 != out_.size() || !set_traps_.empty() || line_holds_loop_body(line_)) return;
  out_.pop_back();
}

void PosixAnalyzer::track_cd(std::span<const Word> args, AnalysisState& state) {
  const Word* first = first_positional(args);
  if (!first) {
    state.cwd = roots_.home;
    out_.emplace_back(Cwd{ResolvedPath{"~", roots_.home, roots_.zone_of(roots_.home)}});
    return;
  }
  const Word& w = *first;
  // Into each folder a find printed in turn: judged from the one nearest the top, where a relative path that
  // climbs leaves soonest.
  // Each turn starts from where the loop began only when the cd is in a subshell of the loop's and nothing else in
  // the line moves.
  if (found_folders_ && w.parts.size() == 1 && w.parts[0].kind == WordPart::Kind::Param &&
      w.parts[0].text == found_folders_->name && subshells_ > found_folders_->subshells &&
      state.cwd == found_folders_->cwd && moves_once(line_, found_folders_->name)) {
    const auto& folders = found_folders_->folders;
    for (const auto& f : folders) out_.emplace_back(Cwd{resolve_value(f, state.cwd)});
    state.cwd = *std::min_element(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
      return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    return;
  }
  auto lit = w.literal_text();
  if (!lit) lit = repository_top(w, state.cwd);
  if (!lit) {
    state.cwd.reset();
    opaque("cd to dynamic path — relative paths untracked from here", w.render());
    return;
  }
  if (*lit == "-") {
    state.cwd.reset();
    cd_back_at_ = head_depth_ == 0 && subshells_ == 0 ? static_cast<std::uint32_t>(out_.size()) : kNoCdBack;
    opaque("cd - (previous dir untracked) — cwd unknown from here", "cd -");
    return;
  }
  auto r = classify_posix_path(roots_, *lit, state.cwd, w.has_pattern);
  state.cwd = r.resolved;
  out_.emplace_back(Cwd{std::move(r)});
}

}  // namespace vantro::policy_core
