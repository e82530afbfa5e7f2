// Spending budgets: which scope a meter reports, and how.
#include <gtest/gtest.h>

#include "vantro/agent/run.hpp"

namespace vantro::agent {
namespace {

std::string describe_verdict(const BudgetVerdict& verdict) {
  if (const auto* stop = std::get_if<budget_verdict::Stop>(&verdict)) return "stop: " + stop->message;
  if (const auto* ask = std::get_if<budget_verdict::Ask>(&verdict))
    return "ask " + std::string(budget_scope_name(ask->scope)) + ": " + ask->message;
  if (const auto* notice = std::get_if<budget_verdict::Notice>(&verdict)) return "notice: " + notice->message;
  return "none";
}

BudgetLimits limits(std::optional<double> turn, std::optional<double> session = std::nullopt) {
  BudgetLimits b;
  b.per_turn = turn;
  b.per_session = session;
  return b;
}

BudgetSettings settings(BudgetLimits limits, BudgetAction action = BudgetAction::Ask) {
  BudgetSettings s;
  s.limits = limits;
  s.on_exceeded = action;
  s.cost.display_currency = "USD";
  s.cost.rates = {{"EUR", "USD", 2.0}};
  return s;
}

TEST(Budget, VerdictTable) {
  struct Case {
    const char* name;
    BudgetLimits limits;
    BudgetAction action;
    std::vector<CostMeter::Cost> spend;
    double session_before;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no limit", limits(std::nullopt), BudgetAction::Ask, {{"USD", 100}}, 0, "none"},
      {"reached at equality",
       limits(1.0),
       BudgetAction::Stop,
       {{"USD", 1.0}},
       0,
       "stop: 本次提交已花 1.0000 USD，超过预算上限 1.00（policy.yaml 的 budget 分区）"},
      {"below", limits(1.0), BudgetAction::Stop, {{"USD", 0.5}}, 0, "none"},
      {"converted",
       limits(1.0),
       BudgetAction::Ask,
       {{"EUR", 0.5}},
       0,
       "ask turn: 本次提交已花 1.0000 USD，超过预算上限 1.00（policy.yaml 的 budget 分区）"},
      {"no pricing",
       limits(5.0),
       BudgetAction::Stop,
       {},
       0,
       "notice: 配了 5.00 的预算（每次提交），但当前模型没配 pricing —— 花费算不出来，这条预算管不住事"},
      {"missing rate before comparison",
       limits(1.0),
       BudgetAction::Stop,
       {{"USD", 9}, {"JPY", 1}},
       0,
       "notice: JPY 缺到 USD 的汇率 —— 那部分花费算不进预算（每次提交）。在设置的汇率表里补一条"},
      {"turn before session",
       limits(1.0, 1.0),
       BudgetAction::Ask,
       {{"USD", 2}},
       0,
       "ask turn: 本次提交已花 2.0000 USD，超过预算上限 1.00（policy.yaml 的 budget 分区）"},
      {"session counts the spend before",
       limits(std::nullopt, 5.0),
       BudgetAction::Ask,
       {{"USD", 0.123456}},
       5.0,
       "ask session: 本次对话累计已花 5.1235 USD，超过预算上限 5.00（policy.yaml 的 budget 分区）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetSettings s = settings(c.limits, c.action);
    if (c.session_before > 0) s.session_spend.add(c.session_before, "USD");
    CostMeter meter(s);
    for (const auto& cost : c.spend) meter.add(cost);
    EXPECT_EQ(describe_verdict(meter.check_budget()), c.expected);
  }
}

TEST(Budget, WarningsAndNoticesComeOncePerScopeAndMutedScopesAreSkipped) {
  CostMeter warn(settings(limits(1.0, 1.0), BudgetAction::Warn));
  warn.add({"USD", 3});
  EXPECT_EQ(describe_verdict(warn.check_budget()).substr(0, 7), "notice:");
  EXPECT_EQ(describe_verdict(warn.check_budget()), "none");

  CostMeter ask(settings(limits(1.0, 2.0)));
  ask.add({"USD", 3});
  ask.mute_budget(BudgetScope::Turn);
  EXPECT_EQ(describe_verdict(ask.check_budget()).substr(0, 11), "ask session");
}

TEST(Budget, BackgroundCopiesCheckTheTaskScopeAndShareTheLiveSessionTotal) {
  BudgetLimits task_and_session = limits(std::nullopt, 3.0);
  task_and_session.per_task = 2.0;
  CostMeter parent(settings(task_and_session));
  auto first = parent.fresh_copy();
  auto second = parent.fresh_copy();
  first->add({"USD", 1.5});
  EXPECT_EQ(describe_verdict(first->check_budget()), "none");
  second->add({"USD", 1.5});
  // Each copy spent under its own task limit, but together they used the session's budget.
  EXPECT_EQ(describe_verdict(second->check_budget()).substr(0, 11), "ask session");
  EXPECT_EQ(describe_verdict(parent.check_budget()).substr(0, 11), "ask session");
  EXPECT_FALSE(parent.turn_total().has_value());
  second->add({"USD", 1});
  // The task scope never asks: nobody watches a background run.
  EXPECT_EQ(describe_verdict(second->check_budget()).substr(0, 5), "stop:");
}

// A wide window must not hide a narrow one: each is compared with its own spend before the turn.
TEST(Budget, EveryWindowIsCheckedWithItsOwnSpend) {
  BudgetSettings s = settings(limits(std::nullopt), BudgetAction::Stop);
  s.windows.push_back({50.0, 720, {}});
  s.windows.push_back({10.0, 24, {}});
  s.windows[0].spent_before.add(20.0, "USD");
  s.windows[1].spent_before.add(9.5, "USD");
  CostMeter meter(s);
  meter.add({"USD", 0.25});
  EXPECT_EQ(describe_verdict(meter.check_budget()), "none");
  meter.add({"USD", 0.25});
  EXPECT_EQ(describe_verdict(meter.check_budget()),
            "stop: 时间窗内已花 10.0000 USD，超过预算上限 10.00（policy.yaml 的 budget 分区）");
  // Muting the window scope, after the user chose to go on, mutes every window.
  BudgetSettings asked = s;
  asked.on_exceeded = BudgetAction::Ask;
  CostMeter ask(asked);
  ask.add({"USD", 40});
  EXPECT_EQ(describe_verdict(ask.check_budget()).substr(0, 10), "ask window");
  ask.mute_budget(BudgetScope::Window);
  EXPECT_EQ(describe_verdict(ask.check_budget()), "none");
}

TEST(Budget, AJobMeterChecksItsTaskBudgetAndNeverAsks) {
  BudgetLimits task = limits(std::nullopt);
  task.per_task = 1.0;
  auto job = CostMeter::for_task(settings(task));
  job->add({"USD", 0.5});
  EXPECT_EQ(describe_verdict(job->check_budget()), "none");
  job->add({"USD", 0.5});
  EXPECT_EQ(describe_verdict(job->check_budget()),
            "stop: 本次后台任务已花 1.0000 USD，超过预算上限 1.00（policy.yaml 的 budget 分区）");
}

}  // namespace
}  // namespace vantro::agent
