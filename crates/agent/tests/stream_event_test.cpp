// The JSON form of turn stream events: every payload variant with its member order and omissions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::agent {
namespace {

using namespace payload;

struct EventCase {
  StreamPayload payload;
  std::string json;
};

ModelRef model() { return {"p", "m", "M"}; }

std::vector<EventCase> cases() {
  common::CostTotal cost{0.5, "USD", common::CostSource::LocalPricing, {}};
  RoundStats stats{ToolStats{3, 1, 1, 1, 0, 0}, TokenUsage{10, 2, 4, std::nullopt, 1}, std::nullopt, 7};
  TurnStats turn_stats{2, ToolStats{}, TokenUsage{1, 1}, cost, 9, 3, 1, 0};
  return {
      {TurnStart{model(), false},
       R"({"type":"turn_start","model":{"provider_id":"p","model_id":"m","display_name":"M"}})"},
      {TurnEnd{turn_status::Incomplete{IncompleteReason::MaxOutputTokens}, std::nullopt, turn_stats},
       R"({"type":"turn_end","status":{"incomplete":"max_output_tokens"},"stats":{"rounds":2,"tools":{"total":0,)"
       R"("succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0},"usage":{"input":1,"output":1},)"
       R"("cost":{"amount":0.5,"currency":"USD","source":"local_pricing"},"duration_ms":9,)"
       R"("interaction_wait_ms":3,"interactions":1,"compactions":0}})"},
      {TurnEnd{turn_status::LimitReached{}, "limit", TurnStats{}},
       R"({"type":"turn_end","status":"limit_reached","reason":"limit","stats":{"rounds":0,"tools":{"total":0,)"
       R"("succeeded":0,"failed":0,"denied":0,"timed_out":0,"cancelled":0},"usage":{"input":0,"output":0},)"
       R"("duration_ms":0,"interaction_wait_ms":0,"interactions":0,"compactions":0}})"},
      {RoundStart{"r", 1, model()}, R"({"type":"round_start","round_id":"r","round_seq":1,)"
                                    R"("model":{"provider_id":"p","model_id":"m","display_name":"M"}})"},
      {RoundEnd{"r", RoundOutcome::FinalAnswerWithMailbox, stats},
       R"({"type":"round_end","round_id":"r","outcome":"final_answer_with_mailbox","stats":{"tools":{"total":3,)"
       R"("succeeded":1,"failed":1,"denied":1,"timed_out":0,"cancelled":0},)"
       R"("usage":{"input":10,"output":2,"cache_read":4,"reasoning":1},"duration_ms":7}})"},
      {BlockStart{"r:0", 0, BlockKind::ToolCall},
       R"({"type":"block_start","block_id":"r:0","index":0,"kind":"tool_call"})"},
      {BlockDelta{"r:1", "hi"}, R"({"type":"block_delta","block_id":"r:1","delta":"hi"})"},
      {BlockEnd{"r:1", block_final::Text{"hi", false}},
       R"({"type":"block_end","block_id":"r:1","block":{"type":"text","text":"hi"}})"},
      {BlockEnd{"r:0", block_final::Reasoning{"x", true}},
       R"({"type":"block_end","block_id":"r:0","block":{"type":"reasoning","text":"x","truncated":true}})"},
      {BlockEnd{"r:2", block_final::ToolCall{{block_final::UiToolCall{"c1", "read", "{}"}}}},
       R"({"type":"block_end","block_id":"r:2","block":{"type":"tool_call",)"
       R"("calls":[{"call_id":"c1","name":"read","args":"{}"}]}})"},
      {ToolDetected{"r:2", 1, "read"}, R"({"type":"tool_detected","block_id":"r:2","call_index":1,"name":"read"})"},
      {ToolExecStart{"c1", "read"}, R"({"type":"tool_exec_start","call_id":"c1","name":"read"})"},
      {ToolOutputDelta{"c1", OutputStream::Stderr, "x"},
       R"({"type":"tool_output_delta","call_id":"c1","stream":"stderr","chunk":"x"})"},
      {ToolExecEnd{"c1", transcript::ToolStatus::Error, {}, "", 0},
       R"({"type":"tool_exec_end","call_id":"c1","status":"error"})"},
      {ToolExecEnd{"c1",
                   transcript::ToolStatus::Completed,
                   {transcript::ToolDisplay{transcript::tool_display::Agent{"a", "s"}}},
                   "out",
                   12},
       R"({"type":"tool_exec_end","call_id":"c1","status":"completed",)"
       R"("display":[{"kind":"agent","agent":"a","session_id":"s"}],"summary":"out","duration_ms":12})"},
      {Usage{"r", TokenUsage{5, 1}, TokenUsage{6, 2}, TokenUsage{7, 3}, ContextUsage{std::nullopt, 100}, std::nullopt},
       R"({"type":"usage","round_id":"r","round":{"input":5,"output":1},"turn":{"input":6,"output":2},)"
       R"("session":{"input":7,"output":3},"context":{"used":null,"window":100}})"},
      {Usage{"r", TokenUsage{5, 1}, TokenUsage{5, 1}, TokenUsage{5, 1}, ContextUsage{5, 100}, cost},
       R"({"type":"usage","round_id":"r","round":{"input":5,"output":1},"turn":{"input":5,"output":1},)"
       R"("session":{"input":5,"output":1},"context":{"used":5,"window":100},)"
       R"("cost":{"amount":0.5,"currency":"USD","source":"local_pricing"}})"},
      {CompactionStart{transcript::CompactionReason::ContextOverflow},
       R"({"type":"compaction_start","reason":"context_overflow"})"},
      {CompactionEnd{{1, 6}, "sum", std::nullopt}, R"({"type":"compaction_end","replaces":[1,6],"summary":"sum"})"},
      {CompactionEnd{{1, 6}, "sum", 42},
       R"({"type":"compaction_end","replaces":[1,6],"summary":"sum","summary_tokens":42})"},
      {MailboxConsumed{{"a", "b"}, MailboxVia::Steer},
       R"({"type":"mailbox_consumed","submission_ids":["a","b"],"via":"steer"})"},
      {SteeringInjected{"e", "s", std::nullopt}, R"({"type":"steering_injected","entry_id":"e","submission_id":"s"})"},
      {SteeringInjected{"e", "s",
                        SteeringContent{steering_content::TaskUpdate{"t", "running", {}, {}, "ls", "/w", "p"}}},
       R"({"type":"steering_injected","entry_id":"e","submission_id":"s","content":{"kind":"task_update",)"
       R"("task_id":"t","state":"running","command":"ls","cwd":"/w","preview":"p"}})"},
      {InteractionRequired{"i", transcript::InteractionBody{transcript::interaction_body::Permission{
                                    "bash", "ls", "why", {}, {transcript::GrantScope::Once}}}},
       R"({"type":"interaction_required","interaction_id":"i","body":{"type":"permission","tool":"bash",)"
       R"("args_preview":"ls","reason":"why","offered_scopes":["once"]}})"},
      {InteractionResolved{"i", transcript::InteractionDecision{transcript::interaction_decision::Cancelled{}}},
       R"({"type":"interaction_resolved","interaction_id":"i","decision":{"type":"cancelled"}})"},
      {Notice{NoticeLevel::Warn, "budget", transcript::LocalizedMessage::make("notice.budget", "spent")},
       R"({"type":"notice","level":"warn","code":"budget","message":{"key":"notice.budget","args":{},)"
       R"("fallback":"spent"}})"},
      {Error{transcript::ApiError::invalid_argument("core_invalid_state", "bad")},
       R"({"type":"error","error":{"code":"core_invalid_state","category":"invalid_argument",)"
       R"("message":{"key":"error.core_invalid_state","args":{},"fallback":"bad"},"retry":{"kind":"never"},)"
       R"("details":{}}})"},
  };
}

