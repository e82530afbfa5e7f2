#include "review_wiring.hpp"

#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/router.hpp"

namespace vantro::engine {

namespace {

constexpr auto kReviewLimit = std::chrono::seconds(60);

common::Purpose approval() { return common::Purpose{common::Purpose::Kind::Approval, {}}; }

// The session's pinned model, so that the "session" step of the chain means the same as for its turns.
std::optional<std::string> pinned_model(const state::StateDb& db, const common::SessionId& session) {
  auto row = db.session_get(session);
  if (!row) return std::nullopt;
  return row->model_ref;
}

}  // namespace

std::shared_ptr<permissions::SecurityReviewer> model_reviewer(std::shared_ptr<const Router> router,
                                                              std::shared_ptr<const state::StateDb> db,
                                                              std::shared_ptr<const objects::ObjectStore> objects) {
  permissions::ReviewConversation conversation = [router, db, objects](const permissions::PolicyRequest& request)
      -> std::expected<std::vector<transcript::ChatMessage>, std::string> {
    auto model = router->select_model(approval(), pinned_model(*db, request.session_id));
    if (!model) return std::unexpected(model.error().message());
    const transcript::Source source{model->model.model_ref.provider_id, model->model.model_ref.model_id};
    auto messages = db->project_conversation(request.session_id, state::ProjectionInputs{source, *objects});
    if (!messages) return std::unexpected(messages.error().message());
    return **messages;
  };
  permissions::ReviewModelCall call = [router, db](const permissions::ReviewCall& review,
                                                   std::stop_token stop) -> std::expected<std::string, std::string> {
    auto model = router->select_model(approval(), pinned_model(*db, review.session_id));
    if (!model) return std::unexpected("review model unavailable: " + model.error().message());
    AuxiliaryCall aux{{llm::SystemPart{review.system_prompt, true}},
                      review.user_text,
                      llm::JsonSchemaFormat{review.schema_name, review.schema, true},
                      approval(),
                      review.session_id,
                      review.max_tokens};
    auto answer = run_auxiliary_call(std::move(aux), *model, *db, kReviewLimit, std::move(stop));
    if (!answer) return std::unexpected("review model failed: " + answer.error().message());
    return std::move(*answer);
  };
  return std::make_shared<permissions::ModelReviewer>(std::move(conversation), std::move(call));
}

}  // namespace vantro::engine
