#pragma once
// The named operations behind run_operation: each returns nothing when the name is not one of its
// family, else the operation's result or failure text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {

using Outcome = std::expected<codec::JsonDocument, std::string>;

std::optional<Outcome> scalar_operation(std::string_view name, const Args& args);
std::optional<Outcome> dataset_operation(std::string_view name, const Args& args, const TestsAndDistributions& tests);

}  // namespace vantro::calculator
