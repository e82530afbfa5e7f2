// What a turn starts with besides its input: the spending budget read from both policy files with the
// spend it looks back on, and the sub-agent profiles with their models and prompts.
#include <gtest/gtest.h>

#include <fstream>

#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "preparation/sub_agents.hpp"
#include "preparation/turn_budget.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/log_capture.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using vantro::testing::must;

class TurnBudgetTest : public state::test_support::DbTest {
 protected:
  TurnBudgetTest() {
    fs::create_directories(config_dir);
    fs::create_directories(root / ".vantro");
  }
  void policy(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  void spend(const common::SessionId& session, std::optional<double> cost, std::optional<std::string> currency) {
    store::UsageEvent event{.session_id = session};
    event.cost = cost;
    event.currency = std::move(currency);
    must(db.with([&](auto& conn, auto& clk) { return store::UsageStore(conn, clk).record(event); }));
  }
  store::SessionRow child_of(const store::SessionRow& parent) {
    return must(db.with([&](auto& conn, auto& clk) {
      return store::SessionStore(conn, clk).create(
          store::NewSession{.workspace_id = parent.workspace_id, .parent_session_id = parent.session_id});
    }));
  }
  agent::BudgetSettings turn(const common::SessionId& session, bool with_config = true) {
    notices.clear();
    return prepare_turn_budget(BudgetSources{with_config ? std::optional(config_dir) : std::nullopt, db}, {}, root,
                               session, notices);
  }
  static double usd(const common::CostByCurrency& total) {
    auto it = total.amounts().find("USD");
    return it == total.amounts().end() ? 0 : it->second;
  }

  fs::path config_dir = dir.path() / "config";
  fs::path root = dir.path() / "project";
  std::vector<agent::StartNotice> notices;
};

TEST_F(TurnBudgetTest, WithoutAConfigurationFolderNoPolicyIsRead) {
  policy(root / ".vantro" / "policy.yaml", "budget: {per_turn: 1}\n");
  const auto s = workspace();
  auto budget = turn(session(s.workspace_id).session_id, false);
  EXPECT_FALSE(budget.limits.per_turn);
  EXPECT_TRUE(notices.empty());
}

TEST_F(TurnBudgetTest, TheSessionTreeAndEveryWindowHaveTheirOwnBaseline) {
  policy(config_dir / "policy.yaml", "budget: {per_session: 5, window: {amount: 10, hours: 24}, on_exceeded: warn}\n");
  policy(root / ".vantro" / "policy.yaml", "budget: {per_turn: 2, window: {amount: 50, hours: 720}}\n");
  const auto s = workspace();
  const auto parent = session(s.workspace_id);
  const auto child = child_of(parent);
  const auto sibling = child_of(parent);
  const auto elsewhere = session(workspace("other").workspace_id);
  spend(parent.session_id, 1.0, "");
  spend(sibling.session_id, 0.5, " usd ");
  spend(sibling.session_id, std::nullopt, "USD");
  spend(elsewhere.session_id, 4.0, "USD");  // old: only the wide window sees it
  clock->advance(std::chrono::hours(48));
  spend(elsewhere.session_id, 0.25, "USD");

  auto budget = turn(child.session_id);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(budget.limits.per_turn, 2.0);
  EXPECT_EQ(budget.limits.per_session, 5.0);
  // The stricter action of the two files wins.
  EXPECT_EQ(budget.on_exceeded, agent::BudgetAction::Ask);
  EXPECT_DOUBLE_EQ(usd(budget.session_spend), 1.5);
  ASSERT_EQ(budget.windows.size(), 2u);
  EXPECT_EQ(budget.windows[0].hours, 24u);
  EXPECT_DOUBLE_EQ(usd(budget.windows[0].spent_before), 0.25);
  EXPECT_DOUBLE_EQ(usd(budget.windows[1].spent_before), 5.75);
}

TEST_F(TurnBudgetTest, ProblemsBecomeNoticesAndTheTurnStillGetsABudget) {
  // A window reaching back before any representable time counts everything recorded.
  policy(config_dir / "policy.yaml", "budget: {per_session: 1, window: {amount: 1, hours: 4294967295}}\n");
  policy(root / ".vantro" / "policy.yaml", "budget: [1, 2]\n");
  const auto s = workspace();
  const auto known = session(s.workspace_id);
  spend(known.session_id, 0.5, "EUR");
  auto budget = turn(common::SessionId::generate());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].code, "budget.config");
  EXPECT_NE(notices[0].message.find("policy.yaml 里的 budget 分区读不了"), std::string::npos) << notices[0].message;
  EXPECT_EQ(notices[1].code, "budget.baseline");
  EXPECT_TRUE(notices[1].message.starts_with("查不到本会话已花多少（"));
  EXPECT_TRUE(notices[1].message.ends_with("）—— per_session 这条预算这轮只按本 turn 计"));
  EXPECT_EQ(notices[1].level, agent::NoticeLevel::Warn);
  EXPECT_EQ(budget.limits.per_session, 1.0);
  ASSERT_EQ(budget.windows.size(), 1u);
  EXPECT_EQ(budget.windows[0].spent_before.amounts().at("EUR"), 0.5);

  notices.clear();
  auto job = prepare_job_budget(BudgetSources{config_dir, db}, {}, root, notices);
  EXPECT_FALSE(job.limits.per_session);
  EXPECT_EQ(job.windows.size(), 1u);
}

