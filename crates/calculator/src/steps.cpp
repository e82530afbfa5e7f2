// Step records shared by every worked solution.

#include "vantro/calculator/steps.hpp"

#include <cmath>

namespace vantro::calculator {

codec::JsonDocument json_number(double x) { return std::isfinite(x) ? codec::JsonDocument(x) : codec::JsonDocument(); }

void push_step(codec::JsonDocument& steps, std::string_view action, std::initializer_list<StepField> fields) {
  auto step = codec::JsonDocument::object();
  step.insert_or_assign("step", static_cast<uint64_t>(steps.as_array().size() + 1));
  step.insert_or_assign("action", action);
  for (const auto& [key, value] : fields)
    if (!value.is_null()) step.insert_or_assign(key, value);
  steps.push_back(std::move(step));
}

}  // namespace vantro::calculator
