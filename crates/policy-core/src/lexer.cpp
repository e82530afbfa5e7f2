#include "vantro/policy_core/lexer.hpp"

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"
#include "shell_arithmetic.hpp"

namespace vantro::policy_core {

std::optional<std::string> Word::literal_text() const {
  std::string out;
  for (const auto& p : parts) {
    if (p.kind != WordPart::Kind::Literal) return std::nullopt;
    out += p.text;
  }
  return out;
}

bool Word::is_dynamic() const {
  for (const auto& p : parts)
    if (p.kind != WordPart::Kind::Literal) return true;
  return false;
}

bool Word::has_substitution() const {
  for (const auto& p : parts) {
    if (p.kind == WordPart::Kind::CommandSubst || p.kind == WordPart::Kind::ProcessSubst) return true;
    // ${a:-$(cmd)} and $((1+`cmd`)) run what they hold.
    if (p.kind == WordPart::Kind::Param &&
        (p.text.find("$(") != std::string::npos || p.text.find('`') != std::string::npos ||
         p.text.find("<(") != std::string::npos || p.text.find(">(") != std::string::npos))
      return true;
  }
  return false;
}

std::string Word::render() const {
  std::string out;
  for (const auto& p : parts) {
    switch (p.kind) {
      case WordPart::Kind::Literal: out += p.text; break;
      case WordPart::Kind::Param:
        out += '$';
        out += p.text;
        break;
      case WordPart::Kind::CommandSubst:
        out += "$(";
        out += p.text;
        out += ')';
        break;
      case WordPart::Kind::ProcessSubst:
        out += p.output ? ">(" : "<(";
        out += p.text;
        out += ')';
        break;
    }
  }
  return out;
}

void Word::push_char(char c) {
  if (parts.empty() || parts.back().kind != WordPart::Kind::Literal) parts.push_back({});
  parts.back().text += c;
}

void Word::push_text(std::string_view text) {
  if (parts.empty() || parts.back().kind != WordPart::Kind::Literal) parts.push_back({});
  parts.back().text += text;
}

namespace {

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  bool run(std::vector<Token>& out);
  // Scans the whole input as the body of a heredoc with an unquoted delimiter.
  bool scan_heredoc_body(Word& w);
  const std::string& error() const { return error_; }

 private:
  struct Pending {
    std::string delimiter;
    std::size_t token;
    bool expands;
    bool strips_tabs;  // <<- drops leading tabs from the body's lines and the delimiter's
  };

