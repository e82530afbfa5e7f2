// Whole turns against a real state database and a chat-completions provider on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/sub_agent.hpp"
#include "vantro/agent/turn.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/tool_api/task_runtime.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

class TurnTest : public testing::ChatLoopTest {
 protected:
  TurnTest() {
    tools.insert(testing::echo_tool("read"));
    svc = services();
    svc->tools = tools;
  }

  std::shared_ptr<AgentRun> make_run() {
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", sink));
    run->hooks = hooks;
    run->checkpoint_hook = checkpoints;
    return run;
  }
  TurnOptions options() {
    TurnOptions o;
    o.model.model_ref = {"p", "m"};
    o.model.display_name = "M";
    o.model.context_window = 100000;
    o.model.wire_model = "m";
    o.provider = provider();
    return o;
  }
  TurnOutcome turn_of(const std::string& text, std::shared_ptr<AgentRun> run = nullptr) {
    if (!run) run = make_run();
    return must(run_turn(run, options(), {transcript::ContentPart{transcript::TextPart{text}}},
                         common::TurnId::generate(), stop.get_token()));
  }
  void enqueue(const std::string& request, const std::string& text, store::Delivery delivery) {
    const std::string parts = R"([{"type":"text","text":")" + text + R"("}])";
    must(db.with([&](auto& conn, auto& clock) {
      return store::MailboxStore(conn, clock).enqueue(session, request, parts, std::nullopt, delivery);
    }));
  }
  std::vector<store::MailboxRow> mailbox() const {
    return must(db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(session); }));
  }
  codec::JsonDocument messages_of(std::size_t request) const {
    auto body = must(codec::parse_json(server.bodies().at(request)));
    return *body.find("messages");
  }
  TurnStatus last_status() const { return sink->of<payload::TurnEnd>().back().status; }

  tool_api::ToolSet tools;
  std::shared_ptr<RunServices> svc;
};

