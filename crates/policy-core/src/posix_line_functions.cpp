// A function the line defines and calls runs its body with the call's words as $1…: each call is put as a brace
// group of the body with those words in place, so that what it runs is judged as written out. A function whose
// calls or body cannot be told that way stays a definition, which asks.
#include "posix_line_functions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro::policy_core {
namespace {

struct LineFunction {
  std::string name;
  std::size_t start = 0, end = 0;  // of `NAME ( ) { … }` in the tokens
  std::span<const Token> body;     // between the braces
};

bool word_is(const Token& t, std::string_view text) {
  return t.kind == Token::Kind::Word && t.word.parts.size() == 1 && t.word.parts[0].kind == WordPart::Kind::Literal &&
         t.word.parts[0].text == text;
}

bool name_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool shell_name(std::string_view w) {
  return !w.empty() && !(w[0] >= '0' && w[0] <= '9') && std::all_of(w.begin(), w.end(), name_char);
}

// A token after which a word is a command's name.
bool before_command(std::span<const Token> tokens, std::size_t at) {
  if (at == 0) return true;
  const Token& t = tokens[at - 1];
  if (t.kind == Token::Kind::Separator || t.kind == Token::Kind::AndIf || t.kind == Token::Kind::OrIf) return true;
  for (std::string_view k : {"{", "then", "do", "else", "!"})
    if (word_is(t, k)) return true;
  return false;
}

// `NAME ( ) {` at tokens[at], its body closed by a `}` that starts a command, then the end of a command.
std::optional<LineFunction> definition_at(std::span<const Token> tokens, std::size_t at) {
  if (at + 3 >= tokens.size() || !before_command(tokens, at) || tokens[at].kind != Token::Kind::Word ||
      tokens[at + 1].kind != Token::Kind::LeftParen || tokens[at + 2].kind != Token::Kind::RightParen ||
      !word_is(tokens[at + 3], "{"))
    return std::nullopt;
  const auto name = tokens[at].word.literal_text();
  if (!name || !shell_name(*name)) return std::nullopt;
  int depth = 1;
  for (std::size_t k = at + 4; k < tokens.size(); ++k) {
    if (!before_command(tokens, k)) continue;
    if (word_is(tokens[k], "{")) ++depth;
    if (!word_is(tokens[k], "}") || --depth > 0) continue;
    if (k + 1 < tokens.size() && tokens[k + 1].kind != Token::Kind::Separator) return std::nullopt;
    return LineFunction{*name, at, k + 1, tokens.subspan(at + 4, k - at - 4)};
  }
  return std::nullopt;
}

// The name as a whole word anywhere in a text, where code read later (a trap's, a shell's) may call it.
bool holds_name(std::string_view text, std::string_view name) {
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
    if ((at == 0 || !name_char(text[at - 1])) &&
        (at + name.size() == text.size() || !name_char(text[at + name.size()])))
      return true;
  return false;
}

// A glob may expand to the name where a file of that name lies; a brace list is taken as able to.
bool names_function(const Word& w, const std::vector<LineFunction>& functions) {
  if (w.has_pattern) {
    const auto text = w.literal_text();
    if (!text || text->find('{') != std::string::npos) return true;
    for (const auto& f : functions)
      if (::fnmatch(text->c_str(), f.name.c_str(), 0) == 0) return true;
  }
  return std::any_of(w.parts.begin(), w.parts.end(), [&](const WordPart& p) {
    return std::any_of(functions.begin(), functions.end(),
                       [&](const LineFunction& f) { return holds_name(p.text, f.name); });
  });
}

// Names bash runs by another way than a call: the shell's own hook for a program not found, and the special
// builtins, which POSIX mode (POSIXLY_CORRECT set later in the line) finds before any function.
bool called_unseen(std::string_view name) {
  for (std::string_view n : {"command_not_found_handle", "break", "continue", "eval", "exec", "exit", "export",
                             "readonly", "return", "set", "shift", "times", "trap", "unset"})
    if (name == n) return true;
  return false;
}

// A word that opens or closes a compound command, or would if unquoted: the lexer keeps no quotes on plain text,
// so `"fi"` reads as `fi`, and a definition after any of them may lie in a branch never taken.
bool compound_word(const Token& t) {
  if (t.kind == Token::Kind::LeftParen || t.kind == Token::Kind::RightParen) return true;
  for (std::string_view k : {"if",   "then", "else", "elif", "fi", "while", "until", "for",      "select", "do",
                             "done", "case", "esac", "{",    "}",  "[[",    "]]",    "function", "coproc", "!"})
    if (word_is(t, k)) return true;
  return false;
}

// $1…$9, $@ and $#: what a call's words give; any other use of them (${1:-x}, shift, $*) is not followed.
bool positional(std::string_view p) { return p == "@" || p == "#" || (p.size() == 1 && p[0] >= '1' && p[0] <= '9'); }
bool touches_positional(std::string_view p) {
  return !p.empty() && (p[0] == '*' || p[0] == '@' || p[0] == '#' || (p[0] >= '1' && p[0] <= '9'));
}

// The body's words can be given a call's words: no other function's definition, no call of a line function, no
// builtin that changes the parameters or leaves the function, positional parameters only as plain ones, and none
// inside a substitution or a here-document, whose text is read apart.
bool body_followed(std::span<const Token> body, const std::vector<LineFunction>& functions) {
  for (std::size_t k = 0; k < body.size(); ++k) {
    const Token& t = body[k];
    if (t.heredoc_body || t.kind == Token::Kind::LeftParen) return false;
    if (t.kind != Token::Kind::Word) continue;
    if (names_function(t.word, functions)) return false;
    for (std::string_view b : {"shift", "set", "local", "return", "declare", "typeset", "unset", "getopts"})
      if (word_is(t, b)) return false;
    bool has_positional = false;
    for (const auto& p : t.word.parts) {
      if (p.kind == WordPart::Kind::Param && touches_positional(p.text)) {
        if (!positional(p.text) || (p.text == "@" && t.word.parts.size() != 1)) return false;
        has_positional = true;
      }
      if ((p.kind == WordPart::Kind::CommandSubst || p.kind == WordPart::Kind::ProcessSubst) &&
          p.text.find('$') != std::string::npos)
        return false;
    }
    if (has_positional && t.word.has_pattern) return false;
  }
  return true;
}

// The highest $N the body names. One past the call's words is no word at all unquoted and an empty one quoted,
// which the tokens do not tell apart: `sort -o $2 FILE` writes FILE when $2 is unset.
std::size_t highest_positional(std::span<const Token> body) {
  std::size_t n = 0;
  for (const Token& t : body)
    for (const auto& p : t.word.parts)
      if (p.kind == WordPart::Kind::Param && p.text.size() == 1 && p.text[0] >= '1' && p.text[0] <= '9')
        n = std::max(n, static_cast<std::size_t>(p.text[0] - '0'));
  return n;
}

// A call's words: literal, split nowhere and expanding to nothing else, whatever the body does with them.
bool plain_argument(const Word& w) {
  const auto t = w.literal_text();
  return t && !w.has_pattern && !t->empty() && t->find_first_of(" \t\n*?[]{}'\"\\$`~") == std::string::npos;
}

void put_body(std::span<const Token> body, std::span<const Token> args, std::vector<Token>& out) {
  Token open;
  open.word.push_text("{");
  out.push_back(open);
  for (const Token& t : body) {
    const auto& parts = t.word.parts;
    if (t.kind != Token::Kind::Word || std::none_of(parts.begin(), parts.end(), [](const WordPart& p) {
          return p.kind == WordPart::Kind::Param && positional(p.text);
        })) {
      out.push_back(t);
      continue;
    }
    if (parts.size() == 1 && parts[0].text == "@") {
      for (const Token& a : args) out.push_back(a);
      continue;
    }
    Token put;
    for (const auto& p : parts) {
      if (p.kind == WordPart::Kind::Literal) put.word.push_text(p.text);
      else if (p.kind != WordPart::Kind::Param || !positional(p.text)) put.word.parts.push_back(p);
      else if (p.text == "#") put.word.push_text(std::to_string(args.size()));
      else if (const auto n = static_cast<std::size_t>(p.text[0] - '0'); n <= args.size())
        put.word.push_text(*args[n - 1].word.literal_text());
      else if (put.word.parts.empty()) put.word.parts.push_back({WordPart::Kind::Literal, {}});
    }
    out.push_back(std::move(put));
  }
  if (out.back().kind != Token::Kind::Separator) out.emplace_back().kind = Token::Kind::Separator;
  Token close;
  close.word.push_text("}");
  out.push_back(close);
}

}  // namespace

