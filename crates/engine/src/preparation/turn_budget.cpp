#include "preparation/turn_budget.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "vantro/config/budget.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/store/usage.hpp"

namespace vantro::engine {

namespace {

constexpr std::string_view kBaselineCode = "budget.baseline";

agent::BudgetAction action_of(config::BudgetAction action) {
  switch (action) {
    case config::BudgetAction::Stop: return agent::BudgetAction::Stop;
    case config::BudgetAction::Warn: return agent::BudgetAction::Warn;
    case config::BudgetAction::Ask: break;
  }
  return agent::BudgetAction::Ask;
}

void warn(std::vector<agent::StartNotice>& notices, std::string_view code, std::string message) {
  notices.push_back(agent::StartNotice{std::string(code), std::move(message), agent::NoticeLevel::Warn});
}

std::expected<common::CostByCurrency, store::StoreError> spent(const state::StateDb& db,
                                                               const store::CostSelection& selection) {
  auto rows =
      db.with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).cost_by_currency(selection); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  common::CostByCurrency out;
  for (const auto& [currency, amount] : *rows) out.add(amount, currency);
  return out;
}

// Now minus the window; a window reaching back past 1970 counts everything recorded.
store::Timestamp window_start(const state::StateDb& db, std::uint32_t hours) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      db.with([](auto&, const common::Clock& clock) { return clock.now(); }));
  // Compared in hours: the longest window in nanoseconds is past any 64-bit count.
  if (std::chrono::duration_cast<std::chrono::hours>(now.time_since_epoch()).count() <= std::int64_t{hours})
    return store::Timestamp{};
  return now - std::chrono::hours(hours);
}

void add_windows(const BudgetSources& sources, const config::MergedBudget& merged, agent::BudgetSettings& out,
                 std::vector<agent::StartNotice>& notices) {
  for (const auto& window : merged.windows) {
    agent::WindowBudget budget{window.amount, window.hours, {}};
    if (auto before = spent(sources.db, store::Since{window_start(sources.db, window.hours)})) {
      budget.spent_before = std::move(*before);
    } else {
      warn(notices, kBaselineCode,
           fmt::format("查不到时间窗内已花多少（{}）—— window 这条预算这轮只按本 turn 计", before.error().message()));
    }
    out.windows.push_back(std::move(budget));
  }
}

std::optional<config::MergedBudget> load(const BudgetSources& sources, const std::filesystem::path& root,
                                         std::vector<agent::StartNotice>& notices) {
  if (!sources.config_dir) return std::nullopt;
  config::MergedBudget merged =
      config::load_budget({*sources.config_dir / "policy.yaml", root / ".vantro" / "policy.yaml"});
  for (auto& problem : merged.warnings) warn(notices, "budget.config", std::move(problem));
  return merged;
}

}  // namespace

agent::BudgetSettings prepare_turn_budget(const BudgetSources& sources, const common::CostConfig& cost,
                                          const std::filesystem::path& workspace_root, const common::SessionId& session,
                                          std::vector<agent::StartNotice>& notices) {
  agent::BudgetSettings out;
  out.cost = cost;
  auto merged = load(sources, workspace_root, notices);
  if (!merged) return out;
  out.limits = agent::BudgetLimits{merged->per_turn, merged->per_session, merged->per_task};
  out.on_exceeded = action_of(merged->on_exceeded);
  if (merged->per_session) {
    auto row = sources.db.session_get(session);
    auto before = row ? spent(sources.db, store::SessionTree{row->root_session_id})
                      : std::expected<common::CostByCurrency, store::StoreError>(std::unexpected(row.error()));
    if (before) {
      out.session_spend = std::move(*before);
    } else {
      warn(
          notices, kBaselineCode,
          fmt::format("查不到本会话已花多少（{}）—— per_session 这条预算这轮只按本 turn 计", before.error().message()));
    }
  }
  add_windows(sources, *merged, out, notices);
  return out;
}

agent::BudgetSettings prepare_job_budget(const BudgetSources& sources, const common::CostConfig& cost,
                                         const std::filesystem::path& workspace_root,
                                         std::vector<agent::StartNotice>& notices) {
  agent::BudgetSettings out;
  out.cost = cost;
  auto merged = load(sources, workspace_root, notices);
  if (!merged) return out;
  out.limits.per_task = merged->per_task ? merged->per_task : merged->per_turn;
  out.on_exceeded = action_of(merged->on_exceeded);
  add_windows(sources, *merged, out, notices);
  return out;
}

common::CostConfig cost_settings(const Router& router) {
  auto snapshot = router.config();
  if (!snapshot) return {};
  return snapshot->config.cost;
}

}  // namespace vantro::engine
