// Scalar operations: arithmetic, powers and roots, logarithms, rounding, trigonometry and counting.

#include <cmath>
#include <limits>

#include "operations.hpp"
#include "vantro/calculator/evaluate.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::calculator {

namespace {

Result<double> need(const std::optional<double>& v, std::string_view name) {
  if (!v) return std::unexpected(std::string(name) + " is required");
  return *v;
}

Result<uint32_t> need(const std::optional<uint32_t>& v, std::string_view name) {
  if (!v) return std::unexpected(std::string(name) + " is required");
  return *v;
}

#define VANTRO_CALC_TRY(var, expr)                             \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = *var##_read

bool odd_whole(double b) {
  if (!std::isfinite(b) || b != std::trunc(b)) return false;
  int64_t k = b >= 9.2e18    ? std::numeric_limits<int64_t>::max()
              : b <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                             : static_cast<int64_t>(b);
  return k % 2 != 0;
}

Result<double> arithmetic(std::string_view name, const Args& args) {
  if (name == "add" || name == "sum") {
    VANTRO_CALC_TRY(list, values_or_pair(args));
    return compensated_sum(list);
  }
  if (name == "multiply" || name == "product") {
    VANTRO_CALC_TRY(list, values_or_pair(args));
    double acc = 1;
    for (double v : list) acc *= v;
    return acc;
  }
  if (name == "subtract") {
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    return a - b;
  }
  if (name == "divide" || name == "modulo") {
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    if (b == 0) return std::unexpected(name == "divide" ? "division by zero" : "modulo by zero");
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    return name == "divide" ? a / b : std::fmod(a, b);
  }
  if (name == "percentage") {
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    return a * b / 100;
  }
  if (name == "percent_change") {
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    if (a == 0) return std::unexpected("percent_change is undefined when a (the old value) is zero");
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    return (b - a) / a * 100;
  }
  if (name == "power") {
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    if (a == 0 && b < 0) return std::unexpected("zero cannot be raised to a negative power");
    if (a < 0 && b - std::trunc(b) != 0)
      return std::unexpected("a negative base with a non-integer exponent has no real value");
    return std::pow(a, b);
  }
  if (name == "root") {
    VANTRO_CALC_TRY(b, need(args.b, "b"));
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    if (b == 0) return std::unexpected("root degree b cannot be zero");
    if (a < 0 && !odd_whole(b)) return std::unexpected("a negative value requires an odd integer root degree");
    return a >= 0 ? std::pow(a, 1 / b) : -std::pow(-a, 1 / b);
  }
  return std::unexpected(std::string());
}

Result<double> functions(std::string_view name, const Args& args) {
  if (name == "log2" || name == "log10") {
    VANTRO_CALC_TRY(a, positive_a(args, name));
    return name == "log2" ? std::log2(a) : std::log10(a);
  }
  if (name == "round") {
    int32_t digits = args.digits.value_or(0);
    if (digits < -15 || digits > 15) return std::unexpected("digits must be between -15 and 15");
    VANTRO_CALC_TRY(a, need(args.a, "a"));
    double f = std::pow(10.0, digits);
    return std::round(a * f) / f;
  }
  VANTRO_CALC_TRY(a, need(args.a, "a"));
  if (name == "sqrt") {
    if (a < 0) return std::unexpected("sqrt requires a >= 0");
    return std::sqrt(a);
  }
  if (name == "cbrt") return std::cbrt(a);
  if (name == "abs") return std::fabs(a);
  if (name == "exp") return std::exp(a);
  if (name == "ln") {
    if (!(a > 0)) return std::unexpected("ln requires a > 0");
    return std::log(a);
  }
  if (name == "sin" || name == "cos" || name == "tan") {
    VANTRO_CALC_TRY(r, angle_to_radians(a, args.angle_unit));
    return name == "sin" ? std::sin(r) : name == "cos" ? std::cos(r) : std::tan(r);
  }
  if (name == "asin" || name == "acos") {
    if (std::fabs(a) > 1) return std::unexpected(std::string(name) + " requires -1 <= a <= 1");
    return radians_to_angle_unit(name == "asin" ? std::asin(a) : std::acos(a), args.angle_unit);
  }
  if (name == "atan") return radians_to_angle_unit(std::atan(a), args.angle_unit);
  return std::unexpected(std::string());
}

Result<double> counting(std::string_view name, const Args& args) {
  VANTRO_CALC_TRY(n, need(args.n, "n"));
  if (name == "factorial") return factorial_value(n);
  VANTRO_CALC_TRY(k, need(args.k, "k"));
  return name == "permutations" ? permutations_count(n, k) : combinations_count(n, k);
}

constexpr std::string_view kArithmetic[] = {"add",    "sum",        "multiply",       "product", "subtract", "divide",
                                            "modulo", "percentage", "percent_change", "power",   "root"};
constexpr std::string_view kFunctionOperations[] = {"sqrt",  "cbrt", "abs", "exp", "ln",   "log2", "log10",
                                                    "round", "sin",  "cos", "tan", "asin", "acos", "atan"};
constexpr std::string_view kCounting[] = {"factorial", "permutations", "combinations"};

}  // namespace

std::optional<Outcome> scalar_operation(std::string_view name, const Args& args) {
  Result<double> value = std::unexpected(std::string());
  if (common::in_table(kArithmetic, name)) value = arithmetic(name, args);
  else if (common::in_table(kFunctionOperations, name)) value = functions(name, args);
  else if (common::in_table(kCounting, name)) value = counting(name, args);
  else return std::nullopt;
  if (!value) return Outcome(std::unexpected(value.error()));
  return finite_number(*value);
}

}  // namespace vantro::calculator

// The macros above are this file's own; a unity batch must not carry them into the next file.
#undef VANTRO_CALC_TRY
