// The permission review's model call.

#include "vantro/engine/review_call.hpp"

#include "vantro/config/json.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {
namespace {

const common::Purpose kApproval{common::Purpose::Kind::Approval, {}};

llm::ChatRequest review_request(const permissions::ReviewCall& call, const RoutedModel& model) {
  llm::ChatRequest request;
  request.model = model.model.wire_model;
  request.system.push_back({call.system_prompt, false});
  request.messages.push_back({transcript::Speaker::User, {transcript::TextPart{call.user_text}}, std::nullopt});
  request.meta = {call.session_id.to_string(), call.turn_id.to_string(), call.round_id.to_string(), kApproval};
  request.response_format = llm::JsonSchemaFormat{call.schema_name, call.schema, true};
  request.params = model.model.default_params;
  request.params.insert_or_assign("temperature", config::JsonValue(call.temperature));
  request.max_output_tokens = call.max_tokens;
  request.thinking = model.thinking;
  return request;
}

}  // namespace

permissions::ReviewModelCall review_model_call(std::shared_ptr<const Router> router,
                                               std::shared_ptr<const state::StateDb> db) {
  return [router = std::move(router), db = std::move(db)](
             const permissions::ReviewCall& call, std::stop_token stop) -> std::expected<std::string, std::string> {
    // A session that cannot be read simply has no model of its own.
    auto session = db->session_get(call.session_id);
    auto model = router->select_model(kApproval, session ? session->model_ref : std::nullopt);
    if (!model) return std::unexpected("review model unavailable: " + model.error().message());
    auto stream = model->client->stream(review_request(call, *model), stop);
    if (!stream) return std::unexpected("review model failed: " + stream.error().display());
    std::string answer;
    while (auto item = (*stream)->next()) {
      if (!*item) return std::unexpected("review stream failed: " + item->error().display());
      if (const auto* end = std::get_if<llm::BlockEnd>(&**item)) {
        if (const auto* text = std::get_if<llm::TextBlock>(&end->block)) answer += text->text;
      } else if (const auto* usage = std::get_if<llm::Usage>(&**item)) {
        auto written = db->usage_record(
            usage_event_of(*model, usage->report, call.session_id, call.turn_id, call.round_id, kApproval));
        if (!written)
          telemetry::log(telemetry::Level::warn, "vantro::policy", "审核用量写入失败：" + written.error().message());
      }
    }
    return answer;
  };
}

}  // namespace vantro::engine
