#include "vantro/tool_api/ask_user.hpp"

#include "vantro/common/uuid_v7.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {

std::expected<UserDecision, ToolError> ask_user_via_ui(const ToolContext& context, const common::Form& form) {
  if (!context.interaction) return std::unexpected(ToolError::unavailable("asking the user requires an attached UI"));
  InteractionRequest request{
      common::process_uuid_generator().next().to_string(),
      context.session_id,
      context.turn_id,
      context.call_id,
      transcript::InteractionBody{form},
  };
  auto decision = context.interaction->request(request);
  if (!decision) return std::unexpected(ToolError::failed(std::move(decision.error())));

  if (auto* submitted = std::get_if<common::FormAnswer>(&*decision)) {
    common::ValidatedAnswer checked = form.validate_answer(submitted->values);
    if (!checked.errors.empty()) {
      for (const std::string& problem : checked.errors) {
        telemetry::log(telemetry::Level::warn, "vantro::tool_api", "form answer: " + problem);
      }
      return UserDecision{UserDecision::InvalidAnswer{std::move(checked.errors)}};
    }
    return UserDecision{common::FormAnswer{std::move(checked.values)}};
  }
  return std::visit([](auto&& d) { return UserDecision{std::forward<decltype(d)>(d)}; },
                    static_cast<InteractionDecision::variant&&>(std::move(*decision)));
}

}  // namespace vantro::tool_api
