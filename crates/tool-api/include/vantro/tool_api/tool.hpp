#pragma once
// The one interface of every tool a model can call. Tools are immutable after construction and
// shared by every session and run, so every operation may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/tool_error.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::tool_api {

struct ToolContext;

// What running the tool does to the world. One byte on the wire.
enum class ToolEffect : std::uint8_t { ReadOnly = 0, Write = 1, SideEffect = 2 };

inline constexpr std::string_view kBuiltinSource = "builtin";
inline constexpr std::string_view kMcpSource = "mcp";

struct ToolIdentity {
  // Unique within a tool set.
  std::string name;
  // "builtin" or "mcp".
  std::string_view source;
  ToolEffect effect = ToolEffect::ReadOnly;
};

// What the model is sent about a tool.
struct ToolDefinition {
  std::string name;
  std::string description;
  // A JSON Schema object of the argument object; keys keep their insertion order.
  codec::JsonDocument input_schema;
};

using ToolResult = std::expected<ToolOutput, ToolError>;

class Tool {
 public:
  virtual ~Tool() = default;

  // Cheap and free of side effects: lookups call it often.
  virtual ToolIdentity identity() const = 0;
  // A tool that answers false is left out of every run.
  virtual bool is_available() const { return true; }
  // The extension group whose runtime the tool needs ("media", "speech").
  virtual std::optional<std::string_view> extension_group() const { return std::nullopt; }
  // Only the primary run of a session offers the tool.
  virtual bool primary_run_only() const { return false; }
  // Whether a call may change workspace files; a checkpoint is taken before such a call.
  virtual bool modifies_workspace() const { return identity().effect != ToolEffect::ReadOnly; }
  // Kept out of the model's context until loaded with load_tool.
  virtual bool is_deferred() const { return false; }
  virtual ToolDefinition definition() const = 0;
  virtual std::optional<DeferredGuidance> guidance() const { return std::nullopt; }
  // Whether execute readies its work and passes `context.start_gate`, when set, before any of it runs; one
  // that ends before passing it ran nothing.
  virtual bool starts_held() const { return false; }
  // Runs one call. Blocks until done; long-running tools watch `context.cancel` and then end with the
  // cancelled outcome, leaving no half-written state behind.
  [[nodiscard]] virtual ToolResult execute(const ToolContext& context, std::string_view arguments) const = 0;
};

// The annotations a Model Context Protocol server gives its tool. They are the server's own claims,
// so they may only add caution: the destructive hint raises the effect to side_effect, while the
// read-only hint neither lowers the effect below write nor skips the workspace checkpoint.
struct McpToolHints {
  bool read_only = false;
  bool destructive = false;
};

ToolEffect mcp_tool_effect(McpToolHints hints);
inline bool mcp_tool_modifies_workspace(McpToolHints) { return true; }

}  // namespace vantro::tool_api
