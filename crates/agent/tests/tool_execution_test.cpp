// One tool call from lookup to after-hook: statuses, texts, hooks, checkpoints and the time budget.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "loop_fixture.hpp"
#include "vantro/agent/tool_execution.hpp"
#include "vantro/codec/codec.hpp"

namespace vantro::agent {
namespace {

using tool_api::ToolOutcome;

constexpr std::string_view kPathSchema =
    R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})";

std::vector<std::string> texts(const tool_api::ToolOutput& out) {
  std::vector<std::string> all;
  for (const auto& part : out.content) all.push_back(std::get<tool_api::ToolContent::Text>(part.value).text);
  return all;
}

class ToolExecutionTest : public testing::LoopTest {
 protected:
  tool_api::ToolOutput run(const std::shared_ptr<tool_api::Tool>& tool, std::string args,
                           std::shared_ptr<RunServices> svc = nullptr) {
    tool_api::ToolSet set;
    set.insert(tool);
    input = round_input(svc ? svc : services(), set);
    return execute_tool_call(input, transcript::ToolCall{"c1", tool->identity().name, std::move(args), {}});
  }
  std::vector<std::string> hook_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : hooks->calls) out.push_back(event);
    return out;
  }

  RoundInput input;
};

TEST_F(ToolExecutionTest, AnUnknownOrUnloadedDeferredToolListsOnlyTheOfferedToolsAndRunsNoHook) {
  struct Deferred : testing::FakeTool {
    using FakeTool::FakeTool;
    bool is_deferred() const override { return true; }
  };
  tool_api::ToolSet set;
  set.insert(testing::echo_tool("read"));
  set.insert(testing::echo_tool("grep"));
  set.insert(std::make_shared<Deferred>("lazy", "{}", tool_api::ToolEffect::ReadOnly, nullptr));
  input = round_input(services(), set);
  const auto out = execute_tool_call(input, transcript::ToolCall{"c1", "lazy", "{}", {}});
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::PrecheckFailed);
  EXPECT_EQ(out.joined_text(), "unknown tool `lazy`. Available: grep, read, load_tool");
  EXPECT_TRUE(hooks->calls.empty());
}

TEST_F(ToolExecutionTest, ArgumentsAreCheckedAgainstTheSchemaOnlyWhenItHasMembersAndCompiles) {
  struct Case {
    std::string schema;
    std::string args;
    transcript::ToolOutcome outcome;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::string(kPathSchema), R"({"path":"a"})", transcript::ToolOutcome::Ok, R"(ran with {"path":"a"})"},
      {std::string(kPathSchema), "{}", transcript::ToolOutcome::PrecheckFailed, "invalid arguments for `t`: "},
      {std::string(kPathSchema), "not json", transcript::ToolOutcome::PrecheckFailed,
       "invalid arguments for `t`: expected ident at line 1 column 2"},
      {"{}", "not json", transcript::ToolOutcome::Ok, "ran with not json"},
      {R"("a string")", "not json", transcript::ToolOutcome::Ok, "ran with not json"},
      {R"({"type":"object","properties":{"n":{"minimum":"five"}}})", R"({"n":1})", transcript::ToolOutcome::Ok,
       R"(ran with {"n":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema + " " + c.args);
    hooks->calls.clear();
    const auto out = run(std::make_shared<testing::FakeTool>(
                             "t", c.schema, tool_api::ToolEffect::ReadOnly,
                             [](const tool_api::ToolContext&, std::string_view a) -> tool_api::ToolResult {
                               return tool_api::ToolOutput::text("ran with " + std::string(a));
                             }),
                         c.args);
    EXPECT_EQ(out.outcome, c.outcome);
    EXPECT_EQ(out.joined_text().substr(0, c.text.size()), c.text);
    // Calls stopped before execution run no after-hook.
    EXPECT_EQ(hook_events().size(), c.outcome == transcript::ToolOutcome::Ok ? 2U : 1U);
    // Text that is not JSON reaches the before-hook as a JSON string.
    if (c.args == "not json") {
      EXPECT_EQ(hooks->calls.front().second, R"("not json")");
    }
  }
}

