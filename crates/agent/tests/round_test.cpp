// Every way a round ends, driven by a chat-completions provider on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

class RoundTest : public testing::ChatLoopTest {
 protected:
  tool_api::ToolSet read_tool() {
    tool_api::ToolSet set;
    set.insert(testing::echo_tool("read"));
    return set;
  }
  std::vector<RoundOutcome> outcomes() const {
    std::vector<RoundOutcome> out;
    for (const auto& end : sink->of<payload::RoundEnd>()) out.push_back(end.outcome);
    return out;
  }
  // A user entry of `turn_seq` in the turn `turn_id`.
  void user_entry(const common::TurnId& turn_id, std::int64_t turn_seq, const std::string& text) {
    store::NewEntry entry;
    entry.session_id = session;
    entry.turn_id = turn_id;
    entry.turn_seq = turn_seq;
    entry.kind = transcript::EntryKind::User;
    entry.data = codec::to_json(transcript::ContentPart{transcript::TextPart{text}}.serialize());
    must(db.entry_append(entry, *objects));
  }
};

TEST_F(RoundTest, FinalAnswerStreamsBlocksStoresTheTextAndRecordsUsage) {
  user_entry(turn, 1, "hi");
  server.push(sse::text("Hel") + sse::text("lo") + sse::finish("stop") + sse::usage(120, 7) + sse::done());
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_EQ(result.outcome, RoundOutcome::FinalAnswer);
  EXPECT_EQ(result.answer_text, "Hello");
  EXPECT_EQ(result.stats.usage.input, 120u);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"round_start", "block_start", "block_delta", "block_delta",
                                                     "usage", "block_end", "round_end"}));
  const auto starts = sink->of<payload::BlockStart>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].block_id, sink->of<payload::RoundStart>()[0].round_id + ":" + std::to_string(starts[0].index));
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "assistant_text"}));
  const auto body = must(codec::parse_json(server.bodies().at(0)));
  EXPECT_EQ(codec::to_json(*body.find("messages")), R"([{"role":"user","content":"hi"}])");
}

TEST_F(RoundTest, ToolRoundRunsTheCallAndCountsIt) {
  user_entry(turn, 1, "read it");
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_EQ(result.outcome, RoundOutcome::ToolCalls);
  EXPECT_EQ(result.stats.tools.total, 1u);
  EXPECT_EQ(result.stats.tools.succeeded, 1u);
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "tool_call", "event", "tool_result"}));
  ASSERT_EQ(sink->of<payload::ToolExecEnd>().size(), 1u);
  EXPECT_EQ(sink->of<payload::ToolExecEnd>()[0].summary, R"(ran with {"path":"a"})");
  EXPECT_EQ(outcomes(), std::vector<RoundOutcome>{RoundOutcome::ToolCalls});
}

TEST_F(RoundTest, ContextOverflowCompactsOnceAndRetriesThenGivesUp) {
  const std::string overflow =
      R"({"error":{"message":"maximum context length is 8192 tokens","code":"context_length_exceeded"}})";
  auto svc = services();
  svc->tail_turns = 1;
  const common::TurnId earlier = common::TurnId::generate();
  user_entry(earlier, 1, "old question");
  user_entry(turn, 2, "new question");
  RoundInput input = chat_input(svc, read_tool());
  input.turn_seq = 2;
  server.push(testing::Reply{400, overflow});
  server.push(sse::answer("summary of turn 1"));
  server.push(sse::answer("fresh answer"));
  RoundResult result = must(run_round(input));
  EXPECT_EQ(result.outcome, RoundOutcome::FinalAnswer);
  EXPECT_EQ(result.compactions, 1u);
  EXPECT_EQ(result.answer_text, "fresh answer");
  ASSERT_EQ(server.bodies().size(), 3u);
  // The repeated call reads the summary in place of turn 1.
  EXPECT_EQ(server.bodies()[2].find("old question"), std::string::npos);
  EXPECT_NE(server.bodies()[2].find("summary of turn 1"), std::string::npos);

  // A second overflow in the same round is not retried again.
  server.push(testing::Reply{400, overflow});
  server.push(sse::answer("another summary"));
  server.push(testing::Reply{400, overflow});
  auto failed = run_round(input);
  ASSERT_FALSE(failed.has_value());
  const auto* llm = failed.error().get<LoopError::Llm>();
  ASSERT_NE(llm, nullptr);
  EXPECT_EQ(llm->error.kind, llm::LlmErrorKind::ContextLengthExceeded);
}

