// A commit message for the uncommitted changes of a workspace, written by the utility model.

#include "vantro/common/utf8.hpp"
#include "vantro/context/answer_shaping.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/error.hpp"

namespace vantro::engine {
namespace {

constexpr std::uint32_t kCommitMessageMaxTokens = 320;

template <class T>
std::unexpected<transcript::ApiError> store_failure(std::expected<T, store::StoreError>& result) {
  return std::unexpected(api_error_from(EngineError::store(std::move(result.error()))));
}

// The stored workspace a selector names.
Reply<store::WorkspaceRow> stored_workspace(const state::StateDb& db, const api::WorkspaceSelector& selector) {
  std::expected<std::optional<store::WorkspaceRow>, store::StoreError> found;
  std::string what;
  if (const auto* by_id = std::get_if<api::workspace_selector::Id>(&selector)) {
    found = db.workspace_find(by_id->workspace_id);
    what = "workspace " + by_id->workspace_id.to_string();
  } else {
    const auto& root = std::get<api::workspace_selector::Path>(selector).root;
    if (common::is_unicode_blank(root))
      return std::unexpected(api_error_from(EngineError::invalid_argument("workspace 路径不能为空")));
    found = db.workspace_find_by_path(root);
    what = "workspace at " + root;
  }
  if (!found) return store_failure(found);
  if (!*found) return std::unexpected(api_error_from(EngineError::not_found(std::move(what))));
  return std::move(**found);
}

std::string commit_request_text(std::string_view changes) {
  return "Write a concise Git commit message for the changes below.\n"
         "Return only the commit message, with no quotes, Markdown fence, explanation, or command. Use an "
         "imperative subject. Add a short body only when it materially helps.\n\n" +
         std::string(changes);
}

}  // namespace

Reply<std::string> AuxiliaryService::workspace_git_generate_commit_message(
    const api::WorkspaceGitGenerateCommitMessageReq& req) {
  auto session = db_->session_get(req.session_id);
  if (!session) return store_failure(session);
  auto workspace = stored_workspace(*db_, req.workspace);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  // Refused before any Git work or model call.
  if (session->workspace_id != workspace->workspace_id)
    return std::unexpected(transcript::ApiError::invalid_argument(
        "session_workspace_mismatch",
        "会话 " + req.session_id.to_string() + " 不属于 workspace " + workspace->workspace_id.to_string()));
  const auto* by_path = std::get_if<api::workspace_selector::Path>(&req.workspace);
  auto changes = commit_message_context(std::filesystem::path(by_path ? by_path->root : workspace->path));
  if (!changes) return std::unexpected(std::move(changes.error()));
  auto model = router_->select_model(common::Purpose{common::Purpose::Kind::Utility, {}}, session->model_ref);
  if (!model) return std::unexpected(api_error_from(std::move(model.error())));
  AuxiliaryCall request;
  request.user_text = commit_request_text(*changes);
  request.purpose = common::Purpose{common::Purpose::Kind::Utility, {}};
  request.session_id = req.session_id;
  request.max_tokens = kCommitMessageMaxTokens;
  auto answer = call(std::move(request), *model);
  if (!answer) return std::unexpected(api_error_from(std::move(answer.error())));
  auto message = context::strip_code_fence(*answer);
  if (message.empty()) return std::unexpected(transcript::ApiError::internal(std::string("模型返回了空的提交信息")));
  return message;
}

}  // namespace vantro::engine
