#pragma once
// The three written forms of an expression tree: plain text for people ("2 * x + 1"), LaTeX ("2x + 1")
// and the fully parenthesised canonical text the compiler reads ("((2*x)+1)"). None of them fails.

#include <string>

#include "vantro/calculator/expr.hpp"

namespace vantro::calculator {

// `required` is the precedence the context asks for; 0 prints a whole expression bare.
std::string expr_to_text(const ExprNode& node, int required = 0);
std::string expr_to_latex(const ExprNode& node, int required = 0);
std::string expr_to_canonical(const ExprNode& node);

}  // namespace vantro::calculator