TEST_F(RoundTest, OverflowWithoutRetriesFailsAtOnce) {
  auto svc = services();
  svc->overflow_retries = 0;
  user_entry(turn, 1, "q");
  server.push(testing::Reply{400, R"({"error":{"message":"prompt is too long"}})"});
  auto failed = run_round(chat_input(svc, read_tool()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(server.bodies().size(), 1u);
  EXPECT_TRUE(outcomes().empty());
}

TEST_F(RoundTest, LengthCutEndsTruncatedWithTheStopReason) {
  user_entry(turn, 1, "q");
  server.push(sse::text("half an ans") + sse::finish("length") + sse::done());
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_EQ(result.outcome, RoundOutcome::Truncated);
  EXPECT_EQ(result.stop_reason, 2u);
  EXPECT_EQ(outcomes(), std::vector<RoundOutcome>{RoundOutcome::Truncated});
}

TEST_F(RoundTest, ProviderErrorFailsTheRoundWithoutRoundEnd) {
  user_entry(turn, 1, "q");
  server.push(testing::Reply{500, R"({"error":{"message":"overloaded"}})"});
  auto failed = run_round(chat_input(services(), read_tool()));
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().get<LoopError::Llm>(), nullptr);
  EXPECT_EQ(sink->types(), std::vector<std::string>{"round_start"});
}

TEST_F(RoundTest, CancelMidStreamKeepsThePartialTextAndPauses) {
  user_entry(turn, 1, "q");
  server.push(testing::Reply{200, sse::text("partial "), true});
  std::jthread canceller([&] {
    while (!server.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Give the client a moment to read what was sent before the stop.
    while (sink->of<payload::BlockDelta>().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.request_stop();
  });
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.outcome, RoundOutcome::Paused);
  EXPECT_EQ(outcomes(), std::vector<RoundOutcome>{RoundOutcome::Paused});
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "assistant_text"}));
}

TEST_F(RoundTest, CancelMidToolAnswersTheRemainingCallsAsNotRun) {
  user_entry(turn, 1, "q");
  tool_api::ToolSet set;
  set.insert(
      std::make_shared<testing::FakeTool>("slow", "{}", tool_api::ToolEffect::ReadOnly,
                                          [&](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                                            stop.request_stop();
                                            return tool_api::ToolOutput::text("done anyway");
                                          }));
  server.push(sse::tool_call(0, "c1", "slow", "{}") + sse::tool_call(1, "c2", "slow", "{}") +
              sse::finish("tool_calls") + sse::done());
  RoundResult result = must(run_round(chat_input(services(), set)));
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.stats.tools.total, 2u);
  EXPECT_EQ(result.stats.tools.cancelled, 1u);
  const auto ends = sink->of<payload::ToolExecEnd>();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].summary, "`slow` was not run: the user stopped the turn");
  EXPECT_EQ(outcomes(), std::vector<RoundOutcome>{RoundOutcome::Paused});
}

TEST_F(RoundTest, CancelledBeforeTheStartEmitsOnlyAPausedEnd) {
  stop.request_stop();
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(sink->types(), std::vector<std::string>{"round_end"});
  EXPECT_TRUE(server.bodies().empty());
}

// Streams a fixed list of events: calls that arrive complete before a length stop.
class CutProvider : public llm::ModelProvider {
 public:
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      std::vector<llm::ProviderEvent> items{
          llm::BlockStart{0, llm::BlockKind::ToolCall},
          llm::BlockEnd{0, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "read", R"({"path":"a"})", {}}}}, false},
          llm::Finish{llm::StopReason::Length}};
      std::size_t at = 0;
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        if (at == items.size()) return std::nullopt;
        return items[at++];
      }
    };
    return std::make_unique<Stream>();
  }
};

TEST_F(RoundTest, CallsOfACutAnswerGetNotRunResultsAndNeverRun) {
  user_entry(turn, 1, "q");
  bool ran = false;
  tool_api::ToolSet set;
  set.insert(
      std::make_shared<testing::FakeTool>("read", "{}", tool_api::ToolEffect::ReadOnly,
                                          [&](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                                            ran = true;
                                            return tool_api::ToolOutput::text("x");
                                          }));
  RoundInput input = round_input(services(), set);
  auto options = std::make_shared<TurnOptions>(*input.options);
  options->provider = std::make_shared<CutProvider>();
  input.options = options;
  RoundResult result = must(run_round(input));
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.outcome, RoundOutcome::Truncated);
  EXPECT_EQ(result.stats.tools.cancelled, 1u);
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"user", "tool_call", "tool_result"}));
  EXPECT_EQ(sink->of<payload::ToolExecEnd>().at(0).summary,
            "`read` was not run: the answer was cut off before the call was complete");
}

