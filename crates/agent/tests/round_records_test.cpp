// The round's records: cost, usage rows and totals, tool results with their objects, interrupted parts.
#include <gtest/gtest.h>

#include <algorithm>

#include "loop_fixture.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/codec/codec.hpp"

namespace vantro::agent {
namespace {

using testing::must;

class RoundRecordsTest : public testing::LoopTest {
 protected:
  RoundRecordsTest() : input(round_input(services(), tool_api::ToolSet{})) {}
  common::RoundId round = common::RoundId::generate();
  RoundInput input;
};

TEST(CallCostTest, ProviderCostWinsThenPricingByTheFormulaElseNone) {
  llm::UsageReport usage{2000, 100, 500, {}, {}, {}, {}};
  EXPECT_FALSE(call_cost(usage, std::nullopt));
  config::Pricing pricing;
  pricing.input_per_m = 3;
  pricing.output_per_m = 15;
  const auto priced = call_cost(usage, pricing);
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->amount, 15.0 * 100 / 1e6 + (0 + (3.0 * 500 / 1e6 + 3.0 * 1500 / 1e6)));
  EXPECT_NEAR(priced->amount, 0.0075, 1e-12);
  EXPECT_EQ(priced->currency, "USD");
  EXPECT_EQ(priced->source, common::CostSource::LocalPricing);
  usage.cost = llm::UsageCost{0.2, "EUR"};
  const auto reported = call_cost(usage, pricing);
  EXPECT_EQ(reported->amount, 0.2);
  EXPECT_EQ(reported->source, common::CostSource::ProviderReported);
  // Cache counts above the input count leave no uncached tokens, not a negative count.
  EXPECT_EQ(call_cost(llm::UsageReport{10, 0, ~0ULL, 5, {}, {}, {}}, std::nullopt), std::nullopt);
}

// A cost that no record can carry is no cost: a turn's end written with it must read back.
TEST(CallCostTest, AnAmountPastAnyRealPriceIsNoCostAndTheTurnEndReadsBack) {
  config::Pricing absurd;
  absurd.input_per_m = 1e308;
  absurd.output_per_m = 1e308;
  const llm::UsageReport usage{2000, 100, {}, {}, {}, {}, {}};
  EXPECT_EQ(call_cost(usage, absurd), std::nullopt);
  llm::UsageReport reported = usage;
  reported.cost = llm::UsageCost{std::numeric_limits<double>::quiet_NaN(), "USD"};
  EXPECT_EQ(call_cost(reported, std::nullopt), std::nullopt);

  common::CostByCurrency spend;
  spend.add(std::numeric_limits<double>::infinity(), "USD");
  spend.add(1.5, "USD");
  spend.add(1e308, "USD");
  spend.add(1e308, "USD");
  payload::TurnEnd end;
  end.stats.cost = spend.total_in(common::CostConfig{});
  EXPECT_EQ(end.stats.cost, std::nullopt);
  end.stats.cost = common::CostTotal{0.25, "USD", common::CostSource::LocalPricing, {}};
  spend = {};
  spend.add(std::numeric_limits<double>::infinity(), "USD");
  spend.add(0.25, "USD");
  EXPECT_EQ(spend.total_in(common::CostConfig{}), end.stats.cost);
  const auto text = codec::write_json(end);
  EXPECT_TRUE(codec::read_json<payload::TurnEnd>(text)) << text;
}

TEST_F(RoundRecordsTest, ASecondUsageReportReplacesTheRowAndTheTotalsCountTheCallOnce) {
  input.turn_usage = TokenUsage{1000, 10};
  must(record_round_usage(input, round, llm::UsageReport{100, 5, {}, {}, {}, {}, {}}));
  const CallUsage second = must(record_round_usage(input, round, llm::UsageReport{120, 7, 20, {}, {}, {}, {}}));
  EXPECT_EQ(second.usage, (TokenUsage{120, 7, 20}));
  const auto usages = sink->of<payload::Usage>();
  ASSERT_EQ(usages.size(), 2U);
  EXPECT_EQ(codec::write_json(usages[1]),
            R"({"round_id":")" + round.to_string() +
                R"(","round":{"input":120,"output":7,"cache_read":20},"turn":{"input":1120,"output":17,)"
                R"("cache_read":20},"session":{"input":120,"output":7,"cache_read":20},)"
                R"("context":{"used":120,"window":1000}})");
  EXPECT_EQ(must(last_context_tokens(db, session)), 120U);
}

