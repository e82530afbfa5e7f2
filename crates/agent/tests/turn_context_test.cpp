// The turn context's numbering and notices, and the turn's meter, approval memory and task link.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "loop_fixture.hpp"

namespace vantro::agent {
namespace {

class TurnContextTest : public testing::LoopTest {};

TEST_F(TurnContextTest, EventsFromSeveralThreadsAreNumberedWithoutGapsOrRepeats) {
  const TurnContext context(session, turn, AgentRef{}, sink, std::nullopt, 1);
  std::vector<std::jthread> emitters;
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) context.emit(payload::ToolOutputDelta{"c", OutputStream::Stdout, "x"});
    });
  }
  emitters.clear();
  std::vector<std::uint64_t> seqs;
  for (const StreamEvent& e : sink->events()) seqs.push_back(e.seq);
  std::ranges::sort(seqs);
  ASSERT_EQ(seqs.size(), 1000U);
  for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1);
  EXPECT_EQ(sink->events()[0].session_id, session.to_string());
}

TEST_F(TurnContextTest, ASinkThatThrowsLosesItsEventButNotTheTurnOrTheNumbering) {
  struct ThrowingSink : EventSink {
    std::vector<std::uint64_t> seen;
    void emit(StreamEvent e) override {
      seen.push_back(e.seq);
      if (e.seq == 1) throw std::runtime_error("window closed");
    }
  };
  auto throwing = std::make_shared<ThrowingSink>();
  const TurnContext context(session, turn, AgentRef{}, throwing, std::nullopt, 1);
  EXPECT_NO_THROW(context.emit(payload::ToolOutputDelta{"c", OutputStream::Stdout, "x"}));
  EXPECT_NO_THROW(context.record_notice(NoticeLevel::Info, "n", "after"));
  EXPECT_EQ(throwing->seen, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(TurnContextTest, ANoticeIsStoredBeforeItIsEmittedAndOnlyWhenAStoreIsAttached) {
  TurnContext(session, turn, AgentRef{}, sink, std::nullopt, 1).record_notice(NoticeLevel::Info, "quiet", "q");
  EXPECT_TRUE(entries().empty());

  struct CheckingSink : EventSink {
    std::function<void()> check;
    void emit(StreamEvent) override { check(); }
  };
  auto checking = std::make_shared<CheckingSink>();
  std::size_t stored_at_emit = 0;
  checking->check = [&] { stored_at_emit = entries().size(); };
  TurnContext(session, turn, AgentRef{}, checking, StoreAttachment{db, objects}, 3)
      .record_notice(NoticeLevel::Warn, "budget", "spent 5");
  EXPECT_EQ(stored_at_emit, 1U);
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].turn_seq, 3);
  EXPECT_EQ(stored[0].data, "null");
  EXPECT_EQ(*stored[0].display,
            R"({"level":"warn","code":"budget","message":{"key":"notice.budget","args":{},"fallback":"spent 5"}})");
  const auto notices = sink->of<payload::Notice>();
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].message.key, "notice.quiet");
}

TEST_F(TurnContextTest, ANoticeThatCannotBeStoredIsStillEmittedInOrder) {
  ASSERT_TRUE(db.with([](auto& conn, auto&) { return conn.execute_batch("DROP TABLE session_entry"); }));
  const TurnContext context(session, turn, AgentRef{}, sink, StoreAttachment{db, objects}, 1);
  context.emit(payload::ToolExecStart{"c", "t"});
  context.record_notice(NoticeLevel::Info, "n", "m");
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"tool_exec_start", "notice"}));
  EXPECT_EQ(sink->events()[1].seq, 2U);
}

TEST(CostMeterTest, NoticeKeysAreNewOnceAndCurrenciesMergeCaseInsensitively) {
  CostMeter meter;
  EXPECT_TRUE(meter.note_key("budget.turn"));
  EXPECT_FALSE(meter.note_key("budget.turn"));
  EXPECT_TRUE(meter.note_key("budget.session"));
  meter.add({"usd", 1.5, common::CostSource::ProviderReported});
  meter.add({"", 2.0, common::CostSource::LocalPricing});
  const auto spend = meter.turn_spend();
  EXPECT_EQ(spend.amounts(), (std::map<std::string, double>{{"USD", 3.5}}));
  EXPECT_EQ(spend.source(), common::CostSource::LocalPricing);
}

TEST(ApprovedCallsTest, OnlyWiderThanOnceApprovalsAreRememberedByExactText) {
  ApprovedCalls calls;
  calls.remember(transcript::GrantScope::Once, "edit", "{}");
  EXPECT_FALSE(calls.contains("edit", "{}"));
  calls.remember(transcript::GrantScope::Turn, "edit", R"({"a":1})");
  EXPECT_TRUE(calls.contains("edit", R"({"a":1})"));
  EXPECT_FALSE(calls.contains("edit", R"({"a":2})"));
  EXPECT_FALSE(calls.contains("Edit", R"({"a":1})"));
}

TEST(AgentTaskLinkTest, TheLinkOnlyMovesForward) {
  AgentTaskLink link;
  const auto id = common::SessionId::generate();
  EXPECT_FALSE(link.move_to(AgentTaskLink::Waiting{}));
  EXPECT_TRUE(link.move_to(AgentTaskLink::Running{id}));
  EXPECT_FALSE(link.move_to(AgentTaskLink::Running{id}));
  EXPECT_TRUE(link.move_to(AgentTaskLink::Ended{true}));
  EXPECT_FALSE(link.move_to(AgentTaskLink::Running{id}));
  EXPECT_TRUE(std::holds_alternative<AgentTaskLink::Ended>(link.wait_past_waiting({})));

  AgentTaskLink early;
  EXPECT_TRUE(early.move_to(AgentTaskLink::Ended{false}));
}

}  // namespace
}  // namespace vantro::agent
