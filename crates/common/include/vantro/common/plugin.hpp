#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/common/plugin_scope.hpp"
#include "vantro/common/plugin_servers.hpp"

namespace vantro::common {

// The file whose presence switches an installed plugin or skill off.
inline constexpr std::string_view kDisabledMarker = ".vantro-disabled";

struct DiscoveredPlugin {
  std::string name;  // the folder's own name: the plugin's identity
  std::filesystem::path root;
  std::filesystem::path manifest;
  std::vector<ServerDef> servers;  // ids prefixed with "<name>.", root placeholders substituted
  std::optional<std::string> display_name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  PluginScope scope = PluginScope::Global;
  std::optional<bool> enabled;
};

struct PluginSet {
  std::vector<DiscoveredPlugin> plugins;
  std::vector<DefinitionError> errors;
};

// The outcome of reading one folder: not a plugin, a plugin with the problems of its MCP
// definitions, or a plugin that cannot be used.
struct NotAPlugin {};
struct ReadPlugin {
  DiscoveredPlugin plugin;
  std::vector<DefinitionError> problems;
};
using ManifestRead = std::variant<NotAPlugin, ReadPlugin, DefinitionError>;

// <data dir>/extensions/plugins
std::filesystem::path plugins_dir(const std::filesystem::path& data_dir);

// <project>/.vantro/extensions/plugins
std::filesystem::path project_plugins_dir(const std::filesystem::path& project);

// Scans the global root, then the project's root when a project is given. Never fails: every
// problem goes to `errors`. A project plugin never replaces a global plugin of the same name;
// both are kept under their own scope and the clash is reported.
PluginSet discover_plugins(const std::filesystem::path& global_root,
                           const std::optional<std::filesystem::path>& project);

ManifestRead read_plugin_manifest(const std::filesystem::path& folder, PluginScope scope);

// Replaces "${pluginRoot}", "${CLAUDE_PLUGIN_ROOT}" and "${VANTRO_PLUGIN_ROOT}", in this order.
void substitute_plugin_root(std::string& text, std::string_view root);

}  // namespace vantro::common