// The snapshot after a call may be taken behind the turn only where no hook command runs next; it is stored once
// the next request is out, which waits for none of it, or, once walked, while that request waits for its sync.
TEST_F(TurnTest, TheSnapshotAfterACallIsStoredOnceTheNextRequestIsOut) {
  tools.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
  svc->tools = tools;
  policy->at_once["edit"] = policy_verdict::Allow{};  // no wait for a review, which settles first
  for (const bool with_hooks : {false, true}) {
    SCOPED_TRACE(with_hooks ? "with hooks" : "without hooks");
    checkpoints->calls.clear();
    const std::size_t sent_before = server.bodies().size();
    std::vector<std::size_t> sent;
    checkpoints->on_store_behind = [&] { sent.push_back(server.bodies().size() - sent_before); };
    std::vector<std::size_t> walked;
    checkpoints->on_store_walked = [&] { walked.push_back(server.bodies().size() - sent_before); };
    // A call id is unique in its session: each turn's call has its own.
    const std::string id = with_hooks ? "c2" : "c1";
    server.push(sse::call(id, "edit", "{}"));
    server.push(sse::answer("done"));
    auto run = make_run();
    if (!with_hooks) run->hooks = nullptr;
    EXPECT_EQ(turn_of("edit a", run).status, TurnStatus{turn_status::Completed{}});
    const std::string after = "post_tool:" + id + (with_hooks ? "" : " behind");
    EXPECT_EQ(checkpoints->calls, (std::vector<std::string>{"turn_start:", "store behind", "walk ahead:" + id,
                                                            "pre_tool:" + id, after, "store behind", "turn_end:"}));
    EXPECT_EQ(sent, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(walked, (std::vector<std::size_t>{0, 1}));
  }
}

// A snapshot after a call that failed behind the turn is told once, as that call's, and the snapshot that found it
// is not said to have failed.
TEST_F(TurnTest, ASnapshotThatFailedBehindIsToldAsTheOneAfterItsCall) {
  tools.insert(testing::echo_tool("edit", tool_api::ToolEffect::Write));
  tools.insert(testing::echo_tool("write", tool_api::ToolEffect::Write));
  svc->tools = tools;
  checkpoints->fail_behind = true;
  server.push(sse::call("c1", "edit", "{}"));
  server.push(sse::call("c2", "write", "{}"));
  server.push(sse::answer("done"));
  auto run = make_run();
  run->hooks = nullptr;
  EXPECT_EQ(turn_of("edit twice", run).status, TurnStatus{turn_status::Completed{}});
  std::vector<std::string> told;
  for (const auto& notice : sink->of<payload::Notice>())
    if (notice.code == "checkpoint_failed") told.push_back(notice.message.fallback);
  EXPECT_EQ(told, (std::vector<std::string>{"no workspace snapshot was taken after `edit`: disk full",
                                            "no workspace snapshot was taken after `write`: disk full"}));
}

TEST_F(TurnTest, ToolsSteeringAQueuedMessageAndASubAgentRunEndToEndAndTheTranscriptReplays) {
  enqueue("queued-1", "for the next turn", store::Delivery::queue);
  tools = {};
  tools.insert(
      std::make_shared<testing::FakeTool>("read", "{}", tool_api::ToolEffect::ReadOnly,
                                          [&](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                                            enqueue("steer-1", "also check b", store::Delivery::steer);
                                            return tool_api::ToolOutput::text("contents of a");
                                          }));
  tools.insert(std::make_shared<testing::FakeTool>(
      "create_agent", "{}", tool_api::ToolEffect::ReadOnly,
      [&](const tool_api::ToolContext& context, std::string_view) -> tool_api::ToolResult {
        auto out = context.agents->spawn(tool_api::SpawnRequest{"helper", "check b", {}, context.cancel, session});
        return tool_api::ToolOutput::text(out ? out->text : out.error());
      }));
  svc->tools = tools;
  AgentDefinition helper;
  helper.model = options().model;
  helper.provider = provider();
  TurnToolHost::Setup setup;
  setup.agents.emplace("helper", std::move(helper));
  setup.services = svc;
  setup.sink = sink;
  setup.cwd = dir.path() / "ws";
  auto host = TurnToolHost::make(std::move(setup));
  auto run = make_run();
  run->spawner = host;

  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::call("c2", "create_agent", R"({"agent":"helper"})"));
  server.push(sse::answer("b is fine"));
  server.push(sse::answer("a says hello"));
  TurnOutcome outcome = turn_of("read a", run);
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.answer, "a says hello");
  EXPECT_EQ(outcome.stats.rounds, 3u);
  EXPECT_EQ(outcome.stats.tools.succeeded, 2u);
  EXPECT_EQ(outcome.stats.usage.input, 300u);
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "tool_call", "event", "tool_result", "steering",
                                                     "tool_call", "event", "tool_result", "assistant_text"}));
  const auto results = sink->of<payload::ToolExecEnd>();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].summary, "b is fine");
  EXPECT_EQ(checkpoints->taken, (std::vector<std::string>{"turn_start:", "turn_end:"}));
  const auto injected = sink->of<payload::SteeringInjected>();
  ASSERT_EQ(injected.size(), 1u);
  ASSERT_TRUE(injected[0].content.has_value());
  EXPECT_EQ(std::get<steering_content::User>(*injected[0].content).text, "also check b");
  // The queued message waits for the dispatcher.
  ASSERT_EQ(mailbox().size(), 1u);
  EXPECT_EQ(mailbox()[0].client_request_id, "queued-1");
  const auto types = sink->types();
  EXPECT_EQ(types.front(), "turn_start");
  EXPECT_EQ(types.back(), "turn_end");
  EXPECT_EQ(sink->of<payload::TurnEnd>().size(), 2u);  // the helper's turn and this one

  // The next turn's request is the last request of this one, its answer and the new message.
  server.push(sse::answer("you are welcome"));
  turn_of("thanks");
  const codec::JsonDocument replayed_doc = messages_of(4);
  const codec::JsonDocument before_doc = messages_of(3);
  const auto replayed = replayed_doc.as_array();
  const auto before = before_doc.as_array();
  ASSERT_EQ(replayed.size(), before.size() + 2);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(codec::to_json(replayed[i]), codec::to_json(before[i]));
  EXPECT_EQ(codec::to_json(replayed[before.size()]), R"({"role":"assistant","content":"a says hello"})");
  EXPECT_EQ(codec::to_json(replayed.back()), R"({"role":"user","content":"thanks"})");
  EXPECT_NE(codec::to_json(messages_of(3)).find("also check b"), std::string::npos);
}

