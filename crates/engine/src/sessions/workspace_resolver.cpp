#include <filesystem>
#include <system_error>

#include "vantro/common/utf8.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {

namespace {

std::expected<api::WorkspaceSummary, EngineError> summary_of(const state::StateDb& db, store::WorkspaceRow row) {
  auto count = db.workspace_chat_count(row.workspace_id);
  if (!count) return std::unexpected(EngineError::store(std::move(count.error())));
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(row.path, ec);
  api::WorkspaceSummary out{
      .workspace_id = row.workspace_id,
      .root = row.path,
      .name = std::move(row.name),
      .exists = exists,
      .pinned = row.pinned,
      .sort_order = row.sort_order,
      .last_opened_at = std::nullopt,
      .hidden = row.hidden,
      .session_count = static_cast<std::uint64_t>(*count),
      .tools = row.tools,
      .kind = config::workspace_kind_from_tools(row.tools),
      .managed = false,
  };
  if (row.last_opened_at) out.last_opened_at = store::format_rfc3339(*row.last_opened_at);
  return out;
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
