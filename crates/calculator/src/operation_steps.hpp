#pragma once
// The step families behind operation_steps. Each returns nothing for a name outside its family, for a
// missing input, or when the operation needs the result r and there is none.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::calculator {

using Args = tool_api::compute::calculator::Args;
using StepsOrNothing = std::optional<codec::JsonDocument>;

StepsOrNothing arithmetic_steps(std::string_view op, const Args& args, std::optional<double> r);
StepsOrNothing spread_steps(std::string_view op, const Args& args, std::optional<double> r,
                            const codec::JsonDocument& result);
StepsOrNothing order_steps(std::string_view op, const Args& args, std::optional<double> r,
                           const codec::JsonDocument& result);
StepsOrNothing paired_steps(std::string_view op, const Args& args, std::optional<double> r);

codec::JsonDocument text(std::string s);
// A number as the steps write it, in plain text and in LaTeX.
std::string plain(double v);
std::string tex(double v);
// The values as a JSON list, or null above 20.
codec::JsonDocument list_or_null(std::span<const double> values);
// "count", "values" (20 at most), "values_omitted" of the dataset under the given action.
void push_dataset_step(codec::JsonDocument& steps, std::string_view action, std::span<const double> values);

}  // namespace vantro::calculator