TEST_F(ToolExecutionTest, TheInputChangedByTheBeforeHookIsCheckedApprovedRunAndReported) {
  std::string executed;
  auto tool = std::make_shared<testing::FakeTool>(
      "t", std::string(kPathSchema), tool_api::ToolEffect::ReadOnly,
      [&](const tool_api::ToolContext&, std::string_view a) -> tool_api::ToolResult {
        executed = a;
        return tool_api::ToolOutput::text("ok");
      });
  std::string approved;
  policy->during_evaluate = [] {};
  struct Spy : testing::ScriptedPolicy {
    std::string* seen;
    PolicyVerdict evaluate(const PolicyRequest& r, std::stop_token) override {
      *seen = r.args;
      return policy_verdict::Allow{};
    }
  };
  auto spy = std::make_shared<Spy>();
  spy->seen = &approved;
  auto svc = services();
  svc->policy = spy;
  hooks->answer = [](const HookCall& call) {
    HookOutcome out;
    if (call.event == HookEvent::ToolExecuteBefore) out.modified_input = codec::JsonDocument::object({{"path", "b"}});
    return out;
  };
  const auto out = run(tool, R"({"path":"a"})", svc);
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Ok);
  EXPECT_EQ(executed, R"({"path":"b"})");
  EXPECT_EQ(approved, R"({"path":"b"})");
  EXPECT_EQ(hooks->calls.back().second, R"({"tool":"t","input":{"path":"b"},"status":"success","result":"ok"})");
  const auto notices = sink->of<payload::Notice>();
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].code, "hook_modified_tool_input");
  EXPECT_EQ(notices[0].message.fallback, "hook changed the input for `t`");

  // A changed input that fails the check is a failed pre-check, not a denial.
  hooks->answer = [](const HookCall& call) {
    HookOutcome outcome;
    if (call.event == HookEvent::ToolExecuteBefore) outcome.modified_input = codec::JsonDocument::object({{"path", 1}});
    return outcome;
  };
  EXPECT_EQ(run(tool, R"({"path":"a"})", svc).outcome, transcript::ToolOutcome::PrecheckFailed);
}

TEST_F(ToolExecutionTest, ABlockingBeforeHookDeniesWithItsReasonAndNothingElseRuns) {
  hooks->answer = [](const HookCall&) {
    HookOutcome out;
    out.block_reason = "not on Fridays";
    return out;
  };
  const auto out = run(testing::echo_tool("t", tool_api::ToolEffect::Write), "{}");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Refused);
  EXPECT_EQ(out.joined_text(), "not on Fridays");
  EXPECT_EQ(hook_events(), std::vector<std::string>{"tool.execute.before"});
  EXPECT_TRUE(checkpoints->taken.empty());
}

