// Step records shared by every worked solution.

#include "vantro/calculator/steps.hpp"

#include <cmath>

namespace vantro::calculator {

codec::JsonDocument json_number(double x) { return std::isfinite(x) ? codec::JsonDocument(x) : codec::JsonDocument(); }

codec::JsonDocument binding_entries(const std::vector<std::pair<std::string, double>>& pairs) {
  auto entries = codec::JsonDocument::array();
  for (const auto& [name, value] : pairs)
    entries.push_back(
        codec::JsonDocument::object({{"variable", codec::JsonDocument(name)}, {"value", json_number(value)}}));
  return entries;
}

void push_step(codec::JsonDocument& steps, std::string_view action, std::initializer_list<StepField> fields) {
  auto step = codec::JsonDocument::object();
  step.insert_or_assign("step", static_cast<uint64_t>(steps.as_array().size() + 1));
  step.insert_or_assign("action", action);
  for (const auto& [key, value] : fields)
    if (!value.is_null()) step.insert_or_assign(key, value);
  steps.push_back(std::move(step));
}

}  // namespace vantro::calculator
