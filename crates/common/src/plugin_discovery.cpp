#include <algorithm>
#include <array>
#include <system_error>

#include "plugin_json.hpp"
#include "plugin_text.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {

namespace fs = std::filesystem;
namespace pj = plugin_json;

namespace {

constexpr std::array<std::string_view, 6> kManifestNames = {
    ".claude-plugin/plugin.json", "plugin.json",       "plugin.yaml", "plugin.yml",
    "vantro-plugin.json",         "vantro-plugin.yaml"};
constexpr std::array<std::string_view, 2> kDefinitionNames = {".mcp.json", "mcp.json"};
// The marketplace's record of an install, with the secrets the user accepted for the plugin's servers.
constexpr std::string_view kInstallSourceFile = ".vantro-source.json";

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

template <std::size_t N>
std::optional<fs::path> first_regular_file(const fs::path& folder, const std::array<std::string_view, N>& names) {
  for (const std::string_view name : names) {
    fs::path candidate = folder / name;
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

// The last component, also for a path written with a trailing separator.
std::optional<std::string> folder_name(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || first_invalid_utf8(text)) return std::nullopt;
  return text;
}

// A manifest text counts only when it holds something besides white space; it is kept as written.
std::optional<std::string> manifest_text(const pj::Value& manifest, std::string_view key) {
  const pj::Value* value = pj::member(manifest, key);
  if (value == nullptr) return std::nullopt;
  const auto text = pj::as_string(*value);
  if (!text || is_unicode_blank(*text)) return std::nullopt;
  return std::string(*text);
}

void add_definitions(ParsedDefinitions parsed, std::vector<ServerDef>& servers,
                     std::vector<DefinitionError>& problems) {
  std::move(parsed.definitions.begin(), parsed.definitions.end(), std::back_inserter(servers));
  std::move(parsed.problems.begin(), parsed.problems.end(), std::back_inserter(problems));
}

void localise(ServerDef& server, const std::string& plugin, const std::string& root) {
  server.id = plugin + "." + server.id;
  if (auto* stdio = std::get_if<ServerDef::Stdio>(&server.transport)) {
    substitute_plugin_root(stdio->command, root);
    for (std::string& arg : stdio->args) substitute_plugin_root(arg, root);
    for (auto& [name, value] : stdio->env) substitute_plugin_root(value, root);
    if (stdio->cwd) substitute_plugin_root(*stdio->cwd, root);
    server.plugin_root = fs::path(root);
  } else if (auto* http = std::get_if<ServerDef::Http>(&server.transport)) {
    substitute_plugin_root(http->url, root);
    for (auto& [name, value] : http->headers) substitute_plugin_root(value, root);
  }
}

// What the user accepted when the marketplace installed the plugin. Only the global root is the marketplace's:
// a project's folder comes with the repository, and its own record would grant whatever it names.
std::vector<std::string> granted_secrets(const fs::path& folder, PluginScope scope) {
  std::vector<std::string> out;
  if (scope != PluginScope::Global) return out;
  const auto text = read_text_file(folder / kInstallSourceFile);
  if (!text) return out;
  const auto record = pj::parse_json(*text);
  if (!record) return out;
  const pj::Value* accepted = pj::member(**record, "acceptedSecrets");
  if (accepted == nullptr) return out;
  pj::for_each_item(*accepted, [&](const pj::Value& item) {
    if (const auto name = pj::as_string(item)) out.emplace_back(*name);
  });
  return out;
}

void scan_plugin_root(const fs::path& root, PluginScope scope, PluginSet& set) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code entry_ec;
    if (!fs::is_directory(fs::status(path, entry_ec))) continue;
    // Any kind of object of that name disables the folder, a dangling link included.
    if (fs::exists(fs::symlink_status(path / kDisabledMarker, entry_ec))) continue;
    const std::string name = path.filename().string();
    if (!first_invalid_utf8(name) && name.starts_with('.')) continue;
    folders.push_back(path);
  }
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  for (const fs::path& folder : folders) {
    ManifestRead read = read_plugin_manifest(folder, scope);
    if (auto* error = std::get_if<DefinitionError>(&read)) {
      set.errors.push_back(std::move(*error));
      continue;
    }
    auto* found = std::get_if<ReadPlugin>(&read);
    if (found == nullptr) continue;
    std::move(found->problems.begin(), found->problems.end(), std::back_inserter(set.errors));
    DiscoveredPlugin& plugin = found->plugin;
    const auto same = std::find_if(set.plugins.begin(), set.plugins.end(),
                                   [&](const DiscoveredPlugin& p) { return p.name == plugin.name; });
    if (same != set.plugins.end() && same->scope != plugin.scope) {
      // A project must not take over a global plugin by reusing its name.
      set.errors.push_back(
          {"a project plugin has the same name as a global plugin; both are kept, each in its "
           "own scope",
           plugin.name, plugin.root});
    }
    if (same != set.plugins.end() && same->scope == plugin.scope) {
      *same = std::move(plugin);
    } else {
      set.plugins.push_back(std::move(plugin));
    }
  }
}

}  // namespace

