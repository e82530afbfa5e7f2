// The connections tool: the managed resources of the session's workspace with safe metadata and their
// availability to the agent; never a configuration, a credential reference or a secret.
#include "output_shaping.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/args/database.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/database/tools.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

}  // namespace

tool_api::DeferredGuidance connections_guidance() {
  return {
      "Reach for this before any provider-specific tool that needs an external resource \u2014 it is how you find "
      "out what the user has actually configured, instead of asking them for an address or a credential.",
      "Copy resource_id exactly. Never ask the user to paste passwords, tokens, private keys, or connection strings "
      "into chat. A blocked_production result is final: ask for a non-production replica or export.",
      {"{}", R"({"kind":"object_storage"})", R"({"kind":"cloud_account"})"},
      {{R"({"password":"hunter2"})", "credentials are managed outside the conversation"},
       {R"({"kind":"s3"})", "kind is a category, not a provider"}},
  };
}

namespace {

JsonDocument resource_entry(const ManagedConnection& c) {
  JsonDocument capabilities = JsonDocument::array();
  for (const std::string& cap : c.capabilities) capabilities.push_back(JsonDocument(cap));
  return JsonDocument::object(
      {{"resource_id", JsonDocument(c.resource_id.to_string())},
       {"label", JsonDocument(c.label)},
       {"kind", JsonDocument(common::kManagedResourceKindTexts[static_cast<std::size_t>(c.kind)])},
       {"provider", JsonDocument(c.provider)},
       {"environment", JsonDocument(common::kManagedResourceEnvironmentTexts[static_cast<std::size_t>(c.environment)])},
       {"capabilities", std::move(capabilities)},
       {"agent_access", JsonDocument(connection_state(c))}});
}

class ConnectionsTool final : public tool_api::BuiltinTool {
 public:
  explicit ConnectionsTool(std::shared_ptr<const ManagedConnectionSource> source)
      : BuiltinTool("connections"), source_(std::move(source)) {}

  bool is_available() const override { return source_->is_available(); }

  tool_api::ToolDefinition definition() const override {
    JsonDocument kinds = JsonDocument::array();
    for (std::string_view k : common::kManagedResourceKindTexts) kinds.push_back(JsonDocument(k));
    return {"connections",
            "List database, object-storage, and cloud-account connections authorized for this workspace. Returns "
            "safe metadata and stable resource ids only; never connection configuration or credentials. Production "
            "resources are visible as blocked and cannot be resolved by provider tools.",
            JsonDocument::object(
                {{"type", "object"},
                 {"properties",
                  JsonDocument::object(
                      {{"kind", JsonDocument::object({{"type", "string"},
                                                      {"enum", std::move(kinds)},
                                                      {"description", "Optional resource category filter"}})}})},
                 {"additionalProperties", false}})};
  }

  std::optional<tool_api::DeferredGuidance> guidance() const override { return connections_guidance(); }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args =
        tool_api::parse_tool_args_guided<tool_api::database::connections::Args>(arguments, connections_guidance());
    if (!args) return std::unexpected(std::move(args.error()));
    std::vector<ManagedResourceKind> kinds;
    if (args->kind) {
      kinds.push_back(*args->kind);
    } else {
      kinds = {ManagedResourceKind::database, ManagedResourceKind::object_storage, ManagedResourceKind::cloud_account};
    }
    JsonDocument resources = JsonDocument::array();
    for (ManagedResourceKind kind : kinds) {
      auto listed = source_->list_connections(context.session_id, kind);
      if (!listed) return std::unexpected(std::move(listed.error()));
      for (const ManagedConnection& c : *listed) resources.push_back(resource_entry(c));
    }
    JsonDocument reply = JsonDocument::object(
        {{"resources", std::move(resources)},
         {"policy", "Only enabled, non-production resources assigned to this workspace may be resolved."}});
    return tool_api::ToolOutput::from_string(codec::to_json_pretty(reply));
  }

 private:
  std::shared_ptr<const ManagedConnectionSource> source_;
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_connections_tool(std::shared_ptr<const ManagedConnectionSource> source) {
  return std::make_shared<ConnectionsTool>(std::move(source));
}

}  // namespace vantro::database
