#pragma once
// The seven tools the engine builds around objects it owns (managed resources, the extension gate, the
// memory host): `db`, `connections`, `media_info`, `media_process`, `speech_transcribe`,
// `speech_synthesize` and `memory_update`. Each tool body (definition and execution) is its own
// subsystem's; the engine wraps it and answers availability, extension group, flags and usage guidance
// from its fixed table, so every turn sees the same answers whichever body is plugged in.

#include <memory>
#include <optional>
#include <string_view>

#include "vantro/tool_api/registry/tool_set.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::engine {

// The bodies, each optional; a missing body leaves its tool out.
struct EngineToolBodies {
  std::shared_ptr<const tool_api::Tool> db{};
  std::shared_ptr<const tool_api::Tool> connections{};
  std::shared_ptr<const tool_api::Tool> media_info{};
  std::shared_ptr<const tool_api::Tool> media_process{};
  std::shared_ptr<const tool_api::Tool> speech_transcribe{};
  std::shared_ptr<const tool_api::Tool> speech_synthesize{};
  std::shared_ptr<const tool_api::Tool> memory_update{};
};

// The fixed guidance of db, connections, media_process, speech_transcribe and speech_synthesize; nothing
// for any other name.
std::optional<tool_api::DeferredGuidance> engine_tool_guidance(std::string_view name);

// A body under the engine's answers. Identity, definition and execution are the body's.
class EngineBuiltTool final : public tool_api::Tool {
 public:
  // `body`'s identity name must be one of the seven.
  explicit EngineBuiltTool(std::shared_ptr<const tool_api::Tool> body);

  tool_api::ToolIdentity identity() const override { return body_->identity(); }
  bool is_available() const override;
  std::optional<std::string_view> extension_group() const override;
  bool primary_run_only() const override;
  bool modifies_workspace() const override;
  bool is_deferred() const override;
  tool_api::ToolDefinition definition() const override { return body_->definition(); }
  std::optional<tool_api::DeferredGuidance> guidance() const override { return engine_tool_guidance(name_); }
  [[nodiscard]] tool_api::ToolResult execute(const tool_api::ToolContext& context,
                                             std::string_view arguments) const override {
    return body_->execute(context, arguments);
  }

 private:
  std::shared_ptr<const tool_api::Tool> body_;
  std::string name_;
};

// Drops the plain map's `db` (it never works), then inserts the wrapped bodies in the order of the fields.
void register_engine_tools(tool_api::ToolSet& set, const EngineToolBodies& bodies);

}  // namespace vantro::engine
