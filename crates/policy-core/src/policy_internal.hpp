#pragma once
#include <expected>
#include <vector>

#include "vantro/policy_core/policy.hpp"

namespace vantro::policy_core::detail {

// Validation that also hands back the compiled command-rule patterns, in rule order.
std::expected<void, PolicyError> validate_policy(const Policy& policy, std::vector<SimpleCommand>* compiled);

}  // namespace vantro::policy_core::detail
