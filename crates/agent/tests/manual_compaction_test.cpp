// The manual compaction turn against a chat-completions provider on loopback.
#include <gtest/gtest.h>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/manual_compaction.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

class ManualCompactionTest : public testing::ChatLoopTest {
 protected:
  ManualCompactionTest() {
    svc = services();
    svc->tail_turns = 1;
  }
  void two_turns() {
    for (std::int64_t seq = 1; seq <= 2; ++seq) {
      store::NewEntry entry;
      entry.session_id = session;
      entry.turn_id = common::TurnId::generate();
      entry.turn_seq = seq;
      entry.kind = transcript::EntryKind::User;
      entry.data =
          codec::to_json(transcript::ContentPart{transcript::TextPart{"question " + std::to_string(seq)}}.serialize());
      must(db.entry_append(entry, *objects));
    }
  }
  ManualCompactionOutcome compact() {
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", sink));
    run->hooks = hooks;
    TurnOptions options;
    options.model.model_ref = {"p", "m"};
    options.model.wire_model = "m";
    options.model.context_window = 100000;
    options.provider = provider();
    return must(run_manual_compaction(run, std::move(options), common::TurnId::generate(), stop.get_token()));
  }
  std::vector<std::string> hook_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : hooks->calls) out.push_back(event + " " + payload);
    return out;
  }
  std::shared_ptr<RunServices> svc;
};

TEST_F(ManualCompactionTest, WritesTheSummaryAsATurnOfItsOwn) {
  two_turns();
  server.push(sse::answer("the summary"));
  ManualCompactionOutcome outcome = compact();
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(outcome.stats.compactions, 1u);
  EXPECT_EQ(outcome.turn_seq, 3);
  const auto types = sink->types();
  EXPECT_EQ(types.front(), "turn_start");
  EXPECT_EQ(types.back(), "turn_end");
  EXPECT_EQ(sink->of<payload::CompactionEnd>().size(), 1u);
  EXPECT_EQ(hook_events(), (std::vector<std::string>{R"(context.compact.before {"reason":"manual"})",
                                                     R"(context.compact.after {"reason":"manual","written":true})"}));
}

TEST_F(ManualCompactionTest, NothingToCompactABlockingHookAndAFailure) {
  ManualCompactionOutcome nothing = compact();
  EXPECT_EQ(nothing.stats.compactions, 0u);
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"turn_start", "turn_end"}));

  two_turns();
  hooks->answer = [](const HookCall& call) {
    HookOutcome outcome;
    if (call.event == HookEvent::ContextCompactBefore) outcome.block_reason = "not now";
    return outcome;
  };
  hooks->calls.clear();
  ManualCompactionOutcome blocked = compact();
  EXPECT_EQ(blocked.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(sink->of<payload::Notice>().back().message.fallback,
            "manual context compaction was blocked by a hook: not now");
  EXPECT_EQ(hooks->calls.size(), 1u);

  hooks->answer = [](const HookCall&) { return HookOutcome{}; };
  hooks->calls.clear();
  server.push(testing::Reply{500, R"({"error":{"message":"overloaded"}})"});
  ManualCompactionOutcome failed = compact();
  EXPECT_EQ(failed.status, TurnStatus{turn_status::Failed{}});
  EXPECT_EQ(hooks->calls.size(), 1u);  // no after hook
  const auto types = sink->types();
  EXPECT_EQ(types[types.size() - 2], "error");
  EXPECT_EQ(types.back(), "turn_end");
}

}  // namespace
}  // namespace vantro::agent