// The entries of blocks that ended just before the usage share its row's transaction: a failing row
// leaves neither stored.
TEST_F(RoundRecordsTest, EntriesEndedBeforeTheUsageAreStoredWithItsRowOrNotAtAll) {
  store::NewEntry ended;
  ended.session_id = session;
  ended.turn_id = input.turn_id;
  ended.turn_seq = input.turn_seq;
  ended.round_id = round;
  ended.round_seq = input.round_seq;
  ended.kind = transcript::EntryKind::AssistantText;
  ended.data = R"({"type":"text","text":"hi"})";
  const std::vector<store::NewEntry> before{ended, ended};
  must(db.with([](auto& conn, auto&) {
    return conn.execute_batch(
        "CREATE TEMP TRIGGER refuse_usage BEFORE INSERT ON usage_event BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }));
  EXPECT_FALSE(record_round_usage(input, round, llm::UsageReport{100, 5, {}, {}, {}, {}, {}}, before));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(must(last_context_tokens(db, session)), std::nullopt);

  must(db.with([](auto& conn, auto&) { return conn.execute_batch("DROP TRIGGER refuse_usage"); }));
  must(record_round_usage(input, round, llm::UsageReport{100, 5, {}, {}, {}, {}, {}}, before));
  EXPECT_EQ(entries().size(), 2U);
  EXPECT_EQ(must(last_context_tokens(db, session)), 100U);
}

TEST_F(RoundRecordsTest, ToolResultsKeepTheObjectsOfFilesAndCardsAlive) {
  const auto file = must(objects->put("f"));
  const auto diff = must(objects->put("d"));
  const auto widget = must(objects->put("w"));
  tool_api::ToolOutput output = tool_api::ToolOutput::text("done");
  output.content.push_back({tool_api::ToolContent::File{"out.csv", "text/csv", file, 1}});
  output =
      std::move(output)
          .push_display(transcript::ToolDisplay{transcript::tool_display::Table{{"a"}, {}, 0, false, {}}})
          .push_display(transcript::ToolDisplay{transcript::tool_display::Diff{"src/a.c", {}, {}, diff.to_string()}})
          .push_display(
              transcript::ToolDisplay{transcript::tool_display::Widget{widget.to_string(), "chart", 200, {}}});
  must(record_tool_result(input, round, transcript::ToolCall{"c1", "t", "{}", {}}, output, 12));
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 1U);
  const auto refs = must(
      db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).objects_of(stored[0].entry_id); }));
  std::vector<std::string> seen;
  for (const auto& r : refs)
    seen.push_back(r.object_id.to_string() + " " + std::string(as_str(r.role)) + " " + r.ref_key.value_or("-"));
  std::ranges::sort(seen);
  std::vector<std::string> expected{file.to_string() + " output out.csv", diff.to_string() + " diff src/a.c",
                                    widget.to_string() + " output widget"};
  std::ranges::sort(expected);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(stored[0].data.find(R"("files":[{"name":"out.csv")") != std::string::npos, true) << stored[0].data;
}

TEST_F(RoundRecordsTest, LoadedToolsAreStoredAsDataAndASkillIsLoadedOncePerRevision) {
  tool_api::ToolOutput output = tool_api::ToolOutput::text("loaded");
  output.notes = {"web_fetch"};
  output.skill_load = tool_api::SkillLoadRecord{"deploy", "", "r1", "body", "/skills/deploy"};
  must(record_tool_result(input, round, transcript::ToolCall{"c1", "skill", "{}", {}}, output, 0));
  output.notes.clear();
  must(record_tool_result(input, round, transcript::ToolCall{"c2", "skill", "{}", {}}, output, 0));
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"tool_result", "skill_load", "tool_load", "tool_result"}));
  EXPECT_EQ(entries()[2].data, R"({"names":["web_fetch"]})");
  output.skill_load->revision = "r2";
  must(record_tool_result(input, round, transcript::ToolCall{"c3", "skill", "{}", {}}, output, 0));
  EXPECT_EQ(entry_kinds().back(), "skill_load");
}

TEST_F(RoundRecordsTest, InterruptedPartsKeepNonEmptyTextsAndAPausedRoundReportsNoAnswer) {
  const std::vector<OpenBlock> blocks{
      {2, BlockKind::Text, ""}, {0, BlockKind::Reasoning, "thinking..."}, {1, BlockKind::ToolCall, "{\"pa"}};
  persist_interrupted_parts(input, round, blocks);
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].kind, transcript::EntryKind::Thinking);
  EXPECT_EQ(*stored[0].source, R"({"provider_id":"p","model_id":"m"})");
  const RoundResult result = end_round_paused(input, round, std::chrono::steady_clock::now(), RoundStats{});
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.outcome, RoundOutcome::Paused);
  EXPECT_EQ(result.stop_reason, 4);
  EXPECT_EQ(result.compactions, 0U);
  EXPECT_EQ(result.answer_text, "");
  EXPECT_EQ(sink->types(), std::vector<std::string>{"round_end"});
}

}  // namespace
}  // namespace vantro::agent