TEST_F(TurnTest, RoundLimitEndsTheTurnWithTheLimitMessage) {
  svc->max_rounds = 3;
  for (int i = 0; i < 3; ++i) server.push(sse::call("c" + std::to_string(i), "read", "{}"));
  TurnOutcome outcome = turn_of("loop");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::LimitReached{}});
  EXPECT_EQ(outcome.stats.rounds, 3u);
  const auto reason = sink->of<payload::TurnEnd>().back().reason.value_or("");
  EXPECT_NE(reason.find("（3 轮）"), std::string::npos);

  // A limit of 0 never reports an unanswered message as completed.
  svc->max_rounds = 0;
  EXPECT_EQ(turn_of("nothing").status, TurnStatus{turn_status::LimitReached{}});
  EXPECT_EQ(server.bodies().size(), 3u);
  // Each turn stored how it ended: a read of the rows could not tell it.
  std::vector<std::pair<std::int64_t, std::string>> ends;
  for (const auto& e : entries())
    if (e.kind == transcript::EntryKind::Event && !e.round_id) ends.emplace_back(e.turn_seq, e.data);
  const std::string limit = R"({"type":"turn_end","status":"limit_reached"})";
  EXPECT_EQ(ends, (std::vector<std::pair<std::int64_t, std::string>>{{1, limit}, {2, limit}}));
}

TEST_F(TurnTest, AFailedRoundRunsTheFailureHookCheckpointsAndEndsTheTurn) {
  server.push(testing::Reply{500, R"({"error":{"message":"overloaded"}})"});
  TurnOutcome outcome = turn_of("q");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Failed{}});
  const auto types = sink->types();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], "error");
  EXPECT_EQ(types.back(), "turn_end");
  EXPECT_EQ(checkpoints->taken, (std::vector<std::string>{"turn_start:", "turn_end:"}));
  ASSERT_FALSE(hooks->calls.empty());
  EXPECT_EQ(hooks->calls.back().first, "turn.failed");
}

TEST_F(TurnTest, AnUnloadableSkillStoresTheInputAsTextAndFailsTheTurn) {
  auto run = make_run();
  TurnOutcome outcome =
      must(run_turn(run, options(), {transcript::MessagePart{transcript::message_part::Skill{"review", "now"}}},
                    common::TurnId::generate(), stop.get_token()));
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Failed{}});
  EXPECT_EQ(sink->of<payload::TurnEnd>().back().reason.value_or(""), "skills are not available in this run");
  // The input, the notice and the turn's end, which keeps the input from going with the next turn's.
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_NE(stored[0].data.find("/review now"), std::string::npos);
  EXPECT_EQ(stored[2].data, R"({"type":"turn_end","status":"failed"})");
  EXPECT_EQ(sink->of<payload::Notice>().at(0).code, "skill_load_failed");
  EXPECT_TRUE(checkpoints->taken.empty());
  EXPECT_TRUE(server.bodies().empty());
}

