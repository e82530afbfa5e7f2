#pragma once
// The expression pipeline of the calculator: normalise, tokenize, parse, write canonically and compile
// one expression text into a CompiledExpression, or fail with the expression error payload (a pretty
// JSON text naming the failing stage). Also the readers of `variables` and `variable`, and evaluation
// under a name table with the explanation of a non-finite value.

#include <expected>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"
#include "vantro/calculator/evaluate.hpp"
#include "vantro/calculator/expr.hpp"
#include "vantro/calculator/program.hpp"

namespace vantro::calculator {

using Args = tool_api::compute::calculator::Args;

// The name of our expression compiler, as stage names and method labels show it.
inline constexpr std::string_view kCompilerName = "vexpr";

struct CompiledExpression {
  std::string normalized;
  Program program;
  ExprPtr tree;
};

// Fails with the expression error payload text.
[[nodiscard]] std::expected<CompiledExpression, std::string> compile_expression(const Args& args);
// The payload for one failing stage; `normalized` is null before the tokenization stage.
std::string expression_error_payload(std::string_view stage, std::string_view message, std::string_view received,
                                     const std::string* normalized);

// `variables` by lower-cased name. Fails with "invalid variable name 1x", "pi is a constant and cannot be
// redefined", "variable x must be finite", or when two names are one after lower-casing.
[[nodiscard]] std::expected<Bindings, std::string> known_variables(const Args& args);
// `variable` (or the default) trimmed and lower-cased. Fails with "variable must be a non-empty identifier"
// or the constant text.
[[nodiscard]] std::expected<std::string, std::string> check_variable_name(const Args& args, std::string_view fallback);
bool is_identifier(std::string_view text);

// Evaluation with one value per program variable. Fails with `variable "y" has no value` or "the
// calculation produced a non-finite result".
[[nodiscard]] std::expected<double, std::string> evaluate_compiled(const CompiledExpression& expr,
                                                                   const Bindings& table);
// The same, with a non-finite failure replaced by the explanation of where and why, when there is one.
[[nodiscard]] std::expected<double, std::string> evaluate_with_diagnosis(const CompiledExpression& expr,
                                                                         const Bindings& table);

inline constexpr std::size_t MAX_LISTED_STEPS = 24;
// Post-order walk that appends one step per operator or function node while `steps` holds fewer than 24.
[[nodiscard]] std::expected<double, std::string> evaluate_with_steps(const ExprNode& node, const Bindings& bindings,
                                                                     codec::JsonDocument& steps, bool& truncated);

// The "evaluate" operation: the result object with its own "solution_steps", or a failure text.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> evaluate_operation(const Args& args);

}  // namespace vantro::calculator
