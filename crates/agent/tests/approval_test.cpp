// The approval step: verdicts, approval memory, permission hooks and the question to the user.
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "vantro/agent/approval.hpp"

namespace vantro::agent {
namespace {

using tool_api::ToolOutcome;

const transcript::InteractionBody kAsk{
    transcript::interaction_body::Permission{"edit", "a", "why", {}, {transcript::GrantScope::Once}}};

class ApprovalTest : public testing::LoopTest {
 protected:
  ApprovalTest() {
    set.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
    svc = services();
    svc->interactions = host;
    input = round_input(svc, set);
  }
  std::optional<tool_api::ToolOutput> approve(std::string args = "{}") {
    return approve_tool_call(input, transcript::ToolCall{"c1", "edit", std::move(args), {}},
                             tool_api::ToolIdentity{"edit", tool_api::kBuiltinSource, tool_api::ToolEffect::Write});
  }
  std::vector<std::string> hook_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : hooks->calls) out.push_back(event);
    return out;
  }

  tool_api::ToolSet set;
  std::shared_ptr<testing::ScriptedHost> host = std::make_shared<testing::ScriptedHost>();
  std::shared_ptr<RunServices> svc;
  RoundInput input;
};

TEST_F(ApprovalTest, VerdictsAndAnswersGiveTheirStatusesAndTexts) {
  struct Case {
    std::string name;
    PolicyVerdict verdict;
    std::optional<HookOutcome> hook;  // the permission.requested answer
    std::optional<std::expected<transcript::InteractionDecision, std::string>> answer;
    std::optional<transcript::ToolOutcome> outcome;  // none: allowed
    std::string text;
    std::size_t questions;
  };
  HookOutcome hook_allow;
  hook_allow.decision = HookDecision::Allow;
  HookOutcome hook_deny;
  hook_deny.decision = HookDecision::Deny;
  HookOutcome hook_block;
  hook_block.block_reason = "blocked";
  using namespace transcript::interaction_decision;
  const std::vector<Case> cases{
      {"allow", policy_verdict::Allow{}, {}, {}, {}, "", 0},
      {"deny", policy_verdict::Deny{"rule says no"}, {}, {}, transcript::ToolOutcome::Refused, "rule says no", 0},
      {"reject",
       policy_verdict::Reject{"bad path"},
       {},
       {},
       transcript::ToolOutcome::PrecheckFailed,
       "invalid arguments for `edit`: bad path",
       0},
      {"hook allows", policy_verdict::Ask{kAsk}, hook_allow, {}, {}, "", 0},
      {"hook denies", policy_verdict::Ask{kAsk}, hook_deny, {}, transcript::ToolOutcome::Refused, "refused by hook", 0},
      {"hook blocks", policy_verdict::Ask{kAsk}, hook_block, {}, transcript::ToolOutcome::Refused, "blocked", 0},
      {"user allows",
       policy_verdict::Ask{kAsk},
       {},
       transcript::InteractionDecision{Allow{transcript::GrantScope::Once, {}}},
       {},
       "",
       1},
      {"user denies",
       policy_verdict::Ask{kAsk},
       {},
       transcript::InteractionDecision{Deny{}},
       transcript::ToolOutcome::Refused,
       "refused by the user",
       1},
      {"user denies why",
       policy_verdict::Ask{kAsk},
       {},
       transcript::InteractionDecision{Deny{"not now"}},
       transcript::ToolOutcome::Refused,
       "not now",
       1},
      {"form",
       policy_verdict::Ask{kAsk},
       {},
       transcript::InteractionDecision{common::FormAnswer{}},
       transcript::ToolOutcome::Refused,
       "a form answer is not an approval",
       1},
      {"cancelled",
       policy_verdict::Ask{kAsk},
       {},
       transcript::InteractionDecision{Cancelled{}},
       transcript::ToolOutcome::Cancelled,
       "`edit` was not run: the turn was stopped while waiting for approval",
       1},
      {"host fails",
       policy_verdict::Ask{kAsk},
       {},
       std::unexpected(std::string("screen gone")),
       transcript::ToolOutcome::Refused,
       "could not ask for approval: screen gone",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    policy->verdicts["edit"] = c.verdict;
    hooks->calls.clear();
    hooks->answer = [&](const HookCall&) { return c.hook.value_or(HookOutcome{}); };
    host->requests.clear();
    host->answers.clear();
    if (c.answer) host->answers.push_back(*c.answer);
    input.approved = std::make_shared<ApprovedCalls>();
    const auto result = approve();
    EXPECT_EQ(result.has_value(), c.outcome.has_value());
    if (result && c.outcome) {
      EXPECT_EQ(result->outcome, *c.outcome);
      EXPECT_EQ(result->joined_text(), c.text);
    }
    EXPECT_EQ(host->requests.size(), c.questions);
  }
}

TEST_F(ApprovalTest, OnlyAPolicyDenialRunsThePermissionDeniedHook) {
  policy->verdicts["edit"] = agent::policy_verdict::Deny{"no"};
  EXPECT_TRUE(approve());
  EXPECT_EQ(hook_events(), std::vector<std::string>{"permission.denied"});
  EXPECT_EQ(hooks->calls[0].second, R"({"tool":"edit","reason":"no"})");
  hooks->calls.clear();
  policy->verdicts["edit"] = agent::policy_verdict::Ask{kAsk};
  host->answers.push_back(transcript::InteractionDecision{transcript::interaction_decision::Deny{}});
  EXPECT_TRUE(approve(R"({"a":1})"));
  EXPECT_EQ(hook_events(), std::vector<std::string>{"permission.requested"});
  EXPECT_EQ(hooks->calls[0].second, R"({"tool":"edit","input":"{\"a\":1}"})");
}

TEST_F(ApprovalTest, ATurnApprovalCoversTheSameTextOnlyAndWiderScopesAreGranted) {
  policy->verdicts["edit"] = agent::policy_verdict::Ask{kAsk};
  host->answers.push_back(
      transcript::InteractionDecision{transcript::interaction_decision::Allow{transcript::GrantScope::Turn, {}}});
  EXPECT_FALSE(approve(R"({"a":1})"));
  EXPECT_FALSE(approve(R"({"a":1})"));
  EXPECT_EQ(host->requests.size(), 1U);
  host->answers.push_back(
      transcript::InteractionDecision{transcript::interaction_decision::Allow{transcript::GrantScope::Session, {}}});
  EXPECT_FALSE(approve(R"({"a":2})"));
  EXPECT_EQ(host->requests.size(), 2U);
  EXPECT_EQ(
      policy->grants,
      (std::vector<std::pair<std::string, transcript::GrantScope>>{{R"({"a":2})", transcript::GrantScope::Session}}));
  EXPECT_EQ(input.interactions->load(), 2U);
  // A hook that allows skips the question, its events and the wait accounting.
  agent::HookOutcome allow;
  allow.decision = agent::HookDecision::Allow;
  hooks->answer = [&](const agent::HookCall&) { return allow; };
  EXPECT_FALSE(approve(R"({"a":3})"));
  EXPECT_EQ(input.interactions->load(), 2U);
  EXPECT_EQ(sink->of<agent::payload::InteractionRequired>().size(), 2U);
}

TEST_F(ApprovalTest, WithoutAnInteractionHostAnOpenQuestionIsDenied) {
  svc->interactions = nullptr;
  policy->verdicts["edit"] = agent::policy_verdict::Ask{kAsk};
  const auto result = approve();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->joined_text(), "`edit` needs approval and there is no interface attached to ask");
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(ApprovalTest, StoppingTheTurnWhileThePolicyDecidesCancelsTheCall) {
  policy->during_evaluate = [this] { stop.request_stop(); };
  const auto result = approve();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, transcript::ToolOutcome::Cancelled);
}

TEST_F(ApprovalTest, AQuestionWhoseRequestCannotBeStoredIsNeverShown) {
  ASSERT_TRUE(db.with([](auto& conn, auto&) { return conn.execute_batch("DROP TABLE session_entry"); }));
  policy->verdicts["edit"] = agent::policy_verdict::Ask{kAsk};
  const auto result = approve();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->joined_text().rfind("could not ask for approval: ", 0), 0U);
  EXPECT_TRUE(host->requests.empty());
  EXPECT_TRUE(sink->events().empty());
}

TEST(TruncateCharsTest, PolicyLogArgumentsHaveSecretsMasked) {
  const std::string logged = agent::policy_log_args(R"({"cmd":"curl -H 'Authorization: Bearer sk-123456' x"})");
  EXPECT_EQ(logged.find("sk-123456"), std::string::npos) << logged;
}

}  // namespace
}  // namespace vantro::agent