TEST_F(TurnBudgetTest, AJobsTaskLimitFallsBackToThePerTurnLimit) {
  policy(config_dir / "policy.yaml", "budget: {per_turn: 2, per_session: 3}\n");
  auto job = prepare_job_budget(BudgetSources{config_dir, db}, {}, root, notices);
  EXPECT_EQ(job.limits.per_task, 2.0);
  EXPECT_FALSE(job.limits.per_turn);
  EXPECT_FALSE(job.limits.per_session);
  policy(root / ".vantro" / "policy.yaml", "budget: {per_task: 0.5}\n");
  EXPECT_EQ(prepare_job_budget(BudgetSources{config_dir, db}, {}, root, notices).limits.per_task, 0.5);
}

class SubAgentProfileTest : public ::testing::Test {
 protected:
  SubAgentProfileTest() {
    config::ProviderSettings provider;
    provider.sdk = config::Sdk::OpenAiChat;
    provider.base_url = "http://127.0.0.1:9/v1";
    config::ModelSettings model;
    model.tier = config::Tier::Main;
    provider.models["big"] = model;
    snapshot.config.auto_detect_env = false;
    snapshot.config.providers["a"] = provider;
  }
  std::unique_ptr<Router> router(std::map<std::string, std::string> keys) {
    auto current = std::make_shared<ConfigSnapshot>(snapshot);
    return std::make_unique<Router>([current] { return current; },
                                    std::make_shared<test_support::FakeCredentials>(std::move(keys)),
                                    llm::make_curl_transport());
  }

  ConfigSnapshot snapshot;
  std::optional<std::string> model_ref;
  std::vector<std::string> system{"first section", "second section"};
  std::optional<std::vector<std::string>> allowed = std::vector<std::string>{"read_file", "mcp__x"};
};

TEST_F(SubAgentProfileTest, EachProfileTakesTheTurnsPromptThenItsOwnSection) {
  auto keyed = router({{"keyring:a", "key-a"}});
  auto profiles = resolve_sub_agent_profiles({"general", "reviewer"}, {*keyed, model_ref, system, allowed});
  ASSERT_EQ(profiles.size(), 2u);
  const auto& reviewer = profiles.at("reviewer");
  ASSERT_EQ(reviewer.system.size(), 3u);
  EXPECT_EQ(reviewer.system[0], "first section");
  EXPECT_EQ(reviewer.system[1], "second section");
  EXPECT_EQ(reviewer.system[2],
            "You are the `reviewer` background sub-agent. Complete the delegated task independently. Work only "
            "inside the supplied workspace, do not ask the user questions, and return a concise conclusion with "
            "important files, commands, or blockers.");
  EXPECT_EQ(reviewer.tools, allowed);
  EXPECT_EQ(reviewer.model.model_ref.model_id, "big");
  EXPECT_TRUE(reviewer.provider);
}

TEST_F(SubAgentProfileTest, AProfileWithoutAModelIsDroppedWithOneWarningNamingIt) {
  vantro::testing::LogCapture logs;
  auto keyless = router({});
  EXPECT_TRUE(resolve_sub_agent_profiles({"general", "reviewer"}, {*keyless, model_ref, system, allowed}).empty());
  const auto lines = logs.containing("sub-agent profile could not resolve a model: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("reviewer"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vantro::engine
