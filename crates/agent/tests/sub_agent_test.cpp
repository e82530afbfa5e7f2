// Sub-agents: a child session runs its own turn against the loopback provider.
#include <gtest/gtest.h>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/sub_agent.hpp"
#include "vantro/agent/turn.hpp"
#include "vantro/store/write_fence.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

class SubAgentTest : public testing::ChatLoopTest {
 protected:
  SubAgentTest() {
    svc = services();
    svc->tools.insert(testing::echo_tool("read"));
  }

  std::shared_ptr<TurnToolHost> host() {
    AgentDefinition reviewer;
    reviewer.model.model_ref = {"p", "m"};
    reviewer.model.display_name = "M";
    reviewer.model.context_window = 100000;
    reviewer.model.wire_model = "m";
    reviewer.provider = provider();
    TurnToolHost::Setup setup;
    setup.agents.emplace("reviewer", std::move(reviewer));
    setup.services = svc;
    setup.sink = sink;
    setup.cwd = dir.path() / "ws";
    setup.hooks = hooks;
    return TurnToolHost::make(std::move(setup));
  }
  tool_api::SpawnRequest request(std::string agent, std::string task) {
    tool_api::SpawnRequest r;
    r.agent = std::move(agent);
    r.task = std::move(task);
    r.cancel = stop.get_token();
    r.parent_session_id = session;
    return r;
  }
  std::size_t session_count() const {
    const auto workspace = must(db.session_get(session)).workspace_id;
    return must(db.with([&](auto& conn, auto& clock) {
             return store::SessionStore(conn, clock).list(store::SessionFilter{workspace, true, true, true});
           }))
        .size();
  }

  std::shared_ptr<RunServices> svc;
};

TEST_F(SubAgentTest, AChildRunsInItsOwnSessionWithTheParentsHooks) {
  hooks->answer = [](const HookCall& call) {
    HookOutcome outcome;
    if (call.event == HookEvent::ToolExecuteBefore) outcome.block_reason = "reading is off today";
    return outcome;
  };
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::answer("  looks good\n"));
  tool_api::SpawnOutput out = must(host()->spawn(request("reviewer", "review a")));
  EXPECT_EQ(out.text, "  looks good\n");
  const auto row = must(db.session_get(out.session_id));
  EXPECT_EQ(row.parent_session_id, session);
  EXPECT_EQ(row.agent, "reviewer");
  // The user's guard rail held inside the child.
  const auto ends = sink->of<payload::ToolExecEnd>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].summary.find("reading is off today"), std::string::npos);
  for (const StreamEvent& event : sink->events()) EXPECT_EQ(event.agent.name, "reviewer");
  EXPECT_EQ(sink->events().front().agent.parent_agent_id, session.to_string());
}

// The parent's turn-lifecycle hooks are the parent's business: a finishing hook that asks for another
// look would otherwise send every child round again.
TEST_F(SubAgentTest, AChildSkipsTheParentsTurnLifecycleHooks) {
  hooks->answer = [](const HookCall& call) {
    HookOutcome outcome;
    if (call.event == HookEvent::TurnFinishBefore) outcome.contexts.push_back("check the tests once more");
    return outcome;
  };
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::answer("looks good"));
  server.push(sse::answer("looked again"));
  tool_api::SpawnOutput out = must(host()->spawn(request("reviewer", "review a")));
  EXPECT_EQ(out.text, "looks good");
  EXPECT_EQ(server.bodies().size(), 2u);
  std::vector<std::string> events;
  for (const auto& [event, payload] : hooks->calls) events.push_back(event);
  EXPECT_EQ(events, (std::vector<std::string>{"tool.execute.before", "tool.execute.after"}));
}

TEST_F(SubAgentTest, RefusalsAndTheNoTextMessage) {
  auto h = host();
  const std::size_t before = session_count();
  auto deep = h->spawn_from(2, request("reviewer", "x"));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "sub-agents may nest 2 deep; `reviewer` would be 3");
  EXPECT_EQ(h->spawn(request("Reviewer", "x")).error(), "unknown agent `Reviewer`. Available: reviewer");
  EXPECT_EQ(session_count(), before);

  server.push(sse::text(" \n ") + sse::finish("length") + sse::done());
  tool_api::SpawnOutput out = must(h->spawn(request("reviewer", "x")));
  EXPECT_EQ(out.text,
            "`reviewer` finished with status Incomplete(MaxOutputTokens) and produced no text. Its transcript "
            "is in session " +
                out.session_id.to_string() + ".");
}

TEST_F(SubAgentTest, ABackgroundChildReportsItsSessionAndEndThroughTheLink) {
  auto link = std::make_shared<AgentTaskLink>();
  tool_api::SpawnRequest r = request("reviewer", "x");
  r.link = link;
  r.background = true;
  server.push(sse::answer("done in the background"));
  tool_api::SpawnOutput out = must(host()->spawn(r));
  const AgentTaskLink::State state = link->state();
  const auto* ended = std::get_if<AgentTaskLink::Ended>(&state);
  ASSERT_NE(ended, nullptr);
  EXPECT_TRUE(ended->was_running);
  EXPECT_EQ(out.text, "done in the background");
}

