// The provider request of a round.
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "vantro/agent/round_request.hpp"

namespace vantro::agent {
namespace {

using testing::must;

class RoundRequestTest : public testing::LoopTest {};

TEST_F(RoundRequestTest, TheRequestCarriesTheProjectionToolsSystemTextsAndCacheMarks) {
  store::NewEntry entry;
  entry.session_id = session;
  entry.turn_id = turn;
  entry.turn_seq = 1;
  entry.kind = transcript::EntryKind::User;
  entry.data = R"({"type":"text","text":"hello"})";
  must(db.entry_append(entry, *objects));

  tool_api::ToolSet set;
  set.insert(testing::echo_tool("read", tool_api::ToolEffect::ReadOnly, R"({"type":"object"})"));
  RoundInput input = round_input(services(), set);
  auto options = std::make_shared<TurnOptions>(*input.options);
  options->system = {"be brief"};
  options->model.wire_model = "m-wire";
  options->model.default_params["temperature"] = codec::JsonDocument(0.5);
  options->thinking.mode = llm::ThinkingMode::Off;
  input.options = options;
  const auto round = common::RoundId::generate();

  const llm::ChatRequest request = must(build_round_request(input, round));
  ASSERT_EQ(request.messages.size(), 1U);
  EXPECT_EQ(std::get<transcript::TextPart>(request.messages[0].parts.at(0)).text, "hello");
  ASSERT_EQ(request.tools.size(), 1U);
  EXPECT_EQ(request.tools[0].name, "read");
  EXPECT_EQ(codec::to_json(request.tools[0].parameters), R"({"type":"object"})");
  ASSERT_EQ(request.system.size(), 1U);
  EXPECT_EQ(request.system[0].text, "be brief");
  EXPECT_EQ(request.model, "m-wire");
  EXPECT_EQ(request.meta.session_id, session.to_string());
  EXPECT_EQ(request.meta.turn_id, turn.to_string());
  EXPECT_EQ(request.meta.round_id, round.to_string());
  EXPECT_EQ(request.meta.purpose.as_str(), "main");
  EXPECT_TRUE(request.cache.tools);
  EXPECT_TRUE(request.cache.system);
  EXPECT_EQ(request.cache.messages, llm::CacheMessages::LatestUser);
  EXPECT_EQ(request.cache.prompt_key, session.to_string());
  EXPECT_EQ(codec::to_json(request.params.at("temperature")), "0.5");
  EXPECT_EQ(request.thinking.mode, llm::ThinkingMode::Off);
}

class DeferredTool final : public testing::FakeTool {
 public:
  explicit DeferredTool(std::string name)
      : FakeTool(std::move(name), "{}", tool_api::ToolEffect::ReadOnly,
                 [](const tool_api::ToolContext&, std::string_view) -> tool_api::ToolResult {
                   return tool_api::ToolOutput::text("ran");
                 }) {}
  bool is_deferred() const override { return true; }
};

std::vector<std::string> tool_names(const llm::ChatRequest& request) {
  std::vector<std::string> out;
  for (const auto& tool : request.tools) out.push_back(tool.name);
  return out;
}

// Rounds share one list of tools until a load changes what is offered; a second registry has its own.
TEST_F(RoundRequestTest, RoundsShareTheToolListUntilALoadChangesIt) {
  tool_api::ToolSet set;
  set.insert(testing::echo_tool("read"));
  set.insert(std::make_shared<DeferredTool>("widget"));
  RoundInput input = round_input(services(), set);
  auto registry = std::make_shared<tool_api::ToolRegistry>(tool_api::ToolRegistry::create(set, std::nullopt, true));
  input.registry = registry;

  const llm::ChatRequest first = must(build_round_request(input, common::RoundId::generate()));
  const llm::ChatRequest second = must(build_round_request(input, common::RoundId::generate()));
  EXPECT_EQ(tool_names(first), (std::vector<std::string>{"read", "load_tool"}));
  ASSERT_NE(first.tools.shared(), nullptr);
  EXPECT_EQ(second.tools.shared(), first.tools.shared());

  const std::vector<std::string> loaded{"widget"};
  registry->mark_loaded(loaded);
  const llm::ChatRequest third = must(build_round_request(input, common::RoundId::generate()));
  EXPECT_EQ(tool_names(third), (std::vector<std::string>{"read", "widget", "load_tool"}));

  tool_api::ToolSet other;
  other.insert(testing::echo_tool("grep"));
  input.registry = std::make_shared<tool_api::ToolRegistry>(tool_api::ToolRegistry::create(other, std::nullopt, true));
  EXPECT_EQ(tool_names(must(build_round_request(input, common::RoundId::generate()))),
            std::vector<std::string>{"grep"});
  input.registry = registry;
  EXPECT_EQ(tool_names(must(build_round_request(input, common::RoundId::generate()))), tool_names(third));
}

TEST_F(RoundRequestTest, UnreadableHistoryFailsTheRequestAsCorrupt) {
  store::NewEntry entry;
  entry.session_id = session;
  entry.turn_id = turn;
  entry.turn_seq = 1;
  entry.kind = transcript::EntryKind::AssistantText;
  entry.data = R"({"type":"text"})";
  must(db.entry_append(entry, *objects));
  auto request = build_round_request(round_input(services(), tool_api::ToolSet{}), common::RoundId::generate());
  ASSERT_FALSE(request);
  EXPECT_TRUE(request.error().get<LoopError::ContextCorrupt>()) << request.error().message();
}

}  // namespace
}  // namespace vantro::agent
