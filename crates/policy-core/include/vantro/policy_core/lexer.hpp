#pragma once
// POSIX-shell lexer: tokens with words whose parts tell static text from expansions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/outcome.hpp"

namespace vantro::policy_core {

// Out also stands for ">|" and "&>", Append for "&>>"; ReadWrite is "<>", which opens its target for writing.
enum class RedirectOp : std::uint8_t { In, Out, Append, Heredoc, HereString, DupIn, DupOut, ReadWrite };

struct WordPart {
  enum class Kind : std::uint8_t { Literal, Param, CommandSubst, ProcessSubst };
  Kind kind = Kind::Literal;
  std::string text;     // literal text, parameter text, or substitution body
  bool output = false;  // ProcessSubst: true for ">(...)"
  bool quoted = false;  // CommandSubst: inside double quotes, so that its output stays within the word
  bool operator==(const WordPart&) const = default;
};

struct Word {
  std::vector<WordPart> parts;
  bool has_pattern = false;  // an unquoted '*', '?', '[' or '{'
  // Offsets in the literal text of those unquoted characters and of unquoted ']', kept while the word is static:
  // the other '*', '?', '[', ']' and '{' of its text were quoted and stand for themselves.
  std::vector<std::uint32_t> pattern_at;
  bool arithmetic = false;  // the shell's own ((...)) command, its whole text as one literal part

  std::optional<std::string> literal_text() const;
  bool is_dynamic() const;
  bool has_substitution() const;  // a CommandSubst or ProcessSubst part
  std::string render() const;
  void push_char(char c);
  void push_text(std::string_view text);
  bool operator==(const Word&) const = default;
};

struct Token {
  enum class Kind : std::uint8_t { AndIf, OrIf, Pipe, Separator, Background, LeftParen, RightParen, Redirect, Word };
  Kind kind = Kind::Word;
  std::optional<std::uint32_t> fd;  // Redirect
  RedirectOp op = RedirectOp::In;   // Redirect
  Word word;                        // Word
  // Heredoc with an unquoted delimiter: the expansions its body holds; with a quoted one, its text. Held
  // apart so that the tokens of long lines stay small.
  std::shared_ptr<const Word> heredoc_body;
};

Outcome<std::vector<Token>> tokenize(std::string_view text);

}  // namespace vantro::policy_core
