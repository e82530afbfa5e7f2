#pragma once
// What the model reviewer and the log are shown of a call: argument views with secret-looking and
// content members redacted, the reason text of a decision, and the review contexts.
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/permissions/policy_request.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::permissions {

// A deep copy in which every member whose key looks like content or a secret reads "[redacted]".
codec::JsonDocument redacted_copy(const codec::JsonDocument& value);

// The tool's own argument keys (redacted) when it has a list and the arguments are an object;
// the redacted copy of the whole arguments otherwise.
codec::JsonDocument review_args_view(std::string_view tool, const codec::JsonDocument& args);

// The reasons of the entries whose effect is the decision's, joined by "; ", or
// "policy returned {effect}".
std::string decision_reason_text(const policy_core::PolicyEvaluation& decision);

codec::JsonDocument file_review_context(const PolicyRequest& request, const policy_core::PolicyEvaluation& decision,
                                        const codec::JsonDocument& args);
codec::JsonDocument command_review_context(ShellBackend backend, std::string_view command, std::string_view cwd,
                                           const policy_core::PolicyEvaluation& decision);

// Characters of an argument text quoted in a permission prompt or a log line; the rest is cut with "…".
inline constexpr std::size_t kArgsPreviewChars = 300;

}  // namespace vantro::permissions
