// The permission decision: outcomes, the model review and its time limit, log lines, god mode and
// remembered grants.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "fixture.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::permissions {
namespace {

// Answers with a fixed verdict, or waits until the stop token fires when it has none.
class FakeReviewer final : public SecurityReviewer {
 public:
  explicit FakeReviewer(std::optional<ReviewVerdict> verdict) : verdict_(std::move(verdict)) {}
  ReviewVerdict review(const PolicyRequest&, std::string_view uncertainty, const codec::JsonDocument& action,
                       std::stop_token stop) override {
    seen_uncertainty = std::string(uncertainty);
    seen_action = codec::to_json(action);
    ++calls;
    if (verdict_) return *verdict_;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return review_verdict::Failed{"stopped"};
  }
  std::string seen_uncertainty, seen_action;
  std::atomic<int> calls = 0;

 private:
  std::optional<ReviewVerdict> verdict_;
};

using testing::shell;

const std::string kUncertain = "rm ~/a.txt";  // a delete in home: the default asks, so the model reviews

struct Decided {
  std::string kind, reason;
  std::vector<std::string> decisions;  // the "decision" field of each "policy 决策" line
  std::vector<std::string> messages;   // every line's message
};

class Decision : public ::testing::Test {
 protected:
  testing::PolicyHome h;

