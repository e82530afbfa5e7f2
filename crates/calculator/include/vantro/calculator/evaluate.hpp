#pragma once
// Node semantics of the expression tree: the function table, evaluation of one node and of a whole
// tree, the calculation text of a worked step and the explanation of a non-finite value.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/calculator/expr.hpp"

namespace vantro::calculator {

// Variable values by name (byte-wise, case-sensitive); iterates in ascending byte order.
using Bindings = std::map<std::string, double, std::less<>>;

// The value bound to `name`, or `variable "name" has no value` (the name quoted and escaped).
[[nodiscard]] std::expected<double, std::string> bound_value(const Bindings& table, std::string_view name);

struct FunctionInfo {
  std::string_view name;
  std::size_t min_args;
  std::size_t max_args;
  std::string_view reason;  // attached to a non-finite value; empty for none
};
// The entry for a name called with `argc` arguments, or nullptr.
const FunctionInfo* find_function(std::string_view name, std::size_t argc);
// The value of a table function (the caller has checked name and count with find_function).
double call_function(std::string_view name, std::span<const double> args);

double factorial(double x);  // NaN outside the integers 0..170
double root_value(double x, double n);
double sign_value(double x);  // -1 when the sign bit is set (also -0), else 1; NaN stays NaN
double digamma(double x);
double log_with_base(double a, double b);
double float_remainder(double a, double b);
std::optional<double> named_constant(std::string_view name);

// Operand list of a node, in walk order.
std::span<const ExprPtr> node_children(const ExprNode& node);
// One node's value from its operand values. Errors: `variable "x" has no value`, "unknown function foo".
[[nodiscard]] std::expected<double, std::string> apply_node(const ExprNode& node, std::span<const double> values,
                                                            const Bindings& bindings);
[[nodiscard]] std::expected<double, std::string> evaluate_expr(const ExprNode& node, const Bindings& bindings);
// The node with its operand values in place: "2 * 3", "sqrt(16)", "5!".
std::string calculation_text(const ExprNode& node, std::span<const double> values);
// "1 / 0 is not a finite real number: division by zero" for the innermost, leftmost origin; nothing
// when the value is finite or cannot be evaluated.
std::optional<std::string> explain_non_finite(const ExprNode& node, const Bindings& bindings);

}  // namespace vantro::calculator