TEST(StreamEventTest, EveryPayloadVariantKeepsItsMemberOrderAndOmissions) {
  std::vector<bool> seen(std::variant_size_v<agent::StreamPayload::variant>, false);
  for (const EventCase& c : cases()) {
    SCOPED_TRACE(c.json);
    seen[c.payload.index()] = true;
    EXPECT_EQ(codec::write_json(c.payload), c.json);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " has no case";
}

TEST(StreamEventTest, EnvelopeWritesEveryMemberAndTheAgentOfAUserSessionAsMainOnly) {
  agent::StreamEvent event{3, "s", "t", AgentRef{}, payload::ToolExecStart{"c", "n"}};
  EXPECT_EQ(codec::write_json(event), R"({"seq":3,"session_id":"s","turn_id":"t","agent":{"name":"main"},)"
                                      R"("payload":{"type":"tool_exec_start","call_id":"c","name":"n"}})");
  event.agent = agent::AgentRef{"helper", "child", "parent"};
  EXPECT_NE(codec::write_json(event).find(R"("agent":{"agent_id":"child","parent_agent_id":"parent","name":"helper"})"),
            std::string::npos);
}

TEST(StreamEventTest, TokenUsageAddsWithSaturationAndKeepsAbsentCountsAbsent) {
  const agent::TokenUsage max{~0ULL, 1, std::nullopt, 2, std::nullopt};
  const agent::TokenUsage sum = add_usage(max, TokenUsage{5, 1, std::nullopt, 3, 4});
  EXPECT_EQ(sum, (agent::TokenUsage{~0ULL, 2, std::nullopt, 5, 4}));
}

TEST(UsageRecords, AbsentCountsAreLeftOutAndZeroIsWritten) {
  EXPECT_EQ(codec::write_json(agent::TokenUsage{10, 5}), R"({"input":10,"output":5})");
  EXPECT_EQ(codec::write_json(agent::TokenUsage{10, 5, 0}), R"({"input":10,"output":5,"cache_read":0})");
  EXPECT_EQ(codec::write_json(agent::ContextUsage{std::nullopt, 8}), R"({"used":null,"window":8})");
  EXPECT_EQ(codec::write_json(std::vector<transcript::MathLine>{{"", "x^2"}}), R"([{"latex":"x^2"}])");
  EXPECT_EQ(codec::write_json(transcript::MathLine{}), "{}");
}

}  // namespace
}  // namespace vantro::agent
