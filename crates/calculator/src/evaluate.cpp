// Node semantics, the function table and explanations of non-finite values.

#include "vantro/calculator/evaluate.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "unicode.hpp"
#include "vantro/calculator/format.hpp"

namespace vantro::calculator {

namespace {

using NK = ExprNode::Kind;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();

constexpr std::string_view kLogReason = "logarithms require a positive argument";
constexpr std::string_view kGammaReason = "the gamma function has poles at zero and the negative integers";

constexpr FunctionInfo kFunctionTable[] = {
    {"abs", 1, 1, ""},
    {"sqrt", 1, 1, "sqrt requires a non-negative argument"},
    {"cbrt", 1, 1, ""},
    {"root", 2, 2, "root requires a non-zero degree, and a negative value needs an odd integer degree"},
    {"pow", 2, 2, ""},
    {"exp", 1, 1, ""},
    {"ln", 1, 1, kLogReason},
    {"log", 1, 2, kLogReason},
    {"log2", 1, 1, kLogReason},
    {"log10", 1, 1, kLogReason},
    {"sin", 1, 1, ""},
    {"cos", 1, 1, ""},
    {"tan", 1, 1, ""},
    {"asin", 1, 1, "asin/acos require an argument between -1 and 1"},
    {"acos", 1, 1, "asin/acos require an argument between -1 and 1"},
    {"atan", 1, 1, ""},
    {"atan2", 2, 2, ""},
    {"sinh", 1, 1, ""},
    {"cosh", 1, 1, ""},
    {"tanh", 1, 1, ""},
    {"asinh", 1, 1, ""},
    {"acosh", 1, 1, "acosh requires an argument >= 1"},
    {"atanh", 1, 1, "atanh requires an argument strictly between -1 and 1"},
    {"hypot", 2, 2, ""},
    {"floor", 1, 1, ""},
    {"ceil", 1, 1, ""},
    {"trunc", 1, 1, ""},
    {"round", 1, 1, ""},
    {"fract", 1, 1, ""},
    {"sign", 1, 1, ""},
    {"signum", 1, 1, ""},
    {"min", 1, kMany, ""},
    {"max", 1, kMany, ""},
    {"fact", 1, 1, "factorial requires an integer between 0 and 170"},
    {"gamma", 1, 1, kGammaReason},
    {"lgamma", 1, 1, kGammaReason},
    {"digamma", 1, 1, kGammaReason},
    {"erf", 1, 1, ""},
    {"erfc", 1, 1, ""},
};

double fold_min(std::span<const double> v) {
  double acc = v[0];
  for (std::size_t i = 1; i < v.size(); ++i) acc = std::fmin(acc, v[i]);
  return acc;
}
double fold_max(std::span<const double> v) {
  double acc = v[0];
  for (std::size_t i = 1; i < v.size(); ++i) acc = std::fmax(acc, v[i]);
  return acc;
}

double lgamma_real(double x) {
  int sign = 1;
  double v = lgamma_r(x, &sign);
  return sign < 0 ? kNaN : v;
}

}  // namespace

const FunctionInfo* find_function(std::string_view name, std::size_t argc) {
  for (const auto& f : kFunctionTable)
    if (f.name == name) return argc >= f.min_args && argc <= f.max_args ? &f : nullptr;
  return nullptr;
}

double factorial(double x) {
  if (std::isnan(x) || x < 0 || x > 170 || x != std::trunc(x)) return kNaN;
  double acc = 1;
  for (double k = 2; k <= x; k += 1) acc *= k;
  return acc;
}

double root_value(double x, double n) {
  if (n == 0) return kNaN;
  if (!(x < 0)) return std::pow(x, 1 / n);
  if (std::isfinite(n) && n == std::trunc(n)) {
    int64_t k = n >= 9.2e18    ? std::numeric_limits<int64_t>::max()
                : n <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                               : static_cast<int64_t>(n);
    if (k % 2 != 0) return -std::pow(-x, 1 / n);
  }
  return kNaN;
}

double sign_value(double x) {
  if (std::isnan(x)) return x;
  if (x == 0) return 0.0;  // either zero: the sign of nothing
  return x < 0 ? -1.0 : 1.0;
}

double digamma(double x) {
  if (std::isnan(x)) return x;
  if (x <= 0 && x == std::trunc(x)) return kNaN;
  if (std::isinf(x)) return x > 0 ? x : kNaN;
  double result = 0;
  if (x < 0) {
    // reflection: psi(1 - x) - pi / tan(pi x)
    result = -std::numbers::pi / std::tan(std::numbers::pi * x);
    x = 1 - x;
  }
  while (x < 12) {
    result -= 1 / x;
    x += 1;
  }
  double f = 1 / (x * x);
  double series = f * (-1.0 / 12 + f * (1.0 / 120 + f * (-1.0 / 252 + f * (1.0 / 240 + f * (-1.0 / 132)))));
  return result + std::log(x) - 0.5 / x + series;
}

// A base of zero would give ln(a) / -inf = 0: a number for something that has none.
double log_with_base(double a, double b) { return b > 0 && b != 1 ? std::log(a) / std::log(b) : kNaN; }
double float_remainder(double a, double b) { return std::fmod(a, b); }

std::optional<double> named_constant(std::string_view name) {
  if (name == "pi") return std::numbers::pi;
  if (name == "tau") return 2 * std::numbers::pi;
  if (name == "e") return std::numbers::e;
  return std::nullopt;
}

double call_function(std::string_view name, std::span<const double> a) {
  double x = a.empty() ? kNaN : a[0];
  if (name == "abs") return std::fabs(x);
  if (name == "sqrt") return std::sqrt(x);
  if (name == "cbrt") return std::cbrt(x);
  if (name == "root") return root_value(x, a[1]);
  if (name == "pow") return std::pow(x, a[1]);
  if (name == "exp") return std::exp(x);
  if (name == "ln") return std::log(x);
  if (name == "log") return a.size() == 2 ? log_with_base(x, a[1]) : std::log(x);
  if (name == "log2") return std::log2(x);
  if (name == "log10") return std::log10(x);
  if (name == "sin") return std::sin(x);
  if (name == "cos") return std::cos(x);
  if (name == "tan") return std::tan(x);
  if (name == "asin") return std::asin(x);
  if (name == "acos") return std::acos(x);
  if (name == "atan") return std::atan(x);
  if (name == "atan2") return std::atan2(x, a[1]);
  if (name == "sinh") return std::sinh(x);
  if (name == "cosh") return std::cosh(x);
  if (name == "tanh") return std::tanh(x);
  if (name == "asinh") return std::asinh(x);
  if (name == "acosh") return std::acosh(x);
  if (name == "atanh") return 0.5 * std::log1p(2 * x / (1 - x));
  if (name == "hypot") return std::hypot(x, a[1]);
  if (name == "floor") return std::floor(x);
  if (name == "ceil") return std::ceil(x);
  if (name == "trunc") return std::trunc(x);
  if (name == "round") return std::round(x);
  if (name == "fract") return x - std::trunc(x);
  if (name == "sign" || name == "signum") return sign_value(x);
  if (name == "min") return fold_min(a);
  if (name == "max") return fold_max(a);
  if (name == "fact") return factorial(x);
  if (name == "gamma") return std::tgamma(x);
  if (name == "lgamma") return lgamma_real(x);
  if (name == "digamma") return digamma(x);
  if (name == "erf") return std::erf(x);
  if (name == "erfc") return std::erfc(x);
  return kNaN;
}

std::span<const ExprPtr> node_children(const ExprNode& node) { return node.kids; }

std::expected<double, std::string> bound_value(const Bindings& table, std::string_view name) {
  if (auto it = table.find(name); it != table.end()) return it->second;
  return std::unexpected("variable " + quoted_literal(name) + " has no value");
}

std::expected<double, std::string> apply_node(const ExprNode& n, std::span<const double> v, const Bindings& bindings) {
  switch (n.kind) {
    case NK::Number: return n.number;
    case NK::Variable: {
      auto bound = bound_value(bindings, n.name);
      if (bound) return bound;
      if (auto c = named_constant(n.name)) return *c;
      return bound;
    }
    case NK::Unary: return n.op == U'-' ? -v[0] : v[0] / 100;
    case NK::Factorial: return factorial(v[0]);
    case NK::Binary:
      switch (n.op) {
        case U'+': return v[0] + v[1];
        case U'-': return v[0] - v[1];
        case U'*': return v[0] * v[1];
        case U'/': return v[0] / v[1];
        case U'%': return std::fmod(v[0], v[1]);
        default: return v[1] == 2 ? v[0] * v[0] : std::pow(v[0], v[1]);  // squares as the compiled program does
      }
    case NK::Function:
      if (find_function(n.name, v.size()) == nullptr) return std::unexpected("unknown function " + n.name);
      return call_function(n.name, v);
  }
  return kNaN;
}

std::expected<double, std::string> evaluate_expr(const ExprNode& node, const Bindings& bindings) {
  std::vector<double> values;
  values.reserve(node.kids.size());
  for (const auto& kid : node.kids) {
    auto v = evaluate_expr(*kid, bindings);
    if (!v) return v;
    values.push_back(*v);
  }
  return apply_node(node, values, bindings);
}

std::string calculation_text(const ExprNode& n, std::span<const double> v) {
  switch (n.kind) {
    case NK::Number: return format_number(n.number);
    case NK::Variable: return n.name;
    case NK::Unary: return n.op == U'-' ? '-' + number_parenthesized(v[0]) : number_parenthesized(v[0]) + " / 100";
    case NK::Factorial: return number_parenthesized(v[0]) + "!";
    case NK::Binary: {
      if (n.op == U'^') return number_parenthesized(v[0]) + "^" + number_parenthesized(v[1]);
      std::string op(1, static_cast<char>(n.op));
      return number_parenthesized(v[0]) + " " + op + " " + number_parenthesized(v[1]);
    }
    case NK::Function: {
      std::string s = n.name + "(";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) s += ", ";
        s += format_number(v[i]);
      }
      return s + ")";
    }
  }
  return {};
}

