// Assembling a run's extension contributions: plugins, MCP catalogue, trust, refresh, tool map, notices.
#include <algorithm>
#include <system_error>

#include "extension_runtime.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/mcp/mcp_tool.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/mcp/refresh.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/permissions/mcp_notices.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

namespace {

namespace fs = std::filesystem;

// Folders a plugin may carry that nothing here reads; links do not count.
std::string unused_folders(const fs::path& root) {
  std::string out;
  for (const char* name : {"agents", "commands", "hooks"}) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root / name, ec))) continue;
    out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out;
}

config::DefinitionScope scope_of(const common::ServerDef& def) {
  if (def.origin)
    return config::DefinitionScope::of_plugin(def.origin->name, def.origin->scope == common::PluginScope::Project);
  return def.from_project ? config::DefinitionScope::project() : config::DefinitionScope::global();
}

permissions::UntrustedServer untrusted(const common::ServerDef& def, permissions::McpTrustState state) {
  const auto summary = mcp::TrustSummary::of(def);
  return {def.id, state, {summary.credentials, summary.command, summary.host, true}};
}

bool offered(const common::ServerDef& def, const std::string& tool) {
  if (!def.tools.empty() && std::ranges::find(def.tools, tool) == def.tools.end()) return false;
  return std::ranges::find(def.exclude, tool) == def.exclude.end();
}

// The servers of the plugins the user has switched on; a plugin that came with the repository is off until the
// project is trusted or the user switches it on.
std::vector<common::ServerDef> enabled_plugin_servers(ExtensionRuntime& runtime, const fs::path& project,
                                                      const config::ExtensionState& state, bool project_trusted,
                                                      ExtensionAssembly& out) {
  const common::PluginSet plugins = common::discover_plugins(runtime.mcp().plugins_dir(), project);
  for (const auto& problem : plugins.errors)
    runtime.record_tool_warning(project, "plugin_unusable", problem.display(), out.notices);
  std::vector<common::ServerDef> inline_definitions;
  for (const auto& plugin : plugins.plugins) {
    const bool in_project = plugin.scope == common::PluginScope::Project;
    const std::optional<bool> declared = in_project && !project_trusted ? std::optional(false) : plugin.enabled;
    if (!state.is_enabled(config::ExtensionKind::Plugin, plugin.name,
                          in_project ? config::DefinitionScope::project() : config::DefinitionScope::global(),
                          declared))
      continue;
    if (auto unused = unused_folders(plugin.root); !unused.empty())
      telemetry::log(telemetry::Level::debug, kEngineLogTarget, "插件带了 vantro 目前不消费的目录：" + unused,
                     {{"plugin", plugin.name}});
    for (auto def : plugin.servers) {
      def.from_project = in_project;
      inline_definitions.push_back(std::move(def));
    }
  }
  return inline_definitions;
}

// Switched-off servers and project servers awaiting confirmation are kept out of the refresh and the tools.
void apply_switches_and_trust(ExtensionRuntime& runtime, const fs::path& project, const config::ExtensionState& state,
                              mcp::McpCatalog& catalog, ExtensionAssembly& out) {
  McpHost& host = runtime.mcp();
  std::vector<permissions::UntrustedServer> waiting;
  for (auto& server : catalog.servers) {
    bool active = state.is_enabled(config::ExtensionKind::Mcp, server->id, scope_of(*server), server->enabled);
    if (active) {
      const auto trust = permissions::mcp_trust_state(server->from_project, server->id, mcp::fingerprint(*server),
                                                      &state.workspace.trusted);
      if (trust == permissions::McpTrustState::Unconfirmed || trust == permissions::McpTrustState::Changed) {
        waiting.push_back(untrusted(*server, trust));
        active = false;
      }
    }
    if (active == (server->enabled != false)) continue;
    auto copy = std::make_shared<common::ServerDef>(*server);
    copy->enabled = active;
    if (!active) catalog.tools.erase(copy->id);
    // The catalogue reads no list for a definition that switches itself off; the user's switch won.
    if (auto cached = active ? host.runtime()->read_tool_cache(*copy, project) : std::nullopt)
      catalog.tools.insert_or_assign(copy->id, std::move(cached->first));
    server = std::move(copy);
  }
  out.notes = permissions::untrusted_mcp_reasons(waiting);
  if (!waiting.empty())
    runtime.record_tool_warning(project, "mcp_server_untrusted", permissions::mcp_trust_notice(waiting), out.notices);
}

// The catalogue's problems and the servers whose lists are still coming, for the model and the user.
void report_catalogue(const mcp::McpCatalog& catalog, const mcp::RefreshRound& round, ExtensionAssembly& out) {
  for (const auto& problem : catalog.problems) {
    const std::string text = problem.display();
    telemetry::log(telemetry::Level::warn, kEngineLogTarget, text, {{"code", "mcp_server_unavailable"}});
    out.notes.push_back(text);
  }
  if (round.pending.empty()) return;
  std::string ids;
  for (const auto& id : round.pending) {
    out.notes.push_back(id + " (still starting; it should be available next turn)");
    ids += (ids.empty() ? "" : "、") + id;
  }
  std::string text = "还在取 " + ids + " 的工具清单，这一轮先没带上（下一轮就有了）";
  telemetry::log(telemetry::Level::debug, kEngineLogTarget, text);
  out.notices.push_back({"mcp_tools_pending", std::move(text), agent::NoticeLevel::Info});
}

// The tools of every active server that its definition offers, beside the base tools, and what they cost.
void add_server_tools(ExtensionRuntime& runtime, const fs::path& project, const tool_api::ToolSet& base,
                      const mcp::McpCatalog& catalog, std::optional<std::uint64_t> context_window,
                      ExtensionAssembly& out) {
  out.tools = base;
  const std::size_t before = out.tools.size();
  for (const auto& server : catalog.servers) {
    if (server->enabled == false) continue;
    const auto listed = catalog.tools.find(server->id);
    if (listed == catalog.tools.end()) continue;
    for (const auto& spec : listed->second) {
      if (!offered(*server, spec.name)) continue;
      out.tools.insert(std::make_shared<mcp::McpTool>(server, std::make_shared<const mcp::ToolSpec>(spec),
                                                      runtime.mcp().pool(), true));
    }
  }
  out.tools_added = out.tools.size() > before ? out.tools.size() - before : 0;

  out.mcp_token_estimate = catalog.total_tool_tokens();
  if (auto expensive = mcp_tool_budget_notice(catalog, context_window))
    runtime.record_tool_warning(project, "mcp_tools_expensive", std::move(*expensive), out.notices);
  for (const auto& server : catalog.servers) {
    if (server->enabled == false) continue;
    const auto listed = catalog.tools.find(server->id);
    if (listed != catalog.tools.end() && listed->second.empty())
      runtime.record_tool_warning(project, "mcp_server_has_no_tools",
                                  "MCP server `" + server->id + "` 连上了，但没有提供任何工具", out.notices);
  }
}

}  // namespace

ExtensionAssembly assemble_extensions(ExtensionRuntime& runtime, const fs::path& project,
                                      const common::WorkspaceId& workspace, const tool_api::ToolSet& base,
                                      std::optional<std::uint64_t> context_window) {
  ExtensionAssembly out;
  McpHost& host = runtime.mcp();
  runtime.start_reaper_once();
  const auto state = config::ExtensionState::load(host.dirs(), workspace);
  const bool project_trusted = permissions::project_listed_as_trusted(runtime.hooks_file(), project);
  const auto inline_definitions = enabled_plugin_servers(runtime, project, state, project_trusted, out);
  mcp::McpCatalog catalog = host.runtime()->load_catalog(project, inline_definitions, project_trusted);
  apply_switches_and_trust(runtime, project, state, catalog, out);
  // Every project server left was confirmed by the user, so the refresh may start it.
  const mcp::RefreshRound round = mcp::refresh_stale_servers(host.runtime(), catalog, project, true);
  report_catalogue(catalog, round, out);
  add_server_tools(runtime, project, base, catalog, context_window, out);
  return out;
}

}  // namespace vantro::engine
