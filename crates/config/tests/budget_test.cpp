// The budget sections of the global and the project policy files: reading, checking and merging.
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vantro/config/budget.hpp"

namespace vantro::config {
namespace {

class BudgetTest : public ::testing::Test {
 protected:
  MergedBudget load(const std::optional<std::string>& global, const std::optional<std::string>& project) {
    if (global) dir.write("global.yaml", *global);
    if (project) dir.write("project.yaml", *project);
    return load_budget({dir / "global.yaml", dir / "project.yaml"});
  }
  std::string global_path() const { return (dir / "global.yaml").string(); }
  std::string project_path() const { return (dir / "project.yaml").string(); }

  testing::TempDir dir;
};

TEST_F(BudgetTest, AProjectOnlyTightensTheUsersLimits) {
  auto none = load(std::nullopt, std::nullopt);
  EXPECT_FALSE(none.per_turn || none.per_session || none.per_task);
  EXPECT_TRUE(none.windows.empty());
  EXPECT_EQ(none.on_exceeded, BudgetAction::Ask);
  EXPECT_TRUE(none.warnings.empty());

  auto merged = load("rules: []\nbudget:\n  per_turn: 2\n  on_exceeded: stop\n",
                     "budget:\n  per_turn: 5\n  per_task: 0.5\n  on_exceeded: warn\n");
  EXPECT_EQ(merged.per_turn, 2.0);
  EXPECT_EQ(merged.per_task, 0.5);
  EXPECT_EQ(merged.on_exceeded, BudgetAction::Stop);
  EXPECT_TRUE(merged.warnings.empty());

  // A section without on_exceeded counts as ask, which is stricter than warn.
  EXPECT_EQ(load("budget: {per_turn: 1, on_exceeded: warn}\n", "budget: {per_turn: 1}\n").on_exceeded,
            BudgetAction::Ask);
}

// A cheap-per-hour window over a month must not replace ten a day: both stay and both apply.
TEST_F(BudgetTest, EveryWindowIsKept) {
  auto merged = load("budget:\n  window: {amount: 10, hours: 24}\n", "budget:\n  window: {amount: 50, hours: 720}\n");
  ASSERT_EQ(merged.windows.size(), 2u);
  EXPECT_EQ(merged.windows[0].amount, 10);
  EXPECT_EQ(merged.windows[0].hours, 24u);
  EXPECT_EQ(merged.windows[1].hours, 720u);
}

TEST_F(BudgetTest, EachBadFileIsOneWarningAndContributesNothing) {
  struct Case {
    std::string text;
    std::string warning;  // the start of the global file's warning; empty: none
  };
  const std::string unreadable = " 里的 budget 分区读不了：";
  const std::vector<Case> cases{
      {"budget:\n  per_turn: 0\n  window: {amount: 5, hours: 1}\n",
       " 里的 budget 无效：budget.per_turn 必须是正数（不限就别写这个键），收到 0"},
      {"budget:\n  window: {amount: 0.5, hours: 0}\n", " 里的 budget 无效：budget.window.hours 至少为 1"},
      {"budget:\n  window: {amount: 50}\n", unreadable},
      {"budget:\n  per_turns: 1\n", unreadable},
      {"budget:\n  on_exceeded: Stop\n", unreadable},
      {"budget:\n  window: {amount: 1, hours: 4294967296}\n", unreadable},
      {"budget: {per_turn: 1}\nbudget: {per_turn: 2}\n", unreadable},
      {"", unreadable},
      {"# only a comment\n", unreadable},
      {"budget: {per_turn: 1}\n---\nbudget: {per_turn: 2}\n", unreadable},
      {"rules: [unclosed\nbudget: {per_turn: 1}\n", unreadable},
      {"budget:\n", ""},
      {"budget: ~\n", ""},
      {"budgets:\n  per_turn: 1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto merged = load(c.text, "budget:\n  per_session: 3\n");
    EXPECT_FALSE(merged.per_turn);
    EXPECT_TRUE(merged.windows.empty());
    EXPECT_EQ(merged.per_session, 3.0);  // the project's section still applies
    if (c.warning.empty()) {
      EXPECT_TRUE(merged.warnings.empty());
    } else {
      ASSERT_EQ(merged.warnings.size(), 1u);
      EXPECT_TRUE(merged.warnings[0].starts_with(global_path() + c.warning)) << merged.warnings[0];
    }
  }
  auto unknown = load("budget:\n  per_turns: 1\n", std::nullopt);
  ASSERT_EQ(unknown.warnings.size(), 1u);
  EXPECT_NE(
      unknown.warnings[0].find(
          "unknown field `per_turns`, expected one of `per_turn`, `per_session`, `per_task`, `window`, `on_exceeded`"),
      std::string::npos)
      << unknown.warnings[0];
  // Aliases repeated past the cap: refused at once, with the reader's text.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  auto bomb = load(laughs + "budget: {per_turn: 1}\n", std::nullopt);
  ASSERT_EQ(bomb.warnings.size(), 1u);
  EXPECT_NE(bomb.warnings[0].find("repetition limit exceeded"), std::string::npos) << bomb.warnings[0];
  EXPECT_FALSE(bomb.per_turn);

  auto empty = load("", std::nullopt);
  EXPECT_NE(empty.warnings[0].find("EOF while parsing a value"), std::string::npos) << empty.warnings[0];
}

}  // namespace
}  // namespace vantro::config
