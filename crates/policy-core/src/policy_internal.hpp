#pragma once
// What validation hands to evaluation: the policy with its command patterns compiled, in rule order.
#include <expected>
#include <vector>

#include "command_match.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::policy_core::detail {

struct PreparedRules {
  Policy policy;
  std::vector<CompiledCommandPattern> commands;
};

// Validation that also hands back the compiled command-rule patterns, in rule order.
std::expected<void, PolicyError> validate_policy(const Policy& policy, std::vector<CompiledCommandPattern>* compiled);

}  // namespace vantro::policy_core::detail
