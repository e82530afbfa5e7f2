#pragma once
#include <expected>
#include <vector>

#include "vantro/policy_core/policy.hpp"

namespace vantro::policy_core::detail {

// Validation that also hands back the compiled command-rule patterns, in rule order.
using CompiledPattern = std::shared_ptr<const Outcome<SimpleCommand>>;
std::expected<void, PolicyError> validate_policy(const Policy& policy, std::vector<CompiledPattern>* compiled);

}  // namespace vantro::policy_core::detail
