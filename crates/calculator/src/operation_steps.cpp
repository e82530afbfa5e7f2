// Worked steps of the named operations: the frame (which operations, which inputs they need, the
// rule that a missing r means no steps at all) and the step tables of each family.

#include <cmath>

#include "operation_steps.hpp"
#include "vantro/calculator/dispatch.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

// The result read as a double; nothing when it is not a JSON number.
std::optional<double> result_number(const JsonDocument& result) {
  if (!result.is_number()) return std::nullopt;
  return result.as_double();
}

}  // namespace

std::string plain(double v) { return format_number(v); }
std::string tex(double v) { return latex_number(v); }

JsonDocument text(std::string s) { return JsonDocument(std::move(s)); }

JsonDocument list_or_null(std::span<const double> values) {
  if (values.size() > 20) return {};
  auto out = JsonDocument::array();
  for (double v : values) out.push_back(json_number(v));
  return out;
}

void push_dataset_step(JsonDocument& steps, std::string_view action, std::span<const double> values) {
  JsonDocument summary = values_inputs(values);
  push_step(steps, action,
            {{"count", *summary.find("count")},
             {"values", *summary.find("values")},
             {"values_omitted", *summary.find("values_omitted")}});
}

std::optional<JsonDocument> operation_steps(std::string_view op, const Args& args, const JsonDocument& result) {
  std::optional<double> r = result_number(result);
  if (auto steps = arithmetic_steps(op, args, r)) return steps;
  if (auto steps = spread_steps(op, args, r, result)) return steps;
  if (auto steps = order_steps(op, args, r, result)) return steps;
  if (auto steps = paired_steps(op, args, r)) return steps;
  return std::nullopt;
}

}  // namespace vantro::calculator
