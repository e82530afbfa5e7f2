// The engine's answers for the tools it builds around its own objects, and their guidance texts.

#include "vantro/engine/engine_built_tools.hpp"

#include <gtest/gtest.h>

namespace vantro::engine {
namespace {

using tool_api::ToolEffect;

class Body final : public tool_api::Tool {
 public:
  Body(std::string name, ToolEffect effect, bool available)
      : name_(std::move(name)), effect_(effect), available_(available) {}
  tool_api::ToolIdentity identity() const override { return {name_, tool_api::kBuiltinSource, effect_}; }
  bool is_available() const override { return available_; }
  // The engine's answers must win over whatever a body says.
  std::optional<std::string_view> extension_group() const override { return "body"; }
  bool primary_run_only() const override { return true; }
  bool is_deferred() const override { return false; }
  tool_api::ToolDefinition definition() const override { return {name_, "body of " + name_, {}}; }
  tool_api::ToolResult execute(const tool_api::ToolContext&, std::string_view) const override {
    return std::unexpected(tool_api::ToolError::failed(name_));
  }

 private:
  std::string name_;
  ToolEffect effect_;
  bool available_;
};

TEST(EngineBuiltToolsTest, EachToolAnswersFromTheEngineTable) {
  struct Case {
    const char* name;
    ToolEffect effect;
    bool body_available;
    bool available;
    std::optional<std::string_view> group;
    bool primary_only;
    bool workspace;
    bool deferred;
    bool guidance;
  } cases[] = {
      {"db", ToolEffect::SideEffect, false, false, std::nullopt, false, false, true, true},
      {"connections", ToolEffect::ReadOnly, true, true, std::nullopt, false, false, true, true},
      {"media_info", ToolEffect::ReadOnly, true, true, "media", false, false, true, false},
      {"media_process", ToolEffect::Write, false, false, "media", false, true, true, true},
      {"speech_transcribe", ToolEffect::Write, true, true, "speech", false, true, true, true},
      {"speech_synthesize", ToolEffect::Write, false, true, std::nullopt, false, true, true, true},
      {"memory_update", ToolEffect::Write, false, true, std::nullopt, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuiltTool tool(std::make_shared<Body>(c.name, c.effect, c.body_available));
    EXPECT_EQ(tool.identity().name, c.name);
    EXPECT_EQ(tool.is_available(), c.available);
    EXPECT_EQ(tool.extension_group(), c.group);
    EXPECT_EQ(tool.primary_run_only(), c.primary_only);
    EXPECT_EQ(tool.modifies_workspace(), c.workspace);
    EXPECT_EQ(tool.is_deferred(), c.deferred);
    EXPECT_EQ(tool.guidance().has_value(), c.guidance);
    EXPECT_EQ(tool.definition().description, std::string("body of ") + c.name);
  }
}

TEST(EngineBuiltToolsTest, GuidanceTextsAndTheirOrder) {
  auto db = engine_tool_guidance("db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->when_to_use.substr(0, 58), "Reach for this when the answer depends on what is actually");
  EXPECT_NE(db->when_to_use.find("test database \u2014 its schema"), std::string_view::npos);
  ASSERT_EQ(db->examples.size(), 3u);
  EXPECT_EQ(db->examples[0], R"({"operation":"list_connections"})");
  EXPECT_EQ(db->examples[2], R"({"operation":"query","connection_id":"01900000-0000-7000-8000-000000000001",)"
                             R"("sql":"SELECT id, name FROM users LIMIT 5","limit":5})");
  ASSERT_EQ(db->avoid.size(), 2u);
  EXPECT_EQ(db->avoid[1].fix, "connection details and secrets are never tool input");

  auto connections = engine_tool_guidance("connections");
  ASSERT_TRUE(connections);
  EXPECT_EQ(connections->examples,
            (std::vector<std::string_view>{"{}", R"({"kind":"object_storage"})", R"({"kind":"cloud_account"})"}));
  EXPECT_EQ(connections->avoid[1].call, R"({"kind":"s3"})");

  auto speech = engine_tool_guidance("speech_synthesize");
  ASSERT_TRUE(speech);
  EXPECT_EQ(speech->how_to_use,
            "Choose WAV output; use media_process afterwards only when another audio format is required.");
  EXPECT_EQ(engine_tool_guidance("media_info"), std::nullopt);
  EXPECT_EQ(engine_tool_guidance("memory_update"), std::nullopt);
}

TEST(EngineBuiltToolsTest, RegistrationReplacesThePlainDbEvenWithoutABody) {
  tool_api::ToolSet set;
  set.insert(std::make_shared<Body>("db", ToolEffect::SideEffect, false));
  set.insert(std::make_shared<Body>("read_file", ToolEffect::ReadOnly, true));
  register_engine_tools(set, {});
  EXPECT_EQ(set.find("db"), nullptr);

  register_engine_tools(set, {.db = std::make_shared<Body>("db", ToolEffect::SideEffect, true),
                              .memory_update = std::make_shared<Body>("memory_update", ToolEffect::Write, true)});
  ASSERT_NE(set.find("db"), nullptr);
  EXPECT_TRUE(set.find("db")->is_available());
  EXPECT_TRUE(set.find("db")->guidance());
  EXPECT_TRUE(set.find("memory_update")->primary_run_only());
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace vantro::engine