namespace {

std::string_view reason_for(const ExprNode& n, std::span<const double> v) {
  switch (n.kind) {
    case NK::Function: {
      if (n.name == "log" && v.size() == 2 && v[0] > 0) return "the base of a logarithm must be positive and not 1";
      // the gamma family also overflows (gamma(172)), which is no pole
      if (n.name.ends_with("gamma") && !(v[0] <= 0 && v[0] == std::trunc(v[0]))) return {};
      for (const auto& f : kFunctionTable)
        if (f.name == n.name) return f.reason;
      return {};
    }
    case NK::Factorial: return "factorial requires an integer between 0 and 170";
    case NK::Binary:
      if ((n.op == U'/' || n.op == U'%') && v[1] == 0) return "division by zero";
      if (n.op == U'^' && v[0] == 0 && v[1] < 0) return "zero cannot be raised to a negative power";
      if (n.op == U'^' && v[0] < 0 && v[1] != std::trunc(v[1]))
        return "a negative base with a non-integer exponent has no real value";
      return {};
    default: return {};
  }
}

}  // namespace

std::optional<std::string> explain_non_finite(const ExprNode& node, const Bindings& bindings) {
  for (const auto& kid : node.kids)
    if (auto inner = explain_non_finite(*kid, bindings)) return inner;
  std::vector<double> values;
  for (const auto& kid : node.kids) {
    auto v = evaluate_expr(*kid, bindings);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    values.push_back(*v);
  }
  auto value = apply_node(node, values, bindings);
  if (!value || std::isfinite(*value)) return std::nullopt;
  std::string text = calculation_text(node, values) + " is not a finite real number";
  std::string_view reason = reason_for(node, values);
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

}  // namespace vantro::calculator