TEST_F(ToolExecutionTest, ToolFailuresMapToStatusesAndTexts) {
  using Body = testing::FakeTool::Body;
  struct Case {
    Body body;
    transcript::ToolOutcome outcome;
    std::string text;
  };
  const std::vector<Case> cases{
      {[](auto&, auto) -> tool_api::ToolResult {
         return std::unexpected(tool_api::ToolError::invalid_arguments("no"));
       },
       transcript::ToolOutcome::PrecheckFailed, "invalid arguments for `t`: no"},
      {[](auto&, auto) -> tool_api::ToolResult { return std::unexpected(tool_api::ToolError::failed("disk")); },
       transcript::ToolOutcome::Failed, "`t` failed: disk"},
      {[](auto&, auto) -> tool_api::ToolResult { throw std::runtime_error("x"); }, transcript::ToolOutcome::Failed,
       "`t` panicked while running and did not complete — this is a bug in the tool, not a problem with the "
       "request. Panic message: x"},
      {[](auto&, auto) -> tool_api::ToolResult { throw 42; }, transcript::ToolOutcome::Failed,
       "`t` panicked while running and did not complete — this is a bug in the tool, not a problem with the "
       "request. Panic message: (non-string panic)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    checkpoints->taken.clear();
    const auto out = run(std::make_shared<testing::FakeTool>("t", "{}", tool_api::ToolEffect::Write, c.body), "{}");
    EXPECT_EQ(out.outcome, c.outcome);
    EXPECT_EQ(out.joined_text(), c.text);
    EXPECT_EQ(checkpoints->taken, (std::vector<std::string>{"pre_tool:c1", "post_tool:c1"}));
    EXPECT_EQ(hook_events().back(), "tool.execute.failed");
  }
}

TEST_F(ToolExecutionTest, ACallOverItsBudgetTimesOutAndIsToldToStop) {
  auto svc = services();
  svc->timeout_secs = 1;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto tool =
      std::make_shared<testing::FakeTool>("slow", "{}", tool_api::ToolEffect::ReadOnly,
                                          [stopped](const tool_api::ToolContext& ctx, auto) -> tool_api::ToolResult {
                                            while (!ctx.cancel.stop_requested())
                                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                            stopped->store(true);
                                            return tool_api::ToolOutput::cancelled_text("stopped");
                                          });
  const auto out = run(tool, "{}", svc);
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::TimedOut);
  EXPECT_EQ(out.joined_text(), "`slow` exceeded its 1s budget and was stopped");
  while (!stopped->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(ToolExecutionTest, TheAfterHookAppendsItsBlockTextThenItsContextsAndKeepsTheStatus) {
  hooks->answer = [](const HookCall& call) {
    HookOutcome out;
    if (call.event == HookEvent::ToolExecuteAfter) {
      out.block_reason = "stop here";
      out.contexts = {"note one", "note two"};
    }
    return out;
  };
  const auto out = run(testing::echo_tool("t"), "{}");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Ok);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"ran with {}", "post-execution hook blocked continuation: stop here",
                                                  "note one", "note two"}));
}

TEST_F(ToolExecutionTest, ToolsRunInTheSessionsDirectoryAndEmitTheirLiveOutput) {
  ASSERT_TRUE(db.with([&](auto& conn, auto&) {
    return conn.execute_batch("UPDATE session SET exec_cwd = '/elsewhere' WHERE session_id = '" + session.to_string() +
                              "'");
  }));
  std::filesystem::path seen;
  auto tool = std::make_shared<testing::FakeTool>("t", "{}", tool_api::ToolEffect::ReadOnly,
                                                  [&](const tool_api::ToolContext& ctx, auto) -> tool_api::ToolResult {
                                                    seen = ctx.cwd;
                                                    ctx.emit(tool_api::OutputStream::Stderr, "working");
                                                    return tool_api::ToolOutput::text("done");
                                                  });
  EXPECT_EQ(run(tool, "{}").outcome, transcript::ToolOutcome::Ok);
  EXPECT_EQ(seen, "/elsewhere");
  const auto deltas = sink->of<payload::ToolOutputDelta>();
  ASSERT_EQ(deltas.size(), 1U);
  EXPECT_EQ(codec::write_json(deltas[0]), R"({"call_id":"c1","stream":"stderr","chunk":"working"})");
}

TEST_F(ToolExecutionTest, AMissingSessionRowFailsTheCallAfterApproval) {
  session = common::SessionId::generate();
  const auto out = run(testing::echo_tool("t"), "{}");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed);
  EXPECT_EQ(out.joined_text(), "cannot resolve a working directory: no such session: " + session.to_string());
}

