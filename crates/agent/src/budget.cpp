// Spending budgets: the verdict of a turn's meter on its turn, task, session and window limits.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "vantro/agent/run.hpp"

namespace vantro::agent {

namespace {

struct ScopeText {
  std::string_view name;
  std::string_view exceeded;
  std::string_view unmeasured;
};

ScopeText scope_text(BudgetScope scope) {
  switch (scope) {
    case BudgetScope::Turn: return {"turn", "本次提交", "每次提交"};
    case BudgetScope::Session: return {"session", "本次对话累计", "每个会话"};
    case BudgetScope::Task: return {"task", "本次后台任务", "每次后台任务"};
    case BudgetScope::Window: return {"window", "时间窗内", "时间窗"};
  }
  return {};
}

std::optional<double> scope_limit(const BudgetLimits& limits, BudgetScope scope) {
  switch (scope) {
    case BudgetScope::Turn: return limits.per_turn;
    case BudgetScope::Session: return limits.per_session;
    case BudgetScope::Task: return limits.per_task ? limits.per_task : limits.per_turn;
    case BudgetScope::Window: break;
  }
  return std::nullopt;
}

// One limit to compare: its scope, its amount and the spend it is compared with.
struct Check {
  BudgetScope scope = BudgetScope::Turn;
  double limit = 0;
  std::optional<common::CostTotal> total;
};

enum class FindingKind { Exceeded, Unmeasured };

struct Finding {
  FindingKind kind = FindingKind::Exceeded;
  BudgetScope scope = BudgetScope::Turn;
  std::string message;
};

std::string unmeasured_text(const std::optional<common::CostTotal>& total, double limit, BudgetScope scope,
                            const common::CostConfig& cost) {
  if (!total)
    return fmt::format("配了 {:.2f} 的预算（{}），但当前模型没配 pricing —— 花费算不出来，这条预算管不住事", limit,
                       scope_text(scope).unmeasured);
  std::vector<std::string> currencies;
  for (const auto& amount : total->unconverted) currencies.push_back(amount.currency);
  return fmt::format("{} 缺到 {} 的汇率 —— 那部分花费算不进预算（{}）。在设置的汇率表里补一条",
                     fmt::join(currencies, "、"), common::display_currency(cost), scope_text(scope).unmeasured);
}

}  // namespace

std::string_view budget_scope_name(BudgetScope scope) { return scope_text(scope).name; }

std::optional<common::CostTotal> CostMeter::turn_total() const {
  std::lock_guard lock(spend_mutex_);
  return spend_.total_in(budget_.cost);
}

void CostMeter::mute_budget(BudgetScope scope) {
  std::lock_guard lock(muted_mutex_);
  const std::string name(budget_scope_name(scope));
  if (std::ranges::find(muted_, name) == muted_.end()) muted_.push_back(name);
}

std::shared_ptr<CostMeter> CostMeter::fresh_copy() const {
  auto copy = std::make_shared<CostMeter>(budget_);
  copy->task_ = true;
  copy->live_ = live_;
  return copy;
}

std::shared_ptr<CostMeter> CostMeter::for_task(BudgetSettings budget) {
  auto meter = std::make_shared<CostMeter>(std::move(budget));
  meter->task_ = true;
  return meter;
}

BudgetVerdict CostMeter::check_budget() {
  const BudgetLimits& limits = budget_.limits;
  if (!limits.per_turn && !limits.per_session && !limits.per_task && budget_.windows.empty())
    return budget_verdict::None{};
  const common::CostByCurrency turn = turn_spend();
  common::CostByCurrency live;
  {
    std::lock_guard lock(live_->mutex);
    live = live_->spend;
  }
  common::CostByCurrency session = budget_.session_spend;
  session.merge(live);
  const auto turn_total = turn.total_in(budget_.cost);
  std::vector<std::string> muted;
  {
    std::lock_guard lock(muted_mutex_);
    muted = muted_;
  }

  std::vector<Check> checks;
  for (const BudgetScope scope : {BudgetScope::Turn, BudgetScope::Task, BudgetScope::Session}) {
    if (scope == BudgetScope::Task && !task_) continue;
    if (auto limit = scope_limit(limits, scope))
      checks.push_back({scope, *limit, scope == BudgetScope::Session ? session.total_in(budget_.cost) : turn_total});
  }
  for (const WindowBudget& window : budget_.windows) {
    common::CostByCurrency spent = window.spent_before;
    spent.merge(live);
    checks.push_back({BudgetScope::Window, window.amount, spent.total_in(budget_.cost)});
  }
  std::optional<Finding> exceeded;
  std::optional<Finding> unmeasured;
  for (const Check& check : checks) {
    if (std::ranges::find(muted, budget_scope_name(check.scope)) != muted.end()) continue;
    // Spend that cannot be converted is reported before any comparison.
    if (!check.total || !check.total->unconverted.empty()) {
      if (!unmeasured)
        unmeasured = Finding{FindingKind::Unmeasured, check.scope,
                             unmeasured_text(check.total, check.limit, check.scope, budget_.cost)};
      continue;
    }
    if (check.total->amount >= check.limit) {
      exceeded = Finding{
          FindingKind::Exceeded, check.scope,
          fmt::format("{}已花 {:.4f} {}，超过预算上限 {:.2f}（policy.yaml 的 budget 分区）",
                      scope_text(check.scope).exceeded, check.total->amount, check.total->currency, check.limit)};
      break;
    }
  }
  if (exceeded) {
    BudgetAction action = budget_.on_exceeded;
    // A background task has nobody to ask.
    if (exceeded->scope == BudgetScope::Task && action == BudgetAction::Ask) action = BudgetAction::Stop;
    switch (action) {
      case BudgetAction::Stop: return budget_verdict::Stop{std::move(exceeded->message)};
      case BudgetAction::Ask: return budget_verdict::Ask{std::move(exceeded->message), exceeded->scope};
      case BudgetAction::Warn:
        if (note_key("warn:" + std::string(budget_scope_name(exceeded->scope))))
          return budget_verdict::Notice{std::move(exceeded->message)};
        return budget_verdict::None{};
    }
  }
  if (unmeasured && note_key("unmeasured:" + std::string(budget_scope_name(unmeasured->scope))))
    return budget_verdict::Notice{std::move(unmeasured->message)};
  return budget_verdict::None{};
}

}  // namespace vantro::agent