  bool at(std::size_t k, char c) const { return k < s_.size() && s_[k] == c; }
  bool fail(const char* message) {
    error_ = message;
    return false;
  }
  bool scan_word(Word& w, bool& quoted);
  bool scan_double(Word& w);
  bool scan_expanding(Word& w, bool quoted);
  bool scan_dollar(Word& w, bool in_double);
  bool scan_arithmetic_command(std::vector<Token>& out);
  bool scan_paren_body(std::string& body);
  bool scan_backtick(std::string& body);
  bool scan_redirect(std::optional<std::uint32_t> fd, std::vector<Token>& out);
  bool consume_heredocs(std::vector<Token>& out);

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Pending> pending_;
  std::string error_;
};

bool Lexer::run(std::vector<Token>& out) {
  const std::size_t n = s_.size();
  while (i_ < n) {
    char c = s_[i_];
    Token t;
    switch (c) {
      case ' ':
      case '\t':
      case '\r': ++i_; continue;
      case '\n':
        ++i_;
        if (!consume_heredocs(out)) return false;
        t.kind = Token::Kind::Separator;
        out.push_back(std::move(t));
        continue;
      case '#':
        while (i_ < n && s_[i_] != '\n') ++i_;
        continue;
      case '&':
        if (at(i_ + 1, '>')) {
          t.kind = Token::Kind::Redirect;
          if (at(i_ + 2, '>')) {
            t.op = RedirectOp::Append;
            i_ += 3;
          } else {
            t.op = RedirectOp::Out;
            i_ += 2;
          }
        } else if (at(i_ + 1, '&')) {
          t.kind = Token::Kind::AndIf;
          i_ += 2;
        } else {
          t.kind = Token::Kind::Background;
          ++i_;
        }
        out.push_back(std::move(t));
        continue;
      case '|':
        if (at(i_ + 1, '|')) {
          t.kind = Token::Kind::OrIf;
          i_ += 2;
        } else {
          t.kind = Token::Kind::Pipe;
          ++i_;
        }
        out.push_back(std::move(t));
        continue;
      case '(':
        if (scan_arithmetic_command(out)) continue;
        t.kind = Token::Kind::LeftParen;
        ++i_;
        out.push_back(std::move(t));
        continue;
      case ')':
        t.kind = Token::Kind::RightParen;
        ++i_;
        out.push_back(std::move(t));
        continue;
      case ';':
        t.kind = Token::Kind::Separator;
        i_ += at(i_ + 1, ';') ? 2 : 1;
        out.push_back(std::move(t));
        continue;
      case '<':
      case '>':
        if (!scan_redirect(std::nullopt, out)) return false;
        continue;
      default: break;
    }
    if (is_ascii_digit(c)) {
      std::size_t j = i_;
      while (j < n && is_ascii_digit(s_[j])) ++j;
      if (j < n && (s_[j] == '<' || s_[j] == '>')) {
        std::uint64_t fd = 0;
        for (std::size_t k = i_; k < j; ++k) {
          fd = fd * 10 + static_cast<std::uint64_t>(s_[k] - '0');
          if (fd > 4294967295ULL) fd = 4294967295ULL;
        }
        i_ = j;
        if (!scan_redirect(static_cast<std::uint32_t>(fd), out)) return false;
        continue;
      }
    }
    Word w;
    bool quoted = false;
    if (!scan_word(w, quoted)) return false;
    if (!w.parts.empty()) {
      t.kind = Token::Kind::Word;
      t.word = std::move(w);
      out.push_back(std::move(t));
    }
  }
  return true;
}

bool Lexer::scan_word(Word& w, bool& quoted) {
  const std::size_t n = s_.size();
  while (i_ < n) {
    char c = s_[i_];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '&':
      case '(':
      case ')':
      case ';':
      case '<':
      case '>':
      case '|': return true;
      case '*':
      case '?':
      case '[':
      case '{':
        w.has_pattern = true;
        if (w.parts.size() <= 1 && (w.parts.empty() || w.parts[0].kind == WordPart::Kind::Literal))
          w.pattern_at.push_back(static_cast<std::uint32_t>(w.parts.empty() ? 0 : w.parts[0].text.size()));
        w.push_char(c);
        ++i_;
        break;
      case ']':
        // Where an unquoted '[' class closes; no pattern by itself.
        if (w.parts.size() <= 1 && (w.parts.empty() || w.parts[0].kind == WordPart::Kind::Literal))
          w.pattern_at.push_back(static_cast<std::uint32_t>(w.parts.empty() ? 0 : w.parts[0].text.size()));
        w.push_char(c);
        ++i_;
        break;
      case '\\':
        quoted = true;
        if (i_ + 1 < n) {
          if (s_[i_ + 1] != '\n') w.push_char(s_[i_ + 1]);
          i_ += 2;
        } else {
          w.push_char('\\');
          ++i_;
        }
        break;
      case '\'': {
        quoted = true;
        std::size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return fail("unterminated single quote");
        w.push_text(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        break;
      }
      case '"':
        quoted = true;
        ++i_;
        if (!scan_double(w)) return false;
        if (w.parts.empty()) w.parts.push_back({});
        break;
      case '$':
        if (!scan_dollar(w, false)) return false;
        break;
      case '`': {
        std::string body;
        if (!scan_backtick(body)) return false;
        w.parts.push_back({WordPart::Kind::CommandSubst, std::move(body), false});
        break;
      }
      default:
        w.push_char(c);
        ++i_;
        break;
    }
  }
  return true;
}

bool Lexer::scan_double(Word& w) { return scan_expanding(w, true); }

// Backslash escapes, parameters and command substitutions: inside double quotes up to the closing quote,
// or through the whole text of an expanding here-document body.
bool Lexer::scan_expanding(Word& w, bool quoted) {
  const std::size_t n = s_.size();
  while (i_ < n) {
    char c = s_[i_];
    if (quoted && c == '"') {
      ++i_;
      return true;
    }
    if (c == '\\' && i_ + 1 < n) {
      char d = s_[i_ + 1];
      if (d == '$' || d == '`' || d == '\\' || (quoted && d == '"')) w.push_char(d);
      else if (d != '\n') {
        w.push_char('\\');
        w.push_char(d);
      }
      i_ += 2;
      continue;
    }
    if (c == '\\' && quoted) break;
    if (c == '$') {
      if (!scan_dollar(w, true)) return false;
      continue;
    }
    if (c == '`') {
      std::string body;
      if (!scan_backtick(body)) return false;
      w.parts.push_back({WordPart::Kind::CommandSubst, std::move(body), false, quoted});
      continue;
    }
    w.push_char(c);
    ++i_;
  }
  return quoted ? fail("unterminated double quote") : true;
}

// "((i++))" computes, as $((...)) does, instead of opening two subshells. Text holding an expansion is taken so
// too, as the shell does: what it expands to is evaluated again as an expression (a[$(...)] runs), and a word
// that is not plain arithmetic asks. Any other text keeps the subshells, whose commands are judged as before.
bool Lexer::scan_arithmetic_command(std::vector<Token>& out) {
  // "(((": subshells around an arithmetic command are left to nest as they are; a long text is no counter.
  constexpr std::size_t kMaxArithmetic = 1024;
  if (!at(i_ + 1, '(') || at(i_ + 2, '(') || (!out.empty() && out.back().kind == Token::Kind::LeftParen)) return false;
  // for ((i = 0; i < n; i++)): the header's three expressions.
  const bool header = !out.empty() && out.back().kind == Token::Kind::Word && out.back().word.literal_text() == "for";
  int depth = 0;
  for (std::size_t j = i_ + 2; j < s_.size() && j < i_ + kMaxArithmetic; ++j) {
    const char c = s_[j];
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (c == ')') {
      if (!at(j + 1, ')') ||
          (j + 2 < s_.size() && std::string_view(" \t\n;&|)").find(s_[j + 2]) == std::string_view::npos))
        return false;
      Token t;
      t.kind = Token::Kind::Word;
      t.word.push_text(s_.substr(i_, j + 2 - i_));
      t.word.arithmetic = true;
      out.push_back(std::move(t));
      i_ = j + 2;
      return true;
    } else if (depth == 0 && !header && (c == ';' || c == '\n')) {
      return false;
    }
  }
  return false;
}

bool Lexer::scan_dollar(Word& w, bool in_double) {
  const std::size_t n = s_.size();
  if (i_ + 1 >= n) {
    w.push_char('$');
    ++i_;
    return true;
  }
  char d = s_[i_ + 1];
  if (d == '(') {
    std::string body;
    if (at(i_ + 2, '(')) {
      i_ += 3;
      if (!scan_paren_body(body)) return false;
      if (at(i_, ')')) ++i_;
      w.parts.push_back({WordPart::Kind::Param, "((" + body + "))", false});
    } else {
      i_ += 2;
      if (!scan_paren_body(body)) return false;
      w.parts.push_back({WordPart::Kind::CommandSubst, std::move(body), false, in_double});
    }
    return true;
  }
  if (d == '{') {
    std::size_t j = i_ + 2;
    int depth = 1;
    while (j < n) {
      if (s_[j] == '{') ++depth;
      else if (s_[j] == '}' && --depth == 0) break;
      ++j;
    }
    if (j >= n) return fail("unterminated ${");
    w.parts.push_back({WordPart::Kind::Param, std::string(s_.substr(i_ + 2, j - i_ - 2)), false});
    i_ = j + 1;
    return true;
  }
  if (d == '\'' && !in_double) {
    // ANSI-C quoting decodes escapes at run time: the word is not static text.
    std::size_t j = i_ + 2;
    while (j < n && s_[j] != '\'') j += (s_[j] == '\\' && j + 1 < n) ? 2 : 1;
    if (j >= n) return fail("unterminated single quote");
    w.parts.push_back({WordPart::Kind::Param, std::string(s_.substr(i_ + 1, j - i_)), false});
    i_ = j + 1;
    return true;
  }
  if (d == '"' && !in_double) {
    // Locale translation: the text may be replaced at run time.
    i_ += 2;
    Word inner;
    if (!scan_double(inner)) return false;
    auto literal = inner.literal_text();
    if (literal) {
      w.parts.push_back({WordPart::Kind::Param, "\"" + *literal + "\"", false});
    } else {
      w.parts.push_back({WordPart::Kind::Param, "\"\"", false});
      for (auto& p : inner.parts) {
        if (p.kind == WordPart::Kind::Literal) w.push_text(p.text);
        else w.parts.push_back(std::move(p));
      }
    }
    return true;
  }
  if (is_ascii_alpha(d) || d == '_') {
    std::size_t j = i_ + 1;
    while (j < n && (is_ascii_alnum(s_[j]) || s_[j] == '_')) ++j;
    w.parts.push_back({WordPart::Kind::Param, std::string(s_.substr(i_ + 1, j - i_ - 1)), false});
    i_ = j;
    return true;
  }
  if (is_ascii_digit(d) || d == '!' || d == '#' || d == '$' || d == '*' || d == '-' || d == '?' || d == '@') {
    w.parts.push_back({WordPart::Kind::Param, std::string(1, d), false});
    i_ += 2;
    return true;
  }
  w.push_char('$');
  ++i_;
  return true;
}

bool Lexer::scan_paren_body(std::string& body) {
  const std::size_t n = s_.size();
  int depth = 1;
  while (i_ < n) {
    char c = s_[i_];
    if (c == '\\') {
      body += c;
      if (i_ + 1 < n) body += s_[i_ + 1];
      i_ += 2;
      continue;
    }
    if (c == '\'') {
      body += c;
      ++i_;
      while (i_ < n && s_[i_] != '\'') body += s_[i_++];
      if (i_ < n) {
        body += '\'';
        ++i_;
      }
      continue;
    }
    if (c == '"') {
      body += c;
      ++i_;
      while (i_ < n && s_[i_] != '"') {
        if (s_[i_] == '\\' && i_ + 1 < n) {
          body += s_[i_];
          body += s_[i_ + 1];
          i_ += 2;
        } else body += s_[i_++];
      }
      if (i_ < n) {
        body += '"';
        ++i_;
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') {
      if (depth == 1) {
        ++i_;
        return true;
      }
      --depth;
    }
    body += c;
    ++i_;
  }
  return fail("unbalanced parentheses in substitution");
}

bool Lexer::scan_backtick(std::string& body) {
  const std::size_t n = s_.size();
  ++i_;
  while (i_ < n) {
    char c = s_[i_];
    if (c == '`') {
      ++i_;
      return true;
    }
    if (c == '\\') {
      if (i_ + 1 >= n) break;
      char d = s_[i_ + 1];
      if (d != '$' && d != '`' && d != '\\') body += c;
      body += d;
      i_ += 2;
      continue;
    }
    body += c;
    ++i_;
  }
  return fail("unterminated backtick");
}

bool Lexer::scan_redirect(std::optional<std::uint32_t> fd, std::vector<Token>& out) {
  Token t;
  t.kind = Token::Kind::Redirect;
  t.fd = fd;
  const bool is_in = s_[i_] == '<';
  bool process = false, output = false, heredoc = false, strips_tabs = false;
  if (is_in) {
    if (at(i_ + 1, '&')) {
      t.op = RedirectOp::DupIn;
      i_ += 2;
    } else if (at(i_ + 1, '<')) {
      if (at(i_ + 2, '<')) {
        t.op = RedirectOp::HereString;
        i_ += 3;
      } else {
        i_ += 2;
        strips_tabs = at(i_, '-');
        if (strips_tabs) ++i_;
        t.op = RedirectOp::Heredoc;
        heredoc = true;
      }
    } else if (at(i_ + 1, '(')) {
      process = true;
      i_ += 2;
    } else if (at(i_ + 1, '>')) {
      t.op = RedirectOp::ReadWrite;
      i_ += 2;
    } else {
      t.op = RedirectOp::In;
      ++i_;
    }
  } else {
    if (i_ + 1 >= s_.size()) {
      t.op = RedirectOp::Out;
      ++i_;
    } else if (at(i_ + 1, '&')) {
      t.op = RedirectOp::DupOut;
      i_ += 2;
    } else if (at(i_ + 1, '>')) {
      t.op = RedirectOp::Append;
      i_ += 2;
    } else if (at(i_ + 1, '|')) {
      t.op = RedirectOp::Out;
      i_ += 2;
    }  // ">|" writes even under noclobber
    else if (at(i_ + 1, '(')) {
      process = true;
      output = true;
      i_ += 2;
    } else {
      t.op = RedirectOp::Out;
      ++i_;
    }
  }
  if (process) {
    std::string body;
    if (!scan_paren_body(body)) return false;
    Token w;
    w.kind = Token::Kind::Word;
    w.word.parts.push_back({WordPart::Kind::ProcessSubst, std::move(body), output});
    out.push_back(std::move(w));
    return true;
  }
  out.push_back(std::move(t));
  if (!heredoc) return true;
  const std::size_t redirect_index = out.size() - 1;
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  Word w;
  bool quoted = false;
  if (!scan_word(w, quoted)) return false;
  if (w.parts.empty()) return fail("heredoc without delimiter");
  auto literal = w.literal_text();
  pending_.push_back({literal ? *literal : w.render(), redirect_index, !quoted, strips_tabs});
  Token dt;
  dt.kind = Token::Kind::Word;
  dt.word = std::move(w);
  out.push_back(std::move(dt));
  return true;
}

bool Lexer::consume_heredocs(std::vector<Token>& out) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& p : pending) {
    if (i_ >= s_.size()) break;
    // The body ends only at a line that is the delimiter exactly (after <<-'s tabs): a line with blanks around it,
    // or a carriage return, is still body to the shell.
    std::string text;
    while (i_ < s_.size()) {
      std::size_t eol = s_.find('\n', i_);
      std::size_t line_end = eol == std::string_view::npos ? s_.size() : eol;
      std::string_view line = s_.substr(i_, line_end - i_);
      i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
      if (p.strips_tabs) line.remove_prefix(std::min(line.size(), line.find_first_not_of('\t')));
      if (line == p.delimiter) break;
      text.append(line);
      if (eol != std::string_view::npos) text.push_back('\n');
    }
    // A quoted delimiter: the shell passes the body as it is written.
    if (!p.expands) {
      Word body;
      body.push_text(text);
      out[p.token].heredoc_body = std::make_shared<const Word>(std::move(body));
      continue;
    }
    // The shell expands parameters and substitutions in such a body.
    Lexer body_lexer(text);
    Word body;
    if (!body_lexer.scan_heredoc_body(body)) {
      error_ = body_lexer.error();
      return false;
    }
    if (body.is_dynamic()) out[p.token].heredoc_body = std::make_shared<const Word>(std::move(body));
  }
  return true;
}

bool Lexer::scan_heredoc_body(Word& w) { return scan_expanding(w, false); }

}  // namespace

Outcome<std::vector<Token>> tokenize(std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> out;
  out.reserve(text.size() / 2 + 4);  // long lines: no repeated moves of a growing token list
  if (!lexer.run(out)) return Outcome<std::vector<Token>>::failure(lexer.error());
  return out;
}

}  // namespace vantro::policy_core
