// The analyser of PowerShell command lines: tokens, statements, commands and parameters.
#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <utility>

#include "../effect_words.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/windows/analysis.hpp"
#include "inline_node.hpp"
#include "inline_python.hpp"
#include "known_programs.hpp"
#include "listed_full_names.hpp"
#include "module_manifests.hpp"
#include "recursive_deletes.hpp"
#include "repository_hooks.hpp"
#include "tar_archives.hpp"
#include "workspace_links.hpp"
#include "word_text.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::policy_core::windows {
namespace {

struct PsWordPart {
  enum class Kind { literal, variable, subexpression, group, block };
  Kind kind;
  std::string text;
};

struct PsWord {
  std::vector<PsWordPart> parts;
  bool has_wildcard = false;
  bool quoted = false;          // began with a quote: never a parameter name
  bool after_comma = false;     // a further element of a comma list
  bool calls_method = false;    // a group whose output has a method called on it: "(gi .).Parent.Delete()"
  bool member_follows = false;  // a group with ".Name" written right after it: one value with the next word
  bool computed_date = false;   // "(Get-Date).AddDays(-1)": only values computed from the date

  void push_char(char c) { push_text(std::string_view(&c, 1)); }
  void push_text(std::string_view t) {
    if (parts.empty() || parts.back().kind != PsWordPart::Kind::literal)
      parts.push_back({PsWordPart::Kind::literal, {}});
    parts.back().text += t;
  }
  std::optional<std::string> static_text() const {
    std::string out;
    for (const auto& p : parts) {
      if (p.kind != PsWordPart::Kind::literal) return std::nullopt;
      out += p.text;
    }
    return out;
  }
  std::string display_text() const {
    std::string out;
    for (const auto& p : parts) {
      switch (p.kind) {
        case PsWordPart::Kind::literal: out += p.text; break;
        case PsWordPart::Kind::variable: out += "$" + p.text; break;
        case PsWordPart::Kind::subexpression: out += "$(" + p.text + ")"; break;
        case PsWordPart::Kind::group: out += "(" + p.text + ")"; break;
        case PsWordPart::Kind::block: out += "{" + p.text + "}"; break;
      }
    }
    return out;
  }
};

struct PsToken {
  enum class Kind { Separator, Pipe, CallOperator, Redirect, Word };
  Kind kind;
  PsWord word;
};

class PsLexer {
 public:
  explicit PsLexer(std::string_view s) : s_(s) {}
  bool run(std::vector<PsToken>& out);
  std::string error;

