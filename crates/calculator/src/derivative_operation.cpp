// The "derivative" operation: symbolic where possible, else a five-point central difference.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "normalize.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

std::optional<ExprPtr> reparse(std::string_view text) {
  auto normalized = normalize_expression(text);
  if (!normalized) return std::nullopt;
  auto tree = parse_expression(*normalized);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

std::string pretty_text_or_input(std::string_view text) {
  auto tree = reparse(text);
  return tree ? expr_to_text(**tree, 0) : std::string(text);
}

std::string latex_of_text(std::string_view text) {
  auto tree = reparse(text);
  return tree ? expr_to_latex(**tree, 0) : std::string(text);
}

struct Difference {
  std::string numerator;
  std::string denominator;
};

Difference difference_latex(uint32_t n, const std::string& v) {
  auto f = [&](std::string_view offset) { return "f(" + latex_identifier(v) + std::string(offset) + ")"; };
  std::string s2 = f("+2h"), s1 = f("+h"), s0 = f(""), t1 = f("-h"), t2 = f("-2h");
  switch (n) {
    case 1: return {"-" + s2 + " + 8" + s1 + " - 8" + t1 + " + " + t2, "12h"};
    case 2: return {"-" + s2 + " + 16" + s1 + " - 30" + s0 + " + 16" + t1 + " - " + t2, "12h^{2}"};
    case 3: return {s2 + " - 2" + s1 + " + 2" + t1 + " - " + t2, "2h^{3}"};
    default: return {s2 + " - 4" + s1 + " + 6" + s0 + " - 4" + t1 + " + " + t2, "h^{4}"};
  }
}

struct StepInputs {
  const CompiledExpression& expr;
  const std::string& variable;
  double at;
  uint32_t order;
  const std::vector<std::string>& texts;
  double value;
  bool finite_difference;
  double h;
};

JsonDocument derivative_steps(const StepInputs& in) {
  auto steps = JsonDocument::array();
  const std::string pretty = expr_to_text(*in.expr.tree, 0);
  const std::string latex = expr_to_latex(*in.expr.tree, 0);
  const std::string& v = in.variable;
  const std::string n = std::to_string(in.order);
  push_step(steps, "Write the function in canonical form",
            {{"equation", JsonDocument("f(" + v + ") = " + pretty)},
             {"latex", JsonDocument("f(" + latex_identifier(v) + ") = " + latex)},
             {"normalized_expression", JsonDocument(in.expr.normalized)}});
  std::vector<std::string> rules;
  derivative_rules(*in.expr.tree, rules);
  if (!rules.empty()) {
    auto list = JsonDocument::array();
    for (auto& r : rules) list.push_back(JsonDocument(r));
    push_step(steps, "Differentiate to order " + n,
              {{"latex", JsonDocument("\\frac{d^{" + n + "}}{d" + latex_identifier(v) + "^{" + n + "}}\\left(" + latex +
                                      "\\right)")},
               {"rules", std::move(list)}});
  }
  if (in.finite_difference) {
    Difference diff = difference_latex(in.order, v);
    push_step(steps, "Approximate the order-" + n + " derivative with a five-point central difference",
              {{"latex", JsonDocument(derivative_symbol_label(in.order, v) + " \\approx " +
                                      latex_fraction(diff.numerator, diff.denominator))},
               {"step_size", json_number(in.h)}});
  } else {
    for (std::size_t i = 0; i < in.texts.size(); ++i) {
      std::size_t order = i + 1;
      std::string action = order == 1 ? "Differentiate" : "Differentiate again (order " + std::to_string(order) + ")";
      push_step(steps, action,
                {{"equation", JsonDocument(derivative_label(order, v) + " = " + in.texts[i])},
                 {"latex", JsonDocument(derivative_symbol_label(order, v) + " = " + latex_of_text(in.texts[i]))}});
    }
  }
  push_step(steps, "Substitute the requested point",
            {{"substitution", JsonDocument(v + " = " + format_number(in.at))},
             {"latex", JsonDocument(derivative_at_label(in.order, in.at) + " = " + latex_number(in.value))},
             {"value", json_number(in.value)}});
  return steps;
}

// One five-point estimate and the size of its rounding: what the samples' last bits can move it by.
struct Estimate {
  double value = 0;
  double rounding = 0;
};

std::expected<Estimate, std::string> finite_difference(const CompiledExpression& expr, Bindings& table,
                                                       const std::string& v, double x, uint32_t n, double h) {
  auto at = [&](double p) {
    table.insert_or_assign(v, p);
    return evaluate_with_diagnosis(expr, table);
  };
  double h2 = h + h;
  double points[] = {x, x - h, x + h, x - h2, x + h2};
  double f[5];
  for (int i = 0; i < 5; ++i) {
    auto r = at(points[i]);
    if (!r) return std::unexpected(r.error());
    f[i] = *r;
  }
  // The weights of f(x), f(x-h), f(x+h), f(x-2h), f(x+2h) in each numerator, and its denominator over h^n.
  static constexpr double kWeights[4][5] = {{0, 8, 8, 1, 1}, {30, 16, 16, 1, 1}, {0, 2, 2, 1, 1}, {6, 4, 4, 1, 1}};
  static constexpr double kDenominators[4] = {12, 12, 2, 1};
  double size = 0;
  for (int i = 0; i < 5; ++i) size += kWeights[n - 1][i] * std::fabs(f[i]);
  const double rounding = std::numeric_limits<double>::epsilon() * size / (kDenominators[n - 1] * std::pow(h, n));
  double f0 = f[0], m1 = f[1], p1 = f[2], m2 = f[3], p2 = f[4];
  switch (n) {
    case 1: return Estimate{(8 * p1 - 8 * m1 + m2 - p2) / (12 * h), rounding};
    case 2: return Estimate{(-p2 + 16 * p1 - 30 * f0 + 16 * m1 - m2) / (12 * h * h), rounding};
    case 3: return Estimate{(p2 - 2 * p1 + 2 * m1 - m2) / (2 * h * h * h), rounding};
    default: return Estimate{(p2 - 4 * p1 + 6 * f0 - 4 * m1 + m2) / (h * h * h * h), rounding};
  }
}

// The estimate taken and the step it was taken with.
struct Settled {
  double value = 0;
  double step = 0;
};

// Where the derivative exists, the estimates at h, h/2 and h/4 draw closer as the step shrinks, or differ by
// no more than their rounding; at a jump or a kink they grow apart. The smaller steps stay among the points
// the estimate at h already sampled, so they meet no point of the domain it did not. A jump between h/2
// and 2h from the point disturbs the larger steps only: the estimate taken is the one with the largest
// step that agrees with the finer ones.
std::expected<Settled, std::string> settled_difference(const CompiledExpression& expr, Bindings& table,
                                                       const std::string& v, double x, uint32_t n, double h) {
  constexpr double kRoundingSlack = 64;
  Estimate e[3];
  for (int i = 0; i < 3; ++i) {
    auto r = finite_difference(expr, table, v, x, n, std::ldexp(h, -i));
    if (!r) return std::unexpected(r.error());
    e[i] = *r;
    if (!std::isfinite(e[0].value)) return Settled{e[0].value, h};
  }
  const double far = std::fabs(e[0].value - e[1].value);
  const double near = std::fabs(e[1].value - e[2].value);
  if (near <= kRoundingSlack * (e[1].rounding + e[2].rounding)) {
    if (far <= kRoundingSlack * (e[0].rounding + e[1].rounding)) return Settled{e[0].value, h};
    return Settled{e[1].value, h / 2};
  }
  // Still drawing closer: the finest step is the nearest.
  if (near <= far / 2) return Settled{e[2].value, h / 4};
  return std::unexpected(fmt::format(
      "the derivative of {} at {} = {} does not settle: the five-point estimates are {}, {} and {} at steps {}, {} "
      "and {} (the function may jump or bend there)",
      expr_to_text(*expr.tree, 0), v, format_number(x), format_number(e[0].value), format_number(e[1].value),
      format_number(e[2].value), format_number(h), format_number(h / 2), format_number(h / 4)));
}

}  // namespace

