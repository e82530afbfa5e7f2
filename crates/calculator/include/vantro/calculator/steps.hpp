#pragma once
// The worked step records of the calculator: {"step", "action", fields...}, a null field left out.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/codec/document.hpp"

namespace vantro::calculator {

// A double as JSON: a number when finite, null otherwise.
codec::JsonDocument json_number(double x);

// The substituted variables as [{"variable": name, "value": number or null}, ...], in the given order.
// A list of entries rather than an object keyed by name: the order (ascending by name) is part of the
// step, and readers of JSON objects are free to drop it; each entry also names its parts, so a reader
// never has to tell a variable's name from a key of the step.
codec::JsonDocument binding_entries(const std::vector<std::pair<std::string, double>>& pairs);

using StepField = std::pair<std::string_view, codec::JsonDocument>;
// Appends {"step": size + 1, "action": action, fields...} to the array, skipping null fields.
void push_step(codec::JsonDocument& steps, std::string_view action, std::initializer_list<StepField> fields);

}  // namespace vantro::calculator
