#include "vantro/common/utf8.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/state/state_db.hpp"
#include "workspaces/summary.hpp"

namespace vantro::engine {

namespace {

std::expected<api::WorkspaceSummary, EngineError> summary_of(const state::StateDb& db, store::WorkspaceRow row) {
  auto summary = workspaces::workspace_summary(db, std::move(row), false);
  if (!summary) return std::unexpected(EngineError::store(std::move(summary.error())));
  return std::move(*summary);
}

std::expected<api::WorkspaceSummary, EngineError> resolve(const state::StateDb& db,
                                                          const api::WorkspaceSelector& selector) {
  if (const auto* by_id = std::get_if<api::workspace_selector::Id>(&selector)) {
    auto row = db.workspace_find(by_id->workspace_id);
    if (!row) return std::unexpected(EngineError::store(std::move(row.error())));
    if (!*row)
      return std::unexpected(EngineError::not_found(std::string("workspace ") + by_id->workspace_id.to_string()));
    return summary_of(db, std::move(**row));
  }
  const auto& root = std::get<api::workspace_selector::Path>(selector).root;
  if (common::is_unicode_blank(root))
    return std::unexpected(
        engine_error_from(transcript::ApiError::invalid_argument("workspace_path_empty", "工作区路径不能为空")));
  auto opened = db.workspace_open_path(root, std::nullopt, std::nullopt);
  if (!opened) return std::unexpected(EngineError::store(std::move(opened.error())));
  return summary_of(db, std::move(opened->workspace));
}

}  // namespace

WorkspaceResolver stored_workspace_resolver(std::shared_ptr<const state::StateDb> db) {
  return [db = std::move(db)](const api::WorkspaceSelector& selector) -> Reply<api::WorkspaceSummary> {
    auto summary = resolve(*db, selector);
    if (!summary) return std::unexpected(api_error_from(std::move(summary.error())));
    return std::move(*summary);
  };
}

}  // namespace vantro::engine