std::string derivative_label(uint64_t order, std::string_view variable) {
  std::string v(variable);
  switch (order) {
    case 1: return "f'(" + v + ")";
    case 2: return "f''(" + v + ")";
    case 3: return "f'''(" + v + ")";
    default: return "f⁽" + std::to_string(order) + "⁾(" + v + ")";
  }
}

std::string derivative_symbol_label(uint64_t order, std::string_view variable) {
  return 'f' + derivative_marks(order) + "(" + latex_identifier(variable) + ")";
}

std::string derivative_at_label(uint64_t order, double point) {
  return 'f' + derivative_marks(order) + "(" + latex_number(point) + ")";
}

namespace {

// The derivative at `at` through the kinks of |u|, when the expression is smooth there: the formula with
// sign(0) = 0, if at every order up to `order` the one-sided slopes of the order below agree with the
// formula's value; nothing otherwise (|x| at 0, whose slopes are -1 and 1, at any order).
std::optional<double> smooth_through_kink(const CompiledExpression& expr, Bindings table, const std::string& v,
                                          double at, uint32_t order) {
  auto value_at = [&](const CompiledExpression& e, double x) -> std::optional<double> {
    table.insert_or_assign(v, x);
    auto value = evaluate_compiled(e, table);
    return value && std::isfinite(*value) ? std::optional(*value) : std::nullopt;
  };
  // The slopes over h and h/2, extrapolated to a step of zero: a smooth curve's error shrinks with the step
  // and drops out (x|x| at 0 however steep), a kink's does not.
  const double h = 1e-5 * std::max(std::fabs(at), 1.0);
  CompiledExpression lower{expr.normalized, expr.program, expr.tree->clone()};
  std::optional<double> value;
  for (uint32_t k = 1; k <= order; ++k) {
    auto formula = symbolic_derivatives(expr.program, v, k, true);
    if (!formula) return std::nullopt;
    CompiledExpression at_order{expr.normalized, std::move(formula->last), expr.tree->clone()};
    value = value_at(at_order, at);
    const auto middle = value_at(lower, at);
    if (!value || !middle) return std::nullopt;
    const double tolerance = 1e-3 * std::max(std::fabs(*value), 1.0);
    for (double side : {-1.0, 1.0}) {
      const auto far = value_at(lower, at + side * h), near = value_at(lower, at + side * h / 2);
      if (!far || !near) return std::nullopt;
      const double slope = 2 * (*near - *middle) / (side * h / 2) - (*far - *middle) / (side * h);
      if (std::fabs(slope - *value) > tolerance) return std::nullopt;
    }
    lower = std::move(at_order);
  }
  return value;
}

}  // namespace

std::expected<JsonDocument, std::string> derivative_operation(const Args& args) {
  auto expr = compile_expression(args);
  if (!expr) return std::unexpected(expr.error());
  auto v = check_variable_name(args, "x");
  if (!v) return std::unexpected(v.error());
  if (!args.at) return std::unexpected("at is required");
  uint32_t order = args.derivative_order.value_or(1);
  if (order < 1 || order > 4) return std::unexpected("derivative_order must be between 1 and 4");
  auto table = known_variables(args);
  if (!table) return std::unexpected(table.error());
  const double at = *args.at;
  table->insert_or_assign(*v, at);

  auto result = JsonDocument::object();
  auto head = [&](double value, std::string_view method) {
    result.insert_or_assign("value", json_number(value));
    result.insert_or_assign("variable", JsonDocument(*v));
    result.insert_or_assign("at", json_number(at));
    result.insert_or_assign("order", static_cast<uint64_t>(order));
    result.insert_or_assign("method", JsonDocument(method));
  };
  bool uses = false;
  for (const auto& name : expr->program.variables()) uses = uses || name == *v;
  if (!uses) {
    // A constant's derivative is 0 only where the constant itself has a value.
    // (a name without a value keeps the 0: the derivative does not depend on it)
    if (auto own = evaluate_compiled(*expr, *table); !own && own.error().find("non-finite") != std::string::npos)
      return std::unexpected(evaluate_with_diagnosis(*expr, *table).error());
    std::vector<std::string> texts{"0"};
    head(0.0, "constant with respect to variable");
    result.insert_or_assign("symbolic_derivative", JsonDocument("0"));
    result.insert_or_assign("normalized_expression", JsonDocument(expr->normalized));
    result.insert_or_assign("solution_steps", derivative_steps({*expr, *v, at, order, texts, 0.0, false, 0.0}));
    return result;
  }
  if (auto symbolic = symbolic_derivatives(expr->program, *v, order)) {
    std::vector<std::string> texts;
    for (const auto& t : symbolic->texts) texts.push_back(pretty_text_or_input(t));
    CompiledExpression last{expr->normalized, std::move(symbolic->last), expr->tree->clone()};
    auto value = evaluate_compiled(last, *table);
    // The formula has no value here (a kink of |u|, a pole): the derivative exists only where the one-sided
    // slopes of the order below meet the formula's value with sign(0) = 0 (x|x| at 0); otherwise say so.
    if (!value && value.error().find("non-finite") != std::string::npos) {
      auto at_kink = smooth_through_kink(*expr, *table, *v, at, order);
      if (!at_kink)
        return std::unexpected(fmt::format("the derivative of {} at {} = {} is undefined", expr_to_text(*expr->tree, 0),
                                           *v, format_number(at)));
      value = *at_kink;
    }
    if (!value) return std::unexpected(value.error());
    head(*value, std::string(kCompilerName) + " symbolic differentiation");
    result.insert_or_assign("symbolic_derivative", JsonDocument(texts.back()));
    auto by_order = JsonDocument::array();
    for (const auto& t : texts) by_order.push_back(JsonDocument(t));
    result.insert_or_assign("derivatives_by_order", std::move(by_order));
    result.insert_or_assign("normalized_expression", JsonDocument(expr->normalized));
    result.insert_or_assign("solution_steps", derivative_steps({*expr, *v, at, order, texts, *value, false, 0.0}));
    return result;
  }
  double h = std::pow(2.0, (1.0 / (order + 4)) * -52.0) * std::max(std::fabs(at), 1.0);
  auto settled = settled_difference(*expr, *table, *v, at, order, h);
  if (!settled) return std::unexpected(settled.error());
  const double value = settled->value;
  if (!std::isfinite(value)) return std::unexpected("the calculation produced a non-finite result");
  head(value, "five-point central finite difference");
  result.insert_or_assign("step", json_number(settled->step));
  result.insert_or_assign("normalized_expression", JsonDocument(expr->normalized));
  std::vector<std::string> none;
  result.insert_or_assign("solution_steps", derivative_steps({*expr, *v, at, order, none, value, true, settled->step}));
  return result;
}

}  // namespace vantro::calculator
