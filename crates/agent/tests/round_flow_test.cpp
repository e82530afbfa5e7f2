// One round's model call and tool phase against a real state database: the exact entries and events.
#include <gtest/gtest.h>

#include <deque>

#include <signal.h>
#include <unistd.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/agent/tool_phase.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::agent {
namespace {

using testing::must;

// Streams the answer it was given, item by item.
class AnswerProvider : public llm::ModelProvider {
 public:
  explicit AnswerProvider(std::vector<llm::ProviderEvent> answer) : answer_(std::move(answer)) {}
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      std::deque<llm::ProviderEvent> items;
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        if (items.empty()) return std::nullopt;
        auto item = std::move(items.front());
        items.pop_front();
        return item;
      }
    };
    auto s = std::make_unique<Stream>();
    s->items.assign(answer_.begin(), answer_.end());
    return s;
  }

 private:
  std::vector<llm::ProviderEvent> answer_;
};

transcript::ToolCall call(std::string id, std::string name, std::string args) {
  return transcript::ToolCall{id, name, args, {}};
}

class RoundFlowTest : public testing::LoopTest {
 protected:
  // Streams the scripted answer, records its usage and runs its calls, as a round's tool phase does.
  ToolStats run_round(const RoundInput& input, const std::vector<transcript::ToolCall>& calls) {
    AnswerProvider provider(
        {llm::BlockStart{0, llm::BlockKind::ToolCall}, llm::BlockEnd{0, llm::ToolCallsBlock{calls}, false},
         llm::Usage{llm::UsageReport{120, 30, {}, {}, {}, {}, {}}}, llm::Finish{llm::StopReason::ToolCalls}});
    auto stream = must(provider.stream(llm::ChatRequest{}, input.cancel));
    std::vector<transcript::ToolCall> detected;
    while (auto item = stream->next()) {
      const llm::ProviderEvent event = must(std::move(*item));
      if (const auto* usage = std::get_if<llm::Usage>(&event)) must(record_round_usage(input, round, usage->report));
      if (const auto* end = std::get_if<llm::BlockEnd>(&event))
        detected = std::get<llm::ToolCallsBlock>(end->block).calls;
    }
    return must(run_tool_calls(input, round, detected));
  }

  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const auto& end : sink->of<payload::ToolExecEnd>())
      out.push_back(end.call_id + " " + std::string(codec::name_of(end.status)) + " " + end.summary);
    return out;
  }

  common::RoundId round = common::RoundId::generate();
};

TEST_F(RoundFlowTest, AllowedAskedAndHookRefusedCallsStoreAndEmitInOrder) {
  tool_api::ToolSet set;
  set.insert(testing::echo_tool("read"));
  set.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
  set.insert(testing::echo_tool("shell", tool_api::ToolEffect::SideEffect));
  auto svc = services();
  auto host = std::make_shared<testing::ScriptedHost>();
  host->answers.push_back(transcript::InteractionDecision{
      transcript::interaction_decision::Allow{transcript::GrantScope::Turn, transcript::DecisionSource::User}});
  svc->interactions = host;
  policy->verdicts["edit"] =
      policy_verdict::Ask{transcript::interaction_body::Permission{"edit", "a.txt", "writes", {}, {}}};
  hooks->answer = [](const HookCall& call) {
    HookOutcome out;
    if (call.event == HookEvent::ToolExecuteBefore && call.match[0].second == "shell") out.block_reason = "no shells";
    return out;
  };
  const RoundInput input = round_input(svc, set);

  const ToolStats stats = run_round(
      input, {call("c1", "read", R"({"p":1})"), call("c2", "edit", "{}"), call("c3", "shell", R"({"cmd":"ls"})")});

  EXPECT_EQ(stats, (ToolStats{3, 2, 0, 1, 0, 0}));
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"usage", "tool_exec_start", "tool_exec_end", "tool_exec_start",
                                                     "interaction_required", "interaction_resolved", "tool_exec_end",
                                                     "tool_exec_start", "tool_exec_end"}));
  EXPECT_EQ(summaries(), (std::vector<std::string>{R"(c1 completed ran with {"p":1})", "c2 completed ran with {}",
                                                   "c3 denied no shells"}));
  const auto events = sink->events();
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1);
  // A call's start is stored right before it runs: after its approval, and never for the refused one.
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"event", "tool_result", "interaction_request",
                                                     "interaction_response", "event", "tool_result", "tool_result"}));
  const auto stored = entries();
  EXPECT_EQ(stored[0].data, R"({"type":"tool_exec_start","call_id":"c1","name":"read"})");
  EXPECT_EQ(stored[0].round_id, round);
  EXPECT_EQ(stored[1].data, R"({"type":"tool_result","call_id":"c1","name":"read","content":"ran with {\"p\":1}"})");
  EXPECT_EQ(stored[4].data, R"({"type":"tool_exec_start","call_id":"c2","name":"edit"})");
  EXPECT_EQ(stored[6].data,
            R"({"type":"tool_result","call_id":"c3","name":"shell","content":"no shells","is_error":true})");
  // The duration is measured, so only the rest of the display is fixed.
  EXPECT_TRUE(stored[6].display && stored[6].display->starts_with(R"({"status":"denied","cards":[],"duration_ms":)"))
      << stored[6].display.value_or("");
  EXPECT_EQ(*stored[5].round_id, round);
  EXPECT_EQ(checkpoints->taken, (std::vector<std::string>{"pre_tool:c2", "post_tool:c2"}));
  std::vector<std::string> hook_events;
  for (const auto& [event, payload] : hooks->calls) hook_events.push_back(event);
  EXPECT_EQ(hook_events,
            (std::vector<std::string>{"tool.execute.before", "tool.execute.after", "tool.execute.before",
                                      "permission.requested", "tool.execute.after", "tool.execute.before"}));
  EXPECT_TRUE(input.approved->contains("edit", "{}"));
  EXPECT_EQ(input.interactions->load(), 1U);
}

