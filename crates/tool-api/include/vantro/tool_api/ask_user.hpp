#pragma once
// Putting a form to the person at the screen while a tool runs.

#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/form.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api {

struct ToolContext;

// One request to the attached user interface.
struct InteractionRequest {
  // A fresh version-7 UUID in hyphenated lower-case form.
  std::string interaction_id;
  common::SessionId session_id;
  common::TurnId turn_id;
  std::string call_id;
  transcript::InteractionBody body;
};

using transcript::InteractionDecision;

// The interaction service of a run: shows the request, records it in the session and blocks until the
// interaction is resolved. A failure is reported as text.
class InteractionHandle {
 public:
  virtual ~InteractionHandle() = default;
  [[nodiscard]] virtual std::expected<InteractionDecision, std::string> request(const InteractionRequest& request) = 0;
};

// What a tool gets back. A submitted answer arrives checked against its form: either the answer with
// values that fit, or InvalidAnswer with the problems found, so values that do not fit are never
// taken as accepted.
struct UserDecision {
  struct InvalidAnswer {
    std::vector<std::string> problems;
  };
  std::variant<transcript::interaction_decision::Allow, transcript::interaction_decision::Deny, common::FormAnswer,
               transcript::interaction_decision::Cancelled, InvalidAnswer>
      value;
};

// Unavailable "asking the user requires an attached UI" without an interaction handle; Failed with the
// handle's text when it fails. Each problem of a submitted answer is logged as "form answer: <problem>".
[[nodiscard]] std::expected<UserDecision, ToolError> ask_user_via_ui(const ToolContext& context,
                                                                     const common::Form& form);

}  // namespace vantro::tool_api
