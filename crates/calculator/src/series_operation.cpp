// The "summation" and "expression_product" operations: up to 1,000,000 terms of one compiled expression.

#include <array>
#include <cmath>

#include "limits.hpp"
#include "unicode.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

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

struct SeriesRange {
  int64_t lo = 0;
  int64_t hi = 0;
  uint64_t count = 0;  // zero when upper is below lower
};

std::expected<SeriesRange, std::string> series_range(const Args& args) {
  auto lower = integer_bound(args.lower, "lower");
  if (!lower) return std::unexpected(lower.error());
  auto upper = integer_bound(args.upper, "upper");
  if (!upper) return std::unexpected(upper.error());
  SeriesRange range{*lower, *upper, 0};
  if (range.hi < range.lo) return range;
  int64_t diff = 0;
  if (__builtin_sub_overflow(range.hi, range.lo, &diff) || diff == INT64_MAX)
    return std::unexpected("series range is too large");
  range.count = static_cast<uint64_t>(diff) + 1;
  if (range.count > kMaxSeriesTerms)
    return std::unexpected("summation and expression_product support at most 1,000,000 terms");
  return range;
}

// The program's inputs in slot order, and the slot of the index variable when the expression uses it.
struct Slots {
  std::vector<double> values;
  std::optional<std::size_t> index;
};

std::expected<Slots, std::string> bind_slots(const Program& program, const Bindings& table, const std::string& v) {
  const auto& names = program.variables();
  Slots slots{std::vector<double>(names.size()), std::nullopt};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto value = bound_value(table, names[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    slots.values[i] = *value;
    if (!slots.index && names[i] == v) slots.index = i;
  }
  return slots;
}

// The running result, and the terms kept for the preview: the first kPreview and a ring of the last kTail.
struct SeriesTerms {
  bool product = false;
  double prod = 1, s = 0, c = 0;
  std::array<Term, kPreview> first{};
  std::size_t first_count = 0;
  std::array<Term, kTail> tail{};
  std::size_t tail_next = 0, tail_count = 0;

  void add(int64_t k, double term) {
    if (product) {
      prod *= term;
    } else {
      // Neumaier's compensated sum: c keeps the low bits each addition drops.
      double t = s + term;
      c += std::fabs(s) >= std::fabs(term) ? (s - t) + term : (term - t) + s;
      s = t;
    }
    if (first_count < kPreview) first[first_count++] = {k, term};
    tail[tail_next] = {k, term};
    tail_next = (tail_next + 1) % kTail;
    tail_count = std::min(tail_count + 1, kTail);
  }
  double value() const { return product ? prod : s + c; }
};

std::expected<SeriesTerms, std::string> run_terms(const CompiledExpression& expr, SeriesRange range, Slots slots,
                                                  Bindings& table, const std::string& v, bool product) {
  SeriesTerms terms;
  terms.product = product;
  for (uint64_t i = 0; i < range.count; ++i) {
    int64_t k = range.lo + static_cast<int64_t>(i);
    if (slots.index) slots.values[*slots.index] = static_cast<double>(k);
    double term = expr.program.run(slots.values);
    if (!std::isfinite(term)) {
      table.insert_or_assign(v, static_cast<double>(k));
      std::string at = "term at " + v + " = " + std::to_string(k);
      if (auto why = explain_non_finite(*expr.tree, table)) return std::unexpected(at + ": " + *why);
      return std::unexpected(at + " is not a finite number");
    }
    terms.add(k, term);
  }
  return terms;
}

JsonDocument term_entry(const Term& t) {
  return JsonDocument::object(
      {{"index", JsonDocument(static_cast<long long>(t.index))}, {"value", json_number(t.value)}});
}

// Up to kPreview terms are all shown, with the calculation written out; more show their first and last kTail.
struct TermPreview {
  JsonDocument terms = JsonDocument::array();
  JsonDocument calculation;
  std::optional<std::string> calculation_latex;
};

TermPreview term_preview(const SeriesTerms& terms, uint64_t count) {
  TermPreview preview;
  if (count > kPreview) {
    for (std::size_t i = 0; i < kTail; ++i) preview.terms.push_back(term_entry(terms.first[i]));
    for (std::size_t i = 0; i < terms.tail_count; ++i)
      preview.terms.push_back(term_entry(terms.tail[(terms.tail_next + i) % kTail]));
    return preview;
  }
  for (std::size_t i = 0; i < terms.first_count; ++i) preview.terms.push_back(term_entry(terms.first[i]));
  if (terms.first_count == 0) return preview;
  std::string text, latex;
  for (std::size_t i = 0; i < terms.first_count; ++i) {
    if (i > 0) {
      text += terms.product ? " × " : " + ";
      latex += terms.product ? " \\cdot " : " + ";
    }
    text += number_parenthesized(terms.first[i].value);
    latex += latex_number_parenthesized(terms.first[i].value);
  }
  preview.calculation = JsonDocument(text + " = " + format_number(terms.value()));
  preview.calculation_latex = latex + " = " + latex_number(terms.value());
  return preview;
}

JsonDocument series_steps(const CompiledExpression& expr, const std::string& v, SeriesRange range, bool product,
                          double value, TermPreview preview) {
  const std::string symbol_latex = series_latex(product, v, range.lo, range.hi, expr_to_latex(*expr.tree, 0));
  auto bounds = JsonDocument::object({{"lower", JsonDocument(static_cast<long long>(range.lo))},
                                      {"upper", JsonDocument(static_cast<long long>(range.hi))}});
  auto steps = JsonDocument::array();
  steps.push_back(JsonDocument::object(
      {{"step", 1u},
       {"action", "Write the series in canonical form"},
       {"equation", JsonDocument(std::string(product ? "∏" : "Σ") + "(" + v + " = " + std::to_string(range.lo) + ".." +
                                 std::to_string(range.hi) + ") " + expr_to_text(*expr.tree, 0))},
       {"latex", JsonDocument(symbol_latex)},
       {"expression", JsonDocument(expr.normalized)},
       {"variable", JsonDocument(v)},
       {"bounds", bounds}}));
  steps.push_back(JsonDocument::object({{"step", 2u},
                                        {"action", "Evaluate the terms"},
                                        {"term_count", JsonDocument(static_cast<uint64_t>(range.count))},
                                        {"term_preview", std::move(preview.terms)},
                                        {"preview_truncated", range.count > kPreview}}));
  steps.push_back(JsonDocument::object(
      {{"step", 3u},
       {"action", JsonDocument(std::string("Take the ") + (product ? "product" : "sum") + " of the terms")},
       {"calculation", std::move(preview.calculation)},
       {"latex", JsonDocument(preview.calculation_latex.value_or(symbol_latex + " = " + latex_number(value)))},
       {"value", json_number(value)}}));
  return steps;
}

}  // namespace