bool put_line_functions(std::vector<Token>& tokens) {
  // Only a definition the line always reaches defines the function: one after && or inside an if may not, and
  // the calls then run a program of that name. So only those before any compound command are taken.
  std::vector<LineFunction> functions;
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    const bool top = at == 0 || tokens[at - 1].kind == Token::Kind::Separator;
    if (auto f = top ? definition_at(tokens, at) : std::nullopt) {
      if (called_unseen(f->name)) return false;
      at = f->end - 1;
      functions.push_back(*f);
      continue;
    }
    if (compound_word(tokens[at])) break;
  }
  if (functions.empty()) return false;
  for (std::size_t a = 0; a < functions.size(); ++a)
    for (std::size_t b = a + 1; b < functions.size(); ++b)
      if (functions[a].name == functions[b].name) return false;
  for (const auto& f : functions)
    if (!body_followed(f.body, functions)) return false;
  std::vector<Token> out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < tokens.size();) {
    if (next < functions.size() && at == functions[next].start) {
      at = functions[next++].end;
      continue;
    }
    const Token& t = tokens[at];
    const auto called = std::find_if(functions.begin(), functions.end(),
                                     [&](const LineFunction& f) { return at > f.start && word_is(t, f.name); });
    if (called == functions.end() || !before_command(tokens, at)) {
      // Anywhere else (an option's value, a trap's code, xargs, a substitution) the name is not followed.
      if (t.kind == Token::Kind::Word && names_function(t.word, functions)) return false;
      out.push_back(t);
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < tokens.size() && tokens[end].kind == Token::Kind::Word) ++end;
    if (end < tokens.size() && tokens[end].kind != Token::Kind::Separator && tokens[end].kind != Token::Kind::AndIf &&
        tokens[end].kind != Token::Kind::OrIf)
      return false;
    const auto args = std::span<const Token>(tokens).subspan(at + 1, end - at - 1);
    if (args.size() < highest_positional(called->body)) return false;
    // A word that names a function runs it again where the body puts it first.
    if (!std::all_of(args.begin(), args.end(),
                     [&](const Token& a) { return plain_argument(a.word) && !names_function(a.word, functions); }))
      return false;
    put_body(called->body, args, out);
    at = end;
  }
  tokens = std::move(out);
  return true;
}

}  // namespace vantro::policy_core