// A tool-call answer whose usage comes before the block that closes the call; `at_hand` says whether the
// rest of the answer has arrived. Each `next` notes whether the usage row was stored by then.
class UsageFirstProvider : public llm::ModelProvider {
 public:
  UsageFirstProvider(const state::StateDb& db, common::SessionId session, bool at_hand, bool fails)
      : db_(db), session_(std::move(session)), at_hand_(at_hand), fails_(fails) {}

  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest, std::stop_token) override {
    struct Stream : llm::ProviderStream {
      UsageFirstProvider& owner;
      std::size_t at = 0;
      explicit Stream(UsageFirstProvider& o) : owner(o) {}
      std::optional<std::expected<llm::ProviderEvent, llm::LlmError>> next() override {
        owner.stored_at_next.push_back(must(last_context_tokens(owner.db_, owner.session_)).has_value());
        switch (at++) {
          case 0: return llm::BlockStart{0, llm::BlockKind::ToolCall};
          case 1: return llm::Usage{llm::UsageReport{90, 4, {}, {}, {}, {}, {}}};
          case 2:
            if (owner.fails_) return std::unexpected(llm::LlmError::network("reset", false));
            return llm::BlockEnd{0, llm::ToolCallsBlock{{transcript::ToolCall{"c1", "read", "{}", {}}}}, false};
          case 3: return llm::Finish{llm::StopReason::ToolCalls};
          default: return std::nullopt;
        }
      }
      bool at_hand() override { return owner.at_hand_; }
    };
    return std::make_unique<Stream>(*this);
  }

  std::vector<bool> stored_at_next;

 private:
  const state::StateDb& db_;
  common::SessionId session_;
  bool at_hand_;
  bool fails_;
};

struct UsageHoldCase {
  bool at_hand, fails;
  std::vector<bool> stored_at_next;  // after the usage: held only while the rest is at hand
};

class UsageHoldTest : public RoundTest, public ::testing::WithParamInterface<UsageHoldCase> {};

TEST_P(UsageHoldTest, UsageIsStoredBeforeAnyWaitAndTheEventsKeepTheirOrder) {
  const UsageHoldCase& c = GetParam();
  RoundInput input = round_input(services(), read_tool());
  auto provider = std::make_shared<UsageFirstProvider>(db, session, c.at_hand, c.fails);
  auto options = std::make_shared<TurnOptions>(*input.options);
  options->provider = provider;
  input.options = options;
  auto result = run_round(input);
  EXPECT_EQ(provider->stored_at_next, c.stored_at_next);
  EXPECT_TRUE(must(last_context_tokens(db, session)).has_value());
  if (c.fails) {
    EXPECT_FALSE(result);
    EXPECT_EQ(sink->types(), (std::vector<std::string>{"round_start", "block_start", "usage"}));
    EXPECT_TRUE(entry_kinds().empty());
    return;
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stats.usage.input, 90u);
  const std::vector<std::string> types = sink->types();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"round_start", "block_start", "usage", "block_end"}));
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"tool_call", "event", "tool_result"}));
}

INSTANTIATE_TEST_SUITE_P(Rest, UsageHoldTest,
                         ::testing::Values(UsageHoldCase{false, false, {false, false, true, true, true}},
                                           UsageHoldCase{true, false, {false, false, false, false, false}},
                                           UsageHoldCase{true, true, {false, false, false}}));

// Stops the turn once the usage event comes out, which follows the stored usage row, and notes whether
// that was the first stop.
class StopOnUsage : public testing::RecordingSink {
 public:
  explicit StopOnUsage(std::stop_source& stop) : stop_(stop) {}
  void emit(StreamEvent event) override {
    const bool usage = std::holds_alternative<payload::Usage>(event.payload);
    RecordingSink::emit(std::move(event));
    if (usage && stop_.request_stop()) stopped_first = true;
  }
  std::atomic<bool> stopped_first{false};

 private:
  std::stop_source& stop_;
};

// The server sends the answer and its usage, then neither ends the answer nor closes the stream: the usage
// is stored while the rest is waited for, and the turn can be stopped in that wait.
TEST_F(RoundTest, AUsageBeforeAStalledRestIsStoredAndTheTurnStops) {
  user_entry(turn, 1, "hi");
  auto stopper = std::make_shared<StopOnUsage>(stop);
  sink = stopper;
  server.push(testing::Reply{200, sse::text("Hel") + sse::finish("stop") + sse::usage(120, 7), true});
  // A usage row kept back through the wait would stop the turn only after this fallback did.
  std::jthread fallback([this](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, done, std::chrono::seconds(20), [] { return false; });
    stop.request_stop();
  });
  RoundResult result = must(run_round(chat_input(services(), read_tool())));
  EXPECT_TRUE(stopper->stopped_first.load());
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.stats.usage.input, 120u);
  EXPECT_TRUE(must(last_context_tokens(db, session)).has_value());
}

TEST(CompactionThreshold, RatioOfTheWindowUnlessTheModelNamesOne) {
  config::ResolvedModel model;
  model.context_window = 200000;
  EXPECT_EQ(compaction_threshold(model, 0.8F), 160000u);
  model.context_window = 5;
  EXPECT_EQ(compaction_threshold(model, 0.5F), 3u);  // 2.5 rounds away from zero
  model.compaction_threshold = 42;
  EXPECT_EQ(compaction_threshold(model, 0.8F), 42u);
}

}  // namespace
}  // namespace vantro::agent
