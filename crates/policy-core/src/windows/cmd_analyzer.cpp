// The analyser of cmd.exe command lines.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "../effect_words.hpp"
#include "../plain_variables.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/windows/analysis.hpp"
#include "inline_node.hpp"
#include "inline_python.hpp"
#include "known_programs.hpp"
#include "listed_full_names.hpp"
#include "recursive_deletes.hpp"
#include "repository_hooks.hpp"
#include "tar_archives.hpp"
#include "workspace_links.hpp"
#include "current_folder_programs.hpp"
#include "word_text.hpp"

namespace vantro::policy_core::windows {
namespace {

struct CmdWordPart {
  bool is_var = false;  // a %NAME% reference
  std::string text;
  char mark = '%';  // '!' for a delayed one
};

struct CmdWord {
  std::vector<CmdWordPart> parts;
  bool has_wildcard = false;
  bool quoted = false;
  unsigned quote_marks = 0;

  void push_char(char c) {
    if (parts.empty() || parts.back().is_var) parts.push_back({});
    parts.back().text += c;
  }
  std::optional<std::string> static_text() const {
    std::string out;
    for (const auto& p : parts) {
      if (p.is_var) return std::nullopt;
      out += p.text;
    }
    return out;
  }
  std::string display_text() const {
    std::string out;
    for (const auto& p : parts) {
      if (p.is_var) out += p.mark;
      out += p.text;
      if (p.is_var) out += p.mark;
    }
    return out;
  }
  bool is_switch() const {
    auto t = static_text();
    return t && !t->empty() && (*t)[0] == '/';
  }
};

enum class RedirectKind : std::uint8_t { input, output, append, duplicate };

struct CmdToken {
  enum class Kind : std::uint8_t { Separator, Redirect, Word };
  Kind kind;
  RedirectKind redirect = RedirectKind::input;
  char block = 0;  // '(' or ')' for a separator that is one
  CmdWord word;
};

bool ends_word(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '&':
    case '(':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

void read_percent(std::string_view s, std::size_t& i, CmdWord& w) {
  const std::size_t n = s.size();
  if (i + 1 >= n) {
    w.push_char('%');
    ++i;
    return;
  }
  char d = s[i + 1];
  if (d == '%') {
    w.push_char('%');
    i += 2;
    return;
  }
  if (is_ascii_digit(d) || d == '*') {
    w.parts.push_back({true, std::string(1, d)});
    i += 2;
    return;
  }
  if (d == '~') {
    std::size_t j = i + 2;
    while (j < n && is_ascii_alnum(s[j])) ++j;
    std::string name(1, '~');
    name.append(s.data() + i + 2, j - i - 2);
    w.parts.push_back({true, std::move(name)});
    i = j;
    return;
  }
  std::size_t j = s.find_first_of("\n%&<>|", i + 1);
  if (j != std::string_view::npos && s[j] == '%' && j > i + 1) {
    w.parts.push_back({true, std::string(s.substr(i + 1, j - i - 1))});
    i = j + 1;
    return;
  }
  w.push_char('%');
  ++i;
}

std::vector<CmdToken> tokenize_cmd(std::string_view s) {
  std::vector<CmdToken> out;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    char c = s[i];
    if (c == '\t' || c == '\r' || c == ' ' || c == ',' || c == ';') {
      ++i;
      continue;
    }
    if (c == '\n' || c == '(' || c == ')') {
      out.push_back(CmdToken{CmdToken::Kind::Separator, RedirectKind::input, c == '\n' ? '\0' : c, {}});
      ++i;
      continue;
    }
    if (c == '&' || c == '|') {
      out.push_back(CmdToken{CmdToken::Kind::Separator, RedirectKind::input, 0, {}});
      i += (i + 1 < n && s[i + 1] == c) ? 2 : 1;
      continue;
    }
    if (c == '<') {
      out.push_back(CmdToken{CmdToken::Kind::Redirect, RedirectKind::input, 0, {}});
      ++i;
      continue;
    }
    if (c == '>') {
      if (i + 1 < n && s[i + 1] == '>') {
        out.push_back(CmdToken{CmdToken::Kind::Redirect, RedirectKind::append, 0, {}});
        i += 2;
      } else if (i + 1 < n && s[i + 1] == '&') {
        out.push_back(CmdToken{CmdToken::Kind::Redirect, RedirectKind::duplicate, 0, {}});
        i += 2;
        while (i < n && is_ascii_digit(s[i])) ++i;
      } else {
        out.push_back(CmdToken{CmdToken::Kind::Redirect, RedirectKind::output, 0, {}});
        ++i;
      }
      continue;
    }
    if (is_ascii_digit(c)) {
      std::size_t j = i;
      while (j < n && is_ascii_digit(s[j])) ++j;
      if (j < n && (s[j] == '<' || s[j] == '>')) {
        i = j;
        continue;
      }
    }
    CmdWord w;
    bool in_quotes = false;
    while (i < n) {
      c = s[i];
      if (!in_quotes && ends_word(c)) break;
      if (c == '"') {
        in_quotes = !in_quotes;
        w.quoted = true;
        ++w.quote_marks;
        if (w.parts.empty()) w.parts.push_back({});
        ++i;
        continue;
      }
      if (c == '%') {
        read_percent(s, i, w);
        continue;
      }
      // "!NAME!" expands as %NAME% does wherever delayed expansion is on, as the registry may turn it on for
      // every cmd.
      if (c == '!') {
        std::size_t j = i + 1;
        while (j < n && s[j] != '!' && s[j] != '"' && s[j] != '%' && (in_quotes || !ends_word(s[j]))) ++j;
        if (j < n && s[j] == '!' && j > i + 1) {
          // Outside quotes the carets are gone before the expansion.
          std::string name(s.substr(i + 1, j - i - 1));
          if (!in_quotes) std::erase(name, '^');
          w.parts.push_back({true, std::move(name), '!'});
          i = j + 1;
          continue;
        }
      }
      if (!in_quotes && c == '^') {
        if (i + 1 < n) {
          if (s[i + 1] != '\n') w.push_char(s[i + 1]);
          i += 2;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '*' || c == '?') w.has_wildcard = true;
      w.push_char(c);
      ++i;
    }
    if (!w.parts.empty()) out.push_back({CmdToken::Kind::Word, RedirectKind::input, 0, std::move(w)});
  }
  return out;
}

std::string join_display(std::span<const CmdWord> words) { return join_word_display<CmdWord>(words); }

CmdWord literal_word(std::string_view text) {
  CmdWord w;
  for (char c : text) w.push_char(c);
  return w;
}

// cmd runs "cd..", "cd\" and "chdir\x" as cd with the rest of the word as target.
std::optional<std::vector<CmdWord>> split_glued_cd(std::string_view lower, std::string_view head_text,
                                                   std::span<const CmdWord> words) {
  for (std::string_view verb : {std::string_view("chdir"), std::string_view("cd")}) {
    if (lower.size() > verb.size() && lower.starts_with(verb) &&
        (lower[verb.size()] == '.' || lower[verb.size()] == '\\' || lower[verb.size()] == '/')) {
      std::vector<CmdWord> split;
      split.push_back(literal_word(verb));
      split.push_back(literal_word(head_text.substr(verb.size())));
      split.insert(split.end(), words.begin() + 1, words.end());
      return split;
    }
  }
  return std::nullopt;
}

// cmd ends a command name at "=" as at a blank: "del=x" deletes x.
std::optional<std::vector<CmdWord>> split_at_equals(std::string_view head_text, std::span<const CmdWord> words) {
  auto eq = head_text.find('=');
  if (eq == std::string_view::npos || eq == 0 || head_text.find_first_of("\\/\"") <= eq) return std::nullopt;
  std::vector<CmdWord> split;
  split.push_back(literal_word(head_text.substr(0, eq)));
  auto rest = head_text.substr(eq);
  while (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
  if (!rest.empty()) split.push_back(literal_word(rest));
  split.insert(split.end(), words.begin() + 1, words.end());
  return split;
}

class CmdAnalysis {
 public:
  CmdAnalysis(const PathRoots& roots, AnalysisState& state, unsigned depth, Operations& out)
      : roots_(roots), state_(state), depth_(depth), out_(out) {}

  void run(std::string_view text);
  bool for_each_word(std::string_view text);

 private:
  void walked_loop_body(std::size_t first);
  struct Statement {
    std::vector<CmdWord> words;
    std::vector<std::pair<RedirectKind, CmdWord>> redirects;
  };
  void statement(const Statement& st);
  void command(std::span<const CmdWord> words);
  bool switch_drive(std::string_view lower, const std::string& head_text);
  std::string program_name(const CmdWord& head, const std::string& head_text, const std::string& lower);
  bool builtin(const std::string& name, std::span<const CmdWord> words);
  static bool changes_command_lookup(std::string_view name, std::span<const CmdWord> args);
  bool lists_variables(std::span<const CmdWord> args) const;
  bool names_place_elsewhere(std::span<const CmdWord> args) const;
  void program(const std::string& name, std::span<const CmdWord> words);
  void change_directory(std::span<const CmdWord> args, bool is_pushd);
  void if_statement(std::span<const CmdWord> args);
  void invocation(std::span<const CmdWord> args);
  bool file_command(std::string_view name, std::span<const CmdWord> args);
  static bool has_switch_letter(std::span<const CmdWord> args, char letter);
  static bool has_switch_word(std::span<const CmdWord> args, std::string_view word);
  std::optional<std::string> folder_and_name(const CmdWord& w, bool whole, std::string& name) const;
  void recursive_delete(bool whole_folders, const std::vector<const CmdWord*>& ops, std::size_t first);
  void copied_tree(const CmdWord& source);
  void start(std::span<const CmdWord> args);
  static bool runs_other_commands(std::string_view name, std::span<const CmdWord> args);
  static bool names_outside_path(const CmdWord& w);
  ResolvedPath resolve(const CmdWord& w) const {
    auto t = w.static_text();
    if (t && w.has_wildcard)
      if (auto r = classify_wildcard_path(roots_, *t, state_.context)) return std::move(*r);
    if (t) return classify_path(roots_, *t, state_.context, w.has_wildcard);
    return classify_unresolved_path(w.display_text());
  }
  void access(const CmdWord& w, Access a) { out_.emplace_back(PathAccess{resolve(w), a}); }
  void opaque(std::string reason, std::string snippet) {
    out_.emplace_back(Opaque{std::move(reason), std::move(snippet)});
  }
  static std::vector<const CmdWord*> operands(std::span<const CmdWord> words) {
    std::vector<const CmdWord*> out;
    for (const auto& w : words)
      if (!w.is_switch()) out.push_back(&w);
    return out;
  }
  // echo of the environment's plain variables (%PROCESSOR_ARCHITECTURE%, %OS%) prints what the POSIX side
  // would print unasked; a name like a secret's, an edited reference (%X:~0,4%) or one the line sets does not.
  bool echoes_plain_variables(const std::string& name, std::span<const CmdWord> words) const {
    if (name != "echo" || line_.empty()) return false;
    for (const auto& w : words) {
      if (w.has_wildcard) return false;
      for (const auto& p : w.parts)
        if (p.is_var &&
            (!plain_variable(common::ascii_upper(line_), common::ascii_upper(p.text)) || effects::secret_name(p.text)))
          return false;
    }
    return true;
  }
  // A wildcard in the last component of a plain path lists that folder: it does not make the words dynamic.
  static bool args_dynamic(std::span<const CmdWord> words) {
    for (const auto& w : words)
      if (!w.static_text() || (w.has_wildcard && !plain_wildcard(*w.static_text()))) return true;
    return false;
  }

  const PathRoots& roots_;
  AnalysisState& state_;
  unsigned depth_;
  Operations& out_;
  unsigned chain_ = 0;
  bool stdin_fed_ = false;  // the statement reads a file
  std::string_view line_;   // the whole text, where run() was given one
};

namespace {

// The command with `item` where the loop's variable stands, also where a modifier takes a part of the name it holds
// (%~nf, %~dpf, %~nxf): for judging, the whole name stands for any part of it. None for a modifier that searches the
// path (%~$PATH:f) or any other expansion.
std::optional<std::string> put_in_place(std::string_view body, std::string_view var, std::string_view item) {
  const std::string_view percents = var.substr(0, var.size() - 1);
  const char letter = var.back();
  std::string out;
  for (std::size_t k = 0; k < body.size();) {
    if (body[k] != '%') {
      out += body[k++];
    } else if (body.substr(k, var.size()) == var) {
      out += item;
      k += var.size();
    } else if (body.substr(k, percents.size()) == percents && k + percents.size() < body.size() &&
               body[k + percents.size()] == '~') {
      const std::size_t first = k + percents.size() + 1;
      std::size_t end = first;
      while (end < body.size() && std::string_view("fdpnxsatz").find(body[end]) != std::string_view::npos) ++end;
      if (end < body.size() && body[end] == letter) ++end;
      else if (end == first || body[end - 1] != letter) return std::nullopt;
      out += item;
      k = end;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// "for %f in (*.txt) do find /c /v "" %f": the command after do (the rest of the line) runs once for each word of
// the set with the variable standing for it, a wildcard word for each name it matches: judged once for each word,
// with the word in the variable's place. /f (a command's output, a file's lines), /r, /l, /d, a block of commands
// and a set or command holding other expansions are not modeled; true when the line was such a loop.
bool CmdAnalysis::for_each_word(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t@");
  if (start == std::string_view::npos || !common::ascii_iequals(text.substr(start, 4), "for ")) return false;
  std::size_t at = text.find_first_not_of(' ', start + 4);
  // "for /r DIR %f in (GLOB)": each name matching GLOB in DIR and every folder below it.
  std::optional<std::string_view> below;
  if (at != std::string_view::npos && common::ascii_iequals(text.substr(at, 3), "/r ")) {
    at = text.find_first_not_of(' ', at + 3);
    below = ".";
    if (at != std::string_view::npos && text[at] != '%') {
      const std::size_t end = text.find(' ', at);
      if (end == std::string_view::npos) return false;
      below = text.substr(at, end - at);
      if (below->find_first_of("%!\"^&|<>()*?") != std::string_view::npos) return false;
      at = text.find_first_not_of(' ', end);
    }
  }
  if (at == std::string_view::npos || text[at] != '%') return false;
  const std::size_t var_start = at;
  if (at + 1 < text.size() && text[at + 1] == '%') ++at;
  if (at + 1 >= text.size() || !is_ascii_alpha(text[at + 1])) return false;
  const std::string var(text.substr(var_start, at + 2 - var_start));
  at = text.find_first_not_of(' ', at + 2);
  if (at == std::string_view::npos || !common::ascii_iequals(text.substr(at, 2), "in")) return false;
  at = text.find_first_not_of(' ', at + 2);
  const std::size_t close = text.find(')', at);
  if (at == std::string_view::npos || text[at] != '(' || close == std::string_view::npos) return false;
  const std::string_view set = text.substr(at + 1, close - at - 1);
  at = text.find_first_not_of(' ', close + 1);
  if (at == std::string_view::npos || !common::ascii_iequals(text.substr(at, 3), "do ")) return false;
  // "do @command": the @ only keeps cmd from echoing the command.
  const std::string_view body = text.substr(std::min(text.find_first_not_of(" @", at + 3), text.size()));
  if (body.empty() || body[0] == '(' || set.find_first_of("%!\"^&|<>()") != std::string_view::npos) return false;
  std::vector<std::string> runs;
  for (std::size_t from = 0; from < set.size();) {
    const std::size_t end = std::min(set.find_first_of(" \t,;=", from), set.size());
    const std::string_view item = set.substr(from, end - from);
    from = end + 1;
    if (item.empty()) continue;
    if (item.starts_with('/') || item.starts_with('-')) return false;
    // The variable holds the full path of a name found below DIR: the folder's own level stands for every level.
    if (below && item.find_first_of("\\/:") != std::string_view::npos) return false;
    auto run = put_in_place(body, var, below ? std::string(*below) + "\\" + std::string(item) : std::string(item));
    if (!run) return false;
    runs.push_back(std::move(*run));
  }
  if (runs.empty()) return false;
  const std::size_t first = out_.size();
  if (below) out_.emplace_back(PathAccess{classify_path(roots_, *below, state_.context, false), Access::read});
  for (const auto& one : runs) run(one);
  if (below) walked_loop_body(first);
  return true;
}

// A for /r body reaches every folder below, .git's too, and whatever the links there lead to: it may only read.
void CmdAnalysis::walked_loop_body(std::size_t first) {
  note_links_below(roots_, state_.context, out_, first);
  for (std::size_t k = first; k < out_.size(); ++k)
    if (const auto* a = std::get_if<PathAccess>(&out_[k]); a && a->access != Access::read) {
      opaque("for /r changes files in every folder below (not analyzed)", a->target.raw);
      return;
    }
}

void CmdAnalysis::run(std::string_view text) {
  if (for_each_word(text)) return;
  line_ = text;
  auto tokens = tokenize_cmd(text);
  Statement st;
  bool pending = false;
  RedirectKind pending_kind = RedirectKind::input;
  // "if exist x (a) else (b)": else right after the if's own block is its keyword; anywhere else cmd runs a program
  // of that name. Each open block says whether an if opened it.
  std::vector<bool> blocks;
  bool after_if_block = false;
  for (auto& t : tokens) {
    const bool closes = std::exchange(after_if_block, false);
    if (t.block == '(') {
      const auto head = st.words.empty() ? std::nullopt : st.words[0].static_text();
      blocks.push_back(head && !st.words[0].quoted && common::ascii_iequals(*head, "if"));
    } else if (t.block == ')' && !blocks.empty()) {
      after_if_block = blocks.back();
      blocks.pop_back();
    }
    switch (t.kind) {
      case CmdToken::Kind::Word:
        if (closes && !pending && st.words.empty() && st.redirects.empty() && t.word.parts.size() == 1 &&
            !t.word.parts[0].is_var && !t.word.quoted && common::ascii_iequals(t.word.parts[0].text, "else"))
          break;
        if (pending) {
          st.redirects.emplace_back(pending_kind, std::move(t.word));
          pending = false;
        } else {
          st.words.push_back(std::move(t.word));
        }
        break;
      case CmdToken::Kind::Redirect:
        // The handle of ">&N" was read with the operator: the next word is an argument.
        pending = t.redirect != RedirectKind::duplicate;
        pending_kind = t.redirect;
        break;
      case CmdToken::Kind::Separator:
        statement(st);
        st = Statement{};
        pending = false;
        break;
    }
  }
  statement(st);
}

void CmdAnalysis::statement(const Statement& st) {
  stdin_fed_ = false;
  for (const auto& [kind, target] : st.redirects) {
    stdin_fed_ = stdin_fed_ || kind == RedirectKind::input;
    auto t = target.static_text();
    if (t && common::ascii_iequals(last_component(*t), "nul")) continue;
    access(target, kind == RedirectKind::input ? Access::read : Access::write);
  }
  if (!st.words.empty()) command(st.words);
}

void CmdAnalysis::command(std::span<const CmdWord> words) {
  // call, start and if chain commands within one statement: bound that chain too.
  if (chain_ > kMaxCommandChain) {
    opaque("recursion depth exceeded", first_chars(join_display(words), kMaxSnippetChars));
    return;
  }
  ++chain_;
  struct Leave {
    unsigned& n;
    ~Leave() { --n; }
  } leave{chain_};
  auto head_text = words[0].static_text();
  if (!head_text) {
    opaque("dynamic command head", join_display(words));
    return;
  }
  std::string lower = unicode_lower(*head_text);
  if (switch_drive(lower, *head_text)) return;
  auto split = split_glued_cd(lower, *head_text, words);
  if (!split) split = split_at_equals(*head_text, words);
  if (split) {
    command(*split);
    return;
  }
  const std::string name = program_name(words[0], *head_text, lower);
  auto args = words.subspan(1);
  if (builtin(name, words)) return;
  if ((name == "set" || name == "setx") && changes_command_lookup(name, args)) {
    opaque(name + " changes how the commands after it are found", join_display(words));
    return;
  }
  if (name == "set" && names_place_elsewhere(args)) {
    opaque("set names a place outside the workspace, which the commands after it may write", join_display(words));
    return;
  }
  if (name == "set" && lists_variables(args)) {
    opaque("set prints variables, where secrets live", join_display(words));
    return;
  }
  if (runs_other_commands(name, args)) {
    opaque(name + " runs other commands or changes the registry (not analyzed)", join_display(words));
    return;
  }
  program(name, words);
}

// "X:" alone makes drive X current, in the folder cmd last used there.
bool CmdAnalysis::switch_drive(std::string_view lower, const std::string& head_text) {
  if (lower.size() != 2 || !is_ascii_alpha(lower[0]) || lower[1] != ':') return false;
  char letter = common::ascii_upper(lower[0]);
  if (auto dir = state_.context.drive_cwd(letter)) {
    out_.emplace_back(Cwd{ResolvedPath{head_text, dir->to_text(), roots_.zone_of(*dir)}});
    state_.context.set_cwd(*dir);
  } else {
    state_.context.cwd.reset();
    opaque(std::string("switch to untracked drive ") + letter + ": — cwd unknown from here", head_text);
  }
  return true;
}

// The command's name without .exe or .com; a script or a name with a folder is also a Script to run.
std::string CmdAnalysis::program_name(const CmdWord& head, const std::string& head_text, const std::string& lower) {
  std::string component(last_component(lower));
  std::string name = component;
  bool script = false;
  auto dot = component.rfind('.');
  std::string ext = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (ext == "exe" || ext == "com") name = component.substr(0, dot);
  else if (ext == "bat" || ext == "cmd" || ext == "ps1") script = true;
  if (head_text.find_first_of("\\/") != std::string::npos) script = true;
  if (script) out_.emplace_back(Script{"cmd", classify_path(roots_, head_text, state_.context, head.has_wildcard)});
  return name;
}

// cmd's own commands that move the folder, branch or run another command; true when name is one of them.
bool CmdAnalysis::builtin(const std::string& name, std::span<const CmdWord> words) {
  auto args = words.subspan(1);
  if (name == "cd" || name == "chdir") {
    change_directory(args, false);
  } else if (name == "pushd") {
    state_.location_stack.push_back(state_.context.cwd);
    change_directory(args, true);
  } else if (name == "popd") {
    if (!state_.pop_location()) opaque("popd past the tracked dir stack — cwd untracked from here", "");
  } else if (name == "if") {
    if_statement(args);
  } else if (name == "for") {
    opaque("cmd for statement (not modeled — `for /f in ('…')` executes commands)", join_display(words));
  } else if (name == "call") {
    if (!args.empty()) command(args);
  } else if (name == "start") {
    start(args);
  } else if (name != "rem") {
    return false;
  }
  return true;
}

// "set NAME" without "=" prints every variable whose name begins with NAME; /a and /p compute and prompt.
// "set JAVA_HOME" prints the variables whose names begin with it: a tool's folder or search path
// (JAVA_HOME, JAVA_HOME_17_X64) when the word ends in one and names no secret.
bool CmdAnalysis::lists_variables(std::span<const CmdWord> args) const {
  if (args.empty()) return false;
  auto t = args[0].static_text();
  if (!t) return true;
  // set /a reads every name in its expression as a variable and prints what it comes to.
  if (unicode_lower(*t) == "/a") {
    for (const auto& w : args.subspan(1)) {
      auto e = w.static_text();
      if (!e) return true;
      for (std::size_t k = 0; k < e->size();) {
        std::size_t end = k;
        while (end < e->size() && (is_ascii_alnum((*e)[end]) || (*e)[end] == '_')) ++end;
        if (end > k && effects::secret_name(std::string_view(*e).substr(k, end - k))) return true;
        k = end + 1;
      }
    }
    return false;
  }
  if (t->find('=') != std::string::npos || t->starts_with('/')) return false;
  if (args.size() != 1 || effects::secret_name(*t)) return true;
  const std::string name = common::ascii_upper(*t);
  if (!std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; })) return true;
  return !plain_name_prefix(name) && !plain_names_with_prefix(name, true, line_);
}

// Nothing confines cmd: a key log, a cache or any setting a later program reads (set SSLKEYLOGFILE=C:\Users\me\k)
// may be where it writes. A value, or an entry of its ";" list, naming a place outside the workspace other than
// the system's own.
bool CmdAnalysis::names_place_elsewhere(std::span<const CmdWord> args) const {
  std::string text;
  for (const auto& w : args) {
    if (!text.empty()) text += ' ';
    text += w.static_text().value_or("");
  }
  if (text.starts_with('/')) return false;
  std::erase(text, '"');
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  const std::string_view value = std::string_view(text).substr(eq + 1);
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t end = std::min(value.find(';', at), value.size());
    const std::string_view entry = value.substr(at, end - at);
    at = end + 1;
    if (entry.find("://") != std::string_view::npos) continue;
    if (!(entry.size() > 1 && entry[1] == ':') && !entry.starts_with('\\') &&
        entry.find("..") == std::string_view::npos)
      continue;
    const Zone zone = classify_path(roots_, std::string(entry), state_.context, false).zone;
    if (zone != Zone::workspace && zone != Zone::system) return true;
  }
  return false;
}

// The search path and the extensions it tries decide what every later command name runs.
bool CmdAnalysis::changes_command_lookup(std::string_view name, std::span<const CmdWord> args) {
  // "set PATH" only prints the variables whose names begin with it.
  if (name == "set" && args.size() == 1 && args[0].static_text() &&
      args[0].static_text()->find_first_of("=/") == std::string::npos)
    return false;
  for (const auto& w : args) {
    auto t = w.static_text();
    std::string v = t ? unicode_lower(*t) : std::string();
    while (!v.empty() && v[0] == '"') v.erase(0, 1);
    std::optional<std::string_view> value;
    if (const auto eq = t ? t->find('=') : std::string::npos; eq != std::string::npos)
      value = std::string_view(*t).substr(eq + 1);
    v = v.substr(0, v.find('='));
    if (!t || name == "setx" || v == "path" || v == "pathext" || v == "comspec" || v == "psmodulepath") return true;
    // The variables that make builds and installs run or fetch what the command does not show.
    if (hijacks_what_runs(common::ascii_upper(v), value)) return true;
  }
  return false;
}

// A program: its exec line, then what its arguments run or name.
void CmdAnalysis::program(const std::string& name, std::span<const CmdWord> words) {
  auto args = words.subspan(1);
  // cmd runs a program file of the current folder by that name before any on the search path.
  if (const auto typed = state_.context.cwd && !is_cmd_builtin(name) ? words[0].static_text() : std::nullopt;
      typed && std::none_of(typed->begin(), typed->end(), [](char c) { return c == '\\' || c == '/' || c == ':'; }))
    if (auto found = current_folder_program(*state_.context.cwd, common::ascii_lower(*typed), state_.folder_listing)) {
      opaque("cmd runs " + *found + " from the current folder before the search path", *found);
      return;
    }
  Exec e{name, {}, args_dynamic(args) && !echoes_plain_variables(name, args)};
  for (const auto& w : words) e.args.push_back(w.display_text());
  // The shells' payloads are judged on their own.
  const bool shell = name == "cmd" || name == "powershell" || name == "pwsh";
  e.known_form = shell ? !e.dynamic_args && plain_program_name(e.args[0]) : known_windows_form(e, WindowsShell::cmd);
  out_.emplace_back(std::move(e));
  if (name == "cmd") {
    invocation(args);
    return;
  }
  if (name == "powershell" || name == "pwsh") {
    std::vector<HostWord> host;
    for (const auto& w : args) host.push_back(HostWord{w.static_text(), w.display_text()});
    analyze_powershell_host(roots_, host, state_, depth_, out_);
    return;
  }
  // tree and dir /s show the names below a folder, through its junctions and links.
  if (name == "tree" || (name == "dir" && std::any_of(args.begin(), args.end(), [](const CmdWord& w) {
                           const std::string text = common::ascii_lower(w.static_text().value_or(""));
                           for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
                             if (text.compare(at, 2, "/s") == 0 && (at + 2 == text.size() || text[at + 2] == '/'))
                               return true;
                           return false;
                         }))) {
    const std::size_t first = out_.size();
    for (const CmdWord* w : operands(args)) access(*w, Access::read);
    if (first == out_.size())
      out_.emplace_back(PathAccess{classify_path(roots_, ".", state_.context, false), Access::read});
    note_links_below(roots_, state_.context, out_, first);
  }
  // where /r DIR searches the folders below DIR, through their junctions and links, and shows what it finds.
  if (name == "where")
    for (std::size_t k = 0; k + 1 < args.size(); ++k)
      if (common::ascii_lower(args[k].static_text().value_or("")) == "/r") {
        const std::size_t first = out_.size();
        access(args[k + 1], Access::read);
        note_links_below(roots_, state_.context, out_, first);
      }
  if (file_command(name, args)) return;
  std::vector<std::optional<std::string>> texts;
  for (const auto& w : args) texts.push_back(w.static_text());
  if (std::string_view(name) == "tar") {
    if (!record_windows_tar(roots_, state_.context, texts, out_))
      opaque("tar in a form not read (not analyzed)", join_display(args));
    return;
  }
  // One quoted stretch at most: node's own parser then splits the line as cmd does.
  if (std::string_view(name) == "node" && args.size() == 2 && args[1].quote_marks <= 2 &&
      record_node_eval(roots_, state_.context, name, texts, true, out_))
    return;
  if (args.size() == 2 && args[1].quote_marks <= 2 &&
      record_python_eval(roots_, state_.context, name, texts, true, out_))
    return;
  if (runs_foreign_code(name, texts)) {
    opaque(name + " payload from cmd (not analyzed)", join_display(args));
    return;
  }
  if (std::string_view(name) == "git" && submodules_from_unjudged_sources(roots_, state_.context, texts, out_)) {
    opaque("git submodule clones from a .gitmodules the line wrote or that names a local path", join_display(args));
    return;
  }
  if (std::string_view(name) == "git" && runs_repository_programs(roots_, state_.context, texts)) {
    opaque("git runs the repository's hooks or file monitor unconfined (not analyzed)", join_display(args));
    return;
  }
  if (auto found = program_effect(name, texts, windows_program_context(roots_, state_.context, name, stdin_fed_))) {
    out_.push_back(effect_operation(*found, name, first_chars(join_display(args), kMaxSnippetChars)));
    if (found->effect == ProgramEffect::runs_fetched_code || found->effect == ProgramEffect::runs_commands) return;
  }
  if (std::string_view(name) == "sort")
    for (std::size_t k = 0; k + 1 < args.size(); ++k)
      if (names_sort_output(name, args[k].static_text().value_or(""))) access(args[k + 1], Access::write);
  for (const CmdWord* w : operands(args)) {
    auto r = resolve(*w);
    // An operand naming a path outside the workspace: its kind of access is not known, so a write.
    if (r.zone == Zone::sensitive) out_.emplace_back(PathAccess{std::move(r), Access::read});
    else if (names_outside_path(*w) && r.zone != Zone::workspace)
      out_.emplace_back(PathAccess{std::move(r), Access::write});
  }
}

// start's own switches (and the quoted title) come first; /d names the folder the command runs in.
void CmdAnalysis::start(std::span<const CmdWord> args) {
  std::size_t k = 0;
  if (k < args.size() && args[k].quoted) ++k;
  std::optional<CmdWord> folder;
  while (k < args.size() && args[k].is_switch()) {
    const std::string lower = unicode_lower(*args[k].static_text());
    if ((lower == "/d" || lower == "/affinity" || lower == "/node") && k + 1 < args.size()) {
      if (lower == "/d") folder = args[k + 1];
      ++k;
    } else if (lower.starts_with("/d") && lower.size() > 2) {
      CmdWord f;
      for (char c : args[k].static_text()->substr(2)) f.push_char(c);
      folder = std::move(f);
    }
    ++k;
  }
  if (k < args.size() && args[k].quoted && k + 1 < args.size()) ++k;  // a title after the switches
  if (k >= args.size()) return;
  if (!folder) {
    command(args.subspan(k));
    return;
  }
  AnalysisState copy = state_;
  auto target = resolve(*folder);
  out_.emplace_back(Cwd{target});
  auto dir = folder->static_text();
  auto path = dir ? resolve_windows_path(roots_, *dir, copy.context) : Resolution{};
  if (path.kind == Resolution::Kind::Absolute) copy.context.set_cwd(path.path);
  else copy.context.cwd.reset();
  CmdAnalysis(roots_, copy, depth_, out_).command(args.subspan(k));
}

// Programs that run other commands given in their arguments, or write the registry.
bool CmdAnalysis::runs_other_commands(std::string_view name, std::span<const CmdWord> args) {
  std::vector<std::optional<std::string>> texts;
  for (const auto& w : args) {
    auto t = w.static_text();
    texts.push_back(t ? std::optional<std::string>(unicode_lower(*t)) : std::nullopt);
  }
  return effects::changes_windows_system(name, texts);
}

bool CmdAnalysis::names_outside_path(const CmdWord& w) {
  auto t = w.static_text();
  if (!t) return false;
  const std::string& text = *t;
  if (text.size() >= 2 && text[1] == ':') return true;
  if (text.starts_with("\\") || text.starts_with("%")) return true;  // UNC or rooted, or %VAR%\...
  return text == ".." || text.starts_with("..\\") || text.starts_with("../") ||
         text.find("\\..") != std::string::npos || text.find("/..") != std::string::npos;
}

void CmdAnalysis::change_directory(std::span<const CmdWord> args, bool is_pushd) {
  bool has_d = false;
  for (const auto& w : args)
    if (auto t = w.static_text(); t && common::ascii_iequals(*t, "/d")) has_d = true;
  auto ops = operands(args);
  if (ops.empty()) return;
  const CmdWord& target = *ops[0];
  auto text = target.static_text();
  if (!text) {
    state_.context.forget_cwd();
    opaque("cd to dynamic path — cwd untracked from here", target.display_text());
    return;
  }
  auto res = resolve_windows_path(roots_, *text, state_.context);
  if (res.kind != Resolution::Kind::Absolute) {
    state_.context.forget_cwd();
    opaque("cd target unresolvable — cwd untracked from here", *text);
    return;
  }
  out_.emplace_back(Cwd{ResolvedPath{*text, res.path.to_text(), roots_.zone_of(res.path)}});
  const auto& cwd = state_.context.cwd;
  bool same_drive = false;
  if (cwd) {
    const auto* a = std::get_if<DriveRoot>(&cwd->root);
    const auto* b = std::get_if<DriveRoot>(&res.path.root);
    same_drive = a && b && a->letter == b->letter;
  }
  if (!cwd || std::holds_alternative<UncRoot>(cwd->root) || std::holds_alternative<UncRoot>(res.path.root) ||
      is_pushd || has_d || same_drive)
    state_.context.set_cwd(res.path);
  else state_.context.remember_drive_cwd(std::get<DriveRoot>(res.path.root).letter, res.path);
}

void CmdAnalysis::if_statement(std::span<const CmdWord> args) {
  std::size_t k = 0;
  auto is = [&](std::size_t at, std::string_view word) {
    if (at >= args.size()) return false;
    auto t = args[at].static_text();
    return t && common::ascii_iequals(*t, word);
  };
  if (is(k, "/i")) ++k;
  if (is(k, "not")) ++k;
  std::optional<std::string> keyword;
  if (k < args.size())
    if (auto t = args[k].static_text()) keyword = unicode_lower(*t);
  if (keyword == "exist") {
    if (k + 1 < args.size()) access(args[k + 1], Access::read);
  } else if (keyword != "defined" && keyword != "errorlevel" && keyword != "cmdextversion") {
    opaque("cmd if comparison (not modeled)", join_display(args));
    return;
  }
  if (k + 2 < args.size()) command(args.subspan(k + 2));
}

void CmdAnalysis::invocation(std::span<const CmdWord> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto t = args[k].static_text();
    if (!t) break;
    std::string lower = unicode_lower(*t);
    if (lower.size() >= 2 && lower.starts_with("/v")) {
      opaque("cmd /v delayed expansion — !VAR! semantics not modeled", join_display(args));
      return;
    }
    if (lower == "/c" || lower == "/k") {
      auto payload = args.subspan(k + 1);
      if (payload.empty()) break;
      std::string text;
      for (std::size_t p = 0; p < payload.size(); ++p) {
        auto pt = payload[p].static_text();
        if (!pt) {
          opaque("cmd /c with dynamic payload", join_display(payload));
          return;
        }
        if (p) text += ' ';
        text += *pt;
      }
      AnalysisState copy = state_;
      analyze_cmd_nested(roots_, text, copy, depth_ + 1, out_);
      return;
    }
    if (!lower.empty() && lower[0] == '/') continue;
    break;
  }
  opaque("cmd reading commands from stdin", "");
}

// "/s", "/s/q", "/S": a switch of one letter, alone or run together with others.
bool CmdAnalysis::has_switch_letter(std::span<const CmdWord> args, char letter) {
  return std::any_of(args.begin(), args.end(), [&](const CmdWord& w) {
    if (!w.is_switch()) return false;
    const std::string t = common::ascii_lower(w.static_text().value_or(""));
    for (std::size_t at = t.find('/'); at != std::string::npos; at = t.find('/', at + 1))
      if (at + 1 < t.size() && t[at + 1] == letter && (at + 2 == t.size() || t[at + 2] == '/')) return true;
    return false;
  });
}

bool CmdAnalysis::has_switch_word(std::span<const CmdWord> args, std::string_view word) {
  return std::any_of(args.begin(), args.end(), [&](const CmdWord& w) {
    return w.is_switch() && common::ascii_lower(w.static_text().value_or("")) == word;
  });
}

// The folder a word names, or the folder of its last component's wildcard ("build\*.obj", "config").
std::optional<std::string> CmdAnalysis::folder_and_name(const CmdWord& w, bool whole, std::string& name) const {
  const auto text = w.static_text();
  if (!text) return std::nullopt;
  std::string folder = ".";
  name = "*";
  if (!whole) {
    const std::size_t cut = text->find_last_of("\\/");
    name = cut == std::string::npos ? *text : text->substr(cut + 1);
    if (cut != std::string::npos) folder = cut == 0 ? text->substr(0, 1) : text->substr(0, cut);
  } else {
    folder = *text;
  }
  return classify_path(roots_, folder, state_.context, false).resolved;
}

// Deleting by name below a folder removes the matches inside its .git folders too.
void CmdAnalysis::recursive_delete(bool whole_folders, const std::vector<const CmdWord*>& ops, std::size_t first) {
  for (std::size_t k = 0; k < ops.size() && first + k < out_.size(); ++k) {
    const auto* deleted = std::get_if<PathAccess>(&out_[first + k]);
    const auto text = ops[k]->static_text();
    if (!deleted || !deleted->target.resolved || !text) continue;  // the deletion's own target asks
    const std::string& resolved = *deleted->target.resolved;
    const std::string name = whole_folders ? "*" : text->substr(text->find_last_of("\\/") + 1);
    const std::string folder = whole_folders ? resolved : resolved.substr(0, resolved.find_last_of("\\/"));
    if ((!whole_folders && picks_git_own_name(name)) || git_match_below(folder, name)) {
      opaque("a deletion below the folder reaches a repository's own files", ops[k]->display_text());
      return;
    }
  }
}

// A copied tree brings the files below its source that tools run or obey later, wherever it lands.
void CmdAnalysis::copied_tree(const CmdWord& source) {
  std::string name;
  const auto folder = folder_and_name(source, true, name);
  if (!folder) return;  // the source's own read asks
  std::error_code ec;
  const bool is_folder = std::filesystem::is_directory(*folder, ec);
  const auto walked = is_folder ? folder : folder_and_name(source, false, name);
  if (walked && runs_later_below(*walked))
    opaque("a recursive copy brings files that run later", source.display_text());
}

bool CmdAnalysis::file_command(std::string_view name, std::span<const CmdWord> args) {
  auto ops = operands(args);
  auto all = [&](Access a) {
    for (const CmdWord* w : ops) access(*w, a);
  };
  if (name == "del" || name == "erase" || name == "rd" || name == "rmdir") {
    const std::size_t first = out_.size();
    all(Access::delete_);
    if (has_switch_letter(args, 's')) recursive_delete(name == "rd" || name == "rmdir", ops, first);
  } else if (name == "md" || name == "mkdir" || name == "attrib" || name == "icacls" || name == "takeown")
    all(Access::write);
  else if (name == "type" || name == "more" || name == "fc") all(Access::read);
  else if (name == "find" || name == "findstr") {
    // findstr /c:TEXT gives the text to search for, so that its first operand is a file too.
    const bool text_given = name == "findstr" && std::any_of(args.begin(), args.end(), [](const CmdWord& w) {
                              return w.is_switch() && common::ascii_lower(w.static_text()->substr(0, 3)) == "/c:";
                            });
    const std::size_t first = out_.size();
    for (std::size_t k = text_given ? 0 : 1; k < ops.size(); ++k) access(*ops[k], Access::read);
    // findstr /s searches the folders below, through their junctions and links.
    if (name == "findstr" && std::any_of(args.begin(), args.end(), [](const CmdWord& w) {
          if (!w.is_switch()) return false;
          bool recursive = false;
          for (const char c : w.static_text().value_or(":")) {
            if (c == ':') return false;  // a switch's value
            recursive = recursive || c == 's' || c == 'S';
          }
          return recursive;
        })) {
      if (first == out_.size())
        out_.emplace_back(PathAccess{classify_path(roots_, ".", state_.context, false), Access::read});
      note_links_below(roots_, state_.context, out_, first);
    }
  } else if (name == "copy") {
    if (ops.size() >= 2) {
      for (std::size_t k = 0; k + 1 < ops.size(); ++k) access(*ops[k], Access::read);
      access(*ops.back(), Access::write);
    }
  } else if (name == "move" || name == "ren" || name == "rename") {
    if (!ops.empty()) {
      access(*ops[0], Access::read);
      access(*ops[0], Access::delete_);
    }
    if (ops.size() >= 2) access(*ops[1], Access::write);
  } else if (name == "xcopy" || name == "robocopy") {
    const std::size_t first = out_.size();
    if (!ops.empty()) access(*ops[0], Access::read);
    // Both copy what the links and junctions below the source lead to.
    note_links_below(roots_, state_.context, out_, first);
    if (ops.size() >= 2) access(*ops[1], Access::write);
    const bool recursive = has_switch_letter(args, 's') || has_switch_letter(args, 'e') ||
                           (name == "robocopy" && has_switch_word(args, "/mir"));
    if (recursive && !ops.empty()) copied_tree(*ops[0]);
  } else if (name == "mklink") {
    if (!ops.empty()) access(*ops[0], Access::write);
    if (ops.size() >= 2) access(*ops[1], Access::read);
    // A link into a .git folder lets later, ordinary writes reach git's settings and hooks.
    if (ops.size() >= 2 && in_git_folder(ops[1]->static_text().value_or(".git"))) access(*ops[1], Access::write);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void analyze_cmd_text(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                      Operations& out) {
  if (has_typographic_quotes(text)) CmdAnalysis(roots, state, depth, out).run(with_ascii_quotes(text, false));
  else CmdAnalysis(roots, state, depth, out).run(text);
}

Operations analyze_cmd_text(const PathRoots& roots, std::string_view text, std::string_view cwd) {
  Operations out;
  AnalysisState state = new_analysis_state(cwd);
  analyze_cmd_text(roots, text, state, 0, out);
  note_fetched_runs(out, true);
  return out;
}

}  // namespace vantro::policy_core::windows