TEST_F(TurnTest, FinishingHookFeedbackBuysOneMoreRound) {
  int finishes = 0;
  hooks->answer = [&](const HookCall& call) {
    HookOutcome outcome;
    if (call.event == HookEvent::TurnFinishBefore && finishes++ == 0) outcome.contexts.push_back("run the tests");
    return outcome;
  };
  server.push(sse::answer("done"));
  server.push(sse::answer("tests pass"));
  TurnOutcome outcome = turn_of("fix it");
  EXPECT_EQ(outcome.stats.rounds, 2u);
  EXPECT_EQ(outcome.answer, "tests pass");
  EXPECT_EQ(finishes, 2);
  EXPECT_NE(codec::to_json(messages_of(1)).find("Hook feedback before finishing:\\nrun the tests"), std::string::npos);
}

// Acts on an event before recording it: a message or a cancel arriving at that moment of the turn.
class TriggerSink : public testing::RecordingSink {
 public:
  std::function<void(const StreamEvent&)> on = [](const StreamEvent&) {};
  void emit(StreamEvent event) override {
    on(event);
    RecordingSink::emit(std::move(event));
  }
};

// A message that arrived after the previous turn looked at the mailbox for the last time is part of the
// next turn's first question, not an afterthought once it has answered.
TEST_F(TurnTest, SteeringLeftByTheTurnBeforeJoinsTheFirstRound) {
  enqueue("late", "also mind b", store::Delivery::steer);
  server.push(sse::answer("done, b too"));
  TurnOutcome outcome = turn_of("hello");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.stats.rounds, 1u);
  EXPECT_NE(codec::to_json(messages_of(0)).find("also mind b"), std::string::npos);
  EXPECT_TRUE(mailbox().empty());
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "steering", "assistant_text"}));
}

// On the last round a message cannot be answered any more: it stays in the mailbox, unread, and the next
// turn takes it up, whether the round ends in tool calls or in an answer.
TEST_F(TurnTest, SteeringOnTheLastAllowedRoundWaitsForTheNextTurn) {
  auto trigger = std::make_shared<TriggerSink>();
  sink = trigger;
  svc->max_rounds = 2;
  struct Case {
    std::string last_reply;
    TurnStatus status;
  };
  const std::vector<Case> cases = {
      {sse::answer("all done"), turn_status::Completed{}},
      {sse::call("c2", "read", "{}"), turn_status::LimitReached{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_reply);
    trigger->on = [&](const StreamEvent& event) {
      if (const auto* start = std::get_if<payload::RoundStart>(&event.payload); start && start->round_seq == 2)
        enqueue("steer-" + std::to_string(server.bodies().size()), "one more thing", store::Delivery::steer);
    };
    server.push(sse::call("c1", "read", "{}"));
    server.push(c.last_reply);
    const std::size_t injected = sink->of<payload::SteeringInjected>().size();
    TurnOutcome outcome = turn_of("go");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(sink->of<payload::SteeringInjected>().size(), injected);
    ASSERT_EQ(mailbox().size(), 1u);

    trigger->on = [](const StreamEvent&) {};
    const std::size_t asked = server.bodies().size();
    server.push(sse::answer("noted"));
    EXPECT_EQ(turn_of("and?").status, TurnStatus{turn_status::Completed{}});
    EXPECT_NE(codec::to_json(messages_of(asked)).find("one more thing"), std::string::npos);
    EXPECT_TRUE(mailbox().empty());
  }
}

// The answer was whole when the cancel came: nothing was cut short, so the turn is complete.
TEST_F(TurnTest, ACancelAfterACompleteFinalAnswerLeavesTheTurnCompleted) {
  auto trigger = std::make_shared<TriggerSink>();
  sink = trigger;
  trigger->on = [&](const StreamEvent& event) {
    if (std::holds_alternative<payload::RoundEnd>(event.payload)) stop.request_stop();
  };
  server.push(sse::answer("here it is"));
  TurnOutcome outcome = turn_of("q");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.answer, "here it is");

  // A cancel while another round is still due ends the turn cancelled.
  stop = std::stop_source();
  server.push(sse::call("c1", "read", "{}"));
  EXPECT_EQ(turn_of("q").status, TurnStatus{turn_status::Cancelled{}});
  EXPECT_EQ(server.bodies().size(), 2u);
}

