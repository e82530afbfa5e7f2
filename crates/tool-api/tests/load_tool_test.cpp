#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_tool.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/registry/tool_registry.hpp"

namespace vantro::tool_api {
namespace {

using fakes::fake;

const std::string kLoaded =
    ". They are available starting with the next model round and stay loaded for the rest of the session.";

class LoadToolTest : public ::testing::Test {
 protected:
  LoadToolTest() {
    ToolSet set;
    set.insert(fake({.name = "shell", .effect = ToolEffect::SideEffect}));
    set.insert(fake({.name = "calculator",
                     .deferred = true,
                     .guidance = DeferredGuidance{"when", "Name the operation.", {}, {{"{}", "say what to do"}}}}));
    set.insert(fake({.name = "db", .deferred = true}));
    set.insert(fake({.name = "widget", .deferred = true}));
    registry_ = std::make_unique<ToolRegistry>(ToolRegistry::create(set, std::nullopt, true));
  }

  ToolResult load(std::string_view arguments) { return registry_->load_tool()->execute(ctx_, arguments); }

  std::unique_ptr<ToolRegistry> registry_;
  ToolContext ctx_;
};

TEST_F(LoadToolTest, DescribesItself) {
  const Tool& tool = *registry_->load_tool();
  ToolDefinition def = tool.definition();
  EXPECT_EQ(def.name, "load_tool");
  EXPECT_EQ(def.description.size(), 217u);
  EXPECT_EQ(codec::to_json(def.input_schema),
            R"({"type":"object","properties":{"names":{"type":"array","items":{"type":"string"},"minItems":1,)"
            R"("uniqueItems":true}},"required":["names"],"additionalProperties":false})");
  EXPECT_FALSE(tool.modifies_workspace());
  EXPECT_FALSE(tool.is_deferred());
  EXPECT_EQ(tool.identity().effect, ToolEffect::ReadOnly);
}

TEST_F(LoadToolTest, LoadsNewNamesOnceWithTheirGuidance) {
  auto first = load(R"({"names":["calculator","calculator"]})");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->outcome, ToolOutcome::Ok);
  EXPECT_EQ(first->joined_text(), "Loaded tool definitions: calculator" + kLoaded +
                                      "\n\nHow to call them:\n- `calculator`: Name the operation.\n"
                                      "  - avoid: `{}` \u2014 say what to do");
  EXPECT_EQ(first->notes, std::vector<std::string>{"calculator"});
  EXPECT_NE(registry_->get("calculator"), nullptr);

  auto second = load(R"({"names":["calculator","db"],"reason":"ignored"})");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->joined_text(), "Loaded tool definitions: db" + kLoaded);
  EXPECT_EQ(second->notes, std::vector<std::string>{"db"});

  auto again = load(R"({"names":["db"]})");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->outcome, ToolOutcome::Ok);
  EXPECT_EQ(again->joined_text(), "All requested tool definitions were already loaded.");
  EXPECT_TRUE(again->notes.empty());
}

TEST_F(LoadToolTest, RefusesWithoutLoadingAnything) {
  struct Case {
    std::string arguments;
    std::string text;
  };
  const Case cases[] = {
      {R"({"names":["shell","widget","nope"]})",
       "cannot load unknown or eager tool(s): shell, nope. Deferred tools: calculator, db, widget"},
      {R"({"names":[]})", "`names` must contain at least one deferred tool"},
  };
  for (const Case& c : cases) {
    auto r = load(c.arguments);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, ToolOutcome::Failed);
    EXPECT_EQ(r->joined_text(), c.text);
  }

  const std::pair<std::string, std::string> invalid[] = {
      {"", "invalid arguments: missing field `names` at line 1 column 2"},
      {R"({"names":"db"})", "invalid arguments: invalid type: string \"db\", expected a sequence at line 1 column 13"},
      {R"({"names":null})", "invalid arguments: invalid type: null, expected a sequence at line 1 column 13"},
      {"[]", "invalid arguments: invalid length 0, expected struct LoadArgs with 1 element at line 1 column 2"},
  };
  for (const auto& [arguments, message] : invalid) {
    auto r = load(arguments);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_EQ(registry_->offered_names(), (std::vector<std::string>{"shell", "load_tool"}));
}

TEST_F(LoadToolTest, ConcurrentCallsReportANameOnce) {
  std::atomic<int> reported{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = load(R"({"names":["widget"]})");
      if (r && !r->notes.empty()) ++reported;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(reported.load(), 1);
}

}  // namespace
}  // namespace vantro::tool_api