 private:
  bool read_group(char open, char close, std::string& code);
  bool read_variable(PsWord& w);
  bool read_word(PsWord& w);
  bool read_here_string(PsWord& w);
  bool member_call_follows() const;
  std::size_t date_method_chain() const;
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// A member of a group's output named right after it and called there: ".Delete($true)", ".'CopyTo'(...)",
// ".Parent.Delete()". Properties alone only read.
bool PsLexer::member_call_follows() const {
  if (i_ >= s_.size() || (s_[i_] != '.' && s_[i_] != ':')) return false;
  for (std::size_t j = i_; j < s_.size(); ++j) {
    const char c = s_[j];
    if (c == '(') return true;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '|' || c == ')' || c == '}') return false;
  }
  return false;
}

bool ends_ps_word(char c);

std::string_view trim_blanks(std::string_view t) {
  const std::size_t first = t.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

// "(Get-Date).AddDays(-1).ToString('yyyy-MM-dd')": a date's methods that only compute another date or its text,
// given numbers or single-quoted texts. The length of that chain of members, or 0 when any other member follows.
std::size_t PsLexer::date_method_chain() const {
  constexpr std::string_view kDateMethods[] = {"adddays",
                                               "addhours",
                                               "addminutes",
                                               "addseconds",
                                               "addmilliseconds",
                                               "addmonths",
                                               "addyears",
                                               "addticks",
                                               "tostring",
                                               "touniversaltime",
                                               "tolocaltime",
                                               "toshortdatestring",
                                               "tolongdatestring",
                                               "toshorttimestring",
                                               "tolongtimestring",
                                               "tofiletime",
                                               "tofiletimeutc",
                                               "tooadate",
                                               "date",
                                               "year",
                                               "month",
                                               "day",
                                               "dayofweek",
                                               "dayofyear",
                                               "hour",
                                               "minute",
                                               "second",
                                               "ticks",
                                               "timeofday"};
  const std::size_t n = s_.size();
  std::size_t j = i_;
  while (j < n && s_[j] == '.') {
    std::size_t end = j + 1;
    while (end < n && (is_ascii_alnum(s_[end]) || s_[end] == '_')) ++end;
    const std::string name = common::ascii_lower(s_.substr(j + 1, end - j - 1));
    if (std::find(std::begin(kDateMethods), std::end(kDateMethods), name) == std::end(kDateMethods)) return 0;
    j = end;
    if (j >= n || s_[j] != '(') continue;
    // The arguments: numbers, or one text in single quotes without a quote inside.
    const std::size_t close = s_.find(')', j);
    if (close == std::string_view::npos) return 0;
    const std::string_view inside = trim_blanks(s_.substr(j + 1, close - j - 1));
    const bool text = inside.size() >= 2 && inside.front() == '\'' && inside.back() == '\'' &&
                      inside.substr(1, inside.size() - 2).find('\'') == std::string_view::npos;
    if (!text && inside.find_first_not_of("0123456789.-+, ") != std::string_view::npos) return 0;
    j = close + 1;
  }
  if (j == i_ || (j < n && !ends_ps_word(s_[j]) && s_[j] != '|' && s_[j] != ';' && s_[j] != '}')) return 0;
  return j - i_;
}

bool PsLexer::read_group(char open, char close, std::string& code) {
  const std::size_t n = s_.size();
  int depth = 1;
  while (i_ < n) {
    char c = s_[i_];
    if (c == '`') {
      code += c;
      if (i_ + 1 < n) code += s_[i_ + 1];
      i_ += 2;
      continue;
    }
    if (c == '\'') {
      code += c;
      ++i_;
      while (i_ < n && s_[i_] != '\'') code += s_[i_++];
      if (i_ < n) {
        code += '\'';
        ++i_;
      }
      continue;
    }
    if (c == '"') {
      code += c;
      ++i_;
      while (i_ < n && s_[i_] != '"') {
        if (s_[i_] == '`' && i_ + 1 < n) {
          code += s_[i_];
          code += s_[i_ + 1];
          i_ += 2;
        } else code += s_[i_++];
      }
      if (i_ < n) {
        code += '"';
        ++i_;
      }
      continue;
    }
    if (c == open) ++depth;
    if (c == close && --depth == 0) {
      ++i_;
      return true;
    }
    code += c;
    ++i_;
  }
  return fail(std::string("unbalanced ") + open + close + " in powershell source");
}

bool PsLexer::read_variable(PsWord& w) {
  const std::size_t n = s_.size();
  if (i_ >= n) {
    w.push_char('$');
    return true;
  }
  char c = s_[i_];
  if (c == '(' || c == '{') {
    ++i_;
    std::string code;
    if (!read_group(c, c == '(' ? ')' : '}', code)) return false;
    w.parts.push_back({c == '(' ? PsWordPart::Kind::subexpression : PsWordPart::Kind::variable, std::move(code)});
    return true;
  }
  if (c == '$' || c == '?' || c == '^') {
    w.parts.push_back({PsWordPart::Kind::variable, std::string(1, c)});
    ++i_;
    return true;
  }
  if (is_ascii_alnum(c) || c == '_') {
    std::size_t j = i_;
    while (j < n && (is_ascii_alnum(s_[j]) || s_[j] == ':' || s_[j] == '_')) ++j;
    w.parts.push_back({PsWordPart::Kind::variable, std::string(s_.substr(i_, j - i_))});
    i_ = j;
    return true;
  }
  w.push_char('$');
  return true;
}

bool ends_ps_word(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '&':
    case '(':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// The en dash, em dash and horizontal bar (UTF-8) introduce parameters as "-" does.
std::size_t dash_length(std::string_view s, std::size_t i) {
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (c == 0x93 || c == 0x94 || c == 0x95) return 3;
  }
  return 0;
}

// A backtick's character inside double quotes: "`n" is a line break, so "print(1) #`nimport os" is two lines of
// code. Windows PowerShell reads "`e" and "`u{..}" as plain letters where pwsh reads an escape and a code point,
// and NUL ends a path early: the word is then not one text.
void push_escape(PsWord& w, char c) {
  constexpr std::string_view from = "abfnrtv", to = "\a\b\f\n\r\t\v";
  if (c == '0' || c == 'e' || c == 'u') {
    w.parts.push_back({PsWordPart::Kind::variable, std::string("`") + c});
    return;
  }
  const auto k = from.find(c);
  w.push_char(k == std::string_view::npos ? c : to[k]);
}

bool PsLexer::read_word(PsWord& w) {
  const std::size_t n = s_.size();
  if (i_ < n && (s_[i_] == '"' || s_[i_] == '\'')) w.quoted = true;
  if (std::size_t d = dash_length(s_, i_)) {
    w.push_char('-');
    i_ += d;
  }
  while (i_ < n) {
    char c = s_[i_];
    if (ends_ps_word(c)) return true;
    if (c == '"') {
      ++i_;
      bool closed = false;
      while (i_ < n) {
        char d = s_[i_];
        if (d == '"') {
          if (i_ + 1 < n && s_[i_ + 1] == '"') {
            w.push_char('"');
            i_ += 2;
            continue;
          }
          ++i_;
          closed = true;
          break;
        }
        if (d == '$') {
          ++i_;
          if (!read_variable(w)) return false;
          continue;
        }
        if (d == '`') {
          if (i_ + 1 < n) push_escape(w, s_[i_ + 1]);
          i_ += 2;
          continue;
        }
        // A path parameter matches wildcards however the word is quoted; only -LiteralPath takes them as written.
        if (d == '*' || d == '?' || d == '[') w.has_wildcard = true;
        w.push_char(d);
        ++i_;
      }
      if (!closed) return fail("unterminated double quote");
      if (w.parts.empty()) w.parts.push_back({PsWordPart::Kind::literal, {}});
      continue;
    }
    if (c == '\'') {
      ++i_;
      bool closed = false;
      while (i_ < n) {
        if (s_[i_] == '\'') {
          if (i_ + 1 < n && s_[i_ + 1] == '\'') {
            w.push_char('\'');
            i_ += 2;
            continue;
          }
          ++i_;
          closed = true;
          break;
        }
        if (s_[i_] == '*' || s_[i_] == '?' || s_[i_] == '[') w.has_wildcard = true;
        w.push_char(s_[i_++]);
      }
      if (!closed) return fail("unterminated single quote");
      if (w.parts.empty()) w.parts.push_back({PsWordPart::Kind::literal, {}});
      continue;
    }
    if (c == '$') {
      ++i_;
      if (!read_variable(w)) return false;
      // "$ExecutionContext.InvokeCommand.InvokeScript('…')": a method of the value, called with the group after it.
      w.calls_method = w.calls_method || member_call_follows();
      continue;
    }
    if (c == '`') {
      if (i_ + 1 < n && s_[i_ + 1] != '\n') w.push_char(s_[i_ + 1]);
      i_ += 2;
      continue;
    }
    // A run of plain characters at once.
    std::size_t end = i_;
    for (; end < n; ++end) {
      const char d = s_[end];
      if (ends_ps_word(d) || d == '"' || d == '\'' || d == '$' || d == '`') break;
      if (d == '*' || d == '?' || d == '[') w.has_wildcard = true;
    }
    w.push_text(s_.substr(i_, end - i_));
    i_ = end;
  }
  return true;
}

// @" ... "@ and @' ... '@: the text between the lines of the markers is one word; the double form
// expands variables and subexpressions like a double-quoted string.
bool PsLexer::read_here_string(PsWord& w) {
  const char quote = s_[i_ + 1];
  const std::string close = std::string("\n") + quote + "@";
  const std::size_t begin = s_.find('\n', i_ + 2);
  if (begin == std::string_view::npos) return fail("here-string without its opening line break");
  const std::size_t end = s_.find(close, begin);
  if (end == std::string_view::npos) return fail("unterminated here-string");
  w.quoted = true;
  w.parts.push_back({PsWordPart::Kind::literal, {}});
  i_ = begin + 1;
  while (i_ < end) {
    const char c = s_[i_];
    if (quote == '"' && c == '$') {
      ++i_;
      if (!read_variable(w)) return false;
    } else if (quote == '"' && c == '`' && i_ + 1 < end) {
      push_escape(w, s_[i_ + 1]);
      i_ += 2;
    } else {
      w.push_char(c);
      ++i_;
    }
  }
  i_ = end + close.size();
  return true;
}

bool PsLexer::run(std::vector<PsToken>& out) {
  const std::size_t n = s_.size();
  bool comma = false;
  while (i_ < n) {
    char c = s_[i_];
    if (c == '\n' || c == ';') {
      out.push_back({PsToken::Kind::Separator, {}});
      ++i_;
      continue;
    }
    if (c == '#') {
      while (i_ < n && s_[i_] != '\n') ++i_;
      continue;
    }
    if (c == '<') {
      if (i_ + 1 < n && s_[i_ + 1] == '#') {
        auto end = s_.find("#>", i_ + 2);
        i_ = end == std::string_view::npos ? n : end + 2;
      } else {
        out.push_back({PsToken::Kind::Separator, {}});
        ++i_;
      }
      continue;
    }
    if (c == '&') {
      if (i_ + 1 < n && s_[i_ + 1] == '&') {
        out.push_back({PsToken::Kind::Separator, {}});
        i_ += 2;
      } else {
        out.push_back({PsToken::Kind::CallOperator, {}});
        ++i_;
      }
      continue;
    }
    if (c == '|') {
      const bool pipe = !(i_ + 1 < n && s_[i_ + 1] == '|');
      out.push_back({pipe ? PsToken::Kind::Pipe : PsToken::Kind::Separator, {}});
      i_ += pipe ? 1 : 2;
      continue;
    }
    if (c == '@' && i_ + 1 < n && (s_[i_ + 1] == '"' || s_[i_ + 1] == '\'')) {
      PsWord w;
      if (!read_here_string(w)) return false;
      w.after_comma = comma;
      comma = false;
      out.push_back({PsToken::Kind::Word, std::move(w)});
      continue;
    }
    if (c == '>') {
      std::size_t j = i_ + 1;
      if (j < n && s_[j] == '>') ++j;
      if (j < n && s_[j] == '&') {
        ++j;
        while (j < n && is_ascii_digit(s_[j])) ++j;
      } else {
        out.push_back({PsToken::Kind::Redirect, {}});
      }
      i_ = j;
      continue;
    }
    if ((c == '*' || is_ascii_digit(c)) && i_ + 1 < n && s_[i_ + 1] == '>') {
      ++i_;
      continue;
    }
    if (c == '(' || c == '{' || (c == '@' && i_ + 1 < n && (s_[i_ + 1] == '(' || s_[i_ + 1] == '{'))) {
      if (c == '@') c = s_[++i_];
      ++i_;
      std::string code;
      if (!read_group(c, c == '(' ? ')' : '}', code)) return false;
      PsWord w;
      const bool date = c == '(' && common::ascii_iequals(trim_blanks(code), "get-date");
      w.parts.push_back({c == '(' ? PsWordPart::Kind::group : PsWordPart::Kind::block, std::move(code)});
      if (const std::size_t chain = date ? date_method_chain() : 0) {
        w.push_text(s_.substr(i_, chain));
        w.computed_date = true;
        i_ += chain;
      } else {
        w.calls_method = member_call_follows();
        w.member_follows = i_ < n && s_[i_] == '.';
      }
      out.push_back({PsToken::Kind::Word, std::move(w)});
      continue;
    }
    if (c == ',') {
      comma = true;
      ++i_;
      continue;
    }
    if (c == '\t' || c == '\r' || c == ' ' || c == ')' || c == '}') {
      ++i_;
      continue;
    }
    PsWord w;
    if (!read_word(w)) return false;
    w.after_comma = comma;
    comma = false;
    if (!w.parts.empty()) out.push_back({PsToken::Kind::Word, std::move(w)});
  }
  return true;
}

// Tables of the command analysis.
struct Alias {
  std::string_view alias, cmdlet;
};
constexpr Alias kAliases[] = {{"rm", "remove-item"},         {"ri", "remove-item"},
                              {"del", "remove-item"},        {"erase", "remove-item"},
                              {"rd", "remove-item"},         {"rmdir", "remove-item"},
                              {"ls", "get-childitem"},       {"dir", "get-childitem"},
                              {"gci", "get-childitem"},      {"cat", "get-content"},
                              {"gc", "get-content"},         {"type", "get-content"},
                              {"cp", "copy-item"},           {"copy", "copy-item"},
                              {"cpi", "copy-item"},          {"mv", "move-item"},
                              {"move", "move-item"},         {"mi", "move-item"},
                              {"ren", "rename-item"},        {"rni", "rename-item"},
                              {"cd", "set-location"},        {"chdir", "set-location"},
                              {"sl", "set-location"},        {"pushd", "push-location"},
                              {"popd", "pop-location"},      {"md", "new-item"},
                              {"mkdir", "new-item"},         {"ni", "new-item"},
                              {"echo", "write-output"},      {"write", "write-output"},
                              {"iex", "invoke-expression"},  {"curl", "invoke-webrequest"},
                              {"wget", "invoke-webrequest"}, {"iwr", "invoke-webrequest"},
                              {"irm", "invoke-restmethod"},  {"start", "start-process"},
                              {"saps", "start-process"},     {"%", "foreach-object"},
                              {"?", "where-object"},         {"gi", "get-item"},
                              {"ii", "invoke-item"},         {"tee", "tee-object"}};

// A cmdlet that only reads the files its paths name: there the listing's folder may stand for its files. One that
// writes them would write .vscode's settings or package.json through a folder judged as written whole.
bool reads_listed_paths(const PsWord& head) {
  const auto text = head.static_text();
  if (!text || head.quoted) return false;
  std::string name = unicode_lower(*text);
  for (const auto& a : kAliases)
    if (a.alias == name) name = std::string(a.cmdlet);
  for (std::string_view n : {"select-string", "get-content", "get-filehash", "test-path", "get-item", "format-hex"})
    if (name == n) return true;
  return false;
}

constexpr std::array<std::string_view, 24> kKeywords{"if",     "elseif",   "else",  "while", "for",     "foreach",
                                                     "switch", "do",       "until", "try",   "catch",   "finally",
                                                     "return", "throw",    "param", "begin", "process", "end",
                                                     "break",  "continue", "trap",  "using", "exit",    "in"};
constexpr std::array<std::string_view, 4> kDefinitions{"class", "filter", "function", "workflow"};
// The last few are the common parameters' own aliases (-ea 0).
constexpr std::array<std::string_view, 31> kCommonValueParams{"erroraction",
                                                              "warningaction",
                                                              "errorvariable",
                                                              "warningvariable",
                                                              "outvariable",
                                                              "informationaction",
                                                              "informationvariable",
                                                              "pipelinevariable",
                                                              "outbuffer",
                                                              "credential",
                                                              "encoding",
                                                              "filter",
                                                              "include",
                                                              "exclude",
                                                              "depth",
                                                              "first",
                                                              "last",
                                                              "skip",
                                                              "itemtype",
                                                              "stream",
                                                              "delimiter",
                                                              "value",
                                                              "ea",
                                                              "wa",
                                                              "ev",
                                                              "wv",
                                                              "ov",
                                                              "ob",
                                                              "infa",
                                                              "iv",
                                                              "pv"};

enum class PsAccess { read, write, delete_, move_source, run };

struct Named {
  std::string_view name;
  PsAccess access;
};
struct CmdletSpec {
  std::span<const Named> named;
  std::span<const PsAccess> positional;
};
using PA = PsAccess;
constexpr Named kReadNamed[] = {{"path", PA::read}, {"literalpath", PA::read}};
constexpr PsAccess kRead1[] = {PA::read};
constexpr Named kOutNamed[] = {{"filepath", PA::write}, {"path", PA::write}, {"literalpath", PA::write}};
constexpr PsAccess kWrite1[] = {PA::write};
constexpr Named kSetNamed[] = {{"path", PA::write}, {"literalpath", PA::write}};
constexpr Named kNewNamed[] = {{"path", PA::write}};
constexpr Named kTeeNamed[] = {{"filepath", PA::write}};
constexpr Named kCopyNamed[] = {{"path", PA::read}, {"literalpath", PA::read}, {"destination", PA::write}};
constexpr PsAccess kReadWrite[] = {PA::read, PA::write};
constexpr Named kMoveNamed[] = {
    {"path", PA::move_source}, {"literalpath", PA::move_source}, {"destination", PA::write}};
constexpr PsAccess kMoveWrite[] = {PA::move_source, PA::write};
constexpr Named kRenameNamed[] = {{"path", PA::move_source}, {"literalpath", PA::move_source}, {"newname", PA::write}};
constexpr Named kRemoveNamed[] = {{"path", PA::delete_}, {"literalpath", PA::delete_}};
constexpr PsAccess kDelete1[] = {PA::delete_};
constexpr Named kInvokeNamed[] = {{"path", PA::run}, {"literalpath", PA::run}};
constexpr PsAccess kRun1[] = {PA::run};
constexpr Named kWebNamed[] = {{"outfile", PA::write}};
constexpr Named kArchiveNamed[] = {{"path", PA::read}, {"literalpath", PA::read}, {"destinationpath", PA::write}};

struct CmdletEntry {
  std::string_view name;
  CmdletSpec spec;
};
constexpr CmdletEntry kCmdlets[] = {
    {"get-item", {kReadNamed, kRead1}},
    {"test-path", {kReadNamed, kRead1}},
    {"get-content", {kReadNamed, kRead1}},
    {"get-childitem", {kReadNamed, kRead1}},
    {"import-csv", {kReadNamed, kRead1}},
    {"out-file", {kOutNamed, kWrite1}},
    {"export-csv", {kOutNamed, kWrite1}},
    {"set-content", {kSetNamed, kWrite1}},
    {"add-content", {kSetNamed, kWrite1}},
    {"new-item", {kNewNamed, kWrite1}},
    {"unblock-file", {kNewNamed, kWrite1}},
    {"tee-object", {kTeeNamed, kWrite1}},
    {"copy-item", {kCopyNamed, kReadWrite}},
    {"move-item", {kMoveNamed, kMoveWrite}},
    {"rename-item", {kRenameNamed, kMoveWrite}},
    {"remove-item", {kRemoveNamed, kDelete1}},
    {"invoke-item", {kInvokeNamed, kRun1}},
    {"invoke-webrequest", {kWebNamed, {}}},
    {"invoke-restmethod", {kWebNamed, {}}},
    {"expand-archive", {kArchiveNamed, kReadWrite}},
    {"compress-archive", {kArchiveNamed, kReadWrite}},
    // Item and property writers reach the registry, variables, functions and aliases as well as files.
    {"set-item", {kSetNamed, kWrite1}},
    {"clear-item", {kSetNamed, kWrite1}},
    {"set-itemproperty", {kSetNamed, kWrite1}},
    {"new-itemproperty", {kSetNamed, kWrite1}},
    {"remove-itemproperty", {kSetNamed, kWrite1}},
    {"clear-itemproperty", {kSetNamed, kWrite1}},
    {"rename-itemproperty", {kSetNamed, kWrite1}},
    {"copy-itemproperty", {kSetNamed, kWrite1}},
    {"move-itemproperty", {kSetNamed, kWrite1}}};

// "env:JAVA_HOME" (or "Env:\JAVA_HOME"): one variable of the environment, by a name that holds no secret.
bool plain_environment_item(const PsWord& w) {
  if (w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::literal || w.has_wildcard) return false;
  const std::string_view t = w.parts[0].text;
  if (t.size() < 5 || !common::ascii_iequals(t.substr(0, 4), "env:")) return false;
  std::string_view name = t.substr(4);
  if (name.starts_with('\\') || name.starts_with('/')) name.remove_prefix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; }) &&
         !effects::secret_name(name);
}

// A cut name that could also name a switch is that switch where the cmdlet has no such value parameter
// ("Remove-Item -d x" is -Debug): the word after it is then an operand.
constexpr std::string_view kSwitchNames[] = {"debug",     "verbose", "whatif",   "confirm", "usetransaction",
                                             "force",     "recurse", "passthru", "wait",    "file",
                                             "directory", "system",  "isvalid"};

bool is_prefix_of_common(std::string_view name) {
  bool named = false;
  for (auto p : kCommonValueParams) {
    if (p == name) return true;
    named = named || p.starts_with(name);
  }
  return named && std::none_of(std::begin(kSwitchNames), std::end(kSwitchNames),
                               [&](std::string_view s) { return s.starts_with(name); });
}

std::string join_display(std::span<const PsWord> words) { return join_word_display<PsWord>(words); }

std::vector<std::optional<std::string>> static_texts(std::span<const PsWord> words) {
  std::vector<std::optional<std::string>> out;
  for (const auto& w : words) out.push_back(w.static_text());
  return out;
}

// Drive, UNC, rooted and home-relative paths, and paths that climb with "..".
bool names_outside_path(const PsWord& w) {
  auto t = w.static_text();
  if (!t || t->empty()) return false;
  const std::string& text = *t;
  if ((text.size() >= 2 && text[1] == ':') || text[0] == '\\' || text[0] == '/' || text[0] == '~') return true;
  return text == ".." || text.starts_with("..\\") || text.starts_with("../") ||
         text.find("\\..") != std::string::npos || text.find("/..") != std::string::npos;
}