// A tool that overruns its budget and ignores the stop is waited for: nothing of the turn goes on
// running once the turn has ended.
TEST_F(TurnTest, AToolThatIgnoresTheStopHasEndedWhenTheTurnEnds) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tools.insert(std::make_shared<testing::FakeTool>(
      "stubborn", "{}", tool_api::ToolEffect::ReadOnly,
      [finished](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        finished->store(true);
        return tool_api::ToolOutput::text("late");
      }));
  svc->tools = tools;
  svc->timeout_secs = 1;
  server.push(sse::call("c1", "stubborn", "{}"));
  server.push(sse::answer("it timed out"));
  TurnOutcome outcome = turn_of("go");
  EXPECT_TRUE(finished->load());
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  const auto ends = sink->of<payload::ToolExecEnd>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].status, transcript::ToolStatus::Timeout);
}

// One process task of the running turn, listed as running `running_polls` times.
class OneTaskRuntime : public tool_api::TaskRuntime {
 public:
  std::expected<std::string, std::string> start_process(tool_api::ProcessTaskRequest,
                                                        tool_api::ProcessHandoff) override {
    return std::unexpected("not here");
  }
  std::expected<std::vector<tool_api::TaskSummary>, std::string> list_tasks(const common::SessionId&) override {
    if (fail) return std::unexpected("task table unreadable");
    if (!turn) return std::vector<tool_api::TaskSummary>{};
    const bool running = lists++ < running_polls;
    return std::vector<tool_api::TaskSummary>{
        {"t1", false, "npm", {"run", "build"}, running ? "running" : "completed", true, *turn}};
  }
  std::optional<common::TurnId> turn;
  bool fail = false;
  int running_polls = 1000;
  int lists = 0;
};

TEST_F(TurnTest, TasksStillRunningWithoutAnyoneToAskAreNotedForOneMoreRound) {
  auto tasks = std::make_shared<OneTaskRuntime>();
  svc->tasks = tasks;
  svc->task_wait_secs = 1;
  server.push(sse::answer("started the build"));
  server.push(sse::answer("it keeps running"));
  auto run = make_run();
  const common::TurnId id = common::TurnId::generate();
  tasks->turn = id;
  TurnOutcome outcome =
      must(run_turn(run, options(), {transcript::ContentPart{transcript::TextPart{"build"}}}, id, stop.get_token()));
  EXPECT_EQ(outcome.stats.rounds, 2u);
  EXPECT_NE(codec::to_json(messages_of(1)).find("完成时会收到通知：\\nnpm run build"), std::string::npos);

  // A task that ends within the wait lets the turn finish at once.
  tasks->lists = 0;
  tasks->running_polls = 1;
  server.push(sse::answer("built"));
  const common::TurnId second = common::TurnId::generate();
  tasks->turn = second;
  EXPECT_EQ(
      must(run_turn(run, options(), {transcript::ContentPart{transcript::TextPart{"again"}}}, second, stop.get_token()))
          .stats.rounds,
      1u);
}

TEST_F(TurnTest, AFinalAnswerOnTheLastRoundWhileTasksRunCompletesTheTurn) {
  auto tasks = std::make_shared<OneTaskRuntime>();
  svc->tasks = tasks;
  svc->task_wait_secs = 1;
  svc->max_rounds = 1;
  server.push(sse::answer("started the build"));
  auto run = make_run();
  const common::TurnId id = common::TurnId::generate();
  tasks->turn = id;
  TurnOutcome outcome =
      must(run_turn(run, options(), {transcript::ContentPart{transcript::TextPart{"build"}}}, id, stop.get_token()));
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.stats.rounds, 1u);
  EXPECT_FALSE(sink->of<payload::TurnEnd>().back().reason);
  // No note is left in the transcript without a round to answer it.
  server.push(sse::answer("next"));
  const common::TurnId next = common::TurnId::generate();
  must(run_turn(run, options(), {transcript::ContentPart{transcript::TextPart{"more"}}}, next, stop.get_token()));
  EXPECT_EQ(codec::to_json(messages_of(1)).find("完成时会收到通知"), std::string::npos);
}

