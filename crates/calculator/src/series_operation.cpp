// The "summation" and "expression_product" operations: up to 1,000,000 terms of one compiled expression.

#include <array>
#include <cmath>

#include "unicode.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::tools::calculator {

namespace {

using codec::JsonDocument;

constexpr uint64_t kMaxTerms = 1'000'000;
constexpr std::size_t kPreview = 10;
constexpr std::size_t kTail = 5;

std::expected<int64_t, std::string> integer_bound(const std::optional<double>& v, std::string_view name) {
  if (!v) return std::unexpected(std::string(name) + " is required");
  double x = *v;
  if (!std::isfinite(x) || x != std::trunc(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0)
    return std::unexpected(std::string(name) + " must be an integer representable as i64");
  return static_cast<int64_t>(x);
}

struct Term {
  int64_t index;
  double value;
};

std::string series_latex(bool product, const std::string& v, int64_t lo, int64_t hi, const std::string& term) {
  return std::string(product ? "\\prod" : "\\sum") + "_{" + latex_identifier(v) + "=" + std::to_string(lo) + "}^{" +
         std::to_string(hi) + "} " + term;
}

}  // namespace

std::expected<JsonDocument, std::string> series_operation(const Args& args, bool product) {
  auto expr = compile_expression(args);
  if (!expr) return std::unexpected(expr.error());
  auto v = check_variable_name(args, "n");
  if (!v) return std::unexpected(v.error());
  auto lower = integer_bound(args.lower, "lower");
  if (!lower) return std::unexpected(lower.error());
  auto upper = integer_bound(args.upper, "upper");
  if (!upper) return std::unexpected(upper.error());
  const int64_t lo = *lower, hi = *upper;
  uint64_t count = 0;
  if (hi >= lo) {
    int64_t diff = 0;
    if (__builtin_sub_overflow(hi, lo, &diff) || diff == INT64_MAX) return std::unexpected("series range is too large");
    count = static_cast<uint64_t>(diff) + 1;
    if (count > kMaxTerms) return std::unexpected("summation and expression_product support at most 1,000,000 terms");
  }
  auto table = known_variables(args);
  if (!table) return std::unexpected(table.error());
  table->insert_or_assign(*v, static_cast<double>(lo));

  const auto& names = expr->program.variables();
  std::vector<double> slots(names.size());
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = table->find(names[i]);
    if (it == table->end()) return std::unexpected("variable " + quoted_literal(names[i]) + " has no value");
    slots[i] = it->second;
    if (!slot && names[i] == *v) slot = i;
  }

  double prod = 1, s = 0, c = 0;
  std::array<Term, kPreview> first{};
  std::size_t first_count = 0;
  std::array<Term, kTail> tail{};
  std::size_t tail_next = 0, tail_count = 0;
  for (uint64_t i = 0; i < count; ++i) {
    int64_t k = lo + static_cast<int64_t>(i);
    if (slot) slots[*slot] = static_cast<double>(k);
    double term = expr->program.run(slots);
    if (!std::isfinite(term)) {
      table->insert_or_assign(*v, static_cast<double>(k));
      std::string at = "term at " + *v + " = " + std::to_string(k);
      if (auto why = explain_non_finite(*expr->tree, *table)) return std::unexpected(at + ": " + *why);
      return std::unexpected(at + " is not a finite number");
    }
    if (product) {
      prod *= term;
    } else {
      double t = s + term;
      c += std::fabs(s) >= std::fabs(term) ? (s - t) + term : (term - t) + s;
      s = t;
    }
    if (first_count < kPreview) first[first_count++] = {k, term};
    tail[tail_next] = {k, term};
    tail_next = (tail_next + 1) % kTail;
    tail_count = std::min(tail_count + 1, kTail);
  }
  const double value = product ? prod : s + c;

  auto preview = JsonDocument::array();
  auto entry = [](const Term& t) {
    return JsonDocument::object(
        {{"index", JsonDocument(static_cast<long long>(t.index))}, {"value", json_number(t.value)}});
  };
  JsonDocument calculation;
  std::optional<std::string> calculation_latex;
  if (count <= kPreview) {
    std::vector<double> values;
    for (std::size_t i = 0; i < first_count; ++i) {
      preview.push_back(entry(first[i]));
      values.push_back(first[i].value);
    }
    if (!values.empty()) {
      std::string text, latex;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
          text += product ? " × " : " + ";
          latex += product ? " \\cdot " : " + ";
        }
        text += number_parenthesized(values[i]);
        latex += latex_number_parenthesized(values[i]);
      }
      calculation = JsonDocument(text + " = " + format_number(value));
      calculation_latex = latex + " = " + latex_number(value);
    }
  } else {
    for (std::size_t i = 0; i < kTail; ++i) preview.push_back(entry(first[i]));
    for (std::size_t i = 0; i < tail_count; ++i) preview.push_back(entry(tail[(tail_next + i) % kTail]));
  }
  if (!std::isfinite(value)) return std::unexpected("the calculation produced a non-finite result");

  const std::string term_latex = expr_to_latex(*expr->tree, 0);
  const std::string symbol_latex = series_latex(product, *v, lo, hi, term_latex);
  auto bounds = JsonDocument::object({{"lower", JsonDocument(static_cast<long long>(lo))},
                                      {"upper", JsonDocument(static_cast<long long>(hi))}});
  auto steps = JsonDocument::array();
  steps.push_back(JsonDocument::object(
      {{"step", 1u},
       {"action", "Write the series in canonical form"},
       {"equation", JsonDocument(std::string(product ? "∏" : "Σ") + "(" + *v + " = " + std::to_string(lo) + ".." +
                                 std::to_string(hi) + ") " + expr_to_text(*expr->tree, 0))},
       {"latex", JsonDocument(symbol_latex)},
       {"expression", JsonDocument(expr->normalized)},
       {"variable", JsonDocument(*v)},
       {"bounds", bounds}}));
  steps.push_back(JsonDocument::object({{"step", 2u},
                                        {"action", "Evaluate the terms"},
                                        {"term_count", JsonDocument(static_cast<uint64_t>(count))},
                                        {"term_preview", std::move(preview)},
                                        {"preview_truncated", count > kPreview}}));
  steps.push_back(JsonDocument::object(
      {{"step", 3u},
       {"action", JsonDocument(std::string("Take the ") + (product ? "product" : "sum") + " of the terms")},
       {"calculation", std::move(calculation)},
       {"latex", JsonDocument(calculation_latex.value_or(symbol_latex + " = " + latex_number(value)))},
       {"value", json_number(value)}}));
  return JsonDocument::object({{"value", json_number(value)},
                               {"terms", JsonDocument(static_cast<uint64_t>(count))},
                               {"variable", JsonDocument(*v)},
                               {"lower", JsonDocument(static_cast<long long>(lo))},
                               {"upper", JsonDocument(static_cast<long long>(hi))},
                               {"normalized_expression", JsonDocument(expr->normalized)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::tools::calculator
