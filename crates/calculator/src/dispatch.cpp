// run_operation: name normalisation, routing, and the result envelope with its steps.

#include "vantro/calculator/dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "operations.hpp"
#include "unicode.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/pipeline.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

std::string normalized_name(std::string_view raw) { return common::ascii_lower(common::trim_unicode_white_space(raw)); }

JsonDocument inputs_summary(const Args& args) {
  if (args.values) return values_inputs(*args.values);
  if (args.x && args.y)
    return JsonDocument::object({{"pair_count", static_cast<uint64_t>(std::min(args.x->size(), args.y->size()))}});
  auto opt_num = [](const std::optional<double>& v) { return v ? json_number(*v) : JsonDocument(); };
  auto opt_count = [](const std::optional<uint32_t>& v) { return v ? JsonDocument(*v) : JsonDocument(); };
  return JsonDocument::object({{"a", opt_num(args.a)},
                               {"b", opt_num(args.b)},
                               {"n", opt_count(args.n)},
                               {"k", opt_count(args.k)},
                               {"q", opt_num(args.q)}});
}

JsonDocument generic_steps(const std::string& name, const Args& args, const JsonDocument& result) {
  auto steps = JsonDocument::array();
  steps.push_back(JsonDocument::object({{"step", 1u},
                                        {"action", "Identify the requested operation"},
                                        {"operation", JsonDocument(name)},
                                        {"inputs", inputs_summary(args)}}));
  steps.push_back(JsonDocument::object(
      {{"step", 2u},
       {"action", "Apply the formula or rule"},
       {"formula", name == "describe" ? "Compute count, center, spread, range, quartiles, and modes"
                                      : "Apply the named deterministic mathematical operation"}}));
  bool scalar = result.is_bool() || result.is_number() || result.is_string();
  steps.push_back(JsonDocument::object(
      {{"step", 3u},
       {"action", "Evaluate and validate the result"},
       {"result", scalar
                      ? result
                      : JsonDocument::object(
                            {{"reference", "See the structured result field; large outputs are not duplicated."}})}}));
  return steps;
}

}  // namespace

std::expected<Alternative, std::string> parse_alternative(const std::optional<std::string>& text) {
  if (!text || *text == "two_sided") return Alternative::two_sided;
  if (*text == "less") return Alternative::less;
  if (*text == "greater") return Alternative::greater;
  return std::unexpected("unknown alternative " + quoted_literal(*text) + "; expected two_sided, less, or greater");
}

std::expected<Tail, std::string> parse_tail(const std::optional<std::string>& text) {
  if (!text || *text == "lower") return Tail::lower;
  if (*text == "upper") return Tail::upper;
  return std::unexpected("unknown tail " + quoted_literal(*text) + "; expected lower or upper");
}

std::expected<JsonDocument, std::string> finite_number(double x) {
  if (!std::isfinite(x)) return std::unexpected("the calculation produced a non-finite result");
  return JsonDocument(x);
}

namespace {

// A plain name is shown as typed; one with control characters in its escaped form, so that an error text
// cannot carry terminal escapes or cut lines.
std::string shown_name(const std::string& name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  return plain ? name : quoted_literal(name);
}

}  // namespace

std::expected<JsonDocument, std::string> run_operation(Args args, const TestsAndDistributions& tests) {
  const std::string name = normalized_name(args.operation);
  std::expected<JsonDocument, std::string> result = std::unexpected(std::string());
  if (name == "evaluate") result = evaluate_operation(args);
  else if (name == "integral") result = integral_operation(args);
  else if (name == "derivative") result = derivative_operation(args);
  else if (name == "summation") result = series_operation(args, false);
  else if (name == "expression_product") result = series_operation(args, true);
  else if (auto scalar = scalar_operation(name, args)) result = std::move(*scalar);
  else if (auto dataset = dataset_operation(name, args, tests)) result = std::move(*dataset);
  else return std::unexpected("unknown calculator operation " + shown_name(name));
  if (!result) return result;

  JsonDocument steps;
  if (JsonDocument* own = result->is_object() ? result->find("solution_steps") : nullptr) {
    steps = std::move(*own);
    result->swap_remove("solution_steps");
  } else if (auto built = operation_steps(name, args, *result)) {
    steps = std::move(*built);
  } else {
    steps = generic_steps(name, args, *result);
  }
  return JsonDocument::object(
      {{"operation", JsonDocument(name)}, {"solution_steps", std::move(steps)}, {"result", std::move(*result)}});
}

}  // namespace vantro::calculator
