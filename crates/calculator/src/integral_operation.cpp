// The "integral" operation and its tanh-sinh quadrature.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

constexpr int kLevels = 7;  // steps 1, 1/2, ..., 1/64 on t in [-3, 3]
constexpr double kTMax = 3.0;

}  // namespace

QuadratureOutcome quadrature_integrate(const CompiledExpression& expr, Bindings& table, const std::string& variable,
                                       double lo, double hi, double target) {
  QuadratureOutcome out;
  const double centre = (lo + hi) / 2;
  const double half = (hi - lo) / 2;
  const double goal = 0.25 * target / half;
  auto f = [&](double x) {
    ++out.evaluations;
    table.insert_or_assign(variable, x);
    auto v = evaluate_compiled(expr, table);
    if (!v) {
      if (!out.failure) out.failure = v.error();
      return 0.0;  // a failed node counts as zero
    }
    return *v;
  };
  // The weight of the nodes at t and -t.
  auto weight = [](double t) {
    double u = std::numbers::pi / 2 * std::sinh(t);
    return std::numbers::pi / 2 * std::cosh(t) / (std::cosh(u) * std::cosh(u));
  };
  // w(t) f(x(t)) + w(-t) f(x(-t)), the nodes placed by their distance from the nearer end; `size` gathers
  // |w f| for the rounding of the sum, `ends` the last nodes' |f| for the part of the rule cut off at kTMax.
  double size = 0, ends = 0;
  auto pair = [&](double t) {
    double u = std::numbers::pi / 2 * std::sinh(t);
    double w = weight(t);
    double gap = half * 2 / (std::exp(2 * u) + 1);  // half * (1 - tanh(u))
    double right = f(hi - gap);
    double left = f(lo + gap);
    size += w * (std::fabs(right) + std::fabs(left));
    if (t == kTMax) ends = std::fabs(right) + std::fabs(left);
    return w * (right + left);
  };
  double sum = std::numbers::pi / 2 * f(centre);
  size = std::fabs(sum);
  for (double t = 1; t <= kTMax; t += 1) sum += pair(t);
  double estimate = sum;  // level 0, step 1
  double last_delta = 0;
  double error = std::fabs(sum);
  double h = 1;
  for (int level = 1; level < kLevels; ++level) {
    h = std::ldexp(1.0, -level);
    for (double t = h; t <= kTMax; t += 2 * h) sum += pair(t);
    double next = sum * h;
    double delta = std::fabs(next - estimate);
    estimate = next;
    error = delta;
    if (last_delta > 0 && delta > 0) {
      double ratio = std::log(delta) / std::log(last_delta);
      if (ratio > 1.9 && ratio < 2.1) error = delta * delta;
    }
    last_delta = delta;
    // The difference of two levels sees neither the rounding of the sums nor the nodes beyond kTMax, which
    // hold about as much as the last nodes' values times the weights that follow theirs (counted twice, as
    // the integrand may grow towards the ends).
    double beyond = 0;
    for (double t = kTMax + h, w = weight(t); w > 0 && w >= 1e-20 * weight(kTMax); t += h, w = weight(t)) beyond += w;
    constexpr double kRoundingSlack = 16;
    error = std::max(error, kRoundingSlack * std::numeric_limits<double>::epsilon() * size * h + 2 * beyond * h * ends);
    if (out.evaluations > 13 && error <= goal) break;
  }
  out.integral = estimate * half;
  out.error_estimate = error * half;
  return out;
}

std::expected<JsonDocument, std::string> integral_operation(const Args& args) {
  auto expr = compile_expression(args);
  if (!expr) return std::unexpected(expr.error());
  const std::string pretty = expr_to_text(*expr->tree, 0);
  const std::string latex = expr_to_latex(*expr->tree, 0);
  auto v = check_variable_name(args, "x");
  if (!v) return std::unexpected(v.error());
  if (!args.lower) return std::unexpected("lower is required");
  if (!args.upper) return std::unexpected("upper is required");
  const double lower = *args.lower, upper = *args.upper;
  if (!std::isfinite(lower) || !std::isfinite(upper)) return std::unexpected("integral bounds must be finite");
  const double tol = args.tolerance.value_or(1e-9);
  if (!std::isfinite(tol) || !(tol > 0) || tol > 0.01)
    return std::unexpected("tolerance must be a finite number in (0, 0.01]");

  double value = 0, error = 0;
  uint32_t evaluations = 0;
  if (lower != upper) {
    auto table = known_variables(args);
    if (!table) return std::unexpected(table.error());
    auto q = quadrature_integrate(*expr, *table, *v, std::min(lower, upper), std::max(lower, upper), tol);
    if (q.failure) return std::unexpected("integrand evaluation failed: " + *q.failure);
    if (!std::isfinite(q.integral) || !std::isfinite(q.error_estimate))
      return std::unexpected("integral produced a non-finite result");
    if (q.error_estimate > tol)
      return std::unexpected("integral did not reach tolerance " + plain_shortest(tol) + "; estimated error is " +
                             plain_shortest(q.error_estimate) +
                             " (split the interval near discontinuities or singularities)");
    value = lower < upper ? q.integral : -q.integral;
    error = q.error_estimate;
    evaluations = q.evaluations;
  }

  const std::string integral =
      "\\int_{" + latex_number(lower) + "}^{" + latex_number(upper) + "} " + latex + " \\,d" + latex_identifier(*v);
  auto steps = JsonDocument::array();
  push_step(steps, "Write the definite integral in canonical form",
            {{"equation",
              JsonDocument("∫[" + format_number(lower) + " .. " + format_number(upper) + "] " + pretty + " d" + *v)},
             {"latex", JsonDocument(integral)},
             {"integrand", JsonDocument(expr->normalized)},
             {"variable", JsonDocument(*v)},
             {"bounds", JsonDocument::object({{"lower", json_number(lower)}, {"upper", json_number(upper)}})}});
  push_step(steps, "Apply bounded double-exponential quadrature", {{"tolerance", json_number(tol)}});
  push_step(steps, "Check numerical convergence",
            {{"function_evaluations", JsonDocument(static_cast<uint64_t>(evaluations))},
             {"estimated_absolute_error", json_number(error)}});
  push_step(steps, "Report the definite integral",
            {{"latex", JsonDocument(latex_named_value(integral, value))}, {"value", json_number(value)}});
  return JsonDocument::object({{"value", json_number(value)},
                               {"estimated_absolute_error", json_number(error)},
                               {"evaluations", static_cast<uint64_t>(evaluations)},
                               {"variable", JsonDocument(*v)},
                               {"lower", json_number(lower)},
                               {"upper", json_number(upper)},
                               {"method", "quadrature double-exponential"},
                               {"normalized_expression", JsonDocument(expr->normalized)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator
