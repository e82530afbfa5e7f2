// Thinking decision, effort flooring and the writers' budget and generic-dialect cases.

#include "chat_support.hpp"
#include "vantro/llm/chat/thinking.hpp"

namespace vantro::llm::chat {
namespace {

using config::Effort;
using testing::parse;

TEST(ChatThinking, DecisionTable) {
  struct Case {
    ThinkingMode mode;
    bool supported, can_disable;
    ThinkingAction action;
    std::vector<std::string> warnings;
  };
  const std::string floored = "thinking cannot be fully disabled on this model; floored to the lowest tier";
  const std::vector<Case> cases = {
      {ThinkingMode::Default, true, false, ThinkingAction::Omit, {}},
      {ThinkingMode::Default, false, false, ThinkingAction::Omit, {}},
      {ThinkingMode::On, true, false, ThinkingAction::Enable, {}},
      {ThinkingMode::On, false, true, ThinkingAction::Omit, {"thinking requested but the model does not support it"}},
      {ThinkingMode::Off, false, false, ThinkingAction::Omit, {}},
      {ThinkingMode::Off, true, true, ThinkingAction::Disable, {}},
      {ThinkingMode::Off, true, false, ThinkingAction::Floor, {floored}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::vector<std::string> warnings;
    const ThinkingIntent intent{c.mode, Effort::High, 5000};
    EXPECT_EQ(decide_thinking(intent, {c.supported, c.can_disable, {}, false}, warnings), c.action);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(ChatThinking, FloorEffortTakesTheHighestLevelBelowElseTheLowest) {
  struct Case {
    Effort requested;
    std::vector<Effort> efforts;
    Effort expected;
  };
  const std::vector<Case> cases = {
      {Effort::Medium, {Effort::High, Effort::Max}, Effort::High},
      {Effort::Xhigh, {Effort::Max, Effort::High}, Effort::High},
      {Effort::Minimal, {Effort::Low, Effort::Medium, Effort::High}, Effort::Low},
      {Effort::Medium, {Effort::High, Effort::Low, Effort::Low}, Effort::Low},
      {Effort::Max, {Effort::Max}, Effort::Max},
  };
  for (const auto& c : cases) EXPECT_EQ(floor_effort(c.requested, c.efforts), c.expected);
}

// Budget rules that the golden body table (which has no budget_tokens) does not reach.
TEST(ChatThinking, BudgetsOfDashScopeAndOpenRouter) {
  const DialectData none;
  config::ThinkingCapability budget{true, true, {}, true};
  std::vector<std::string> warnings;
  auto dash = [&](std::optional<Effort> effort, std::optional<std::uint32_t> tokens, bool has_budget) {
    budget.budget = has_budget;
    return codec::to_json(dashscope_thinking_params(none, {ThinkingMode::On, effort, tokens}, budget, warnings));
  };
  EXPECT_EQ(dash(Effort::Max, 3000, true), R"({"enable_thinking":true,"thinking_budget":3000})");
  EXPECT_EQ(dash(Effort::Xhigh, std::nullopt, true), R"({"enable_thinking":true,"thinking_budget":49152})");
  EXPECT_EQ(dash(std::nullopt, std::nullopt, true), R"({"enable_thinking":true})");
  EXPECT_EQ(dash(Effort::Max, 3000, false), R"({"enable_thinking":true})");

  const auto router =
      openrouter_reasoning_params(none, {ThinkingMode::On, Effort::High, 2048}, {true, true, {}, false}, warnings);
  EXPECT_EQ(codec::to_json(router), R"({"reasoning":{"enabled":true,"max_tokens":2048}})");
  const auto both = openrouter_reasoning_params(none, {ThinkingMode::On, Effort::Medium, 10},
                                                {true, true, {Effort::High}, false}, warnings);
  EXPECT_EQ(codec::to_json(both), R"({"reasoning":{"enabled":true,"effort":"high","max_tokens":10}})");
  EXPECT_TRUE(warnings.empty());
}

TEST(ChatThinking, GenericDialectObjectsFieldAndMap) {
  DialectData dialect;
  dialect.thinking_on = parse(R"({"think":true,"reasoning_effort":"none"})");
  dialect.thinking_off = parse(R"({"think":false})");
  dialect.effort_field = "reasoning_effort";
  dialect.effort_map[Effort::High] = parse(R"({"reasoning_effort":"HIGH","budget":9})");
  dialect.effort_map[Effort::Low] = parse("5");
  const config::ThinkingCapability can_off{true, true, {Effort::Low, Effort::High}, false};
  const config::ThinkingCapability always_on{true, false, {Effort::Low, Effort::High}, false};

  struct Case {
    ThinkingIntent intent;
    config::ThinkingCapability capability;
    std::string body;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {{ThinkingMode::Default, Effort::High, {}}, can_off, "{}", 0},
      {{ThinkingMode::On, std::nullopt, {}}, can_off, R"({"think":true,"reasoning_effort":"none"})", 0},
      // The map entry wins over the effort field; the requested xhigh floors to high.
      {{ThinkingMode::On, Effort::Xhigh, {}}, can_off, R"({"think":true,"reasoning_effort":"HIGH","budget":9})", 0},
      {{ThinkingMode::Off, Effort::High, {}}, can_off, R"({"think":false})", 0},
      // Off on a model that cannot: built from thinking_on, effort applied, the floor warning.
      {{ThinkingMode::Off, Effort::Medium, {}}, always_on, R"({"think":true,"reasoning_effort":"low"})", 2},
      {{ThinkingMode::On, Effort::High, {}}, {true, true, {}, false}, R"({"think":true,"reasoning_effort":"none"})", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(codec::to_json(generic_effort_params(dialect, c.intent, c.capability, warnings)), c.body);
    EXPECT_EQ(warnings.size(), c.warnings) << c.body;
  }

  dialect.thinking_on = Json("on");
  std::vector<std::string> warnings;
  EXPECT_EQ(codec::to_json(generic_effort_params(dialect, {ThinkingMode::On, Effort::High, {}}, can_off, warnings)),
            R"({"reasoning_effort":"HIGH","budget":9})");
  EXPECT_EQ(warnings, std::vector<std::string>{"generic dialect thinking_on/off must be a JSON object; ignored"});
}

}  // namespace
}  // namespace vantro::llm::chat