// A background child outlives its parent's turn and the lock that turn held: its writes are not fenced by that
// lock, as the parent turn's own are.
TEST_F(SubAgentTest, ABackgroundChildStoresItsTurnAfterItsParentsLockIsGone) {
  svc->store =
      db.fenced(std::make_shared<const store::WriteFence>(session, common::HolderId::generate(), std::stop_source{}));
  tool_api::SpawnRequest r = request("reviewer", "x");
  r.link = std::make_shared<AgentTaskLink>();
  r.background = true;
  server.push(sse::answer("done in the background"));
  tool_api::SpawnOutput out = must(host()->spawn(r));
  EXPECT_EQ(out.text, "done in the background");
  EXPECT_EQ(must(db.with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
              auto stmt = conn.prepare("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%done in the background%'");
              if (!stmt) return std::unexpected(stmt.error());
              if (auto stepped = stmt->step(); !stepped) return std::unexpected(stepped.error());
              return stmt->int64(0);
            })),
            1);
}

// A child that keeps delegating is stopped at the depth limit through the spawner it was given, and every
// level still answers.
TEST_F(SubAgentTest, ChildrenThatKeepDelegatingStopAtTheDepthLimit) {
  std::vector<std::string> refusals;
  svc->tools.insert(std::make_shared<testing::FakeTool>(
      "delegate", "{}", tool_api::ToolEffect::ReadOnly,
      [&](const tool_api::ToolContext& context, std::string_view) -> tool_api::ToolResult {
        auto out = context.agents->spawn(
            tool_api::SpawnRequest{"reviewer", "go deeper", {}, context.cancel, context.session_id});
        if (!out) {
          refusals.push_back(out.error());
          return tool_api::ToolOutput::failed(out.error());
        }
        return tool_api::ToolOutput::text(out->text);
      }));
  server.push(sse::call("d1", "delegate", "{}"));  // depth 1 delegates
  server.push(sse::call("d2", "delegate", "{}"));  // depth 2 tries, refused
  server.push(sse::answer("leaf"));
  server.push(sse::answer("mid"));
  tool_api::SpawnOutput out = must(host()->spawn(request("reviewer", "start")));
  EXPECT_EQ(out.text, "mid");
  EXPECT_EQ(refusals, std::vector<std::string>{"sub-agents may nest 2 deep; `reviewer` would be 3"});
  EXPECT_EQ(sink->of<payload::TurnEnd>().size(), 2u);
  EXPECT_EQ(server.bodies().size(), 4u);
}

// The user watches the turn that delegated: a question two generations down waits there, and its entries
// stay in the asking child's own session.
TEST_F(SubAgentTest, AGrandchildsQuestionWaitsInTheUsersTurn) {
  auto screen = std::make_shared<testing::ScriptedHost>();
  screen->answers.push_back(transcript::InteractionDecision{transcript::interaction_decision::Allow{}});
  svc->interactions = screen;
  policy->verdicts["read"] =
      policy_verdict::Ask{transcript::interaction_body::Permission{.tool = "read", .args_preview = "a", .reason = "r"}};
  svc->tools.insert(std::make_shared<testing::FakeTool>(
      "delegate", "{}", tool_api::ToolEffect::ReadOnly,
      [&](const tool_api::ToolContext& context, std::string_view) -> tool_api::ToolResult {
        auto out = context.agents->spawn(tool_api::SpawnRequest{.agent = "reviewer",
                                                                .task = "go deeper",
                                                                .cancel = context.cancel,
                                                                .parent_session_id = context.session_id,
                                                                .turn_id = context.turn_id});
        return out ? tool_api::ToolOutput::text(out->text) : tool_api::ToolOutput::failed(out.error());
      }));
  server.push(sse::call("d1", "delegate", "{}"));
  server.push(sse::call("r1", "read", R"({"path":"a"})"));
  server.push(sse::answer("leaf"));
  server.push(sse::answer("mid"));
  tool_api::SpawnRequest r = request("reviewer", "start");
  r.turn_id = turn;
  EXPECT_EQ(must(host()->spawn(r)).text, "mid");
  ASSERT_EQ(screen->requests.size(), 1u);
  const InteractionRequest& asked = screen->requests[0];
  EXPECT_EQ(asked.session_id, session);
  EXPECT_EQ(asked.turn_id, turn);
  ASSERT_TRUE(asked.stored_in);
  const auto grandchild = must(db.session_get(asked.stored_in->session_id));
  ASSERT_TRUE(grandchild.parent_session_id);
  EXPECT_NE(*grandchild.parent_session_id, session);
  EXPECT_EQ(must(db.session_get(*grandchild.parent_session_id)).parent_session_id, session);
}

}  // namespace
}  // namespace vantro::agent
