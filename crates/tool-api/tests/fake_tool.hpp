#pragma once

#include <string>

#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api::fakes {

// A tool whose descriptive answers are set by the test.
struct FakeToolSpec {
  std::string name;
  ToolEffect effect = ToolEffect::ReadOnly;
  bool deferred = false;
  bool available = true;
  bool primary_only = false;
  std::string description = "A fake tool.";
  std::optional<DeferredGuidance> guidance{};
};

class FakeTool final : public Tool {
 public:
  explicit FakeTool(FakeToolSpec spec) : spec_(std::move(spec)) {}

  ToolIdentity identity() const override { return {spec_.name, kBuiltinSource, spec_.effect}; }
  bool is_available() const override { return spec_.available; }
  bool primary_run_only() const override { return spec_.primary_only; }
  bool is_deferred() const override { return spec_.deferred; }
  ToolDefinition definition() const override {
    return {spec_.name, spec_.description, codec::JsonDocument::object({{"type", "object"}})};
  }
  std::optional<DeferredGuidance> guidance() const override { return spec_.guidance; }
  ToolResult execute(const ToolContext&, std::string_view) const override { return ToolOutput::text(spec_.name); }

 private:
  FakeToolSpec spec_;
};

inline std::shared_ptr<const Tool> fake(FakeToolSpec spec) { return std::make_shared<const FakeTool>(std::move(spec)); }

}  // namespace vantro::tool_api::fakes
