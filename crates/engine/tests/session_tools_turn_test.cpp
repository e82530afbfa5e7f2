// The conversation tools in a whole turn of the dispatcher against a loopback chat-completions server: the
// model asks the user (answered through the interaction), loads a skill, hands a task to a foreground
// sub-agent whose own turn runs against the same server, and shows a widget whose stored source is read back.
#include <gtest/gtest.h>

#include <thread>

#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/state_fixture.hpp>
#include "../src/skills/catalog.hpp"
#include "fake_credentials.hpp"
#include "fake_provider.hpp"
#include "vantro/agent/sub_agent.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/engine/tool_set_assembly.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/permissions/interactions.hpp"

namespace vantro::engine {
namespace {

namespace mp = transcript::message_part;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;

class HubSink final : public agent::EventSink {
 public:
  explicit HubSink(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  void emit(agent::StreamEvent event) override { hub_->emit(std::move(event)); }

 private:
  std::shared_ptr<Hub> hub_;
};

// Every call is allowed: the permission policy is not what this turn is about.
class AllowAll final : public agent::PolicyEvaluator {
 public:
  agent::PolicyVerdict evaluate(const agent::PolicyRequest&, std::stop_token) override {
    return agent::policy_verdict::Allow{};
  }
  void grant(const agent::PolicyRequest&, transcript::GrantScope) override {}
};

class SessionToolsTurnTest : public state::test_support::DbTest {
 protected:
  SessionToolsTurnTest() {
    test_support::use_fake_provider(*snapshot, chat.base_url());
    std::filesystem::create_directories(ws.path);
    dir.write("data/skills/deploy/SKILL.md", "---\ndescription: Ship it\n---\nRun the deploy script.\n");
  }

  // The turn gets the built-in tools, the skills of the home folder and a host with one sub-agent.
  TurnExtras prepare(const TurnSetup& setup) {
    TurnExtras extras;
    extras.tools = builtin_tool_set();
    extras.skills = std::make_shared<skills::SkillCatalog>(dirs, setup.session.workspace_id, setup.workspace_root);
    auto routed = router->select_model(common::Purpose::agent_named("general"), std::nullopt);
    EXPECT_TRUE(routed) << (routed ? "" : routed.error().message());
    if (!routed) return extras;
    agent::TurnToolHost::Setup host;
    host.agents.emplace("general", agent::AgentDefinition{routed->model, routed->client, {}, std::nullopt, {}});
    host.services = services;
    host.sink = std::make_shared<HubSink>(hub);
    host.cwd = setup.cwd;
    host.tools = extras.tools;
    extras.spawner = agent::TurnToolHost::make(std::move(host));
    return extras;
  }

  std::unique_ptr<Dispatcher> dispatcher() {
    services->objects = std::shared_ptr<const objects::ObjectStore>(&objects, [](const objects::ObjectStore*) {});
    services->interactions = std::make_shared<LoopInteractions>(interactions);
    services->policy = std::make_shared<AllowAll>();
    DispatcherOptions options;
    options.attachments_dir = dir.path() / "attachments";
    options.prepare = [this](const TurnSetup& setup) { return prepare(setup); };
    return std::make_unique<Dispatcher>(services, hub, router, locks, workspace_directory(db), interactions,
                                        std::move(options));
  }

  // Answers the first question the turn puts to the user with `text`.
  void answer_question(const std::string& text) {
    std::vector<std::string> waiting;
    while ((waiting = interactions->pending(session_id)).empty()) std::this_thread::yield();
    common::FormAnswer answer;
    answer.values["answer"] = common::FieldValue{common::FieldValue::Text{text}};
    ASSERT_TRUE(interactions->answer(session_id, waiting.front(), transcript::InteractionDecision{answer}));
  }