std::expected<JsonDocument, std::string> series_operation(const Args& args, bool product) {
  auto expr = compile_expression(args);
  if (!expr) return std::unexpected(expr.error());
  auto v = check_variable_name(args, "n");
  if (!v) return std::unexpected(v.error());
  auto range = series_range(args);
  if (!range) return std::unexpected(range.error());
  auto table = known_variables(args);
  if (!table) return std::unexpected(table.error());
  table->insert_or_assign(*v, static_cast<double>(range->lo));
  auto slots = bind_slots(expr->program, *table, *v);
  if (!slots) return std::unexpected(slots.error());
  auto terms = run_terms(*expr, *range, std::move(*slots), *table, *v, product);
  if (!terms) return std::unexpected(terms.error());
  const double value = terms->value();
  if (!std::isfinite(value)) return std::unexpected("the calculation produced a non-finite result");
  auto steps = series_steps(*expr, *v, *range, product, value, term_preview(*terms, range->count));
  return JsonDocument::object({{"value", json_number(value)},
                               {"terms", JsonDocument(static_cast<uint64_t>(range->count))},
                               {"variable", JsonDocument(*v)},
                               {"lower", JsonDocument(static_cast<long long>(range->lo))},
                               {"upper", JsonDocument(static_cast<long long>(range->hi))},
                               {"normalized_expression", JsonDocument(expr->normalized)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator
