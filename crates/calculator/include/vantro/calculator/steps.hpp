#pragma once
// The worked step records of the calculator: {"step", "action", fields...}, a null field left out.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "vantro/codec/document.hpp"

namespace vantro::calculator {

// A double as JSON: a number when finite, null otherwise.
codec::JsonDocument json_number(double x);

using StepField = std::pair<std::string_view, codec::JsonDocument>;
// Appends {"step": size + 1, "action": action, fields...} to the array, skipping null fields.
void push_step(codec::JsonDocument& steps, std::string_view action, std::initializer_list<StepField> fields);

}  // namespace vantro::calculator
