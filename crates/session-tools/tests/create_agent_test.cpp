// create_agent over a recording spawner and task runtime: the checks in order, the foreground result with
// its display, and the background start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "vantro/tool_api/task_runtime.hpp"

namespace vantro::session_tools::testing {
namespace {

constexpr std::string_view kTaskId = "0190a8f2-7c1e-7abc-8def-0123456789ab";

class Spawner final : public tool_api::AgentSpawner {
 public:
  std::expected<tool_api::SpawnOutput, std::string> spawn(tool_api::SpawnRequest request) override {
    requests.push_back(std::move(request));
    if (failure) return std::unexpected(*failure);
    return tool_api::SpawnOutput{answer, child};
  }
  std::vector<std::string> agents() const override { return names; }
  std::vector<std::string> names{"reviewer", "general"};
  std::string answer = "all good";
  common::SessionId child = common::SessionId::generate();
  std::optional<std::string> failure;
  std::vector<tool_api::SpawnRequest> requests;
};

class Runtime final : public tool_api::TaskRuntime {
 public:
  std::expected<std::string, std::string> spawn_agent(tool_api::SpawnRequest request,
                                                      std::shared_ptr<tool_api::AgentSpawner> by) override {
    requests.push_back(std::move(request));
    spawner = std::move(by);
    if (failure) return std::unexpected(*failure);
    return std::string(kTaskId);
  }
  std::expected<std::string, std::string> start_process(tool_api::ProcessTaskRequest,
                                                        tool_api::ProcessHandoff) override {
    return std::unexpected("not here");
  }
  std::vector<tool_api::SpawnRequest> requests;
  std::shared_ptr<tool_api::AgentSpawner> spawner;
  std::optional<std::string> failure;
};

class CreateAgent : public tool_api::testing::ToolFixture<session_tools> {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    ctx_.session_id = common::SessionId::generate();
    ctx_.turn_id = common::TurnId::generate();
    ctx_.call_id = "call-7";
    ctx_.agents = spawner_;
    ctx_.tasks = runtime_;
  }
  std::shared_ptr<Spawner> spawner_ = std::make_shared<Spawner>();
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
};

TEST_F(CreateAgent, AForegroundAgentAnswersWithItsTextAndOneAgentDisplay) {
  std::stop_source turn;
  ctx_.cancel = turn.get_token();
  auto out = call("create_agent", R"({"agent":" reviewer ","task":"  read the diff  "})");
  EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_EQ(text_of(out), "all good");
  ASSERT_EQ(out.displays.size(), 1u);
  const tool_api::ToolDisplay card = transcript::tool_display::Agent{"reviewer", spawner_->child.to_string()};
  EXPECT_EQ(out.displays[0], card);
  ASSERT_EQ(spawner_->requests.size(), 1u);
  const auto& request = spawner_->requests[0];
  EXPECT_EQ(request.agent, "reviewer");
  EXPECT_EQ(request.task, "read the diff");
  EXPECT_EQ(request.parent_session_id, ctx_.session_id);
  EXPECT_EQ(request.turn_id, ctx_.turn_id);
  EXPECT_FALSE(request.background);
  EXPECT_FALSE(request.link);
  // Cancelling the caller reaches the sub-agent.
  turn.request_stop();
  EXPECT_TRUE(request.cancel.stop_requested());

  spawner_->answer = std::string(40, 'x');
  ctx_.max_result_chars = 10;
  const std::string cut = text_of(call("create_agent", R"({"agent":"general","task":"t"})"));
  EXPECT_NE(cut.find("The omitted part is not retrievable."), std::string::npos) << cut;

  spawner_->failure = "sub-agents may nest 2 deep; `general` would be 3";
  auto failed = call("create_agent", R"({"agent":"general","task":"t"})");
  EXPECT_EQ(failed.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(text_of(failed), "sub-agent general failed: sub-agents may nest 2 deep; `general` would be 3");
  EXPECT_TRUE(failed.displays.empty());
}

TEST_F(CreateAgent, ABackgroundAgentStartsAsATaskAndReturnsAtOnce) {
  auto out = call("create_agent", R"({"agent":"reviewer","task":"t","background":true})");
  EXPECT_EQ(text_of(out), fmt::format("Sub-agent reviewer started in background as task {}. You will be notified when "
                                      "it finishes — its conclusion arrives with the notification; do not poll.",
                                      kTaskId));
  EXPECT_TRUE(out.displays.empty());
  EXPECT_TRUE(spawner_->requests.empty());
  ASSERT_EQ(runtime_->requests.size(), 1u);
  EXPECT_TRUE(runtime_->requests[0].background);
  EXPECT_EQ(runtime_->requests[0].call_id, "call-7");
  EXPECT_EQ(runtime_->spawner, spawner_);

  runtime_->failure = "this conversation already has 4 active background agents; wait for one or stop it first";
  EXPECT_EQ(error_of("create_agent", R"({"agent":"reviewer","task":"t","background":true})"), *runtime_->failure);
}

TEST_F(CreateAgent, ChecksRunInOrderAndStartNothing) {
  struct Case {
    std::string args;
    std::string text;
  };
  const std::vector<Case> failed{
      {R"({"agent":" ","task":" "})", "agent is required"},
      {R"({"agent":"reviewer","task":" \t"})", "task is required"},
      {R"({"agent":"Reviewer","task":"t","background":true})",
       "no sub-agent named Reviewer. Available: reviewer, general"},
  };
  for (const Case& c : failed) {
    auto out = call("create_agent", c.args);
    EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Failed) << c.args;
    EXPECT_EQ(text_of(out), c.text);
  }
  spawner_->names.clear();
  EXPECT_EQ(text_of(call("create_agent", R"({"agent":"x","task":"t"})")), "no sub-agent named x. Available: (none)");
  EXPECT_TRUE(spawner_->requests.empty());
  EXPECT_TRUE(runtime_->requests.empty());

  spawner_->names = {"reviewer"};
  ctx_.tasks.reset();
  EXPECT_EQ(text_of(call("create_agent", R"({"agent":"nope","task":"t","background":true})")),
            "no sub-agent named nope. Available: reviewer");
  EXPECT_EQ(error_of("create_agent", R"({"agent":"reviewer","task":"t","background":true})"),
            "not available in this run: background agents require a task runtime");
  ctx_.agents.reset();
  EXPECT_EQ(error_of("create_agent", R"({"agent":"reviewer","task":"t"})"),
            "not available in this run: create_agent requires an agent runtime");
  EXPECT_EQ(error_of("create_agent", R"({"agent":"reviewer"})").rfind("invalid arguments: missing field `task`", 0),
            0u);
}

}  // namespace
}  // namespace vantro::session_tools::testing