TEST_F(ToolExecutionTest, AFailedSnapshotIsLoggedAndShownAsANoticeBeforeTheToolRuns) {
  checkpoints->fail = true;
  const auto out = run(testing::echo_tool("t", tool_api::ToolEffect::Write), "{}");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Ok);
  const auto notices = sink->of<payload::Notice>();
  ASSERT_EQ(notices.size(), 2U);
  EXPECT_EQ(notices[0].code, "checkpoint_failed");
  EXPECT_EQ(notices[0].level, NoticeLevel::Warn);
  EXPECT_EQ(notices[0].message.fallback, "no workspace snapshot was taken before `t`: disk full");
}

// Hostile arguments and schemas end as a result, never as a crash or a hang of the loop.
TEST_F(ToolExecutionTest, HostileArgumentsAndSchemasEndAsAResult) {
  struct Case {
    std::string name;
    std::string schema;
    std::string args;
    transcript::ToolOutcome outcome;
  };
  const std::string huge(10 << 20, '7');
  // Each definition points twice at the next: checked as written, 2^40 steps.
  std::string doubling = R"({"$ref":"#/definitions/d0","definitions":{)";
  for (int i = 0; i < 40; ++i)
    doubling += fmt::format(R"("d{}":{{"allOf":[{{"$ref":"#/definitions/d{}"}},{{"$ref":"#/definitions/d{}"}}]}},)", i,
                            i + 1, i + 1);
  doubling += R"("d40":{"type":"object"}}})";
  const std::vector<Case> cases{
      {"deep nesting", std::string(kPathSchema), std::string(5000, '[') + std::string(5000, ']'),
       transcript::ToolOutcome::PrecheckFailed},
      {"NUL and bad UTF-8", std::string(kPathSchema), std::string("{\"path\":\"a\0\xff\"}", 14),
       transcript::ToolOutcome::PrecheckFailed},
      {"10 MB string", std::string(kPathSchema), R"({"path":")" + huge + R"("})", transcript::ToolOutcome::Ok},
      {"10 MB string against a pattern", R"({"type":"object","properties":{"path":{"pattern":"^[0-9]*$"}}})",
       R"({"path":")" + huge + R"("})", transcript::ToolOutcome::PrecheckFailed},
      {"10 MB string against a date format", R"({"type":"object","properties":{"path":{"format":"date"}}})",
       R"({"path":")" + huge + R"("})", transcript::ToolOutcome::PrecheckFailed},
      {"recursive $ref", R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/a"}}})",
       R"({"path":"a"})", transcript::ToolOutcome::Ok},
      {"$ref back to the same value through anyOf", R"({"anyOf":[{"$ref":"#"}]})", R"({"path":"a"})",
       transcript::ToolOutcome::Ok},
      {"$ref fan-out doubling at each level", doubling, R"({"path":"a"})", transcript::ToolOutcome::Ok},
      {"pattern that does not compile", R"({"type":"object","properties":{"path":{"pattern":"(("}}})",
       R"({"path":"a"})", transcript::ToolOutcome::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = run(
        std::make_shared<testing::FakeTool>("t", c.schema, tool_api::ToolEffect::ReadOnly,
                                            [](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                                              return tool_api::ToolOutput::text("ran");
                                            }),
        c.args);
    EXPECT_EQ(out.outcome, c.outcome) << out.joined_text().substr(0, 200);
  }
}

TEST_F(ToolExecutionTest, ABeforeHookThatRewritesTheInputIntoANonObjectFailsThePrecheck) {
  for (codec::JsonDocument changed :
       {codec::JsonDocument("rm -rf /"), codec::JsonDocument(std::int64_t{1}), codec::JsonDocument::array()}) {
    hooks->answer = [changed](const HookCall& call) {
      HookOutcome out;
      if (call.event == HookEvent::ToolExecuteBefore) out.modified_input = changed;
      return out;
    };
    bool ran = false;
    const auto out = run(std::make_shared<testing::FakeTool>(
                             "t", std::string(kPathSchema), tool_api::ToolEffect::ReadOnly,
                             [&](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                               ran = true;
                               return tool_api::ToolOutput::text("ran");
                             }),
                         R"({"path":"a"})");
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::PrecheckFailed);
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace vantro::agent