fs::path plugins_dir(const fs::path& data_dir) { return data_dir / "extensions" / "plugins"; }

fs::path project_plugins_dir(const fs::path& project) { return project / ".vantro" / "extensions" / "plugins"; }

void substitute_plugin_root(std::string& text, std::string_view root) {
  for (const std::string_view placeholder : {"${pluginRoot}", "${CLAUDE_PLUGIN_ROOT}", "${VANTRO_PLUGIN_ROOT}"}) {
    std::size_t at = text.find(placeholder);
    while (at != std::string::npos) {
      text.replace(at, placeholder.size(), root);
      at = text.find(placeholder, at + root.size());
    }
  }
}

ManifestRead read_plugin_manifest(const fs::path& folder, PluginScope scope) {
  const auto manifest_path = first_regular_file(folder, kManifestNames);
  if (!manifest_path) return NotAPlugin{};
  const auto name = folder_name(folder);
  if (!name) return DefinitionError{"unreadable directory name", std::nullopt, folder};

  const auto text = read_text_file(*manifest_path);
  if (!text) return DefinitionError{text.error().message(), *name, *manifest_path};
  const auto manifest = manifest_path->extension() == ".json" ? pj::parse_json(*text) : pj::parse_yaml(*text);
  if (!manifest) return DefinitionError{manifest.error(), *name, *manifest_path};

  ReadPlugin out;
  DiscoveredPlugin& plugin = out.plugin;
  plugin.name = *name;
  plugin.root = folder;
  plugin.manifest = *manifest_path;
  plugin.scope = scope;
  const PluginOrigin origin{*name, scope};

  if (const auto definitions = first_regular_file(folder, kDefinitionNames)) {
    auto loaded = load_definition_file(*definitions, origin);
    if (loaded) {
      add_definitions(std::move(*loaded), plugin.servers, out.problems);
    } else {
      out.problems.push_back({std::move(loaded.error()), *name, *definitions});
    }
  }
  const pj::Value& value = **manifest;
  if (pj::member(value, "mcp") != nullptr || pj::member(value, "mcpServers") != nullptr) {
    add_definitions(parse_definitions(value, *name, origin, *manifest_path), plugin.servers, out.problems);
  }

  const std::string root_text = utf8_lossy(folder.string());
  const std::vector<std::string> granted = granted_secrets(folder, scope);
  for (ServerDef& server : plugin.servers) {
    localise(server, *name, root_text);
    server.granted_secrets = granted;
  }

  if (pj::is_object(value)) {
    plugin.display_name = manifest_text(value, "displayName");
    if (!plugin.display_name) plugin.display_name = manifest_text(value, "name");
    plugin.version = manifest_text(value, "version");
    plugin.description = manifest_text(value, "description");
    if (const pj::Value* enabled = pj::member(value, "enabled")) plugin.enabled = pj::as_bool(*enabled);
  }
  return out;
}

PluginSet discover_plugins(const fs::path& global_root, const std::optional<fs::path>& project) {
  PluginSet set;
  scan_plugin_root(global_root, PluginScope::Global, set);
  if (project) scan_plugin_root(project_plugins_dir(*project), PluginScope::Project, set);
  return set;
}

}  // namespace vantro::common
