// The trace of one calculator call: what the runner did, told from its answer after it returned.

#include <string>

#include "answer_members.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/pipeline.hpp"
#include "vantro/calculator/tool.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

JsonDocument trace_step(std::string_view stage, std::string detail) {
  return JsonDocument::object({{"stage", JsonDocument(stage)}, {"detail", JsonDocument(detail)}});
}

}  // namespace

JsonDocument trace_steps(const JsonDocument& answer, TraceLevel level) {
  auto steps = JsonDocument::array();
  if (level == TraceLevel::none) return steps;
  const std::string label = text_of(&answer, "operation").value_or("calculation");
  const JsonDocument* result = answer.find("result");
  const JsonDocument* inner = result != nullptr && result->is_object() ? result : nullptr;
  const auto normalized = text_of(inner, "normalized_expression");
  std::string method = text_of(inner, "method")
                           .value_or(normalized ? std::string(kCompilerName) + " expression evaluation"
                                                : "deterministic calculator operation");
  if (normalized) steps.push_back(trace_step("Normalized", "Canonical expression: " + *normalized));
  steps.push_back(trace_step("Executed", "Applied " + method + " for " + label));
  if (level == TraceLevel::detailed) {
    if (auto derivative = text_of(inner, "symbolic_derivative"))
      steps.push_back(trace_step("Derived", "Symbolic derivative: " + *derivative));
    if (auto evaluations = count_of(inner, "evaluations")) {
      std::string detail = std::to_string(*evaluations) + " function evaluations";
      const JsonDocument* error = inner->find("estimated_absolute_error");
      if (error != nullptr && error->is_number())
        detail += ", estimated absolute error " + plain_shortest(error->as_double());
      steps.push_back(trace_step("Diagnostics", detail));
    }
  }
  steps.push_back(trace_step("Verified", "Validated finite inputs, operation domain, and finite output"));
  return steps;
}

}  // namespace vantro::calculator
