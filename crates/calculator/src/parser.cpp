// Recursive descent from tokens to the expression tree, with implicit products and postfix operators.

#include <fmt/format.h>

#include "vantro/calculator/expr.hpp"

namespace vantro::calculator {

using TokenKind = Token::Kind;

ExprPtr ExprNode::make_number(double v) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Number;
  n->number = v;
  return n;
}
ExprPtr ExprNode::make_variable(std::string name) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Variable;
  n->name = std::move(name);
  return n;
}
ExprPtr ExprNode::make_unary(char32_t op, ExprPtr x) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Unary;
  n->op = op;
  n->kids.push_back(std::move(x));
  return n;
}
ExprPtr ExprNode::make_binary(char32_t op, ExprPtr l, ExprPtr r) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Binary;
  n->op = op;
  n->kids.push_back(std::move(l));
  n->kids.push_back(std::move(r));
  return n;
}
ExprPtr ExprNode::make_factorial(ExprPtr x) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Factorial;
  n->kids.push_back(std::move(x));
  return n;
}
ExprPtr ExprNode::make_function(std::string name, std::vector<ExprPtr> args) {
  auto n = std::make_unique<ExprNode>();
  n->kind = Kind::Function;
  n->name = std::move(name);
  n->kids = std::move(args);
  return n;
}
ExprPtr ExprNode::clone() const {
  auto n = std::make_unique<ExprNode>();
  n->kind = kind;
  n->number = number;
  n->name = name;
  n->op = op;
  n->kids.reserve(kids.size());
  for (const auto& k : kids) n->kids.push_back(k->clone());
  return n;
}

TokenKind ExprParser::peek_kind(std::size_t ahead) const {
  std::size_t at = pos_ + ahead;
  return at < tokens_.size() ? tokens_[at].kind : TokenKind::End;
}

std::expected<ExprPtr, std::string> ExprParser::parse() && {
  if (tokens_.empty() || tokens_.back().kind != TokenKind::End) tokens_.push_back(Token{});
  auto tree = parse_sum();
  if (!tree) return tree;
  if (current().kind != TokenKind::End) return std::unexpected("unexpected token " + token_text(current()));
  return tree;
}

std::expected<ExprPtr, std::string> ExprParser::parse_sum() {
  auto left = parse_product();
  if (!left) return left;
  while (current().kind == TokenKind::Plus || current().kind == TokenKind::Minus) {
    char32_t op = current().kind == TokenKind::Plus ? U'+' : U'-';
    ++pos_;
    auto right = parse_product();
    if (!right) return right;
    left = ExprNode::make_binary(op, std::move(*left), std::move(*right));
  }
  return left;
}

namespace {
constexpr std::string_view kNumbersSideBySide =
    "a number cannot follow a value without an operator: write * for a product, and a number without spaces or "
    "digit-group separators (1000, not 1 000)";
}  // namespace

std::expected<ExprPtr, std::string> ExprParser::parse_product() {
  auto left = parse_unary();
  if (!left) return left;
  while (true) {
    char32_t op = U'*';
    switch (current().kind) {
      case TokenKind::Star: ++pos_; break;
      case TokenKind::Slash:
        op = U'/';
        ++pos_;
        break;
      case TokenKind::Percent:
        op = U'%';
        ++pos_;
        break;
      // "2 3" or "1 000" is a typo or a digit group, not a product anyone meant: refused, not guessed.
      case TokenKind::Number: return std::unexpected(std::string(kNumbersSideBySide));
      case TokenKind::Ident:
      case TokenKind::LeftParen: break;  // implicit product
      default: return left;
    }
    auto right = parse_unary();
    if (!right) return right;
    left = ExprNode::make_binary(op, std::move(*left), std::move(*right));
  }
}

std::expected<void, std::string> ExprParser::open_level() {
  if (depth_ + 1 > MAX_NESTING)
    return std::unexpected(fmt::format("expression nesting exceeds {} levels", MAX_NESTING));
  ++depth_;
  return {};
}

std::expected<void, std::string> ExprParser::expect(TokenKind kind) {
  if (current().kind == kind) {
    ++pos_;
    return {};
  }
  return std::unexpected("expected " + token_text(Token{kind, 0.0, {}}) + ", found " + token_text(current()));
}

std::expected<ExprPtr, std::string> ExprParser::parse_primary() {
  const Token& t = current();
  switch (t.kind) {
    case TokenKind::Number: {
      ++pos_;
      return ExprNode::make_number(t.number);
    }
    case TokenKind::Ident: {
      std::string name = t.text;
      ++pos_;
      if (current().kind != TokenKind::LeftParen) return ExprNode::make_variable(std::move(name));
      ++pos_;
      if (auto r = open_level(); !r) return std::unexpected(r.error());
      std::vector<ExprPtr> args;
      if (current().kind != TokenKind::RightParen) {
        while (true) {
          auto arg = parse_sum();
          if (!arg) return arg;
          args.push_back(std::move(*arg));
          if (current().kind != TokenKind::Comma) break;
          ++pos_;
        }
      }
      if (auto r = expect(TokenKind::RightParen); !r) return std::unexpected(r.error());
      --depth_;
      return ExprNode::make_function(std::move(name), std::move(args));
    }
    case TokenKind::LeftParen: {
      ++pos_;
      if (auto r = open_level(); !r) return std::unexpected(r.error());
      auto inner = parse_sum();
      if (!inner) return inner;
      if (auto r = expect(TokenKind::RightParen); !r) return std::unexpected(r.error());
      --depth_;
      return inner;
    }
    default: return std::unexpected("expected a value, found " + token_text(t));
  }
}

std::expected<ExprPtr, std::string> ExprParser::parse_unary() {
  while (current().kind == TokenKind::Plus) ++pos_;
  if (current().kind == TokenKind::Minus) {
    ++pos_;
    auto x = parse_unary();
    if (!x) return x;
    return ExprNode::make_unary(U'-', std::move(*x));
  }
  auto node = parse_primary();
  if (!node) return node;
  while (true) {
    if (current().kind == TokenKind::Percent) {
      TokenKind next = peek_kind(1);
      if (next == TokenKind::Number || next == TokenKind::Ident || next == TokenKind::LeftParen) break;
      ++pos_;
      node = ExprNode::make_unary(U'%', std::move(*node));
    } else if (current().kind == TokenKind::Bang) {
      ++pos_;
      node = ExprNode::make_factorial(std::move(*node));
    } else {
      break;
    }
  }
  if (current().kind == TokenKind::Caret) {
    ++pos_;
    auto exponent = parse_unary();
    if (!exponent) return exponent;
    return ExprNode::make_binary(U'^', std::move(*node), std::move(*exponent));
  }
  return node;
}

std::expected<ExprPtr, ParseFailure> parse_expression(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(ParseFailure{true, tokens.error()});
  auto tree = ExprParser(std::move(*tokens)).parse();
  if (!tree) return std::unexpected(ParseFailure{false, tree.error()});
  return std::move(*tree);
}

}  // namespace vantro::calculator