// A word that names a parameter: "-" and an ASCII letter, static, not quoted.
std::optional<std::string> parameter_text(const PsWord& w) {
  if (w.quoted) return std::nullopt;
  auto t = w.static_text();
  if (!t || t->size() < 2 || (*t)[0] != '-' || !is_ascii_alpha((*t)[1])) return std::nullopt;
  return t;
}

// A listing whose path ends in a wildcard and that does not descend: no parameter that could be -Recurse or
// -Depth however shortened.
bool matches_in_one_folder(std::span<const PsToken> tokens, const ResolvedPath& listed) {
  const std::string_view last = std::string_view(listed.raw).substr(listed.raw.find_last_of("\\/") + 1);
  if (last.find_first_of("*?[") == std::string_view::npos) return false;
  for (const auto& t : tokens) {
    if (t.kind != PsToken::Kind::Word) continue;
    const auto text = t.word.static_text();
    if (!text) return false;
    const std::string lower = common::ascii_lower(*text);
    if (!t.word.quoted && (lower.starts_with("-r") || lower.starts_with("-d"))) return false;
  }
  return true;
}

// A listing of one folder, recursive or not, that passes on only the files its name filters (-Filter, -Include)
// pick, by patterns that can name no secret ("Get-ChildItem -Recurse -Filter *.cs src"): files below that folder.
// -Name passes names, which the next stage finds from its own location; -FollowSymlink descends into links.
bool lists_files_by_name(std::span<const PsToken> tokens) {
  // A parameter's name cut to at least `least` letters.
  const auto names = [](std::string_view word, std::string_view full, std::size_t least) {
    return word.size() >= least && word.size() <= full.size() &&
           common::ascii_iequals(word, full.substr(0, word.size()));
  };
  bool filtered = false;
  for (std::size_t k = 1; k < tokens.size(); ++k) {
    const auto& w = tokens[k].word;
    if (tokens[k].kind != PsToken::Kind::Word) continue;
    if (w.after_comma || w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::literal) return false;
    const std::string_view text = w.parts[0].text;
    if (w.quoted || !text.starts_with('-')) continue;
    const std::size_t colon = text.find(':');
    const std::string_view param = text.substr(0, colon);
    if (names(param, "-name", 3) || names(param, "-followsymlink", 4)) return false;
    if (!names(param, "-filter", 5) && !names(param, "-include", 4)) continue;
    std::optional<std::string> value;
    if (colon != std::string_view::npos) value = std::string(text.substr(colon + 1));
    else if (k + 1 < tokens.size() && tokens[k + 1].kind == PsToken::Kind::Word) value = tokens[++k].word.static_text();
    if (!value || value->empty() || value->find_first_of("\\/:[") != std::string::npos || may_name_secret(*value))
      return false;
    filtered = true;
  }
  return filtered;
}

// "dist\*": the wildcards only in the last name, which cannot climb: what it matches lies in that folder. The text of
// the folder, or none.
std::optional<std::string> folder_of_wildcard(const PsWord& w) {
  const auto t = w.static_text();
  if (!t || !w.has_wildcard) return std::nullopt;
  const auto sep = t->find_last_of("\\/");
  const std::string_view name = sep == std::string::npos ? std::string_view(*t) : std::string_view(*t).substr(sep + 1);
  const std::string_view folder =
      sep == std::string::npos ? std::string_view(".") : std::string_view(*t).substr(0, sep + 1);
  if (folder.find_first_of("*?[") != std::string_view::npos || name.find_first_of("[:") != std::string_view::npos ||
      ((name.starts_with('.') || name.starts_with('?')) && patterns_overlap(name, "..")))
    return std::nullopt;
  // A pattern that picks a secret's files by their name (.env*, *.tfstate) is more than the folder's listing.
  if (name.find_first_not_of("*?") != std::string_view::npos && may_name_secret(name)) return std::nullopt;
  return std::string(folder);
}

// $_ or $PSItem alone: the pipeline's current object.
bool is_pipeline_item(const PsWord& w) {
  if (w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::variable) return false;
  const std::string v = common::ascii_lower(w.parts[0].text);
  return v == "_" || v == "psitem";
}

// $_.FullName: the full path of the pipeline's item, where the item itself lies.
bool names_pipeline_item(const PsWord& w) {
  if (is_pipeline_item(w)) return true;
  if (w.calls_method || w.parts.size() != 2 || w.parts[1].kind != PsWordPart::Kind::literal ||
      !is_pipeline_item(PsWord{{w.parts[0]}}))
    return false;
  const std::string property = common::ascii_lower(w.parts[1].text);
  return property == ".fullname" || property == ".pspath";
}

// $_.FullName alone: a listed item's full path, which a program gets as one word that starts with a drive.
bool names_item_full_path(const PsWord& w) {
  return names_pipeline_item(w) && !is_pipeline_item(w) && common::ascii_iequals(w.parts[1].text, ".fullname");
}

// "Set-Content -Path x -Value (Get-Date -Format o)": the text written comes from a group, whose commands are judged
// on their own; the path is bound apart from it, so it only decides what is written.
bool content_from_a_group(std::string_view cmdlet, std::span<const PsWord> args, std::size_t k) {
  if ((cmdlet != "set-content" && cmdlet != "add-content") || k == 0) return false;
  const PsWord& w = args[k];
  const auto param = parameter_text(args[k - 1]);
  return param && common::ascii_iequals(*param, "-value") && w.parts.size() == 1 && !w.calls_method && !w.after_comma &&
         (w.parts[0].kind == PsWordPart::Kind::group || w.parts[0].kind == PsWordPart::Kind::subexpression);
}

// A cmdlet that walks the folders it reads, through the junctions and links below them as Windows PowerShell does:
// a recursive listing or copy, and an archiver.
bool walks_folders(std::string_view cmdlet, std::span<const PsWord> args) {
  if (cmdlet == "compress-archive") return true;
  if (cmdlet != "get-childitem" && cmdlet != "copy-item" && cmdlet != "remove-item") return false;
  return std::any_of(args.begin(), args.end(), [&](const PsWord& w) {
    if (w.quoted || w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::literal) return false;
    const std::string_view text = w.parts[0].text;
    if (text.size() < 2 || text[0] != '-') return false;
    const std::string_view name = text.substr(1, text.find(':') - 1);
    const auto names = [&](std::string_view full, std::size_t least) {
      return name.size() >= least && name.size() <= full.size() &&
             common::ascii_iequals(name, full.substr(0, name.size()));
    };
    return names("recurse", 1) || (cmdlet == "get-childitem" && names("depth", 2));
  });
}

class PsAnalysis {
 public:
  PsAnalysis(const PathRoots& roots, AnalysisState& state, unsigned depth, Operations& out)
      : roots_(roots), state_(state), depth_(depth), out_(out) {}

  void run(std::string_view text);

 private:
  void statement(std::span<const PsToken> tokens);
  void command(std::span<const PsWord> words, bool call_operator);
  bool outputs_a_value(std::span<const PsWord> words, bool call_operator);
  void dynamic_head(const PsWord& head, bool call_operator);
  std::string command_name(const std::string& lowered, const std::string& head_text);
  void shell(const std::string& name, std::span<const PsWord> words);
  void cmd_payload(std::span<const PsWord> args);
  bool location_command(const std::string& name, std::span<const PsWord> args);
  void generic(std::string_view name, std::span<const PsWord> words);
  bool reaches_beyond_this_command(std::string_view name, std::span<const PsWord> args);
  void walk_shown_names(const std::string& base, std::span<const PsWord> args);
  bool code_or_archive_read(const std::string& base, std::span<const PsWord> args,
                            const std::vector<std::optional<std::string>>& texts, std::size_t exec_at);
  bool module_loads_no_code(std::span<const PsWord> args);
  static std::vector<bool> pattern_words(std::string_view name, std::span<const PsWord> args);
  void bind_cmdlet_parameters(const CmdletSpec& spec, std::span<const PsWord> args, bool lists_items,
                              bool packs_items = false);
  bool take_listed_full_names(PsWord& w, const PsWord& member);
  void start_process(std::span<const PsWord> args);
  void set_location(std::span<const PsWord> args);
  void set_location_to(const std::string& text, const PsWord* word);
  void push_bound(PsAccess access, ResolvedPath target);
  // The words a program gets, absent where dynamic; a listed item's full path stands for where it lies.
  std::vector<std::optional<std::string>> program_texts(std::span<const PsWord> words) const {
    auto texts = static_texts(words);
    if (state_.pipeline_item && state_.pipeline_item->resolved)
      for (std::size_t k = 0; k < words.size(); ++k)
        if (names_item_full_path(words[k])) texts[k] = *state_.pipeline_item->resolved;
    return texts;
  }
  ResolvedPath resolve(const PsWord& w) const {
    if (state_.pipeline_item && names_pipeline_item(w)) return *state_.pipeline_item;
    auto t = w.static_text();
    if (t && w.has_wildcard)
      if (auto r = classify_wildcard_path(roots_, *t, state_.context)) return std::move(*r);
    if (t) return classify_path(roots_, *t, state_.context, w.has_wildcard);
    return classify_unresolved_path(w.display_text());
  }
  void recursive_tree_reach(std::string_view cmdlet, std::span<const PsWord> args, std::size_t first);
  void opaque(std::string reason, std::string snippet) {
    out_.emplace_back(Opaque{std::move(reason), std::move(snippet)});
  }
  bool expanded_members(std::span<const PsWord> args);
  // A wildcard in the last component of a plain path lists that folder, and a name filter (-Filter,
  // -Include, -Exclude) only picks names: neither makes the words dynamic unless it can name a secret.
  bool args_dynamic(std::span<const PsWord> words) const {
    for (const auto& w : words) {
      if (state_.pipeline_item && names_pipeline_item(w)) continue;
      if (!w.static_text() || (w.has_wildcard && !plain_wildcard(*w.static_text()))) return true;
    }
    return false;
  }
  // A word that is wholly a group, a subexpression or a block holds commands judged on their own.
  bool args_dynamic_beyond_judged(std::span<const PsWord> words) const {
    for (const auto& w : words) {
      const bool judged = w.parts.size() == 1 && !w.calls_method && w.parts[0].kind != PsWordPart::Kind::literal &&
                          w.parts[0].kind != PsWordPart::Kind::variable;
      if (!judged && args_dynamic(std::span(&w, 1))) return true;
    }
    return false;
  }

  const PathRoots& roots_;
  AnalysisState& state_;
  unsigned depth_;
  Operations& out_;
  bool piped_ = false;         // the statement takes the previous one's output as input
  bool listed_files_ = false;  // what it listed is the files a wildcard matches in one folder
  bool piped_files_ = false;   // pipe_source_ is such a listing
  bool piped_text_ = false;    // the stage before is a program of the system, whose output is lines of text
  bool text_out_ = false;
  // What the previous statement listed (Get-ChildItem, Get-Item): piped items lie there.
  std::optional<ResolvedPath> listed_, pipe_source_;
};

// A process's command line and start details carry the tokens it was started with.
bool names_process_details(std::string_view text) {
  const std::string lower = common::ascii_lower(text);
  return lower.find("commandline") != std::string::npos || lower.find("startinfo") != std::string::npos;
}

bool reads_plain_automatic_variable(const PsWord& w);
bool reads_plain_environment_variable(const PsWord& w);
bool plain_variable_part(const PsWordPart& p) {
  const PsWord alone{{p}};
  return reads_plain_automatic_variable(alone) || reads_plain_environment_variable(alone);
}

// A value shown, not a command run: a double-quoted text whose only expansions are subexpressions, or a group's
// output with properties read from it ("(Get-Content a.txt).Count"). What the parts run is judged on its own.
bool shows_a_value(const PsWord& w) {
  if (w.parts.empty() || w.calls_method) return false;
  // "git failed: $LASTEXITCODE": a text shows the plain variables in it as they stand alone would.
  if (w.quoted)
    return std::all_of(w.parts.begin(), w.parts.end(), [](const PsWordPart& p) {
      return p.kind == PsWordPart::Kind::literal || p.kind == PsWordPart::Kind::subexpression ||
             (p.kind == PsWordPart::Kind::variable && plain_variable_part(p));
    });
  if (w.computed_date) return true;
  // A lone group or subexpression has nothing beside what it runs.
  if (w.parts.size() < 2 ||
      (w.parts[0].kind != PsWordPart::Kind::group && w.parts[0].kind != PsWordPart::Kind::subexpression))
    return false;
  for (std::size_t k = 1; k < w.parts.size(); ++k) {
    const std::string& t = w.parts[k].text;
    if (w.parts[k].kind != PsWordPart::Kind::literal || !t.starts_with('.') || names_process_details(t) ||
        !std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_'; }))
      return false;
  }
  return true;
}

// Cmdlets that only compare, count or show the objects they are given, writing nothing and running nothing.
bool shows_objects_only(std::string_view name) {
  for (std::string_view n : {"compare-object", "measure-object", "format-table", "format-list", "out-string",
                             "convertto-json", "convertfrom-json", "group-object", "write-host"})
    if (name == n) return true;
  return false;
}

// An automatic variable of the session's version, edition, platform, host and folders, and properties of it:
// no secret, and no method that runs anything.
bool reads_plain_automatic_variable(const PsWord& w) {
  if (w.parts.empty() || w.parts[0].kind != PsWordPart::Kind::variable) return false;
  const std::string variable = common::ascii_lower(w.parts[0].text);
  bool known = false;
  for (std::string_view n :
       {"psversiontable", "psedition", "pshome", "psculture", "psuiculture", "iswindows", "islinux", "ismacos",
        "iscoreclr", "host", "pwd", "home", "profile", "lastexitcode", "?", "true", "false", "null"})
    known = known || variable == n;
  if (!known) return false;
  for (std::size_t k = 1; k < w.parts.size(); ++k) {
    if (w.parts[k].kind != PsWordPart::Kind::literal) return false;
    for (char c : w.parts[k].text)
      if (!is_ascii_alpha(c) && c != '.') return false;
  }
  return true;
}

// $env:NAME alone prints that one variable: plain unless its name says it holds a secret.
bool reads_plain_environment_variable(const PsWord& w) {
  if (w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::variable) return false;
  const std::string variable = common::ascii_lower(w.parts[0].text);
  if (!variable.starts_with("env:") || variable.size() == 4) return false;
  const std::string_view name = std::string_view(variable).substr(4);
  // As written: the case shows a camel-case name's pieces.
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; }) &&
         !effects::secret_name(std::string_view(w.parts[0].text).substr(4));
}

// The pipeline's current object ($_ or $PSItem), perhaps cast to a plain type first, and properties of it:
// no parentheses, so no method runs.
bool reads_pipeline_object(const PsWord& w) {
  std::size_t k = 0;
  if (!w.parts.empty() && w.parts[0].kind == PsWordPart::Kind::literal) {
    const std::string cast = common::ascii_lower(w.parts[0].text);
    bool plain = false;
    for (std::string_view t : {"[int]", "[long]", "[double]", "[decimal]", "[string]", "[datetime]", "[bool]"})
      plain = plain || cast == t;
    if (!plain) return false;
    k = 1;
  }
  if (k >= w.parts.size() || w.parts[k].kind != PsWordPart::Kind::variable) return false;
  const std::string variable = common::ascii_lower(w.parts[k].text);
  if (variable != "_" && variable != "psitem") return false;
  for (++k; k < w.parts.size(); ++k) {
    const std::string& t = w.parts[k].text;
    if (w.parts[k].kind != PsWordPart::Kind::literal || !t.starts_with('.')) return false;
    // "$_.Matches[0].Value": a property's element by a number.
    bool index = false;
    for (std::size_t at = 0; at < t.size(); ++at) {
      const char c = t[at];
      if (c == '[' && !index && at > 0 && t[at - 1] != '.' && at + 2 < t.size() && is_ascii_digit(t[at + 1]))
        index = true;
      else if (c == ']' && index && is_ascii_digit(t[at - 1])) index = false;
      else if (index ? !is_ascii_digit(c) : !is_ascii_alpha(c) && !is_ascii_digit(c) && c != '.' && c != '_')
        return false;
    }
    if (index) return false;
  }
  return true;
}

// A statement that only reads the pipeline's object and compares it with numbers, quoted texts or other reads
// of it: the body of a Where-Object or ForEach-Object block that filters or shows.
bool compares_pipeline_object(std::span<const PsWord> words) {
  if (words.empty() || !reads_pipeline_object(words[0])) return false;
  for (const auto& w : words.subspan(1)) {
    if (reads_pipeline_object(w)) continue;
    const auto text = w.static_text();
    if (!text || text->empty()) return false;
    if (w.quoted) continue;
    if (std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) continue;
    bool op = false;
    for (std::string_view o : {"-gt", "-lt", "-ge", "-le", "-eq", "-ne", "-like", "-notlike", "-match", "-notmatch",
                               "-contains", "-notcontains", "-in", "-notin", "-and", "-or", "-not"})
      op = op || common::ascii_lower(*text) == o;
    if (!op) return false;
  }
  return true;
}

// A stage (running cmdlet `name`) that shows or stores every property of the objects piped to it, not a chosen
// few.
bool shows_every_property(std::string_view name, std::span<const PsToken> stage) {
  for (std::string_view n : {"convertto-json", "convertto-csv", "convertto-xml", "convertto-html", "export-csv",
                             "export-clixml", "format-custom", "fc", "out-gridview"})
    if (name == n) return true;
  // Select-Object -ExcludeProperty keeps every property but those it names.
  if ((name == "select-object" || name == "select") && std::any_of(stage.begin(), stage.end(), [](const PsToken& t) {
        const std::string w = unicode_lower(t.word.static_text().value_or(""));
        return t.kind == PsToken::Kind::Word && w.size() > 2 && w[0] == '-' &&
               std::string_view("excludeproperty").starts_with(std::string_view(w).substr(1));
      }))
    return true;
  // Any wildcard picks properties by a pattern: * all of them, ? and [..] CommandLine too (Command?ine).
  return std::any_of(stage.begin(), stage.end(), [&](const PsToken& t) {
    return t.kind == PsToken::Kind::Word && &t != &stage[0] &&
           t.word.static_text().value_or("").find_first_of("*?[") != std::string::npos;
  });
}

// A value of the session that holds no secret: a plain variable of the environment or an automatic one, a text,
// a number, or a group's output with properties read.
bool plain_value(const PsWord& w) {
  if (reads_plain_environment_variable(w) || reads_plain_automatic_variable(w) || shows_a_value(w)) return true;
  const auto text = w.static_text();
  if (!text || text->empty() || w.calls_method) return false;
  return w.quoted || std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A plain value split, joined, replaced in or compared with other plain values ("$env:PATH -split ';'"): string
// operators over texts, no block (-split and -replace run a script block they are given) and no method.
bool operates_on_plain_values(std::span<const PsWord> words) {
  if (words.size() < 3 || words.size() % 2 == 0 || !plain_value(words[0])) return false;
  for (std::size_t k = 1; k < words.size(); k += 2) {
    const auto op = words[k].static_text();
    if (!op || words[k].quoted) return false;
    bool known = false;
    for (std::string_view o : {"-split", "-isplit",   "-csplit", "-join",     "-replace",     "-ireplace", "-creplace",
                               "-match", "-notmatch", "-like",   "-notlike",  "-eq",          "-ne",       "-gt",
                               "-lt",    "-ge",       "-le",     "-contains", "-notcontains", "-in",       "-notin"})
      known = known || common::ascii_lower(*op) == o;
    if (!known || !plain_value(words[k + 1])) return false;
  }
  return true;
}

// What a statement evaluates beside a group's output ("(Get-Content a.txt) -join ','"): operators, plain values, an
// element's number and other groups (judged on their own), never a .NET call or a variable of the session.
bool plain_operands(std::span<const PsWord> args) {
  return std::all_of(args.begin(), args.end(), [](const PsWord& w) {
    if (plain_value(w)) return true;
    if (w.calls_method) return false;
    if (!w.parts.empty() && std::all_of(w.parts.begin(), w.parts.end(), [](const PsWordPart& p) {
          return p.kind == PsWordPart::Kind::group || p.kind == PsWordPart::Kind::subexpression;
        }))
      return true;
    const auto text = w.static_text();
    if (!text) return false;
    if (text->size() > 2 && text->front() == '[' && text->back() == ']')
      return text->find_first_not_of("0123456789.-", 1) == text->size() - 1;
    // -as converts to a type named by a text, through any constructor that takes one: IO.StreamWriter opens a file.
    return text->find_first_of("[]$:") == std::string::npos && !common::ascii_iequals(*text, "-as");
  });
}

// A number as PowerShell reads one in expression mode: digits, perhaps with a fraction.
bool number_literal_word(const PsWord& w) {
  const auto text = w.static_text();
  if (!text || text->empty() || w.quoted || w.calls_method) return false;
  const std::size_t dot = text->find('.');
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dot == std::string::npos ? digits(*text)
                                  : digits(text->substr(0, dot)) && digits(std::string_view(*text).substr(dot + 1));
}

// "'{0}: {1}' -f $_.Name, (Select-String …).Count": a statement that starts with a text or a number is an
// expression, and only & would run it; what it prints is made of plain values, properties of the pipeline's
// object and groups judged on their own, through an operator first.
bool formats_plain_values(std::span<const PsWord> words) {
  if (words.size() < 3 || words[0].calls_method || words[1].quoted || words[1].parts.size() != 1 ||
      words[1].parts[0].kind != PsWordPart::Kind::literal ||
      !(number_literal_word(words[0]) || (words[0].quoted && words[0].static_text())))
    return false;
  const std::string& op = words[1].parts[0].text;
  if (!(op.starts_with('-') || op == "+" || op == "*" || op == "/" || op == "%")) return false;
  return std::all_of(words.begin() + 1, words.end(), [](const PsWord& w) {
    if (w.calls_method || names_process_details(w.display_text())) return false;
    return reads_pipeline_object(w) || plain_operands(std::span(&w, 1));
  });
}

// "$env:Path.Split(';')": a method of System.String, which only computes, called on a plain variable of the
// environment, or on a line of a program's output ($_ when `item_is_text`); what the group of its arguments runs
// is judged on its own.
bool calls_string_method(std::span<const PsWord> words, bool item_is_text) {
  if (words.size() != 2 || words[0].parts.size() != 2 || words[1].parts.size() != 1 || words[1].calls_method ||
      words[1].parts[0].kind != PsWordPart::Kind::group || words[0].parts[1].kind != PsWordPart::Kind::literal)
    return false;
  const PsWord value{{words[0].parts[0]}};
  if (!reads_plain_environment_variable(value) && !(item_is_text && is_pipeline_item(value))) return false;
  const std::string method = common::ascii_lower(words[0].parts[1].text);
  for (std::string_view m :
       {".split", ".trim", ".trimstart", ".trimend", ".toupper", ".tolower", ".replace", ".substring", ".contains",
        ".startswith", ".endswith", ".indexof", ".padleft", ".padright", ".tostring"})
    if (method == m) return true;
  return false;
}

// "(Get-Content a.csproj) -match 'x'": a group first, then string operators with plain values, outputs lines of
// text when the group only reads a file's lines, or when an operator makes texts of whatever it is given.
// A group of anything else may hand on files or processes, whose methods of the same names act on them.
bool group_expression_yields_text(std::span<const PsToken> tokens) {
  if (tokens.size() < 3 || tokens[0].kind != PsToken::Kind::Word || tokens[0].word.parts.size() != 1 ||
      tokens[0].word.parts[0].kind != PsWordPart::Kind::group)
    return false;
  // The further elements of a comma list ("-replace 'a', 'b'") are values beside the one before them.
  std::vector<const PsWord*> stage;
  for (const auto& t : tokens) {
    if (t.kind != PsToken::Kind::Word) return false;
    if (!t.word.after_comma) stage.push_back(&t.word);
    else if (stage.size() < 3 || !plain_value(t.word)) return false;
  }
  if (stage.size() < 3 || stage.size() % 2 == 0) return false;
  const PsWord& head = *stage[0];
  if (head.parts.size() != 1 || head.parts[0].kind != PsWordPart::Kind::group || head.calls_method || head.quoted)
    return false;
  bool makes_text = false;
  for (std::size_t k = 1; k < stage.size(); k += 2) {
    const auto op = stage[k]->static_text();
    if (!op || stage[k]->quoted || !plain_value(*stage[k + 1])) return false;
    const std::string lower = common::ascii_lower(*op);
    bool known = false;
    for (std::string_view o : {"-match", "-notmatch", "-imatch", "-cmatch", "-like", "-notlike", "-ilike", "-clike"})
      known = known || lower == o;
    for (std::string_view o : {"-replace", "-ireplace", "-creplace", "-split", "-isplit", "-csplit", "-join"})
      if (lower == o) known = makes_text = true;
    if (!known) return false;
  }
  if (makes_text) return true;
  const std::string_view inner = head.parts[0].text;
  if (inner.find_first_of(";|&\n\r{}()$`@,") != std::string_view::npos) return false;
  const std::size_t start = inner.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  const std::string first = common::ascii_lower(inner.substr(start, inner.find_first_of(" \t", start) - start));
  return first == "get-content" || first == "gc" || first == "cat" || first == "type";
}

// "src\**\*.cs": the provider reads ** as *, one name in one folder, so what the path matches lies below the folder
// before its first wildcard, and no wildcard climbs. The text of that folder, or none.
std::optional<std::string> folder_before_path_wildcards(const PsWord& w) {
  const auto t = w.static_text();
  if (!t || !w.has_wildcard) return std::nullopt;
  const std::string_view text = *t;
  std::optional<std::size_t> first;
  std::string_view name;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find_first_of("\\/", at), text.size());
    name = text.substr(at, end - at);
    const bool wild = name.find_first_of("*?[") != std::string_view::npos;
    if (wild && (name.find_first_of("[:") != std::string_view::npos ||
                 ((name.starts_with('.') || name.starts_with('?')) && patterns_overlap(name, ".."))))
      return std::nullopt;
    if (first && name == "..") return std::nullopt;
    if (wild && !first) first = at;
    at = end + 1;
  }
  if (!first || name.find(':') != std::string_view::npos ||
      (name.find_first_not_of("*?") != std::string_view::npos && may_name_secret(name)))
    return std::nullopt;
  return *first == 0 ? std::string(".") : std::string(text.substr(0, *first));
}

// A number or a quoted text, then the further elements of its comma list.
bool literal_list_element(const PsWord& w) {
  if (w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::literal) return false;
  if (w.quoted) return true;
  // Scanned by hand: a call of find(char) here changes how the hot rule matching nearby is compiled.
  const std::string& t = w.parts[0].text;
  int dots = 0;
  for (const char c : t)
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  return !t.empty() && t.front() != '.' && t.back() != '.' && dots <= 1;
}
[[gnu::noinline]] bool literal_values_only(std::span<const PsWord> words) {
  if ((words.size() > 1 && !words[1].after_comma) || words[0].after_comma || !literal_list_element(words[0]))
    return false;
  return std::all_of(words.begin() + 1, words.end(),
                     [](const PsWord& w) { return w.after_comma && literal_list_element(w); });
}

// A cast of a group's output to a plain type ("[xml](Get-Content App.csproj)"): the type parses the text it is
// given and runs nothing; what the group runs is judged on its own.
bool casts_a_value(std::span<const PsWord> words) {
  if (words.size() != 2 || words[0].quoted || words[1].quoted || words[1].calls_method || words[1].parts.empty() ||
      words[1].parts[0].kind != PsWordPart::Kind::group || (words[1].parts.size() > 1 && !shows_a_value(words[1])))
    return false;
  const auto cast = words[0].static_text();
  if (!cast) return false;
  const std::string type = common::ascii_lower(*cast);
  for (std::string_view t : {"[xml]", "[int]", "[long]", "[double]", "[decimal]", "[string]", "[datetime]", "[bool]",
                             "[version]", "[array]", "[string[]]"})
    if (type == t) return true;
  return false;
}

// A stage that hands on some of the very items it was given: Sort-Object and Where-Object whatever their words, and
// Select-Object only picking by position (its properties would be new objects, a calculated one any path at all).
bool hands_items_on(std::string_view command, std::span<const PsToken> stage) {
  if (command == "sort-object" || command == "sort" || command == "where-object" || command == "where") return true;
  if (command != "select-object" && command != "select") return false;
  for (std::size_t k = 1; k < stage.size(); ++k) {
    const auto text = stage[k].word.static_text();
    if (stage[k].kind != PsToken::Kind::Word || !text || stage[k].word.quoted) return false;
    const std::string lower = common::ascii_lower(*text);
    if (lower.find_first_not_of("0123456789") == std::string::npos) continue;
    bool position = false;
    for (std::string_view p : {"-first", "-last", "-skip", "-skiplast", "-unique", "-index"})
      position = position || (lower.size() >= 3 && p.starts_with(lower));
    if (!position) return false;
  }
  return true;
}

void PsAnalysis::run(std::string_view text) {
  std::vector<PsToken> tokens;
  PsLexer lexer(text);
  if (!lexer.run(tokens)) {
    opaque("powershell lex error: " + lexer.error, first_chars(text, kMaxSnippetChars));
    return;
  }
  std::size_t start = 0;
  bool piped = false;
  bool processes = false;  // an earlier stage of this pipeline lists processes
  auto stage_command = [&](std::span<const PsToken> stage) {
    if (stage.empty() || stage[0].kind != PsToken::Kind::Word) return std::string();
    const auto head = stage[0].word.static_text();
    return head ? command_name(unicode_lower(*head), *head) : std::string();
  };
  for (std::size_t k = 0; k <= tokens.size(); ++k) {
    if (k == tokens.size() || tokens[k].kind == PsToken::Kind::Separator || tokens[k].kind == PsToken::Kind::Pipe) {
      const auto stage = std::span(tokens).subspan(start, k - start);
      const std::string command = processes || (k < tokens.size() && tokens[k].kind == PsToken::Kind::Pipe)
                                      ? stage_command(stage)
                                      : std::string();
      if (piped && processes && shows_every_property(command, stage))
        opaque("shows every property of processes, their command lines included", "");
      processes = k < tokens.size() && tokens[k].kind == PsToken::Kind::Pipe &&
                  (processes || command == "get-process" || command == "gps" || command == "ps");
      piped_ = piped;
      pipe_source_ = piped ? std::move(listed_) : std::nullopt;
      piped_files_ = piped && listed_files_;
      piped_text_ = piped && text_out_;
      text_out_ = k < tokens.size() && tokens[k].kind == PsToken::Kind::Pipe &&
                  ((!command.empty() && cross_platform_tool(command)) || group_expression_yields_text(stage));
      listed_.reset();
      // A listing's items handed on to be read, run or deleted may be links and junctions that lead out; a stage
      // that only picks, sorts or shows them reads none.
      if (pipe_source_ && pipe_source_->zone == Zone::workspace && pipe_source_->resolved) {
        const std::string consumer = stage_command(stage);
        bool shows = false;
        for (std::string_view n :
             {"select-object", "sort-object", "where-object", "format-table", "format-list", "format-wide",
              "measure-object", "group-object", "out-string", "move-item", "rename-item"})
          shows = shows || consumer == n;
        if (!consumer.empty() && !shows) {
          const std::size_t first = out_.size();
          out_.emplace_back(PathAccess{*pipe_source_, Access::read});
          note_links_below(roots_, state_.context, out_, first, consumer == "remove-item");
        }
      }
      if (k > start) statement(std::span(tokens).subspan(start, k - start));
      // The items of a listing by a wildcard in one folder are the files it matches; a folder's or a recursive
      // listing's are whatever lies there.
      listed_files_ = listed_ && (matches_in_one_folder(std::span(tokens).subspan(start, k - start), *listed_) ||
                                  lists_files_by_name(std::span(tokens).subspan(start, k - start)));
      // Sorting, filtering and picking some of them hands the same items on.
      if (piped && pipe_source_ && !listed_ && hands_items_on(stage_command(stage), stage)) {
        listed_ = pipe_source_;
        listed_files_ = piped_files_;
      }
      piped = k < tokens.size() && tokens[k].kind == PsToken::Kind::Pipe;
      start = k + 1;
    }
  }
}

// "foreach ($f in LIST) { BODY }" runs BODY for each item as "LIST | ForEach-Object { BODY }" does with $_ in the
// variable's place. None when BODY has a $_ of its own or may set the variable, which the two would read apart.
std::optional<std::string> foreach_as_pipeline(std::span<const PsToken> tokens) {
  if (tokens.size() != 3 || tokens[0].kind != PsToken::Kind::Word || tokens[0].word.quoted ||
      tokens[0].word.parts.size() != 1 || tokens[0].word.parts[0].kind != PsWordPart::Kind::literal ||
      !common::ascii_iequals(tokens[0].word.parts[0].text, "foreach"))
    return std::nullopt;
  const PsWord& head = tokens[1].word;
  const PsWord& block = tokens[2].word;
  if (tokens[1].kind != PsToken::Kind::Word || tokens[2].kind != PsToken::Kind::Word || head.parts.size() != 1 ||
      head.parts[0].kind != PsWordPart::Kind::group || head.calls_method || block.parts.size() != 1 ||
      block.parts[0].kind != PsWordPart::Kind::block)
    return std::nullopt;
  const std::string_view loop = trim_blanks(head.parts[0].text);
  std::size_t end = 1;
  while (end < loop.size() && (is_ascii_alnum(loop[end]) || loop[end] == '_')) ++end;
  const std::string name = common::ascii_lower(loop.substr(std::min<std::size_t>(1, loop.size()), end - 1));
  if (!loop.starts_with('$') || name.empty() || name == "_" || name == "psitem" || end + 4 > loop.size() ||
      (loop[end] != ' ' && loop[end] != '\t') ||
      !common::ascii_iequals(trim_blanks(loop.substr(end)).substr(0, 3), "in "))
    return std::nullopt;
  const std::string_view list = trim_blanks(trim_blanks(loop.substr(end)).substr(3));
  const std::string_view body = block.parts[0].text;
  const std::string lower = common::ascii_lower(body);
  if (lower.find("$_") != std::string::npos || lower.find("$psitem") != std::string::npos ||
      lower.find("variable") != std::string::npos || lower.find("${") != std::string::npos)
    return std::nullopt;
  std::string out = std::string(list) + " | ForEach-Object {";
  for (std::size_t k = 0; k < body.size();) {
    const std::size_t after = k + 1 + name.size();
    if (body[k] != '$' || lower.compare(k + 1, name.size(), name) != 0 ||
        (after < body.size() && (is_ascii_alnum(body[after]) || body[after] == '_' || body[after] == ':'))) {
      out += body[k++];
      continue;
    }
    const std::size_t next = std::min(lower.find_first_not_of(" \t", after), lower.size());
    if (next < lower.size() && (lower[next] == '=' ||
                                (next + 1 < lower.size() && lower[next + 1] == '=' &&
                                 std::string_view("+-*/%").find(lower[next]) != std::string_view::npos) ||
                                lower.compare(next, 2, "++") == 0 || lower.compare(next, 2, "--") == 0))
      return std::nullopt;
    out += "$_";
    k = after;
  }
  return out + "}";
}

void PsAnalysis::statement(std::span<const PsToken> tokens) {
  if (!piped_)
    if (const auto pipeline = foreach_as_pipeline(tokens)) {
      analyze_powershell_nested(roots_, *pipeline, state_, depth_ + 1, out_);
      return;
    }
  // A block of ForEach-Object or Where-Object runs once for each item a listing piped; any other block's $_ is
  // something else.
  std::optional<ResolvedPath> items;
  bool repeats = false;  // a loop's body, or a block run once for each item
  if (piped_ && pipe_source_ && !tokens.empty() && tokens[0].kind == PsToken::Kind::Word)
    if (const auto head = tokens[0].word.static_text()) {
      const std::string name = command_name(unicode_lower(*head), *head);
      if ((name == "foreach-object" || name == "where-object") && piped_files_) items = pipe_source_;
    }
  bool text = false;
  if (piped_text_ && !tokens.empty() && tokens[0].kind == PsToken::Kind::Word)
    if (const auto head = tokens[0].word.static_text())
      text = command_name(unicode_lower(*head), *head) == "foreach-object";
  if (!tokens.empty() && tokens[0].kind == PsToken::Kind::Word && !tokens[0].word.quoted)
    if (const auto head = tokens[0].word.static_text()) {
      const std::string lower = unicode_lower(*head);
      for (std::string_view n : {"while", "for", "foreach", "do", "%", "?", "where", "foreach-object", "where-object"})
        repeats = repeats || lower == n;
    }
  for (const auto& t : tokens) {
    if (t.kind != PsToken::Kind::Word) continue;
    for (const auto& p : t.word.parts) {
      if (p.kind != PsWordPart::Kind::subexpression && p.kind != PsWordPart::Kind::group &&
          p.kind != PsWordPart::Kind::block)
        continue;
      if (p.kind != PsWordPart::Kind::block) {
        analyze_powershell_nested(roots_, p.text, state_, depth_ + 1, out_);
        continue;
      }
      auto outer = std::exchange(state_.pipeline_item, items);
      const bool outer_text = std::exchange(state_.pipeline_text, text);
      const auto before = state_.context.cwd;
      analyze_powershell_nested(roots_, p.text, state_, depth_ + 1, out_);
      // A body that moves the location starts its next round where the last one ended.
      if (repeats && state_.context.cwd != before) {
        state_.context.forget_cwd();
        analyze_powershell_nested(roots_, p.text, state_, depth_ + 1, out_);
      }
      state_.pipeline_item = std::move(outer);
      state_.pipeline_text = outer_text;
    }
  }
  bool call_operator = false, redirect = false;
  std::vector<PsWord> words;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case PsToken::Kind::CallOperator:
        if (words.empty()) call_operator = true;
        break;
      case PsToken::Kind::Redirect: redirect = true; break;
      case PsToken::Kind::Word:
        if (redirect) {
          redirect = false;
          auto st = t.word.static_text();
          if (t.word.display_text() == "$null" || (st && common::ascii_iequals(last_component(*st), "nul"))) break;
          out_.emplace_back(PathAccess{resolve(t.word), Access::write});
        } else {
          words.push_back(t.word);
        }
        break;
      case PsToken::Kind::Separator:
      case PsToken::Kind::Pipe: break;
    }
  }
  if (words.empty()) return;
  for (std::size_t k = 1; k + 1 < words.size(); ++k)
    if (words[k].member_follows && reads_listed_paths(words[0]) && take_listed_full_names(words[k], words[k + 1]))
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  command(words, call_operator);
}