TEST_F(TurnTest, ABookkeepingFailureAfterTheStartStillEndsTheTurn) {
  auto tasks = std::make_shared<OneTaskRuntime>();
  tasks->fail = true;
  svc->tasks = tasks;
  server.push(sse::answer("done"));
  TurnOutcome outcome = turn_of("q");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Failed{}});
  const auto types = sink->types();
  EXPECT_EQ(types[types.size() - 2], "error");
  EXPECT_EQ(types.back(), "turn_end");
  EXPECT_NE(sink->of<payload::TurnEnd>().back().reason.value_or("").find("task table unreadable"), std::string::npos);
  EXPECT_EQ(checkpoints->taken, (std::vector<std::string>{"turn_start:", "turn_end:"}));
}

// Hostile answers: an unknown tool, arguments that do not parse, 10 MB of arguments and a thousand calls in
// one answer are each answered, nothing unparsed reaches a tool, and the turn still completes.
TEST_F(TurnTest, AFloodOfBadToolCallsInOneAnswerIsAnsweredCallByCall) {
  std::atomic<int> strict_runs{0};
  tools.insert(std::make_shared<testing::FakeTool>(
      "strict", R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})",
      tool_api::ToolEffect::ReadOnly, [&](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
        ++strict_runs;
        return tool_api::ToolOutput::text("ok");
      }));
  svc->tools = tools;
  constexpr int kReads = 1000;
  std::string body = sse::tool_call(0, "u", "nope", "{}") + sse::tool_call(1, "j", "strict", "{not json") +
                     sse::tool_call(2, "h", "strict", R"({"path":")" + std::string(10 << 20, 'a') + R"("})");
  for (int i = 0; i < kReads; ++i) body += sse::tool_call(3 + i, 'r' + std::to_string(i), "read", "{}");
  server.push(body + sse::finish("tool_calls") + sse::usage(100, 10) + sse::done());
  server.push(sse::answer("done"));

  TurnOutcome outcome = turn_of("go");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.answer, "done");
  EXPECT_EQ(sink->types().back(), "turn_end");
  const auto ends = sink->of<payload::ToolExecEnd>();
  ASSERT_EQ(ends.size(), static_cast<std::size_t>(kReads + 3));
  EXPECT_EQ(ends[0].status, transcript::ToolStatus::PrecheckFailed);
  EXPECT_EQ(ends[1].status, transcript::ToolStatus::PrecheckFailed);
  EXPECT_EQ(ends[2].status, transcript::ToolStatus::Completed);
  EXPECT_EQ(strict_runs.load(), 1);
  std::size_t answered = 0;
  const codec::JsonDocument messages = messages_of(1);
  for (const auto& message : messages.as_array())
    if (message.find("role") && message.find("role")->as_string() == "tool") ++answered;
  EXPECT_EQ(answered, static_cast<std::size_t>(kReads + 3));
}

// A provider that never says a word: the cancel still ends the turn, and nothing runs after it.
TEST_F(TurnTest, CancellingAStalledAnswerEndsTheTurnCancelled) {
  server.push(testing::Reply{200, "", true});
  std::jthread canceller([&] {
    while (!server.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.request_stop();
  });
  TurnOutcome outcome = turn_of("q");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Cancelled{}});
  EXPECT_EQ(sink->types().back(), "turn_end");
  EXPECT_EQ(server.bodies().size(), 1u);
}

}  // namespace
}  // namespace vantro::agent
