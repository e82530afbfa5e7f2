// The "evaluate" operation and the worked steps of one expression tree.

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/pipeline.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using NK = ExprNode::Kind;
using codec::JsonDocument;

std::string_view action_of(const ExprNode& n) {
  switch (n.kind) {
    case NK::Unary: return n.op == U'-' ? "Apply the unary sign" : "Convert percent to a fraction of 100";
    case NK::Factorial: return "Evaluate the factorial";
    case NK::Function: return "Evaluate the function";
    case NK::Binary:
      switch (n.op) {
        case U'+': return "Add";
        case U'-': return "Subtract";
        case U'*': return "Multiply";
        case U'/': return "Divide";
        case U'%': return "Take the remainder";
        default: return "Evaluate the power";
      }
    default: return "";
  }
}

std::string latex_calculation(const ExprNode& n, std::span<const double> v) {
  auto lp = latex_number_parenthesized;
  switch (n.kind) {
    case NK::Unary: return n.op == U'-' ? '-' + lp(v[0]) : latex_fraction(latex_number(v[0]), "100");
    case NK::Factorial: return lp(v[0]) + "!";
    case NK::Function: {
      std::vector<ExprPtr> args;
      for (double x : v) args.push_back(ExprNode::make_number(x));
      return call_to_latex(n.name, args);
    }
    case NK::Binary:
      switch (n.op) {
        case U'+': return lp(v[0]) + " + " + lp(v[1]);
        case U'-': return lp(v[0]) + " - " + lp(v[1]);
        case U'*': return lp(v[0]) + " \\cdot " + lp(v[1]);
        case U'/': return latex_fraction(latex_number(v[0]), latex_number(v[1]));
        case U'%': return lp(v[0]) + " \\bmod " + lp(v[1]);
        default: {
          std::string base = lp(v[0]);
          if (base.find("\\times") != std::string::npos) base = "\\left(" + base + "\\right)";
          return base + "^{" + latex_number(v[1]) + "}";
        }
      }
    default: return {};
  }
}

}  // namespace

std::expected<double, std::string> evaluate_with_steps(const ExprNode& node, const Bindings& bindings,
                                                       JsonDocument& steps, bool& truncated) {
  std::vector<double> values;
  values.reserve(node.kids.size());
  for (const auto& kid : node.kids) {
    auto v = evaluate_with_steps(*kid, bindings, steps, truncated);
    if (!v) return v;
    values.push_back(*v);
  }
  auto value = apply_node(node, values, bindings);
  if (!value || node.kind == NK::Number || node.kind == NK::Variable) return value;
  if (steps.as_array().size() >= MAX_LISTED_STEPS) {
    truncated = true;
    return value;
  }
  push_step(steps, action_of(node),
            {{"expression", JsonDocument(expr_to_text(node, 0))},
             {"calculation", JsonDocument(calculation_text(node, values) + " = " + format_number(*value))},
             {"latex", JsonDocument(latex_calculation(node, values) + " = " + latex_number(*value))}});
  // "value" stays, null included, as the last key of every step
  auto& step = steps.as_array().back();
  step.insert_or_assign("value", json_number(*value));
  return value;
}

std::expected<JsonDocument, std::string> evaluate_operation(const Args& args) {
  auto compiled = compile_expression(args);
  if (!compiled) return std::unexpected(compiled.error());
  auto table = known_variables(args);
  if (!table) return std::unexpected(table.error());
  auto value = evaluate_with_diagnosis(*compiled, *table);
  if (!value) return std::unexpected(value.error());

  auto steps = JsonDocument::array();
  push_step(steps, "Normalize the notation", {{"expression", JsonDocument(compiled->normalized)}});
  if (!table->empty()) {
    // The table is ordered by name bytes, as the entries must be.
    const std::vector<std::pair<std::string, double>> pairs(table->begin(), table->end());
    push_step(steps, "Substitute the known variables", {{"bindings", binding_entries(pairs)}});
  }
  bool truncated = false;
  auto walked = evaluate_with_steps(*compiled->tree, *table, steps, truncated);
  if (truncated)
    push_step(steps, "Steps truncated",
              {{"note", JsonDocument(fmt::format("Only the first {} intermediate results are listed; the remaining "
                                                 "sub-expressions were still evaluated.",
                                                 MAX_LISTED_STEPS))}});
  const ExprNode& tree = *compiled->tree;
  if (!walked || truncated || tree.kind == NK::Number || tree.kind == NK::Variable) {
    push_step(steps, "Evaluate the expression", {{"expression", JsonDocument(expr_to_text(tree, 0))}});
    steps.as_array().back().insert_or_assign("value", json_number(*value));
  }
  return JsonDocument::object({{"value", json_number(*value)},
                               {"normalized_expression", JsonDocument(compiled->normalized)},
                               {"pretty_expression", JsonDocument(expr_to_text(tree, 0))},
                               {"latex_expression", JsonDocument(expr_to_latex(tree, 0))},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator
