#include <gtest/gtest.h>

#include "vantro/llm/emitter.hpp"

namespace vantro::llm {
namespace {

using Events = std::vector<ProviderEvent>;

transcript::ToolCall call(std::string id, std::string name, std::string args) {
  return transcript::ToolCall{std::move(id), std::move(name), std::move(args), std::nullopt};
}

TEST(Emitter, EmptyDeltasDoNothing) {
  Emitter e;
  e.text_delta("");
  e.reasoning_delta("");
  e.reasoning_done("");
  e.tool_call_args_delta(0, "");
  EXPECT_TRUE(e.take_events().empty());
  e.finish(StopReason::Stop);
  EXPECT_EQ(e.take_events(), (Events{Finish{StopReason::Stop}}));
}

TEST(Emitter, BlocksAreNumberedAndClosedBeforeTheNextOpens) {
  Emitter e;
  e.text_delta("a");
  e.text_delta("b");
  e.reasoning_delta("r");
  e.text_delta("c");
  e.finish(StopReason::Stop);
  EXPECT_EQ(
      e.take_events(),
      (Events{BlockStart{0, BlockKind::Text}, Delta{0, "a"}, Delta{0, "b"},
              BlockEnd{0, TextBlock{"ab", std::nullopt}, false}, BlockStart{1, BlockKind::Reasoning}, Delta{1, "r"},
              BlockEnd{1, ReasoningBlock{"r", std::nullopt}, false}, BlockStart{2, BlockKind::Text}, Delta{2, "c"},
              BlockEnd{2, TextBlock{"c", std::nullopt}, false}, Finish{StopReason::Stop}}));
}

TEST(Emitter, ToolCallsAreAnnouncedInArrivalOrderAndListedInIndexOrder) {
  Emitter e;
  e.reasoning_delta("think");
  e.tool_call_id(1, "call_b");
  e.tool_call_name(1, "read");
  e.tool_call_args_delta(1, "{\"p\":");
  e.tool_call_name(0, "write");
  e.tool_call_args_delta(1, "1}");
  e.tool_call_name(1, "read_again");  // renamed, not announced again
  e.tool_call_args_delta(7, "{}");    // never named: left out
  e.push_event(Usage{UsageReport{}});
  e.finish(StopReason::ToolCalls);
  EXPECT_EQ(
      e.take_events(),
      (Events{BlockStart{0, BlockKind::Reasoning}, Delta{0, "think"},
              BlockEnd{0, ReasoningBlock{"think", std::nullopt}, false}, BlockStart{1, BlockKind::ToolCall},
              ToolDetected{1, 1, "read", "call_b"}, ToolDetected{1, 0, "write", std::nullopt}, Usage{UsageReport{}},
              BlockEnd{1, ToolCallsBlock{{call("tool_0", "write", "{}"), call("call_b", "read_again", "{\"p\":1}")}},
                       false},
              Finish{StopReason::ToolCalls}}));
  EXPECT_TRUE(e.warnings().empty());
}

TEST(Emitter, WholeArgumentValueTravelsAsRaw) {
  Emitter e;
  e.tool_call_name(0, "f");
  e.tool_call_input(0, Json(std::string("whole")));
  e.finish(StopReason::ToolCalls);
  const Events events = e.take_events();
  const auto& end = std::get<BlockEnd>(events.at(events.size() - 2));
  const auto& calls = std::get<ToolCallsBlock>(end.block).calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].raw, Json(std::string("whole")));
  EXPECT_EQ(calls[0].args, "{}");
}

TEST(Emitter, UnnamedCallsOpenNoToolGroup) {
  Emitter unnamed;
  unnamed.tool_call_args_delta(0, "{}");
  unnamed.finish(StopReason::Stop);
  EXPECT_EQ(unnamed.take_events(), (Events{Finish{StopReason::Stop}}));
  EXPECT_TRUE(unnamed.warnings().empty());
}

TEST(Emitter, TextAfterToolCallsIsHeldBackAndEmittedAfterThem) {
  Emitter e(ReasoningCarrier::named("reasoning_content"));
  e.tool_call_name(0, "f");
  e.text_delta("late ");
  e.text_delta("text");
  e.reasoning_delta("late thought");
  e.open_reasoning_part();
  e.reasoning_signature(Json(std::string("sig")));
  e.finish(StopReason::ToolCalls);
  EXPECT_EQ(
      e.take_events(),
      (Events{BlockStart{0, BlockKind::ToolCall}, ToolDetected{0, 0, "f", std::nullopt},
              BlockEnd{0, ToolCallsBlock{{call("tool_0", "f", "{}")}}, false},
              Notice{"provider_stream_warning", "3 interleaved part(s) emitted after the tool-call group"},
              BlockStart{1, BlockKind::Text}, Delta{1, "late text"},
              BlockEnd{1, TextBlock{"late text", std::nullopt}, false}, BlockStart{2, BlockKind::Reasoning},
              Delta{2, "late thought"},
              BlockEnd{2, ReasoningBlock{"late thought", carrier_object("reasoning_content", "late thought")}, false},
              BlockStart{3, BlockKind::Reasoning}, BlockEnd{3, ReasoningBlock{"", Json(std::string("sig"))}, false},
              Finish{StopReason::ToolCalls}}));
  EXPECT_EQ(e.warnings(), std::vector<std::string>{"3 interleaved part(s) emitted after the tool-call group"});
}

TEST(Emitter, SecondToolGroupIsFolded) {
  Emitter e;
  e.tool_call_name(0, "f");
  e.finish(StopReason::ToolCalls);
  e.take_events();
  e.tool_call_name(1, "g");
  // The user is told, through a notice, of what was folded.
  EXPECT_EQ(e.take_events(),
            (Events{Notice{"provider_stream_warning", "second tool-call group in one response was folded"}}));
  EXPECT_EQ(e.warnings(), std::vector<std::string>{"second tool-call group in one response was folded"});
}

TEST(Emitter, TruncatingFinishMarksTheOpenBlockAndDropsToolCalls) {
  Emitter text;
  text.text_signature(Json(std::string("s")));
  text.text_delta("partial");
  text.finish(StopReason::Length);
  text.finish(StopReason::Stop);
  EXPECT_EQ(text.take_events(),
            (Events{BlockStart{0, BlockKind::Text}, Delta{0, "partial"},
                    BlockEnd{0, TextBlock{"partial", std::nullopt}, true}, Finish{StopReason::Length}}));

  Emitter tools;
  tools.tool_call_name(0, "f");
  tools.finish(StopReason::ContentFilter);
  EXPECT_EQ(tools.take_events(), (Events{BlockStart{0, BlockKind::ToolCall}, ToolDetected{0, 0, "f", std::nullopt},
                                         Notice{"provider_stream_warning", "truncated tool-call part dropped"},
                                         Finish{StopReason::ContentFilter}}));
  EXPECT_EQ(tools.warnings(), std::vector<std::string>{"truncated tool-call part dropped"});
}

TEST(Emitter, CarrierReplayOnlyForStreamedReasoning) {
  Emitter carried(ReasoningCarrier::named("reasoning_content"), {"from the body builder"});
  carried.reasoning_delta("why");
  carried.text_delta("x");
  carried.reasoning_done("cut from tags");
  carried.finish(StopReason::Stop);
  const Events events = carried.take_events();
  EXPECT_EQ(std::get<BlockEnd>(events.at(2)),
            (BlockEnd{0, ReasoningBlock{"why", carrier_object("reasoning_content", "why")}, false}));
  EXPECT_EQ(std::get<BlockEnd>(events.at(8)), (BlockEnd{2, ReasoningBlock{"cut from tags", std::nullopt}, false}));
  EXPECT_EQ(carried.warnings(), std::vector<std::string>{"from the body builder"});

  Emitter plain;
  plain.reasoning_delta("why");
  plain.finish(StopReason::Stop);
  EXPECT_EQ(std::get<BlockEnd>(plain.take_events().at(2)), (BlockEnd{0, ReasoningBlock{"why", std::nullopt}, false}));
}

TEST(Emitter, AnswerWithoutItsEndMarkerFails) {
  Emitter cut;
  cut.text_delta("half an ans");
  const auto error = cut.finish_checked(StopReason::Stop);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, LlmErrorKind::Network);
  EXPECT_FALSE(error->retryable);
  const Events events = cut.take_events();
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const ProviderEvent& ev) { return std::holds_alternative<Finish>(ev); }));

  Emitter whole;
  whole.text_delta("done");
  whole.mark_end_seen();
  EXPECT_FALSE(whole.finish_checked(StopReason::Stop));
  EXPECT_TRUE(std::holds_alternative<Finish>(whole.take_events().back()));
}

TEST(StopReason, ExactTextMapping) {
  const std::vector<std::pair<std::string, StopReason>> cases = {
      {"stop", StopReason::Stop},
      {"STOP", StopReason::Stop},
      {"end_turn", StopReason::Stop},
      {"tool_calls", StopReason::ToolCalls},
      {"tool_use", StopReason::ToolCalls},
      {"function_call", StopReason::ToolCalls},
      {"length", StopReason::Length},
      {"max_tokens", StopReason::Length},
      {"MAX_TOKENS", StopReason::Length},
      {"content_filter", StopReason::ContentFilter},
      {"refusal", StopReason::ContentFilter},
      {"SAFETY", StopReason::ContentFilter},
      {"Length", StopReason::Other},
      {"", StopReason::Other},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(stop_reason_from_text(text), reason) << text;
}

}  // namespace
}  // namespace vantro::llm
