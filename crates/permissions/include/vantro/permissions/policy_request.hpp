#pragma once
// A tool call as the permission policy sees it, and the evaluator's verdict on it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"

namespace vantro::permissions {

// How far the policy trusts a call: a builtin tool's declared effect, or High for any tool that cannot vouch
// for itself.
enum class PolicyRisk : std::uint8_t { Read = 0, Write = 1, High = 2 };
std::string_view policy_risk_name(PolicyRisk r);  // "read", "write", "high"

// The shell the `shell` tool runs through; None when no usable shell was found.
enum class ShellBackend : std::uint8_t { Posix = 0, Powershell = 1, Cmd = 2, None = 3 };
std::string_view shell_backend_name(ShellBackend b);  // "posix", "powershell", "cmd", "none"

struct PolicyRequest {
  std::string tool;
  PolicyRisk risk = PolicyRisk::High;
  std::string args;  // JSON text as the model sent it
  std::filesystem::path cwd;
  std::filesystem::path workspace;
  common::SessionId session_id;
  common::TurnId turn_id;
};

namespace verdict {
// `full_access`: allowed by a grant the person gave on a question that said the command runs with their full
// access (it has an effect outside the workspace), so it runs unconfined; any other allow runs confined.
struct Allow {
  bool full_access = false;
};
struct Deny {
  std::string reason;
};
// `full_access` on a review or a question: the analysis found an effect outside the workspace, so the
// person's allow runs the command with their full access (a review's allow never does).
struct Review {
  std::string reason;
  codec::JsonDocument context;  // what the model reviewer is shown
  bool full_access = false;
};
struct Ask {
  std::string reason;  // always put to the user, never to the model review
  bool full_access = false;
};
struct Reject {
  std::string reason;  // the arguments are not usable
};
}  // namespace verdict

using PolicyVerdict = std::variant<verdict::Allow, verdict::Deny, verdict::Review, verdict::Ask, verdict::Reject>;

}  // namespace vantro::permissions
