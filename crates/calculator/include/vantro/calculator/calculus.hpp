#pragma once
// Symbolic differentiation of expression trees, the derivative, integral and series operations, and
// the tanh-sinh quadrature behind the integral.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/calculator/pipeline.hpp"

namespace vantro::calculator {

// The derivative of a tree with respect to one variable, simplified; nothing when some part has no
// rule (factorials, remainders, rounding, min/max, digamma) or the result grows past a size bound. The slope
// of |u| is u/|u|, which has no value where u is 0, or with `kinks_as_sign` sign(u), which is 0 there.
std::optional<ExprPtr> differentiate(const ExprNode& tree, std::string_view variable, bool kinks_as_sign = false);

struct SymbolicDerivatives {
  std::vector<std::string> texts;  // orders 1..N
  Program last;                    // the compiled N-th derivative
};
// Differentiates `order` times in a row; nothing when any order has no symbolic derivative.
std::optional<SymbolicDerivatives> symbolic_derivatives(const Program& program, std::string_view variable,
                                                        uint32_t order, bool kinks_as_sign = false);

// Rule labels of a tree, each once, pre-order: "sum/difference rule", "power rule", ...
void derivative_rules(const ExprNode& node, std::vector<std::string>& labels);

std::string derivative_label(uint64_t order, std::string_view variable);         // f'(x), f⁽4⁾(x)
std::string derivative_symbol_label(uint64_t order, std::string_view variable);  // f^{(4)}(x)
std::string derivative_at_label(uint64_t order, double point);                   // f'(0.5)

struct QuadratureOutcome {
  double integral = 0;
  double error_estimate = 0;
  uint32_t evaluations = 0;
  std::optional<std::string> failure;  // the first integrand failure
};
// Tanh-sinh quadrature over [lo, hi] (lo < hi) with at most 385 integrand evaluations; the table's
// entry for `variable` is set to each node in turn.
QuadratureOutcome quadrature_integrate(const CompiledExpression& expr, Bindings& table, const std::string& variable,
                                       double lo, double hi, double target);

[[nodiscard]] std::expected<codec::JsonDocument, std::string> derivative_operation(const Args& args);
[[nodiscard]] std::expected<codec::JsonDocument, std::string> integral_operation(const Args& args);
// "summation" (product off) and "expression_product" (product on).
[[nodiscard]] std::expected<codec::JsonDocument, std::string> series_operation(const Args& args, bool product);

}  // namespace vantro::calculator