  Decided run(std::shared_ptr<SecurityReviewer> reviewer, const PolicyRequest& request,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto o = h.options();
    o.reviewer = std::move(reviewer);
    o.review_limit = limit;
    PolicyEvaluator e(std::move(o));
    h.lines->clear();
    auto outcome = e.decide(request);
    Decided d;
    if (std::holds_alternative<outcome::Allow>(outcome)) d.kind = "allow";
    if (auto* x = std::get_if<outcome::Deny>(&outcome)) d = {"deny", x->reason, {}, {}};
    if (auto* x = std::get_if<outcome::Reject>(&outcome)) d = {"reject", x->reason, {}, {}};
    if (auto* x = std::get_if<outcome::Ask>(&outcome))
      d = {"ask", std::get<transcript::interaction_body::Permission>(x->body).reason, {}, {}};
    for (const auto& line : *h.lines) {
      d.messages.push_back(line.message);
      for (const auto& [k, v] : line.fields)
        if (k == "decision") d.decisions.push_back(v);
    }
    return d;
  }
};

TEST_F(Decision, ReviewOutcomes) {
  const std::string u = "no rule matched; using default ask";
  struct Case {
    ReviewVerdict verdict;
    std::string kind, reason, final_decision;
  } cases[] = {
      {review_verdict::Allow{"the user asked for it"}, "allow", "", "allow_after_review"},
      {review_verdict::Block{"outside scope"}, "ask", u + "; model review blocked: outside scope",
       "ask_after_review_block"},
      {review_verdict::Failed{"review allowed without a reason"}, "ask",
       u + "; model review: review allowed without a reason", "ask_after_review"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_decision);
    auto reviewer = std::make_shared<FakeReviewer>(c.verdict);
    auto d = run(reviewer, h.call("shell", shell(kUncertain)));
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.decisions, (std::vector<std::string>{"review", c.final_decision}));
    EXPECT_EQ(reviewer->seen_uncertainty, u);
    EXPECT_TRUE(reviewer->seen_action.starts_with(R"({"category":"exec","dialect":"posix","command":"rm)"))
        << reviewer->seen_action;
  }
  auto allowed = run(std::make_shared<FakeReviewer>(review_verdict::Allow{"ok"}), h.call("shell", shell(kUncertain)));
  EXPECT_EQ(allowed.messages[1], "模型审核允许不确定操作");
}

TEST_F(Decision, ReviewPastItsLimitAsksTheUser) {
  auto reviewer = std::make_shared<FakeReviewer>(std::nullopt);
  auto d = run(reviewer, h.call("shell", shell(kUncertain)), std::chrono::seconds(1));
  EXPECT_EQ(d.kind, "ask");
  EXPECT_EQ(d.reason, "no rule matched; using default ask; model review: model review timed out after 1s");
  EXPECT_EQ(d.decisions, (std::vector<std::string>{"review", "ask_after_review"}));
  EXPECT_EQ(d.messages[1], "模型审核超过 1s 未完成，改为直接询问用户");
}

TEST_F(Decision, CallerStoppingAbandonsTheReview) {
  auto reviewer = std::make_shared<FakeReviewer>(std::nullopt);
  auto o = h.options();
  o.reviewer = reviewer;
  PolicyEvaluator e(std::move(o));
  std::stop_source stop;
  std::thread stopper([&] {
    while (reviewer->calls == 0) std::this_thread::yield();
    stop.request_stop();
  });
  auto outcome = e.decide(h.call("shell", shell(kUncertain)), stop.get_token());
  stopper.join();
  ASSERT_TRUE(std::holds_alternative<outcome::Ask>(outcome));
  EXPECT_EQ(std::get<transcript::interaction_body::Permission>(std::get<outcome::Ask>(outcome).body).reason,
            "no rule matched; using default ask; model review: cancelled");
}

TEST_F(Decision, VerdictsWithoutReviewAndTheirLogLines) {
  auto reviewer = std::make_shared<FakeReviewer>(review_verdict::Allow{"x"});
  EXPECT_EQ(run(reviewer, h.call("shell", shell("ls"))).decisions, std::vector<std::string>{"allow"});
  auto deny = run(reviewer, h.call("shell", shell("sudo ls")));
  EXPECT_EQ(deny.kind, "deny");
  auto reject = run(reviewer, h.call("write_file", "nope"));
  EXPECT_EQ(reject.kind, "reject");
  auto ask = run(reviewer, h.call("write_file", R"({"path":".vantro/policy.yaml","content":"x"})"));
  EXPECT_EQ(ask.kind, "ask");
  EXPECT_EQ(ask.decisions, std::vector<std::string>{"ask"});
  EXPECT_EQ(reviewer->calls, 0);
}

// What needs no review is answered at once with decide's own line; a review is left to the wait, unlogged.
TEST_F(Decision, AtOnceAnswersWhatNeedsNoReview) {
  auto reviewer = std::make_shared<FakeReviewer>(review_verdict::Allow{"x"});
  auto o = h.options();
  o.reviewer = reviewer;
  auto inner = std::make_shared<PolicyEvaluator>(o);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  GodModePolicy god(flag, inner, god_mode_logger(o.log));
  struct Case {
    std::string command;
    bool god_mode;
    std::optional<std::string> decision;  // the logged decision; none: not answered at once
  } cases[] = {{"ls", false, "allow"},
               {"sudo ls", false, "deny"},
               {kUncertain, false, std::nullopt},
               {kUncertain, true, "allow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    flag->store(c.god_mode);
    h.lines->clear();
    const auto outcome = god.decide_at_once(h.call("shell", shell(c.command)));
    EXPECT_EQ(std::holds_alternative<PermissionOutcome>(outcome), c.decision.has_value());
    std::vector<std::string> logged;
    for (const auto& line : *h.lines)
      for (const auto& [k, v] : line.fields)
        if (k == "decision") logged.push_back(v);
    EXPECT_EQ(logged, c.decision ? std::vector<std::string>{*c.decision} : std::vector<std::string>{});
  }
  EXPECT_EQ(reviewer->calls, 0);
}

// A call left to the review is judged once: the policy's warnings and each decision line come out once.
TEST_F(Decision, AReviewedCallIsJudgedOnce) {
  h.root.write("home/ws/.vantro/policy.yaml",
               "policy:\n  version: 1\n  default: ask\n  exec:\n    - id: anything\n      head: \"*\"\n"
               "      require_static_args: false\n      effect: allow\n");
  auto reviewer = std::make_shared<FakeReviewer>(review_verdict::Allow{"x"});
  auto o = h.options();
  o.reviewer = reviewer;
  PolicyEvaluator e(o);
  h.lines->clear();
  const auto request = h.call("shell", shell(kUncertain));
  auto first = e.decide_at_once(request);
  ASSERT_TRUE(std::holds_alternative<PendingOutcome>(first));
  EXPECT_EQ(h.lines->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<outcome::Allow>(std::get<PendingOutcome>(first)({})));
  std::vector<std::string> messages, decisions;
  for (const auto& line : *h.lines) {
    messages.push_back(line.message);
    for (const auto& [k, v] : line.fields)
      if (k == "decision") decisions.push_back(v);
  }
  ASSERT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
  EXPECT_NE(messages[0].find("is not trusted: 1 allowing rule(s) ignored"), std::string::npos);
  EXPECT_EQ(decisions, (std::vector<std::string>{"review", "allow_after_review"}));
  EXPECT_EQ(reviewer->calls, 1);
}

// A sink that takes only some levels gets only those lines; what is decided does not depend on it.
TEST_F(Decision, ASinkGetsOnlyTheLevelsItTakes) {
  // An untrusted project policy: its ignored rules are a warning on every load.
  h.root.write("home/ws/.vantro/policy.yaml",
               "policy:\n  version: 1\n  default: ask\n  exec:\n    - id: anything\n      head: \"*\"\n"
               "      require_static_args: false\n      effect: allow\n");
  auto every = h.options();
  auto warnings_only = h.options();
  auto taken = std::make_shared<std::vector<PolicyLogLine>>();
  warnings_only.log = PolicyLog([taken](const PolicyLogLine& line) { taken->push_back(line); },
                                [](PolicyLogLine::Level level) { return level != PolicyLogLine::Level::Info; });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  GodModePolicy full(flag, std::make_shared<PolicyEvaluator>(every), god_mode_logger(every.log));
  GodModePolicy quiet(flag, std::make_shared<PolicyEvaluator>(warnings_only), god_mode_logger(warnings_only.log));
  const std::pair<std::string, bool> cases[] = {{"ls", false}, {"sudo ls", false}, {"sudo ls", true}};
  std::size_t warnings = 0;
  for (const auto& [command, god_mode] : cases) {
    SCOPED_TRACE(command);
    flag->store(god_mode);
    h.lines->clear();
    taken->clear();
    const auto request = h.call("shell", shell(command));
    EXPECT_EQ(full.decide(request).index(), quiet.decide(request).index());
    std::vector<std::string> warned;
    for (const auto& line : *h.lines)
      if (line.level != PolicyLogLine::Level::Info) warned.push_back(line.message);
    std::vector<std::string> got;
    for (const auto& line : *taken) got.push_back(line.message);
    EXPECT_EQ(got, warned);
    EXPECT_GT(h.lines->size(), warned.size());  // the full sink had the decision line too
    warnings += got.size();
  }
  EXPECT_GT(warnings, 0u);
}

TEST_F(Decision, LoggedArgumentsAreRedactedAndCut) {
  auto reviewer = std::make_shared<FakeReviewer>(review_verdict::Allow{"x"});
  auto request = h.call("write_file", R"({"path":"a.txt","content":"SECRET-CONTENT"})");
  run(reviewer, request);
  ASSERT_EQ(h.lines->size(), 1u);
  EXPECT_EQ(h.lines->at(0).fields[3], (std::pair<std::string, std::string>{"args", R"({"path":"a.txt"})"}));
  EXPECT_EQ(logged_args(h.call("mcp_x", std::string(301, 'x'))), std::string(300, 'x') + "…");
}

TEST_F(Decision, GodModeAllowsWithOneLineAndRemembersThroughTheWrapper) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto o = h.options();
  auto inner = std::make_shared<PolicyEvaluator>(o);
  GodModePolicy god(flag, inner, god_mode_logger(o.log));
  auto outcome = god.decide(h.call("shell", shell("sudo rm -rf /")));
  EXPECT_TRUE(std::holds_alternative<outcome::Allow>(outcome));
  ASSERT_EQ(h.lines->size(), 1u);
  EXPECT_EQ(h.lines->at(0).fields[5].second, "god mode");

  god.remember(h.call("shell", shell("make build")), transcript::GrantScope::Session);
  EXPECT_EQ(h.lines->back().message, "已记下 Session 授权");
  EXPECT_TRUE(std::filesystem::exists(h.grants->session_grants_folder(h.session) / "grants.yaml"));

  god.remember(h.call("write_file", R"({"path":"a"})"), transcript::GrantScope::Session);
  EXPECT_EQ(h.lines->back().message, "这次调用推不出授权规则，Session 被忽略");

  flag->store(false);
  EXPECT_TRUE(std::holds_alternative<outcome::Deny>(god.decide(h.call("shell", shell("sudo ls")))));
}

TEST_F(Decision, OfferedScopesFollowTheGrantPreviewAndTheProjectTrust) {
  auto o = h.options();
  PolicyEvaluator untrusted(o);
  auto scopes = [](const transcript::InteractionBody& b) {
    return std::get<transcript::interaction_body::Permission>(b).offered_scopes;
  };
  using transcript::GrantScope;
  EXPECT_EQ(scopes(untrusted.permission_request(h.call("shell", shell("make")), "r")),
            (std::vector<GrantScope>{GrantScope::Once, GrantScope::Turn, GrantScope::Session, GrantScope::Global}));
  EXPECT_EQ(scopes(untrusted.permission_request(h.call("write_file", "{}"), "r")),
            (std::vector<GrantScope>{GrantScope::Once, GrantScope::Turn}));
  o.shell_backend = ShellBackend::Powershell;
  EXPECT_EQ(scopes(PolicyEvaluator(o).permission_request(h.call("shell", shell("make")), "r")),
            (std::vector<GrantScope>{GrantScope::Once, GrantScope::Turn}));
  o.shell_backend = ShellBackend::Posix;
  o.project_trusted = [](const std::filesystem::path&) { return true; };
  PolicyEvaluator trusted(o);
  auto body = trusted.permission_request(h.call("shell", shell("  make  ")), "r");
  EXPECT_EQ(scopes(body).size(), 5u);
  EXPECT_EQ(std::get<transcript::interaction_body::Permission>(body).grant_preview, "make");
}

}  // namespace
}  // namespace vantro::permissions
