// Usage summary and quotas over the state database and the configuration snapshot.

#include "vantro/engine/usage_service.hpp"

#include <date/tz.h>

#include "vantro/common/overloaded.hpp"
#include "vantro/engine/quota_window.hpp"
#include "vantro/engine/usage_report.hpp"

namespace vantro::engine {
namespace {

transcript::ApiError invalid(std::string text) {
  return api_error_from(EngineError::invalid_argument(std::move(text)));
}

std::expected<common::WorkspaceId, transcript::ApiError> workspace_of(const state::StateDb& db,
                                                                      const api::WorkspaceSelector& sel) {
  return std::visit(
      common::Overloaded{
          [&](const api::workspace_selector::Id& id) -> std::expected<common::WorkspaceId, transcript::ApiError> {
            auto row = db.workspace_get(id.workspace_id);
            if (!row) return std::unexpected(invalid(row.error().message()));
            return row->workspace_id;
          },
          [&](const api::workspace_selector::Path& path) -> std::expected<common::WorkspaceId, transcript::ApiError> {
            auto row = db.workspace_find_by_path(path.root);
            if (!row) return std::unexpected(invalid(row.error().message()));
            if (!*row) return std::unexpected(invalid("找不到工作区 " + path.root));
            return (*row)->workspace_id;
          }},
      sel);
}

}  // namespace

Reply<api::UsageSummary> usage_summary_of(const state::StateDb& db, const ConfigSnapshot& snapshot,
                                          const api::UsageSummaryReq& req) {
  store::UsageFilter filter;
  if (req.workspace) {
    auto id = workspace_of(db, *req.workspace);
    if (!id) return std::unexpected(std::move(id.error()));
    filter.workspace = *id;
  }
  filter.since = req.since;
  filter.until = req.until;
  filter.utc_offset_minutes = req.utc_offset_minutes;
  if (req.time_zone) {
    try {
      date::locate_zone(*req.time_zone);
    } catch (const std::exception&) {
      return std::unexpected(invalid("time_zone 不是已知的 IANA 时区：" + *req.time_zone));
    }
    filter.time_zone = req.time_zone;
  }
  if (req.session_kind)
    filter.session_kind =
        *req.session_kind == api::UsageSessionKind::chat ? store::SessionKind::chat : store::SessionKind::task;
  filter.session = req.session_id;
  auto report = db.usage_summary(filter);
  if (!report) return std::unexpected(api_error_from(EngineError::store(std::move(report.error()))));
  auto tools = db.usage_tool_stats(filter);
  if (!tools) return std::unexpected(api_error_from(EngineError::store(std::move(tools.error()))));
  return build_usage_summary(*report, *tools, snapshot.config.cost);
}

Reply<std::vector<api::QuotaStatus>> usage_quotas_of(const state::StateDb& db, const ConfigSnapshot& snapshot,
                                                     store::Timestamp now) {
  std::vector<api::QuotaStatus> out;
  const auto& cost = snapshot.config.cost;
  auto evaluate = [&](const config::QuotaConfig& quota,
                      const api::QuotaScope& scope) -> std::optional<transcript::ApiError> {
    auto window = quota_window_bounds(quota.window, now);
    if (!window) return invalid(window.error());
    store::UsageFilter filter;
    filter.since = window->start;
    filter.until = window->end;
    auto report = db.usage_summary(filter);
    if (!report) return api_error_from(EngineError::store(std::move(report.error())));
    auto status = quota_status(quota, scope, *window, *report, cost);
    if (!status) return api_error_from(std::move(status.error()));
    out.push_back(std::move(*status));
    return std::nullopt;
  };
  for (const auto& [provider_id, provider] : snapshot.config.providers) {
    if (!provider.enabled) continue;
    for (const auto& quota : provider.quotas)
      if (auto failed = evaluate(quota, {provider_id, std::nullopt})) return std::unexpected(std::move(*failed));
    for (const auto& [model_id, model] : provider.models)
      for (const auto& quota : model.quotas)
        if (auto failed = evaluate(quota, {provider_id, model_id})) return std::unexpected(std::move(*failed));
  }
  return out;
}

}  // namespace vantro::engine