// A question may wait long: the snapshot after the call before it, taken behind the turn, is stored before it is
// put, so that a kill during the wait cannot lose it; that settle also drops the walk ahead of the asked call.
TEST_F(RoundFlowTest, TheSnapshotAfterACallIsStoredBeforeTheNextCallsQuestion) {
  tool_api::ToolSet set;
  set.insert(testing::echo_tool("write", tool_api::ToolEffect::Write));
  set.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
  auto svc = services();
  auto host = std::make_shared<testing::ScriptedHost>();
  host->answers.push_back(transcript::InteractionDecision{
      transcript::interaction_decision::Allow{transcript::GrantScope::Once, transcript::DecisionSource::User}});
  std::vector<std::string> when_asked;
  host->on_request = [&] { when_asked = checkpoints->calls; };
  svc->interactions = host;
  policy->at_once["write"] = policy_verdict::Allow{};
  policy->at_once["edit"] = policy_verdict::Ask{transcript::interaction_body::Permission{"edit", "", "", {}, {}}};
  hooks = nullptr;  // no hook command runs after a call: its snapshot is taken behind
  const RoundInput input = round_input(svc, set);

  run_round(input, {call("c1", "write", "{}"), call("c2", "edit", "{}")});

  EXPECT_EQ(when_asked, (std::vector<std::string>{"walk ahead:c1", "pre_tool:c1", "post_tool:c1 behind",
                                                  "walk ahead:c2", "settle"}));
}

// A call's snapshot before it is walked ahead while it is judged; a judgement that waits (a review, a question, a
// hook asked for leave) may see the folder change, so the walk is dropped before the wait and taken again after.
TEST_F(RoundFlowTest, EveryJudgementThatWaitsDropsTheWalkAheadFirst) {
  tool_api::ToolSet set;
  for (const char* name : {"reviewed", "asked", "hooked"})
    set.insert(testing::echo_tool(name, tool_api::ToolEffect::Write));
  auto svc = services();
  auto host = std::make_shared<testing::ScriptedHost>();
  host->answers.push_back(transcript::InteractionDecision{
      transcript::interaction_decision::Allow{transcript::GrantScope::Once, transcript::DecisionSource::User}});
  std::map<std::string, std::vector<std::string>> at_wait;
  host->on_request = [&] { at_wait["asked"] = checkpoints->calls; };
  svc->interactions = host;
  policy->during_evaluate = [&] { at_wait["reviewed"] = checkpoints->calls; };
  const PolicyVerdict ask{policy_verdict::Ask{transcript::interaction_body::Permission{"", "", "", {}, {}}}};
  policy->at_once["asked"] = ask;
  policy->at_once["hooked"] = ask;
  hooks->answer = [&](const HookCall& hook) {
    HookOutcome out;
    if (hook.event == HookEvent::PermissionRequested && hook.match.front().second == "hooked") {
      at_wait["hooked"] = checkpoints->calls;
      out.decision = HookDecision::Allow;
    }
    return out;
  };
  const RoundInput input = round_input(svc, set);

  run_round(input, {call("c1", "reviewed", "{}"), call("c2", "asked", "{}"), call("c3", "hooked", "{}")});

  for (const auto& [name, id] :
       std::vector<std::pair<std::string, std::string>>{{"reviewed", "c1"}, {"asked", "c2"}, {"hooked", "c3"}}) {
    SCOPED_TRACE(name);
    const std::vector<std::string>& seen = at_wait[name];
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"walk ahead:" + id, "settle"}));
    EXPECT_NE(std::find(checkpoints->calls.begin(), checkpoints->calls.end(), "pre_tool:" + id),
              checkpoints->calls.end());
  }
}

