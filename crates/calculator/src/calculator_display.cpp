// The display of a calculator answer: a plain headline and step lines, and LaTeX lines for clients
// that typeset mathematics.

#include <string>

#include "answer_members.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/tool.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

constexpr std::size_t kShownSteps = 16;

struct DisplayAnswer {
  std::string label;
  const JsonDocument* inner = nullptr;
  const JsonDocument* first_step = nullptr;
  std::span<const JsonDocument> steps;
  std::optional<double> value;
};

DisplayAnswer read_display_answer(const JsonDocument& answer) {
  DisplayAnswer a;
  a.label = text_of(&answer, "operation").value_or("calculation");
  a.inner = answer.is_object() ? answer.find("result") : nullptr;
  const JsonDocument* steps = answer.is_object() ? answer.find("solution_steps") : nullptr;
  if (steps != nullptr && steps->is_array()) a.steps = steps->as_array();
  if (!a.steps.empty()) a.first_step = &a.steps.front();
  if (a.inner != nullptr && a.inner->is_number()) a.value = a.inner->as_double();
  else a.value = number_of(a.inner, "value");
  return a;
}

bool is_series_label(std::string_view label) {
  return label == "integral" || label == "summation" || label == "expression_product";
}

uint64_t order_of(const DisplayAnswer& a) { return count_of(a.inner, "order").value_or(1); }
double point_of(const DisplayAnswer& a) { return number_of(a.inner, "at").value_or(0); }

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string display_headline(const DisplayAnswer& a) {
  if (a.value && a.label == "derivative") {
    const std::string variable = text_of(a.inner, "variable").value_or("x");
    const std::string at = replace_every(derivative_label(order_of(a), variable), "(" + variable + ")",
                                         "(" + format_number(point_of(a)) + ")");
    return at + " = " + format_number(*a.value);
  }
  if (a.value && is_series_label(a.label)) {
    if (auto equation = text_of(a.first_step, "equation")) return *equation + " = " + format_number(*a.value);
    return a.label + ": " + format_number(*a.value);
  }
  if (a.value) {
    std::optional<std::string> expression;
    const bool has_pretty = a.inner != nullptr && a.inner->is_object() && a.inner->find("pretty_expression");
    expression = has_pretty ? text_of(a.inner, "pretty_expression") : text_of(a.inner, "normalized_expression");
    if (expression) return *expression + " = " + format_number(*a.value);
    return a.label + ": " + format_number(*a.value);
  }
  if (a.inner != nullptr)
    if (auto lines = test_result_summary(a.label, *a.inner)) return lines->first;
  return a.label;
}

std::optional<std::string> step_detail_text(const JsonDocument& step) {
  for (std::string_view key : {"calculation", "equation", "substitution", "expression", "formula", "note"})
    if (auto text = text_of(&step, key)) return text;
  for (std::string_view key : {"sorted", "values"}) {
    const JsonDocument* list = step.find(key);
    if (list == nullptr || !list->is_array()) continue;
    std::string joined;
    for (const JsonDocument& item : list->as_array()) {
      if (!item.is_number()) continue;
      if (!joined.empty()) joined += ", ";
      joined += format_number(item.as_double());
    }
    return joined;
  }
  return std::nullopt;
}

std::optional<std::string> display_step_line(const JsonDocument& step) {
  auto number = count_of(&step, "step");
  auto action = text_of(&step, "action");
  if (!number || !action) return std::nullopt;
  const std::string head = std::to_string(*number) + ". " + *action;
  auto detail = step_detail_text(step);
  auto value = number_of(&step, "value");
  if (!detail) return value ? head + " = " + format_number(*value) : head;
  if (!value) return head + ": " + *detail;
  const std::string v = format_number(*value);
  if (detail->ends_with(v)) return head + ": " + *detail;
  return head + ": " + *detail + " → " + v;
}

std::string operation_symbol(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
      {"sum", "\\sum x"},
      {"add", "\\sum x"},
      {"product", "\\prod x"},
      {"multiply", "\\prod x"},
      {"min", "x_{\\min}"},
      {"max", "x_{\\max}"},
      {"range", "x_{\\max} - x_{\\min}"},
      {"mean", "\\bar{x}"},
      {"weighted_mean", "\\bar{x}_w"},
      {"geometric_mean", "G"},
      {"harmonic_mean", "H"},
      {"median", "\\tilde{x}"},
      {"iqr", "\\mathrm{IQR}"},
      {"quantile", "Q"},
      {"distribution_quantile", "Q"},
      {"skewness", "g"},
      {"variance_sample", "s^{2}"},
      {"variance_population", "\\sigma^{2}"},
      {"stddev_sample", "s"},
      {"stddev_population", "\\sigma"},
      {"covariance_sample", "\\operatorname{cov}(x, y)"},
      {"covariance_population", "\\operatorname{cov}(x, y)"},
      {"correlation", "r"},
      {"distribution_pdf", "f(x)"},
      {"distribution_cdf", "P"},
  };
  for (const auto& [name, symbol] : kSymbols)
    if (name == label) return std::string(symbol);
  return "\\mathrm{" + replace_every(std::string(label), "_", "\\_") + "}";
}

std::optional<std::string> result_math_line(const DisplayAnswer& a) {
  if (a.value && is_series_label(a.label)) {
    if (auto latex = text_of(a.first_step, "latex")) return latex_named_value(*latex, *a.value);
    return std::nullopt;
  }
  if (a.value && a.label == "derivative")
    return latex_named_value(derivative_at_label(order_of(a), point_of(a)), *a.value);
  if (a.value)
    return latex_named_value(text_of(a.inner, "latex_expression").value_or(operation_symbol(a.label)), *a.value);
  if (a.inner != nullptr)
    if (auto lines = test_result_summary(a.label, *a.inner)) return lines->second;
  return std::nullopt;
}

}  // namespace

tool_api::ToolDisplay calculator_display(const JsonDocument& answer) {
  const DisplayAnswer a = read_display_answer(answer);
  transcript::tool_display::Text display;
  display.text = display_headline(a);
  if (auto math = result_math_line(a)) display.math.push_back({"", *math});
  const std::span<const JsonDocument> shown = a.steps.first(std::min(a.steps.size(), kShownSteps));
  if (!a.steps.empty()) display.text += "\n";
  for (const JsonDocument& step : shown) {
    if (auto line = display_step_line(step)) display.text += "\n" + *line;
    auto action = text_of(&step, "action");
    if (!action) continue;
    std::string latex = text_of(&step, "latex").value_or("");
    if (latex.empty())
      if (auto value = number_of(&step, "value")) latex = latex_number(*value);
    display.math.push_back({std::to_string(count_of(&step, "step").value_or(0)) + ". " + *action, latex});
  }
  if (a.steps.size() > kShownSteps)
    display.text += "\n… (" + std::to_string(a.steps.size() - kShownSteps) + " more steps)";
  return display;
}

}  // namespace vantro::calculator
