// perl reads `/`, `<`, `?`, `%`, `*` and `&` by what it expects next: a term (a pattern, a file read, a hash, a
// glob, a sub call) or an operator. The reader keeps the same expectation and refuses wherever the two could part.
#include "perl_line_program.hpp"

#include <algorithm>
#include <iterator>

namespace vantro::policy_core {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Keywords, list and unary operators only: after each perl expects a term, as the reader does. None runs a
// command, opens a file or evaluates text.
constexpr std::string_view kPerlLineBuiltins[] = {
    "print",  "printf",  "say",   "if",      "unless", "elsif",  "else",    "for",     "foreach", "while",
    "until",  "and",     "or",    "not",     "xor",    "eq",     "ne",      "lt",      "gt",      "le",
    "ge",     "cmp",     "x",     "length",  "lc",     "uc",     "lcfirst", "ucfirst", "join",    "split",
    "substr", "sprintf", "abs",   "int",     "sqrt",   "scalar", "defined", "chomp",   "chop",    "exists",
    "keys",   "values",  "sort",  "reverse", "next",   "last",   "my",      "END",     "BEGIN",   "index",
    "rindex", "push",    "shift", "pop",     "ord",    "chr",    "grep",    "map"};

bool perl_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool perl_ident_char(char c) { return perl_ident_start(c) || (c >= '0' && c <= '9'); }
bool perl_digit(char c) { return c >= '0' && c <= '9'; }

// The end of a variable's name after its sigil (at `k`): the line's fields (F), $_, $., captures and the
// program's own lower-case names. perl's other globals (%ENV, @ARGV, $0's kin) and package names are not read.
std::size_t perl_variable_end(std::string_view code, std::size_t k, char sigil) {
  if (k >= code.size()) return kNone;
  if (sigil == '$' && code[k] == '.') return k + 1;
  if (sigil == '$' && perl_digit(code[k])) {
    while (k < code.size() && perl_digit(code[k])) ++k;
    return k;
  }
  if (sigil == '$' && code[k] == '#') ++k;  // $#F, the last index
  if (k >= code.size() || !perl_ident_start(code[k])) return kNone;
  const std::size_t start = k;
  while (k < code.size() && perl_ident_char(code[k])) ++k;
  const std::string_view name = code.substr(start, k - start);
  if (name != "F" && !(name[0] >= 'a' && name[0] <= 'z') && name[0] != '_') return kNone;
  // "::" and the old "'" name a package's variable.
  if (k < code.size() && (code[k] == ':' || code[k] == '\'')) return kNone;
  return k;
}

// A double-quoted text interpolates variables only: "$F[1]" with a literal index, never "@{[ ]}", "${\ }", a
// subscript's expression or a method's call.
std::size_t perl_text_end(std::string_view code, std::size_t k) {
  for (++k; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '"') return k + 1;
    if (c == '\\') {
      if (k + 1 >= code.size() || std::string_view("tn\\\"$@0aerx").find(code[k + 1]) == kNone) return kNone;
      ++k;
    } else if (c == '$' || (c == '@' && k + 1 < code.size() &&
                            (perl_ident_start(code[k + 1]) || std::string_view("{$:").find(code[k + 1]) != kNone))) {
      std::size_t e = perl_variable_end(code, k + 1, c);
      if (e == kNone) return kNone;
      if (c == '$' && e < code.size() && code[e] == '[') {
        std::size_t j = e + 1 + (e + 1 < code.size() && code[e + 1] == '-');
        const std::size_t digits = j;
        while (j < code.size() && perl_digit(code[j])) ++j;
        if (j == digits || j >= code.size() || code[j] != ']') return kNone;
        e = j + 1;
      }
      if (e < code.size() && (code[e] == '{' || code[e] == '[' || code.substr(e, 2) == "->")) return kNone;
      k = e - 1;
    }
  }
  return kNone;
}

// A /pattern/ ends at the first unescaped slash, as perl finds it; it may not interpolate, run code ((?{ })) or
// evaluate.
std::size_t perl_pattern_end(std::string_view code, std::size_t k) {
  for (++k; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '\\') {
      ++k;
      continue;
    }
    if (c == '/') break;
    const char after = k + 1 < code.size() ? code[k + 1] : '/';
    if (c == '$' && after != ')' && after != '|' && after != '/') return kNone;
    if (c == '@' && (perl_ident_start(after) || std::string_view("{$:").find(after) != kNone)) return kNone;
    if (c == '(' && after == '?') return kNone;
  }
  if (k >= code.size()) return kNone;
  for (++k; k < code.size() && perl_ident_char(code[k]); ++k)
    if (std::string_view("msixpgcnoadlu").find(code[k]) == kNone) return kNone;
  return k;
}

}  // namespace

