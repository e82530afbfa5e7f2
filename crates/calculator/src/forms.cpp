// Plain, LaTeX and canonical texts of expression trees.

#include "vantro/calculator/forms.hpp"

#include "unicode.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/calculator/format.hpp"

namespace vantro::calculator {

namespace {

using NK = ExprNode::Kind;

// Own precedence; 100 for the kinds never wrapped.
int own_level(const ExprNode& n) {
  switch (n.kind) {
    case NK::Unary: return n.op == U'-' ? 3 : 5;
    case NK::Factorial: return 5;
    case NK::Binary:
      switch (n.op) {
        case U'+':
        case U'-': return 1;
        case U'^': return 4;
        default: return 2;
      }
    default: return 100;
  }
}

std::string op_text(char32_t op) {
  std::string s;
  append_char(s, op);
  return s;
}

std::string wrap_plain(std::string s, bool wrap) { return wrap ? "(" + s + ")" : s; }
std::string wrap_latex(std::string s, bool wrap) { return wrap ? "\\left(" + s + "\\right)" : s; }

bool starts_with_letter_or_backslash(const std::string& s) {
  if (s.empty()) return false;
  if (s[0] == '\\') return true;
  char32_t c = 0;
  if (common::decode_utf8(s, 0, c) == 0) return false;
  if (c < 0x80) return (c | 32) >= U'a' && (c | 32) <= U'z';
  return is_alphabetic(c);
}

}  // namespace

std::string expr_to_text(const ExprNode& n, int required) {
  std::string s;
  switch (n.kind) {
    case NK::Number: {
      s = format_number(n.number);
      bool negative = s.starts_with('-');
      return wrap_plain(std::move(s), negative && required > 3);
    }
    case NK::Variable: return n.name;
    case NK::Function: {
      s = n.name + "(";
      for (std::size_t i = 0; i < n.kids.size(); ++i) {
        if (i > 0) s += ", ";
        s += expr_to_text(*n.kids[i], 0);
      }
      return s + ")";
    }
    case NK::Unary: s = n.op == U'-' ? '-' + expr_to_text(*n.kids[0], 4) : expr_to_text(*n.kids[0], 6) + "%"; break;
    case NK::Factorial: s = expr_to_text(*n.kids[0], 6) + "!"; break;
    case NK::Binary: {
      const ExprNode& l = *n.kids[0];
      const ExprNode& r = *n.kids[1];
      if (n.op == U'^') {
        s = expr_to_text(l, 5) + "^" + expr_to_text(r, 4);
      } else if (n.op == U'+' || n.op == U'-') {
        s = expr_to_text(l, 1) + " " + op_text(n.op) + " " + expr_to_text(r, 2);
      } else {
        s = expr_to_text(l, 2) + " " + op_text(n.op) + " " + expr_to_text(r, 3);
      }
      break;
    }
  }
  return wrap_plain(std::move(s), own_level(n) < required);
}

std::string expr_to_latex(const ExprNode& n, int required) {
  std::string s;
  switch (n.kind) {
    case NK::Number: {
      // "1 \times 10^{20}" is a product and "-3" a negation: as a power's base they need brackets
      s = latex_number(n.number);
      int level = s.starts_with('-') ? 3 : s.find("\\times") != std::string::npos ? 2 : 100;
      return wrap_latex(std::move(s), level < required);
    }
    case NK::Variable: return latex_identifier(n.name);
    case NK::Function: return call_to_latex(n.name, n.kids);
    case NK::Unary: s = n.op == U'-' ? '-' + expr_to_latex(*n.kids[0], 4) : expr_to_latex(*n.kids[0], 6) + "\\%"; break;
    case NK::Factorial: s = expr_to_latex(*n.kids[0], 6) + "!"; break;
    case NK::Binary: {
      const ExprNode& l = *n.kids[0];
      const ExprNode& r = *n.kids[1];
      switch (n.op) {
        case U'/': return latex_fraction(expr_to_latex(l, 0), expr_to_latex(r, 0));
        case U'^': s = expr_to_latex(l, 5) + "^{" + expr_to_latex(r, 0) + "}"; break;
        case U'%': s = expr_to_latex(l, 2) + " \\bmod " + expr_to_latex(r, 3); break;
        case U'*': {
          std::string a = expr_to_latex(l, 2);
          std::string b = expr_to_latex(r, 3);
          // "2\frac{1}{2}" would read as two and a half
          bool mixed_number = b.starts_with("\\frac") && !a.empty() && a.back() >= '0' && a.back() <= '9';
          bool juxtapose = starts_with_letter_or_backslash(b) && !ends_with_letter(a, a.size()) && !mixed_number;
          s = juxtapose ? a + b : a + " \\cdot " + b;
          break;
        }
        default: s = expr_to_latex(l, 1) + " " + op_text(n.op) + " " + expr_to_latex(r, 2); break;
      }
      break;
    }
  }
  return wrap_latex(std::move(s), own_level(n) < required);
}

std::string expr_to_canonical(const ExprNode& n) {
  switch (n.kind) {
    case NK::Number: return plain_shortest(n.number);
    case NK::Variable:
      if (n.name == "pi") return "PI";
      if (n.name == "tau") return "TAU";
      return n.name;
    case NK::Unary:
      if (n.op == U'-') return "(-" + expr_to_canonical(*n.kids[0]) + ")";
      return '(' + expr_to_canonical(*n.kids[0]) + "/100)";
    case NK::Factorial: return "fact(" + expr_to_canonical(*n.kids[0]) + ")";
    case NK::Binary: return '(' + expr_to_canonical(*n.kids[0]) + op_text(n.op) + expr_to_canonical(*n.kids[1]) + ")";
    case NK::Function: {
      if ((n.name == "min" || n.name == "max") && n.kids.size() >= 3) {
        std::string acc = expr_to_canonical(*n.kids[0]);
        for (std::size_t i = 1; i < n.kids.size(); ++i)
          acc = n.name + "(" + acc + "," + expr_to_canonical(*n.kids[i]) + ")";
        return acc;
      }
      std::string s = (n.name == "sign" ? std::string("signum") : n.name) + "(";
      for (std::size_t i = 0; i < n.kids.size(); ++i) {
        if (i > 0) s += ",";
        s += expr_to_canonical(*n.kids[i]);
      }
      return s + ")";
    }
  }
  return {};
}

}  // namespace vantro::calculator
