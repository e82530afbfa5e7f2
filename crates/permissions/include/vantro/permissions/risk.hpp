#pragma once
// Risk patterns: what a call would do that no rule and no model review may approve.
#include <optional>
#include <string>
#include <string_view>

#include "vantro/policy_core/policy.hpp"

namespace vantro::permissions {

// The reason of the first dangerous pattern in the judged operations and the command text:
// dangerous programs and operations, credential files, system-directory writes, recursive deletion
// outside the workspace, and downloaded content fed to an interpreter (a pipe, a process
// substitution or a command substitution). Nothing when none matches. Pure.
std::optional<std::string> assess_risk(const policy_core::PolicyEvaluation& decision, std::string_view command);

}  // namespace vantro::permissions