bool plain_perl_program(std::string_view code) {
  enum class Next { term, op, either };  // either: after a '}' or a '++', where perl could read both
  Next next = Next::term;
  for (std::size_t k = 0; k < code.size();) {
    const char c = code[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++k;
    } else if (c == '#') {
      k = std::min(code.find('\n', k), code.size());
    } else if (c == '\'') {
      for (++k; k < code.size() && code[k] != '\''; ++k)
        if (code[k] == '\\') ++k;
      if (k >= code.size()) return false;
      ++k;
      next = Next::op;
    } else if (c == '"') {
      k = perl_text_end(code, k);
      next = Next::op;
    } else if (perl_digit(c)) {
      while (k < code.size() && (perl_ident_char(code[k]) || code[k] == '.')) ++k;
      next = Next::op;
    } else if (c == '$' || c == '@' || (c == '%' && next == Next::term)) {
      k = perl_variable_end(code, k + 1, c);
      next = Next::op;
    } else if (perl_ident_start(c)) {
      const std::size_t start = k;
      while (k < code.size() && perl_ident_char(code[k])) ++k;
      const std::string_view word = code.substr(start, k - start);
      if (k < code.size() &&
          (code[k] == ':' || (code[k] == '\'' && k + 1 < code.size() && perl_ident_start(code[k + 1]))))
        return false;
      if (std::find(std::begin(kPerlLineBuiltins), std::end(kPerlLineBuiltins), word) == std::end(kPerlLineBuiltins))
        return false;
      next = Next::term;
    } else if (c == '/' && next == Next::term) {
      k = perl_pattern_end(code, k);
      next = Next::op;
    } else if (c == '(' || c == '[' || c == '{' || c == ',' || c == ';') {
      ++k;
      next = Next::term;
    } else if (c == ')' || c == ']' || c == '}') {
      ++k;
      next = c == '}' ? Next::either : Next::op;
    } else if (const std::string_view chars = next == Next::term ? "!-+~" : "=!~+-.|^<>?*%&:/";
               chars.find(c) != kNone && (next != Next::either || std::string_view("/<?*%&").find(c) == kNone)) {
      // A run of operator characters, as perl takes them after a term (a slash only first: "=~/x/"); a unary one
      // before a term.
      const std::size_t start = k;
      for (++k; k < code.size() && code[k] != '/' && chars.find(code[k]) != kNone;) ++k;
      const std::string_view run = code.substr(start, k - start);
      if (run.find("->") != kNone || run.find("::") != kNone || run.find("<<") != kNone ||
          (run.find('&') != kNone && run.find("&&") == kNone) || run.find("//") != kNone)
        return false;
      next = run.ends_with("++") || run.ends_with("--") ? Next::either : Next::term;
    } else {
      return false;  // backticks, a reference's backslash, a glob, a file read, a sub call
    }
    if (k == kNone) return false;
  }
  return true;
}

std::optional<std::size_t> perl_line_program(const std::vector<std::string>& words) {
  bool program = false;
  std::size_t k = 0;
  for (; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "--") {
      ++k;
      break;
    }
    if (w.size() < 2 || w[0] != '-') break;
    if (w[1] == 'F') {
      // The split pattern goes into split /.../ as written: one pattern, nothing that runs or interpolates.
      std::string_view f = std::string_view(w).substr(2);
      if (f.size() > 2 && f.front() == '/' && f.back() == '/') f = f.substr(1, f.size() - 2);
      if (f.empty() || f.find_first_of("/'\"(?{}$@#`") != kNone) return std::nullopt;
      continue;
    }
    for (std::size_t c = 1; c < w.size(); ++c) {
      const char s = w[c];
      if (s == 'e' || s == 'E') {
        std::string_view code;
        if (c + 1 < w.size()) code = std::string_view(w).substr(c + 1);
        else if (k + 1 < words.size()) code = words[++k];
        else return std::nullopt;
        if (!plain_perl_program(code)) return std::nullopt;
        program = true;
        break;
      }
      if (s == 'l' || s == '0') {
        while (c + 1 < w.size() && perl_digit(w[c + 1])) ++c;
      } else if (s != 'n' && s != 'a' && s != 'p' && s != 'w') {
        return std::nullopt;
      }
    }
  }
  if (!program) return std::nullopt;
  // The loop opens each file by perl's two-argument open: a mode at the front of a name, or a "|" at its end,
  // would write the file or run it.
  for (std::size_t f = k; f < words.size(); ++f) {
    const std::string& w = words[f];
    if (w == "-") continue;
    // open trims every kind of blank from both ends before it reads the mode.
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    if (w.empty() || std::string_view("<>+|&-").find(w.front()) != kNone || kBlank.find(w.front()) != kNone ||
        w.back() == '|' || kBlank.find(w.back()) != kNone)
      return std::nullopt;
  }
  return k;
}

bool perl_line_program_words(std::span<const std::string> words) {
  return perl_line_program(std::vector<std::string>(words.begin(), words.end())).has_value();
}

std::optional<PerlEdit> perl_edit_or_reads(const std::vector<std::string>& words) {
  if (auto edit = perl_substitution(words)) return edit;
  if (const auto first = perl_line_program(words)) return PerlEdit{false, *first};
  return std::nullopt;
}

}  // namespace vantro::policy_core
