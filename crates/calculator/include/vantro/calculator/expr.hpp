#pragma once
// The calculator's expression tree and the two steps that build it from a normalised text: `tokenize`
// cuts the text into tokens, `ExprParser::parse` builds one tree by recursive descent. Both fail with
// one plain text (the exact messages are listed beside each limit below).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantro::calculator {

inline constexpr std::size_t MAX_TOKENS = 512;  // "expression has too many tokens (maximum 512)"
inline constexpr std::size_t MAX_NESTING = 64;  // "expression nesting exceeds 64 levels"

struct Token {
  enum class Kind : uint8_t {
    Number,
    Ident,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    Bang,
    LeftParen,
    RightParen,
    Comma,
    End
  };
  Kind kind = Kind::End;
  double number = 0.0;  // Number
  std::string text;     // Ident

  friend bool operator==(const Token&, const Token&) = default;
};

// The debug text of a token inside messages: Plus, Number(2.0), Ident("x").
std::string token_text(const Token& token);

// Cuts a normalised text into tokens ending with one End. Failures: "unsupported character '#' in
// expression", "invalid number at character N", "expression has too many tokens (maximum 512)".
[[nodiscard]] std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);

struct ExprNode;
using ExprPtr = std::unique_ptr<ExprNode>;

struct ExprNode {
  enum class Kind : uint8_t { Number, Variable, Unary, Binary, Factorial, Function };
  Kind kind = Kind::Number;
  double number = 0.0;        // Number
  std::string name;           // Variable, Function
  char32_t op = 0;            // Unary ('-', '%'), Binary ('+', '-', '*', '/', '%', '^')
  std::vector<ExprPtr> kids;  // operands in walk order: Unary/Factorial one, Binary two, Function its arguments

  static ExprPtr make_number(double v);
  static ExprPtr make_variable(std::string name);
  static ExprPtr make_unary(char32_t op, ExprPtr x);
  static ExprPtr make_binary(char32_t op, ExprPtr l, ExprPtr r);
  static ExprPtr make_factorial(ExprPtr x);
  static ExprPtr make_function(std::string name, std::vector<ExprPtr> args);
  ExprPtr clone() const;
};

// Recursive descent over a token list; consumed by one parse. Failures: "expected a value, found End",
// "expected RightParen, found Comma", "unexpected token RightParen", "expression nesting exceeds 64 levels".
class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  [[nodiscard]] std::expected<ExprPtr, std::string> parse() &&;

 private:
  std::expected<ExprPtr, std::string> parse_sum();
  std::expected<ExprPtr, std::string> parse_product();
  std::expected<ExprPtr, std::string> parse_unary();
  std::expected<ExprPtr, std::string> parse_primary();
  std::expected<void, std::string> expect(Token::Kind kind);
  std::expected<void, std::string> open_level();
  const Token& current() const { return tokens_[pos_]; }
  Token::Kind peek_kind(std::size_t ahead) const;

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// Tokenize and parse in one call: the error says which of the two failed.
struct ParseFailure {
  bool in_tokenizer = false;
  std::string message;
};
[[nodiscard]] std::expected<ExprPtr, ParseFailure> parse_expression(std::string_view text);

}  // namespace vantro::calculator
