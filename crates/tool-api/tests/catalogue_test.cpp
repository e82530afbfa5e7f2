#include <gtest/gtest.h>

#include <set>

#include "fake_tool.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/registry/tool_registry.hpp"

namespace vantro::tool_api {
namespace {

using fakes::fake;

std::set<std::string> names_where(bool (*pick)(const CatalogueEntry&)) {
  std::set<std::string> out;
  for (const CatalogueEntry& e : builtin_tool_catalogue()) {
    if (pick(e)) out.emplace(e.name);
  }
  return out;
}

TEST(Catalogue, FlagsOfTheBuiltinTools) {
  EXPECT_EQ(names_where([](const CatalogueEntry&) { return true; }).size(), 32u);
  const std::set<std::string> deferred{"calculator",    "data_analyze",      "db",
                                       "widget",        "connections",       "media_info",
                                       "media_process", "speech_transcribe", "speech_synthesize"};
  EXPECT_EQ(names_where([](const CatalogueEntry& e) { return e.deferred; }), deferred);
  std::set<std::string> guided = deferred;
  guided.erase("media_info");
  guided.insert("time");
  EXPECT_EQ(names_where([](const CatalogueEntry& e) { return e.has_guidance; }), guided);
  EXPECT_EQ(names_where([](const CatalogueEntry& e) { return e.primary_run_only; }),
            std::set<std::string>{"memory_update"});
  // The workspace answer follows the effect except for the two overrides.
  EXPECT_EQ(
      names_where([](const CatalogueEntry& e) { return e.modifies_workspace != (e.effect != ToolEffect::ReadOnly); }),
      (std::set<std::string>{"db", "memory_update"}));
  EXPECT_EQ(catalogue_entry("speech_transcribe")->extension_group, "speech");
  EXPECT_EQ(catalogue_entry("media_process")->extension_group, "media");
}

class CatalogueTool final : public BuiltinTool {
 public:
  using BuiltinTool::BuiltinTool;
  ToolDefinition definition() const override { return {identity().name, "Catalogue tool.", {}}; }
  std::optional<DeferredGuidance> guidance() const override {
    if (!entry().has_guidance) return std::nullopt;
    return DeferredGuidance{"when", "how", {}, {}};
  }
  ToolResult execute(const ToolContext&, std::string_view) const override { return ToolOutput::text("ran"); }
};

std::shared_ptr<const Tool> builtin(std::string_view name) { return std::make_shared<const CatalogueTool>(name); }

TEST(Catalogue, BuiltinToolsAnswerFromTheirEntry) {
  auto db = builtin("db");
  EXPECT_EQ(db->identity().effect, ToolEffect::SideEffect);
  EXPECT_EQ(db->identity().source, "builtin");
  EXPECT_FALSE(db->modifies_workspace());
  EXPECT_TRUE(db->is_deferred());
  auto memory = builtin("memory_update");
  EXPECT_TRUE(memory->primary_run_only());
  EXPECT_FALSE(memory->modifies_workspace());
  EXPECT_EQ(builtin("media_info")->extension_group(), "media");
}

ToolSet base_set() {
  ToolSet set;
  for (std::string_view name : {"read_file", "shell", "web_search", "widget", "db"}) set.insert(builtin(name));
  return set;
}

TEST(AssembleBuiltinTools, ReplacesByNameInOrderAndWarnsWithoutAShell) {
  EngineTools engine;
  engine.shell = std::unexpected(std::string("未找到 pwsh"));
  engine.web_search = builtin("web_search");
  engine.db = builtin("db");
  engine.memory_update = builtin("memory_update");
  auto web_search = engine.web_search;
  auto db = engine.db;
  AssembledTools out = assemble_builtin_tools(base_set(), std::move(engine));

  std::vector<std::string> names;
  for (const auto& entry : out.tools.tools()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"db", "memory_update", "read_file", "web_search"}));
  EXPECT_EQ(out.tools.find("web_search"), web_search);
  EXPECT_EQ(out.tools.find("db"), db);
  EXPECT_EQ(out.warnings,
            std::vector<std::string>{"shell 工具未启用：未找到 pwsh。请修改 tools.default_shell 或安装对应 shell"});

  // In a sub-agent run the primary-only tool is absent; in the primary run it is offered eagerly.
  EXPECT_EQ(ToolRegistry::create(out.tools, std::nullopt, false).get("memory_update"), nullptr);
  ToolRegistry primary = ToolRegistry::create(out.tools, std::nullopt, true);
  EXPECT_NE(primary.get("memory_update"), nullptr);
  EXPECT_FALSE(primary.get("memory_update")->guidance().has_value());
}

TEST(AssembleBuiltinTools, WidgetsOnlyWhenEnabledAndThenDeferred) {
  EngineTools engine;
  auto shell = builtin("shell");
  engine.shell = shell;
  engine.widgets_enabled = true;
  AssembledTools out = assemble_builtin_tools(base_set(), std::move(engine));
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(out.tools.find("shell"), shell);
  ToolRegistry registry = ToolRegistry::create(out.tools, std::nullopt, true);
  EXPECT_EQ(registry.get("widget"), nullptr);
  EXPECT_NE(registry.deferred_listing()->find("- `widget`: Catalogue tool."), std::string::npos);

  AssembledTools without = assemble_builtin_tools(base_set(), EngineTools{});
  EXPECT_EQ(without.tools.find("widget"), nullptr);
}

}  // namespace
}  // namespace vantro::tool_api