// "-Path (Get-ChildItem -Recurse -Include *.cs).FullName" hands the cmdlet what piping the listing would: the files
// below the folder, read where they are, links among them where they lead. The folder stands for them.
bool PsAnalysis::take_listed_full_names(PsWord& w, const PsWord& member) {
  if (w.parts.size() != 1 || w.parts[0].kind != PsWordPart::Kind::group || !w.member_follows || w.calls_method ||
      w.after_comma || member.parts.size() != 1 || member.parts[0].kind != PsWordPart::Kind::literal || member.quoted ||
      !common::ascii_iequals(member.parts[0].text, ".fullname"))
    return false;
  const auto listed = listed_full_names(w.parts[0].text);
  if (!listed) return false;
  PsWord folder;
  folder.push_text(listed->folder);
  const ResolvedPath where = resolve(folder);
  if (!where.resolved || short_names_pick_secrets(*where.resolved, *listed)) return false;
  const std::size_t first = out_.size();
  out_.emplace_back(PathAccess{where, Access::read});
  note_links_below(roots_, state_.context, out_, first, listed->recursive);
  w = std::move(folder);
  return true;
}

// Statements that output a value rather than run a command: a plain variable or comparison, a cast, a string
// method of plain text, a quoted text first; and methods of anything else, which are not judged.
bool PsAnalysis::outputs_a_value(std::span<const PsWord> words, bool call_operator) {
  const PsWord& head = words[0];
  auto args = words.subspan(1);
  auto head_text = head.static_text();
  if (!head_text && !call_operator &&
      ((args.empty() &&
        (reads_plain_automatic_variable(head) || reads_plain_environment_variable(head) || shows_a_value(head))) ||
       compares_pipeline_object(words) || operates_on_plain_values(words))) {
    Exec e{head.display_text(), {head.display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  // "-not $?": a condition's negation of a plain value, or of a group's output judged on its own.
  if (!call_operator && words.size() == 2 && head_text && head_text->size() == 4 && !head.quoted &&
      common::ascii_iequals(*head_text, "-not") && plain_operands(args)) {
    Exec e{*head_text, {*head_text, args[0].display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  if (!call_operator && formats_plain_values(words)) {
    Exec e{head.display_text(), {head.display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  if (!call_operator && casts_a_value(words)) {
    Exec e{head.display_text(), {head.display_text(), args[0].display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  if (!call_operator && calls_string_method(words, state_.pipeline_text)) {
    Exec e{head.display_text(), {head.display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  if (head.calls_method) {
    opaque("method called on a command's output", head.display_text());
    return true;
  }
  for (const auto& a : args)
    if (a.calls_method) {
      opaque("method called on a value", a.display_text());
      return true;
    }
  // A quoted text first is a value the statement outputs, not a command's name: only "&" runs it.
  if (head_text && head.quoted && !call_operator && args.empty()) {
    Exec e{*head_text, {*head_text}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  // "0, 5" (a method's arguments): numbers and texts only, which the statement outputs.
  if (!call_operator && literal_values_only(words)) {
    Exec e{head.display_text(), {head.display_text()}, false};
    e.known_form = true;
    out_.emplace_back(std::move(e));
    return true;
  }
  return false;
}

void PsAnalysis::command(std::span<const PsWord> words, bool call_operator) {
  const PsWord& head = words[0];
  auto args = words.subspan(1);
  auto head_text = head.static_text();
  if (!head_text && std::any_of(words.begin(), words.end(),
                                [](const PsWord& w) { return names_process_details(w.display_text()); })) {
    opaque("prints other processes' command lines", head.display_text());
    return;
  }
  if (outputs_a_value(words, call_operator)) return;
  // A statement that starts with "[" starts with a type: "[IO.StreamWriter]'x'" constructs one, never runs a script.
  if (!head.quoted && !head.parts.empty() && head.parts[0].kind == PsWordPart::Kind::literal &&
      head.parts[0].text.starts_with('[')) {
    opaque("a value converted to a type, which may construct anything", head.display_text());
    return;
  }
  if (!head_text && !call_operator && !args.empty() && !plain_operands(args)) {
    opaque("a value beside a group's output that is not a plain one", args[0].display_text());
    return;
  }
  if (!head_text) {
    dynamic_head(head, call_operator);
    return;
  }
  std::string lowered = unicode_lower(*head_text);
  if (lowered == ".") {
    if (!args.empty()) out_.emplace_back(Script{"ps-dot-source", resolve(args[0])});
    state_.context.forget_cwd();
    return;
  }
  if (common::in_table(kKeywords, lowered)) return;
  if (common::in_table(kDefinitions, lowered)) {
    opaque(lowered + " definition (deferred execution)", args.empty() ? "" : args[0].display_text());
    return;
  }
  // "D:" is a function that moves the location to that drive's current directory.
  if (lowered.size() == 2 && is_ascii_alpha(lowered[0]) && lowered[1] == ':') {
    set_location_to(*head_text, nullptr);
    return;
  }
  const std::string name = command_name(lowered, *head_text);
  if (name == "cmd" || name == "pwsh" || name == "powershell") {
    shell(name, words);
    return;
  }
  // ForEach-Object given a member's name ("% Delete", -MemberName) calls that method on every object.
  if (name == "foreach-object")
    for (const auto& a : args)
      if (!parameter_text(a) && !(a.parts.size() == 1 && a.parts[0].kind == PsWordPart::Kind::block)) {
        opaque("ForEach-Object calls a member by name", join_display(args));
        return;
      }
  if (name == "sort-object" || name == "where-object" || name == "write-output" || name == "select-object" ||
      name == "foreach-object") {
    for (const auto& a : args) {
      if (names_process_details(a.display_text())) opaque("prints other processes' command lines", a.display_text());
      // These print their words: an environment variable among them is shown, a secret's too.
      for (const auto& p : a.parts)
        if (p.kind == PsWordPart::Kind::variable && common::ascii_lower(p.text).starts_with("env:") &&
            !reads_plain_environment_variable(PsWord{{p}}))
          opaque("prints an environment variable, where secrets live", a.display_text());
      // @env:NAME splats the variable's value into the words shown.
      if (common::ascii_lower(a.display_text()).starts_with("@env:"))
        opaque("prints an environment variable, where secrets live", a.display_text());
    }
    return;
  }
  if (location_command(name, args)) return;
  if (name == "invoke-expression") {
    opaque("Invoke-Expression (eval) — not analyzable", args.empty() ? "" : args[0].display_text());
    return;
  }
  generic(name, words);
}

// A head known only when it runs: with a literal or variable part it may name any command.
void PsAnalysis::dynamic_head(const PsWord& head, bool call_operator) {
  if (call_operator) {
    opaque("call operator (&) with dynamic target", head.display_text());
    return;
  }
  for (const auto& p : head.parts)
    if (p.kind == PsWordPart::Kind::literal || p.kind == PsWordPart::Kind::variable) {
      opaque("dynamic command head", head.display_text());
      return;
    }
}

// The cmdlet an alias stands for; cmd.exe, pwsh.exe or a path to them run the same shells, whose payloads
// are followed too.
std::string PsAnalysis::command_name(const std::string& lowered, const std::string& head_text) {
  std::string name = lowered;
  for (const auto& a : kAliases)
    if (a.alias == lowered) {
      name = std::string(a.cmdlet);
      break;
    }
  std::string base(last_component(name));
  if (base.ends_with(".exe") || base.ends_with(".com")) base.resize(base.size() - 4);
  if (base == name || (base != "cmd" && base != "pwsh" && base != "powershell")) return name;
  if (head_text.find_first_of("\\/") != std::string::npos)
    out_.emplace_back(Script{"powershell", classify_path(roots_, head_text, state_.context, false)});
  return base;
}

void PsAnalysis::shell(const std::string& name, std::span<const PsWord> words) {
  auto args = words.subspan(1);
  Exec e{name, {}, args_dynamic(args)};
  for (const auto& w : words) e.args.push_back(w.display_text());
  // The Windows shells keep their own tables of what programs do; a name beyond ASCII is in none of them.
  e.known_form = !e.dynamic_args && plain_program_name(e.args.empty() ? e.head : e.args[0]);
  out_.emplace_back(std::move(e));
  if (name == "cmd") {
    cmd_payload(args);
    return;
  }
  std::vector<HostWord> host;
  for (const auto& w : args) host.push_back(HostWord{w.static_text(), w.display_text()});
  analyze_powershell_host(roots_, host, state_, depth_, out_);
}

// cmd runs the words after /c as one command line; without /c it reads commands from stdin.
void PsAnalysis::cmd_payload(std::span<const PsWord> args) {
  std::optional<std::size_t> c;
  for (std::size_t k = 0; k < args.size(); ++k)
    if (auto t = args[k].static_text(); t && common::ascii_iequals(*t, "/c")) {
      c = k;
      break;
    }
  if (!c) {
    opaque("cmd reading commands from stdin", "");
    return;
  }
  auto payload = args.subspan(*c + 1);
  std::string text;
  for (std::size_t k = 0; k < payload.size(); ++k) {
    auto t = payload[k].static_text();
    if (!t) {
      opaque("cmd /c with dynamic payload", join_display(payload));
      return;
    }
    if (k) text += ' ';
    text += *t;
  }
  if (text.empty()) return;
  AnalysisState copy = state_;
  analyze_cmd_nested(roots_, text, copy, depth_ + 1, out_);
}

// Set-Location, Push-Location and Pop-Location move the tracked location; true when name is one of them.
bool PsAnalysis::location_command(const std::string& name, std::span<const PsWord> args) {
  if (name == "set-location") {
    set_location(args);
  } else if (name == "push-location") {
    state_.location_stack.push_back(state_.context.cwd);
    set_location(args);
  } else if (name == "pop-location") {
    if (!state_.pop_location()) opaque("Pop-Location past the tracked stack — cwd untracked", "");
  } else {
    return false;
  }
  return true;
}

// Select-String's and Select-Xml's pattern, named or first of all words, is text to match, not a path. Once
// named, the first word is the path.
std::vector<bool> PsAnalysis::pattern_words(std::string_view name, std::span<const PsWord> args) {
  std::vector<bool> pattern(args.size(), false);
  if (name != "select-string" && name != "sls" && name != "select-xml") return pattern;
  bool named = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto param = parameter_text(args[k]);
    const std::string lower = param ? unicode_lower(std::string_view(*param).substr(1)) : std::string();
    if (lower.size() > 1 && k + 1 < args.size() &&
        (std::string_view("pattern").starts_with(lower) || std::string_view("xpath").starts_with(lower))) {
      pattern[++k] = true;
      named = true;
    }
  }
  if (!named && !args.empty() && !parameter_text(args[0])) pattern[0] = true;
  return pattern;
}

// Security settings, services and elevation reach beyond this command and this user; a new item in a .git folder
// can be a link into it, and an alias changes what the commands after it run. True once the question is put.
bool PsAnalysis::reaches_beyond_this_command(std::string_view name, std::span<const PsWord> args) {
  for (std::string_view n : {"set-executionpolicy", "new-service", "set-service", "register-scheduledtask",
                             "set-scheduledtask", "register-objectevent", "register-wmievent"})
    if (name == n) {
      opaque(std::string(n) + " changes what runs later or with other rights (not analyzed)", join_display(args));
      return true;
    }
  if (name == "new-item")
    for (const auto& w : args)
      if (in_git_folder(w.static_text().value_or(""))) {
        opaque("a new item that names a .git folder can be a link into it", join_display(args));
        return true;
      }
  if (name == "new-alias" || name == "set-alias" || name == "sal" || name == "nal") {
    opaque("an alias changes what the commands after it run", join_display(args));
    return true;
  }
  return false;
}

void PsAnalysis::generic(std::string_view name, std::span<const PsWord> words) {
  const std::string head_text = *words[0].static_text();
  std::string base(last_component(name));
  auto dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  const bool batch = ext == "bat" || ext == "cmd";
  bool script = batch || ext == "ps1";
  if (ext == "exe" || ext == "com") base = base.substr(0, dot);
  // npm.cmd, yarn.cmd: PowerShell finds these on the search path only, never in the current folder, so the name is
  // the tool's own shim.
  if (batch && cross_platform_tool(common::ascii_lower(base.substr(0, dot)))) {
    base = base.substr(0, dot);
    script = false;
  }
  if (head_text.find_first_of("\\/") != std::string::npos) script = true;
  if (script) out_.emplace_back(Script{"powershell", classify_path(roots_, head_text, state_.context, false)});
  auto args = words.subspan(1);
  const std::vector<bool> pattern = pattern_words(name, args);
  auto searches = [&] { return name == "select-string" || name == "sls"; };
  bool dynamic = false;
  for (std::size_t k = 0; k < args.size(); ++k)
    dynamic = dynamic ||
              (pattern[k]
                   ? !args[k].static_text()
                   : args_dynamic(args.subspan(k, 1)) && !(name == "compress-archive" && folder_of_wildcard(args[k])) &&
                         !(args[k].has_wildcard && searches() && folder_before_path_wildcards(args[k])) &&
                         !content_from_a_group(name, args, k));
  // Measure-Command runs its block here, once: the block's lines are judged as lines.
  const bool judged_words = shows_objects_only(name) || name == "measure-command";
  Exec e{base, {}, judged_words ? args_dynamic_beyond_judged(args) : dynamic};
  for (const auto& w : words) e.args.push_back(w.display_text());
  e.known_form = known_windows_form(e, WindowsShell::powershell);
  const bool native = e.known_form && name.find('-') == std::string_view::npos;
  const std::size_t exec_at = out_.size();
  out_.emplace_back(std::move(e));
  if (name == "start-process")
    for (const auto& w : args)
      if (common::ascii_iequals(w.static_text().value_or(""), "runas")) {
        opaque("Start-Process -Verb RunAs runs with raised rights", join_display(args));
        return;
      }
  if (name == "start-process") {
    start_process(args);
    return;
  }
  const auto texts = program_texts(args);
  if (code_or_archive_read(base, args, texts, exec_at)) return;
  // A cmdlet named with its module (Microsoft.PowerShell.Management\Get-Clipboard) is that cmdlet.
  const std::string program = name.find('-') != std::string_view::npos ? std::string(last_component(name)) : base;
  if (auto found = program_effect(program, texts, windows_program_context(roots_, state_.context, program, piped_))) {
    out_.push_back(effect_operation(*found, program, first_chars(join_display(args), kMaxSnippetChars)));
    if (found->effect == ProgramEffect::runs_fetched_code || found->effect == ProgramEffect::runs_commands) return;
  }
  if (reaches_beyond_this_command(name, args)) return;
  for (const auto& c : kCmdlets)
    if (c.name == name) {
      const std::size_t first = out_.size();
      bind_cmdlet_parameters(c.spec, args, c.name == "get-childitem" || c.name == "get-item",
                             c.name == "compress-archive");
      if (c.name == "expand-archive" && !expanded_members(args))
        opaque("Expand-Archive of an archive whose members were not read (not analyzed)", join_display(args));
      if (walks_folders(name, args)) {
        if (first == out_.size())
          out_.emplace_back(PathAccess{classify_path(roots_, ".", state_.context, false), Access::read});
        note_links_below(roots_, state_.context, out_, first);
        recursive_tree_reach(name, args, first);
      }
      return;
    }
  if (base == "tree" || base == "where") walk_shown_names(base, args);
  for (std::size_t k = 0; k < args.size(); ++k) {
    const PsWord& w = args[k];
    if (pattern[k] || parameter_text(w)) continue;
    if (native && native_switch(base, w.static_text().value_or(""))) continue;
    if (const auto folder = w.has_wildcard && searches() ? folder_before_path_wildcards(w) : std::nullopt) {
      // Select-String reads what lies below, through any link there.
      const std::size_t first = out_.size();
      out_.emplace_back(PathAccess{classify_path(roots_, *folder, state_.context, false), Access::read});
      note_links_below(roots_, state_.context, out_, first);
      continue;
    }
    auto r = resolve(w);
    // An operand naming a path outside the workspace: its kind of access is not known, so a write.
    if (r.zone == Zone::sensitive) out_.emplace_back(PathAccess{std::move(r), Access::read});
    else if (names_outside_path(w) && r.zone != Zone::workspace)
      out_.emplace_back(PathAccess{std::move(r), Access::write});
  }
}

// tree, and where.exe /r DIR, show the names below a folder, through its junctions and links.
void PsAnalysis::walk_shown_names(const std::string& base, std::span<const PsWord> args) {
  const std::size_t first = out_.size();
  for (std::size_t k = 0; k < args.size(); ++k)
    if (base == "where" ? k > 0 && common::ascii_lower(args[k - 1].static_text().value_or("")) == "/r"
                        : !parameter_text(args[k]) && !args[k].static_text().value_or("/").starts_with('/'))
      out_.emplace_back(PathAccess{resolve(args[k]), Access::read});
  if (first == out_.size() && base == "tree")
    out_.emplace_back(PathAccess{classify_path(roots_, ".", state_.context, false), Access::read});
  note_links_below(roots_, state_.context, out_, first);
}

// Inline code, an archive and other interpreters' words: true when they are what decides the program's run.
// Expand-Archive writes each member below its destination, .git\hooks or .vscode too: the members are judged as
// Windows tar's extraction judges them. Without -DestinationPath it makes a folder named after the archive here.
bool PsAnalysis::expanded_members(std::span<const PsWord> args) {
  std::optional<std::string> archive, destination;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto text = args[k].static_text();
    if (!text) return false;
    const std::string lower = common::ascii_lower(*text);
    if (lower.size() > 1 && lower[0] == '-') {
      const std::string_view option = std::string_view(lower).substr(1);
      if (option == "force" || option == "passthru" || option == "verbose") continue;
      if (k + 1 >= args.size()) return false;
      const bool path =
          std::string_view("path").starts_with(option) || std::string_view("literalpath").starts_with(option);
      const bool into = option.size() >= 1 && std::string_view("destinationpath").starts_with(option);
      auto& slot = path ? archive : destination;
      if (!path && !into) return false;
      if (slot) return false;
      slot = args[++k].static_text();
      if (!slot) return false;
      continue;
    }
    // Words by position fill what the names left open, the archive first.
    auto& slot = !archive ? archive : destination;
    if (slot) return false;
    slot = *text;
  }
  if (!archive) return false;
  if (!destination) {
    std::string name(last_component(*archive));
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    destination = name;
  }
  // An archive that is not there, and that nothing before it in the line wrote, makes the cmdlet fail unwritten.
  const ResolvedPath at = classify_path(roots_, *archive, state_.context, false);
  const bool written = std::any_of(out_.begin(), out_.end(), [&](const Operation& op) {
    const auto* p = std::get_if<PathAccess>(&op);
    return p && p->access == Access::write &&
           (!p->target.resolved || !at.resolved || common::ascii_iequals(*p->target.resolved, *at.resolved));
  });
  std::error_code ec;
  if (at.zone == Zone::workspace && at.resolved && !written &&
      std::filesystem::symlink_status(*at.resolved, ec).type() == std::filesystem::file_type::not_found)
    return true;
  const std::vector<std::optional<std::string>> texts = {std::string("-xf"), *archive, std::string("-C"), *destination};
  return record_windows_tar(roots_, state_.context, texts, out_);
}

bool PsAnalysis::code_or_archive_read(const std::string& base, std::span<const PsWord> args,
                                      const std::vector<std::optional<std::string>>& texts, std::size_t exec_at) {
  // A program gets a quoted word as written: PowerShell matches wildcards only for cmdlets' paths.
  if ((std::string_view(base) == "node" && record_node_eval(roots_, state_.context, base, texts, false, out_)) ||
      (base.starts_with("py") && record_python_eval(roots_, state_.context, base, texts, false, out_))) {
    auto& run = std::get<Exec>(out_[exec_at]);
    run.dynamic_args = false;
    run.known_form = known_windows_form(run, WindowsShell::powershell);
    return true;
  }
  if (std::string_view(base) == "tar") {
    if (!record_windows_tar(roots_, state_.context, texts, out_))
      opaque("tar in a form not read (not analyzed)", join_display(args));
    return true;
  }
  if (runs_foreign_code(base, texts)) {
    opaque(base + " payload from PowerShell (not analyzed)", join_display(args));
    return true;
  }
  if (std::string_view(base) == "git" && submodules_from_unjudged_sources(roots_, state_.context, texts, out_)) {
    opaque("git submodule clones from a .gitmodules the line wrote or that names a local path", join_display(args));
    return true;
  }
  if (std::string_view(base) == "git" && runs_repository_programs(roots_, state_.context, texts)) {
    opaque("git runs the repository's hooks or file monitor unconfined (not analyzed)", join_display(args));
    return true;
  }
  // sort.exe's output file, named after /o.
  if (std::string_view(base) == "sort" && std::get<Exec>(out_[exec_at]).known_form)
    for (std::size_t k = 1; k < args.size(); ++k)
      if (names_sort_output(base, args[k - 1].static_text().value_or("")))
        out_.emplace_back(PathAccess{resolve(args[k]), Access::write});
  if (std::string_view(base) == "import-module" || std::string_view(base) == "test-modulemanifest") {
    if (module_loads_no_code(args)) std::get<Exec>(out_[exec_at]).known_form = true;
    return true;
  }
  return false;
}

namespace {

// A file's text up to a size a module's source stays under; none when it cannot be read.
std::optional<std::string> module_text(const std::string& path) { return read_text_up_to(path, 1 << 20); }

// A module's function named like a command the analysis knows would run in its place for the rest of the line.
bool shadows_known_command(const std::string& function) {
  const std::string lower = common::ascii_lower(function);
  if (lower.find('-') == std::string::npos || has_windows_form(lower)) return true;
  // Cmdlets the analysis reads apart from the forms.
  for (std::string_view n : {"foreach-object", "write-output", "set-location", "push-location", "pop-location",
                             "invoke-expression", "start-process", "import-module", "test-modulemanifest"})
    if (lower == n) return true;
  return std::any_of(std::begin(kCmdlets), std::end(kCmdlets), [&](const CmdletEntry& c) { return c.name == lower; }) ||
         std::any_of(std::begin(kAliases), std::end(kAliases), [&](const Alias& a) { return a.cmdlet == lower; });
}

}  // namespace

// "Import-Module .\src\M\M.psd1 -Force", "Test-ModuleManifest …": a workspace module that the line did not write
// and whose loading only defines functions, none named like a command judged here. The shell runs unconfined, so
// any code of the module that runs at import (ScriptsToProcess, a root module's statements, an assembly) asks.
bool PsAnalysis::module_loads_no_code(std::span<const PsWord> args) {
  const PsWord* path = nullptr;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto param = parameter_text(args[k]);
    const std::string lower = common::ascii_lower(param.value_or(""));
    if (param && (lower == "-force" || lower == "-passthru" || lower == "-verbose" || lower == "-disablenamechecking"))
      continue;
    if (param && (lower == "-name" || lower == "-path") && !path && k + 1 < args.size()) continue;
    if (param || path || !args[k].static_text() || args[k].has_wildcard) return false;
    path = &args[k];
  }
  if (!path) return false;
  for (const auto& op : out_)
    if (const auto* a = std::get_if<PathAccess>(&op); a && a->access != Access::read) return false;
  const ResolvedPath manifest = resolve(*path);
  const std::string lower = common::ascii_lower(manifest.raw);
  if (manifest.zone != Zone::workspace || !manifest.resolved ||
      (!lower.ends_with(".psd1") && !lower.ends_with(".psm1")))
    return false;
  const auto text = module_text(*manifest.resolved);
  if (!text) return false;
  out_.emplace_back(PathAccess{manifest, Access::read});
  std::string root = *manifest.resolved;
  if (lower.ends_with(".psd1")) {
    const auto named = manifest_root_module(*text);
    if (!named) return false;
    if (named->empty()) return true;
    root = root.substr(0, root.find_last_of('\\') + 1) + *named;
  }
  const ResolvedPath module = classify_path(roots_, root, state_.context, false);
  const auto code = module.zone == Zone::workspace && module.resolved ? module_text(*module.resolved) : std::nullopt;
  const auto functions = code ? module_functions(*code) : std::nullopt;
  if (!functions) return false;
  out_.emplace_back(PathAccess{module, Access::read});
  return std::none_of(functions->begin(), functions->end(), shadows_known_command);
}

// A recursive copy brings the files below its source that tools run later; a recursive deletion by -Include or
// -Filter removes the matches inside the .git folders below its path.
void PsAnalysis::recursive_tree_reach(std::string_view cmdlet, std::span<const PsWord> args, std::size_t first) {
  const bool copies = cmdlet == "copy-item";
  if (!copies && cmdlet != "remove-item") return;
  std::vector<std::string> patterns;
  bool unknown_pattern = false;
  for (std::size_t k = 0; !copies && k < args.size(); ++k) {
    const auto param = parameter_text(args[k]);
    if (!param) continue;
    const std::string lower = unicode_lower(std::string_view(*param).substr(1));
    if (lower.size() < 2 ||
        (!std::string_view("include").starts_with(lower) && !std::string_view("filter").starts_with(lower)))
      continue;
    do {
      const auto value = k + 1 < args.size() ? args[k + 1].static_text() : std::nullopt;
      if (value) patterns.push_back(*value);
      else unknown_pattern = true;
      ++k;
    } while (k + 1 < args.size() && args[k + 1].after_comma);
  }
  if (!copies && patterns.empty() && !unknown_pattern) return;
  for (std::size_t at = first; at < out_.size(); ++at) {
    const auto* access = std::get_if<PathAccess>(&out_[at]);
    if (!access || access->access != (copies ? Access::read : Access::delete_) || !access->target.resolved) continue;
    std::string folder = *access->target.resolved;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) folder = folder.substr(0, folder.find_last_of("\\/"));
    const bool reaches =
        copies ? runs_later_below(folder)
               : unknown_pattern || std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
                   return picks_git_own_name(p) || git_match_below(folder, p);
                 });
    if (reaches) {
      opaque(copies ? "a recursive copy brings files that run later"
                    : "a deletion below the folder reaches a repository's own files",
             first_chars(join_display(args), kMaxSnippetChars));
      return;
    }
  }
}

void PsAnalysis::push_bound(PsAccess access, ResolvedPath target) {
  // A change of a listing's items reaches whatever the listed folder holds.
  if (access != PsAccess::read && access != PsAccess::run &&
      ((pipe_source_ && target == *pipe_source_) || (state_.pipeline_item && target == *state_.pipeline_item)))
    note_kept_entries_below(target, access == PsAccess::write ? Access::write : Access::delete_, out_);
  switch (access) {
    case PsAccess::read: out_.emplace_back(PathAccess{std::move(target), Access::read}); break;
    case PsAccess::write: out_.emplace_back(PathAccess{std::move(target), Access::write}); break;
    case PsAccess::delete_: out_.emplace_back(PathAccess{std::move(target), Access::delete_}); break;
    case PsAccess::move_source:
      out_.emplace_back(PathAccess{target, Access::read});
      out_.emplace_back(PathAccess{std::move(target), Access::delete_});
      break;
    case PsAccess::run: out_.emplace_back(Script{"powershell", std::move(target)}); break;
  }
}

void PsAnalysis::bind_cmdlet_parameters(const CmdletSpec& spec, std::span<const PsWord> args, bool lists_items,
                                        bool packs_items) {
  // An archiver copies the files a wildcard matches into the archive and shows none of them: it reads no more than
  // the whole folder would give it.
  auto resolve = [&](const PsWord& w, PsAccess access) {
    if (packs_items && access == PsAccess::read)
      if (const auto folder = folder_of_wildcard(w)) return classify_path(roots_, *folder, state_.context, false);
    return this->resolve(w);
  };
  std::size_t positional = 0;
  std::optional<ResolvedPath> elsewhere;  // what a filter naming another folder lists
  bool bound = false;                     // the primary target (what pipeline input would bind to) is given
  const PsAccess primary = spec.positional.empty() ? spec.named.front().access : spec.positional.front();
  // The further elements of a comma list after args[k] go where args[k] went.
  auto list_rest = [&](std::size_t& k, PsAccess access) {
    while (k + 1 < args.size() && args[k + 1].after_comma) push_bound(access, resolve(args[++k], access));
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto param = parameter_text(args[k]);
    if (!param) {
      if (positional < spec.positional.size()) {
        const PsAccess access = spec.positional[positional++];
        if (access == PsAccess::read && plain_environment_item(args[k])) {
          bound = bound || access == primary;
          continue;
        }
        if (lists_items && access == primary) listed_ = resolve(args[k], access);
        push_bound(access, resolve(args[k], access));
        list_rest(k, access);
        bound = bound || access == primary;
      } else if (!spec.positional.empty()) {
        // More operands than the cmdlet takes by position: a parameter before them took a value this
        // table does not know of, so one of them is the real target.
        push_bound(primary, resolve(args[k], primary));
        list_rest(k, primary);
      }
      continue;
    }
    std::string lower = unicode_lower(std::string_view(*param).substr(1));
    std::optional<std::string> inline_value;
    if (auto colon = lower.find(':'); colon != std::string::npos) {
      inline_value = lower.substr(colon + 1);
      lower.resize(colon);
    }
    const Named* entry = nullptr;
    for (const auto& n : spec.named)
      if (n.name.starts_with(lower)) {
        entry = &n;
        break;
      }
    if (entry && entry->access == PsAccess::read && !inline_value && k + 1 < args.size() &&
        plain_environment_item(args[k + 1])) {
      bound = bound || entry->access == primary;
      ++k;
      continue;
    }
    if (entry) {
      std::optional<ResolvedPath> target;
      if (inline_value) target = classify_path(roots_, *inline_value, state_.context, false);
      else if (k + 1 < args.size()) target = resolve(args[++k], entry->access);
      if (target && lists_items && entry->access == primary) listed_ = target;
      if (target) push_bound(entry->access, std::move(*target));
      list_rest(k, entry->access);
      bound = bound || entry->access == primary;
      continue;
    }
    // A filter goes to the file system with the folder before it: "..\*" or a rooted one lists another folder.
    if (lists_items && lower.size() >= 4 && std::string_view("filter").starts_with(lower)) {
      const auto value = inline_value ? inline_value : k + 1 < args.size() ? args[k + 1].static_text() : std::nullopt;
      if (!value || value->find_first_of("\\/:") != std::string::npos || *value == "..") {
        elsewhere = classify_unresolved_path(value.value_or("(filter)"));
        push_bound(PsAccess::read, *elsewhere);
      }
    }
    if (is_prefix_of_common(lower) && !inline_value) ++k;
  }
  if (elsewhere) {
    listed_ = std::move(elsewhere);
    return;
  }
  // Items piped in are what the cmdlet reads, writes, removes or moves when no path was given. A folder's
  // listing holds whatever lies there, secrets too, and a piped text may name any file: a read takes only the
  // files of a one-folder wildcard.
  if (piped_ && !bound) {
    const bool known = pipe_source_ && (primary != PsAccess::read || piped_files_);
    push_bound(primary, known ? *pipe_source_ : classify_unresolved_path("(pipeline input)"));
    // Written item by item, a folder's listing writes the files below it that run later, which the folder's own
    // write does not show.
    if (known && primary == PsAccess::write && pipe_source_->resolved && runs_later_below(*pipe_source_->resolved))
      push_bound(primary, classify_unresolved_path("(pipeline input)"));
  }
  if (!bound && lists_items && state_.context.cwd)
    listed_ = classify_path(roots_, state_.context.cwd->to_text(), state_.context, false);
}

// Start-Process runs its file with the argument list: a shell there runs a payload.
void PsAnalysis::start_process(std::span<const PsWord> args) {
  const PsWord* file = nullptr;
  std::optional<std::string> file_inline;
  std::vector<const PsWord*> arguments;
  std::optional<std::string> arguments_inline;
  const PsWord* directory = nullptr;
  std::optional<std::string> directory_inline;
  std::size_t positional = 0;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto param = parameter_text(args[k]);
    if (!param) {
      if (positional == 0) file = &args[k];
      else arguments.push_back(&args[k]);
      ++positional;
      continue;
    }
    std::string raw = param->substr(1);
    std::string lower = unicode_lower(raw);
    std::optional<std::string> inline_value;
    if (auto colon = lower.find(':'); colon != std::string::npos) {
      inline_value = raw.substr(colon + 1);
      lower.resize(colon);
    }
    auto take = [&](const PsWord*& word, std::optional<std::string>& text) {
      if (inline_value) text = inline_value;
      else if (k + 1 < args.size()) word = &args[++k];
    };
    if (std::string_view("filepath").starts_with(lower) || lower == "path" || lower == "pspath") {
      take(file, file_inline);
    } else if (std::string_view("argumentlist").starts_with(lower) || lower == "args") {
      if (inline_value) arguments_inline = inline_value;
      // The list is taken whole: quoted values that begin with "-" and further comma elements included.
      while (!inline_value && k + 1 < args.size() && (!parameter_text(args[k + 1]) || args[k + 1].after_comma))
        arguments.push_back(&args[++k]);
    } else if (lower.size() >= 2 && std::string_view("workingdirectory").starts_with(lower)) {
      take(directory, directory_inline);
    } else if (lower.size() >= 15 && std::string_view("redirectstandardinput").starts_with(lower)) {
      const PsWord* w = nullptr;
      std::optional<std::string> t;
      take(w, t);
      if (t) push_bound(PsAccess::read, classify_path(roots_, *t, state_.context, false));
      else if (w) push_bound(PsAccess::read, resolve(*w));
    } else if (lower.size() >= 9 && (std::string_view("redirectstandardoutput").starts_with(lower) ||
                                     std::string_view("redirectstandarderror").starts_with(lower))) {
      const PsWord* w = nullptr;
      std::optional<std::string> t;
      take(w, t);
      if (t) push_bound(PsAccess::write, classify_path(roots_, *t, state_.context, false));
      else if (w) push_bound(PsAccess::write, resolve(*w));
    } else if (is_prefix_of_common(lower) || lower == "verb" || lower == "windowstyle" || lower == "environment") {
      if (!inline_value) ++k;
    }
  }
  if (file_inline) push_bound(PsAccess::run, classify_path(roots_, *file_inline, state_.context, false));
  else if (file) push_bound(PsAccess::run, resolve(*file));
  if (arguments.empty() && !arguments_inline) return;
  std::optional<std::string> program = file_inline;
  if (!program && file) program = file->static_text();
  std::string text;
  bool dynamic = !program;
  if (program) text = *program;
  if (arguments_inline) text += " " + *arguments_inline;
  std::vector<PsWord> shown;
  for (const PsWord* w : arguments) {
    auto t = w->static_text();
    if (!t) dynamic = true;
    else text += " " + *t;
    shown.push_back(*w);
  }
  if (dynamic) {
    opaque("Start-Process with dynamic program or arguments", join_display(shown));
    return;
  }
  // Shells and interpreters other than cmd and PowerShell run a payload of another language.
  std::string base = unicode_lower(last_component(*program));
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  if (base != "cmd" && base != "pwsh" && base != "powershell") {
    std::vector<std::optional<std::string>> texts;
    for (const PsWord* w : arguments) texts.push_back(w->static_text());
    if (arguments_inline) texts.push_back(*arguments_inline);
    if (runs_foreign_code(base, texts)) {
      opaque("Start-Process of " + base + " with its arguments (not analyzed)", join_display(shown));
      return;
    }
  }
  AnalysisState copy = state_;
  if (directory_inline || directory) {
    std::optional<std::string> d = directory_inline;
    if (!d) d = directory->static_text();
    Resolution r;
    if (d) r = resolve_windows_path(roots_, *d, copy.context);
    if (r.kind == Resolution::Kind::Absolute) copy.context.set_cwd(r.path);
    else copy.context.forget_cwd();
  }
  analyze_powershell_nested(roots_, text, copy, depth_ + 1, out_);
}

void PsAnalysis::set_location(std::span<const PsWord> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto t = args[k].static_text();
    if (t && !t->empty() && (*t)[0] == '-') {
      std::string raw = t->substr(1);
      std::string lower = unicode_lower(raw);
      std::optional<std::string> inline_value;
      if (auto colon = lower.find(':'); colon != std::string::npos) {
        inline_value = raw.substr(colon + 1);
        lower.resize(colon);
      }
      if (std::string_view("path").starts_with(lower) || std::string_view("literalpath").starts_with(lower)) {
        if (inline_value) set_location_to(*inline_value, nullptr);
        else if (k + 1 < args.size()) {
          const PsWord& target = args[k + 1];
          auto st = target.static_text();
          set_location_to(st ? *st : std::string(), &target);
        }
        return;
      }
      if (is_prefix_of_common(lower) && !inline_value) ++k;
      continue;
    }
    set_location_to(t ? *t : std::string(), &args[k]);
    return;
  }
}

void PsAnalysis::set_location_to(const std::string& text, const PsWord* word) {
  if (word && !word->static_text()) {
    state_.context.forget_cwd();
    opaque("Set-Location to dynamic path — cwd untracked from here", word->display_text());
    return;
  }
  auto r = resolve_windows_path(roots_, text, state_.context);
  switch (r.kind) {
    case Resolution::Kind::Absolute:
      out_.emplace_back(Cwd{ResolvedPath{text, r.path.to_text(), roots_.zone_of(r.path)}});
      state_.context.set_cwd(r.path);
      return;
    case Resolution::Kind::Provider:
      state_.context.forget_cwd();
      opaque("Set-Location to a provider drive — cwd untracked from here", text);
      return;
    case Resolution::Kind::Unresolved:
      state_.context.forget_cwd();
      opaque("Set-Location target unresolvable — cwd untracked from here", text);
      return;
  }
}

}  // namespace

void analyze_powershell_text(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                             Operations& out) {
  if (has_typographic_quotes(text)) PsAnalysis(roots, state, depth, out).run(with_ascii_quotes(text, true));
  else PsAnalysis(roots, state, depth, out).run(text);
}

Operations analyze_powershell_text(const PathRoots& roots, std::string_view text, std::string_view cwd) {
  Operations out;
  AnalysisState state = new_analysis_state(cwd);
  analyze_powershell_text(roots, text, state, 0, out);
  note_fetched_runs(out, false);
  return out;
}

}  // namespace vantro::policy_core::windows