  vantro::testing::ScriptedChatServer chat;
  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  config::AppDirs dirs{dir.path() / "config", dir.path() / "data", dir.path() / "state", dir.path() / "cache"};
  std::shared_ptr<agent::RunServices> services = std::make_shared<agent::RunServices>(db);
  std::shared_ptr<Router> router = std::make_shared<Router>(
      [this] { return snapshot; },
      std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:fake", "key"}}),
      llm::make_curl_transport());
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<permissions::InteractionRegistry> interactions =
      std::make_shared<permissions::InteractionRegistry>([](const permissions::InteractionNotice&) {});
  std::shared_ptr<const SessionLock> locks = std::make_shared<const SessionLock>(db, "test");
  store::WorkspaceRow ws = workspace();
  common::SessionId session_id = session(ws.workspace_id).session_id;
};

TEST_F(SessionToolsTurnTest, ATurnAsksTheUserLoadsASkillDelegatesAndShowsAWidget) {
  auto d = dispatcher();
  chat.push(sse::call("q", "ask_user", R"({"question":"Which colour?"})"));
  chat.push(sse::tool_call(0, "s", "skill", R"({"name":"/deploy","args":"prod"})") +
            sse::tool_call(1, "l", "load_tool", R"({"names":["widget"]})") + sse::finish("tool_calls") + sse::done());
  chat.push(sse::call("a", "create_agent", R"({"agent":"general","task":"count the files"})"));
  chat.push(sse::answer("the child counted 3 files"));
  chat.push(sse::call("w", "widget", R"({"title":"Files","html":"<p>3</p>","libraries":["chart"]})"));
  chat.push(sse::answer("all done"));

  auto ack = d->submit(api::Submission{"client", session_id.to_string(), "r1", {mp::Text{"go"}}, api::Delivery::queue});
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  const auto* accepted = std::get_if<api::submit_ack::Accepted>(&*ack);
  ASSERT_TRUE(accepted && accepted->started_turn_id);
  answer_question("blue");
  d->wait_idle();

  const auto turn = must(common::TurnId::from_str(*accepted->started_turn_id));
  auto state = must(d->turn_state(turn));
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});
  const auto bodies = chat.bodies();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_NE(bodies[1].find(R"("content":"blue")"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find(R"(Loaded skill \"deploy\" from )"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[2].find("with arguments \\\"prod\\\""), std::string::npos);
  // The child's own turn reads the delegated task; its answer is the parent's tool result.
  EXPECT_NE(bodies[3].find("count the files"), std::string::npos) << bodies[3];
  EXPECT_NE(bodies[4].find("the child counted 3 files"), std::string::npos) << bodies[4];
  EXPECT_NE(bodies[5].find(R"(Rendered widget \"Files\" (360px) with offline chart.)"), std::string::npos) << bodies[5];

  std::optional<transcript::tool_display::Widget> widget;
  std::optional<transcript::tool_display::Agent> agent_card;
  for (const auto& sequenced : hub->subscribe_session_since(session_id.to_string(), 0).replay) {
    const auto& event = sequenced.event->event;
    if (event.turn_id != turn.to_string()) continue;
    const auto* end = std::get_if<agent::payload::ToolExecEnd>(&event.payload);
    if (end == nullptr) continue;
    for (const auto& display : end->display) {
      if (const auto* w = std::get_if<transcript::tool_display::Widget>(&display)) widget = *w;
      if (const auto* a = std::get_if<transcript::tool_display::Agent>(&display)) agent_card = *a;
    }
  }
  ASSERT_TRUE(agent_card);
  EXPECT_EQ(agent_card->agent, "general");
  EXPECT_NE(agent_card->session_id, session_id.to_string());
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->libraries, std::vector<std::string>{"chart"});
  auto reader = must(objects.open(must(objects::ObjectId::from_str(widget->object))));
  std::string stored(256, '\0');
  stored.resize(must(reader->read(stored)));
  EXPECT_EQ(stored, R"({"version":1,"html":"<p>3</p>","css":"","javascript":""})");
}

}  // namespace
}  // namespace vantro::engine
