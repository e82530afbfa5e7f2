#include <gtest/gtest.h>

#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {
namespace {

class Minimal final : public Tool {
 public:
  explicit Minimal(ToolEffect effect) : effect_(effect) {}
  ToolIdentity identity() const override { return {"minimal", kBuiltinSource, effect_}; }
  ToolDefinition definition() const override { return {"minimal", "does little", codec::JsonDocument::object()}; }
  ToolResult execute(const ToolContext&, std::string_view) const override { return ToolOutput::text("ok"); }

 private:
  ToolEffect effect_;
};

TEST(Tool, DefaultsWhenOnlyTheRequiredOperationsAreDefined) {
  for (auto [effect, modifies] : {std::pair{ToolEffect::ReadOnly, false}, std::pair{ToolEffect::Write, true},
                                  std::pair{ToolEffect::SideEffect, true}}) {
    Minimal tool(effect);
    EXPECT_TRUE(tool.is_available());
    EXPECT_EQ(tool.extension_group(), std::nullopt);
    EXPECT_FALSE(tool.primary_run_only());
    EXPECT_FALSE(tool.is_deferred());
    EXPECT_FALSE(tool.guidance().has_value());
    EXPECT_EQ(tool.modifies_workspace(), modifies);
  }
}

// A server's annotations may add caution but never remove the checkpoint or lower the effect.
TEST(McpToolHints, AnnotationsOnlyRaiseCaution) {
  struct Case {
    McpToolHints hints;
    ToolEffect effect;
  };
  const Case cases[] = {
      {{.read_only = true, .destructive = true}, ToolEffect::SideEffect},
      {{.read_only = false, .destructive = true}, ToolEffect::SideEffect},
      {{.read_only = true, .destructive = false}, ToolEffect::Write},
      {{.read_only = false, .destructive = false}, ToolEffect::Write},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mcp_tool_effect(c.hints), c.effect);
    EXPECT_TRUE(mcp_tool_modifies_workspace(c.hints));
  }
}

}  // namespace
}  // namespace vantro::tool_api