TEST_F(RoundFlowTest, StoppingTheTurnAtAQuestionGivesTheLaterCallsNotRunResults) {
  tool_api::ToolSet set;
  set.insert(testing::echo_tool("read"));
  set.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
  auto svc = services();
  auto host = std::make_shared<testing::ScriptedHost>();
  host->on_request = [this] { stop.request_stop(); };
  host->answers.push_back(
      transcript::InteractionDecision{transcript::interaction_decision::Allow{transcript::GrantScope::Once, {}}});
  svc->interactions = host;
  policy->verdicts["edit"] = policy_verdict::Ask{transcript::interaction_body::Permission{"edit", "", "", {}, {}}};
  const RoundInput input = round_input(svc, set);

  const ToolStats stats =
      run_round(input, {call("c1", "edit", "{}"), call("c2", "read", "{}"), call("c3", "read", "{}")});

  EXPECT_EQ(stats, (ToolStats{3, 0, 0, 0, 0, 3}));
  EXPECT_EQ(sink->types(),
            (std::vector<std::string>{"usage", "tool_exec_start", "interaction_required", "interaction_resolved",
                                      "tool_exec_end", "tool_exec_end", "tool_exec_end"}));
  EXPECT_EQ(summaries(), (std::vector<std::string>{
                             "c1 cancelled `edit` was not run: the turn was stopped while waiting for approval",
                             "c2 cancelled `read` was not run: the user stopped the turn",
                             "c3 cancelled `read` was not run: the user stopped the turn"}));
  const auto resolved = sink->of<payload::InteractionResolved>();
  ASSERT_EQ(resolved.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<transcript::interaction_decision::Cancelled>(resolved[0].decision));
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"interaction_request", "interaction_response", "tool_result",
                                                     "tool_result", "tool_result"}));
  EXPECT_NE(entries()[1].data.find(R"("decision":{"type":"cancelled"})"), std::string::npos);
  EXPECT_TRUE(checkpoints->taken.empty());
}

// The process is killed while the first call runs: what the model reads next about each call.
TEST_F(RoundFlowTest, ACallCutOffByACrashMayHaveActedAndTheNextNeverRan) {
  tool_api::ToolSet set;
  set.insert(
      std::make_shared<testing::FakeTool>("shell", "{}", tool_api::ToolEffect::SideEffect,
                                          [](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                                            ::kill(::getpid(), SIGKILL);
                                            return tool_api::ToolOutput::text("survived");
                                          }));
  set.insert(testing::echo_tool("read"));
  const auto out = vantro::testing::run_in_processes(1, [&](int) {
    db = testing::open_db(dir.path());  // the child's own connection
    const RoundInput input = round_input(services(), set);
    const std::vector<transcript::ToolCall> calls{call("c1", "shell", "{}"), call("c2", "read", "{}")};
    must(input.context->append_entry(*input.run, block_entry(input, round, llm::ToolCallsBlock{calls}, false)));
    run_round(input, calls);
    return std::string("finished");
  });
  ASSERT_EQ(out[0], "");

  const auto messages = must(db.project_turn(session, {{"p", "m"}, *objects}));
  std::vector<std::string> results;
  for (const auto& message : *messages)
    for (const auto& part : message.parts)
      if (const auto* r = std::get_if<transcript::ToolResultPart>(&part))
        results.push_back(r->call_id + (r->is_error ? " error " : " ok ") + r->content);
  EXPECT_EQ(results, (std::vector<std::string>{
                         "c1 error `shell` did not finish: the program stopped while it ran; its effects may have "
                         "happened",
                         "c2 error `read` was not run: no result was recorded"}));
}

}  // namespace
}  // namespace vantro::agent
