// The bundle inspector and the capability list.
#include "vantro/marketplace/inspection.hpp"

#include <algorithm>

#include "vantro/common/plugin.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::string join_problems(const std::vector<common::DefinitionError>& problems) {
  std::string out;
  for (const auto& problem : problems) {
    if (!out.empty()) out += "; ";
    out += problem.display();
  }
  return out;
}

// The text before the last '.', or the whole name when it has no dot or only a leading one.
std::string file_stem(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

McpServerSummary mcp_server_summary(const common::ServerDef& definition) {
  McpServerSummary summary;
  summary.name = definition.name.value_or(definition.id);
  if (const auto* stdio = std::get_if<common::ServerDef::Stdio>(&definition.transport)) {
    summary.command = stdio->command;
    summary.args = stdio->args;
    summary.stdio = true;
  } else {
    summary.url = std::get<common::ServerDef::Http>(definition.transport).url;
    summary.stdio = false;
  }
  return summary;
}

std::vector<std::string> list_bundle_entries(const fs::path& folder, EntryMode mode) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (common::first_invalid_utf8(name)) continue;
    if (mode == EntryMode::skills) {
      std::error_code sec;
      if (!fs::is_directory(fs::symlink_status(it->path(), sec)) || !is_plain_file(it->path() / "SKILL.md")) continue;
      names.push_back(file_stem(name));
    } else {
      const auto dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
      names.push_back(name.substr(0, dot));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<std::vector<common::ServerDef>, std::string> find_mcp_declaration(const fs::path& folder) {
  for (const char* name : {".mcp.json", "mcp.json"}) {
    const fs::path file = folder / name;
    if (!is_plain_file(file)) continue;
    auto loaded = common::load_definition_file(file, std::nullopt);
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->problems.empty()) return std::unexpected(join_problems(loaded->problems));
    return std::move(loaded->definitions);
  }
  return std::unexpected(std::string("no .mcp.json or mcp.json found"));
}

std::expected<BundleInspection, MarketplaceError> inspect_bundle_folder(const fs::path& folder,
                                                                        const SkillLoader& load_skill) {
  auto manifest = common::read_plugin_manifest(folder, common::PluginScope::Global);
  if (const auto* error = std::get_if<common::DefinitionError>(&manifest)) return fail_message(error->display());
  if (auto* read = std::get_if<common::ReadPlugin>(&manifest)) {
    if (!read->problems.empty()) return fail_message(join_problems(read->problems));
    const common::DiscoveredPlugin& plugin = read->plugin;
    BundleInspection out;
    out.kind = BundleKind::plugin;
    out.name = plugin.display_name.value_or(plugin.name);
    out.description = plugin.description;
    out.version = plugin.version;
    PluginContents contents;
    contents.skills = list_bundle_entries(folder / "skills", EntryMode::skills);
    contents.agents = list_bundle_entries(folder / "agents", EntryMode::agents);
    for (const auto& server : plugin.servers) contents.mcp_servers.push_back(mcp_server_summary(server));
    out.plugin = std::move(contents);
    return out;
  }
  if (is_plain_file(folder / "SKILL.md")) {
    auto skill = load_skill(folder);
    if (!skill) return fail_message(skill.error());
    BundleInspection out;
    out.kind = BundleKind::skill;
    out.name = std::move(skill->name);
    out.description = std::move(skill->description);
    return out;
  }
  if (auto declared = find_mcp_declaration(folder); declared && !declared->empty()) {
    BundleInspection out;
    out.kind = BundleKind::mcp;
    const std::string own = folder.filename().string();
    out.name = own.empty() || common::first_invalid_utf8(own) ? "mcp" : own;
    std::vector<McpServerSummary> servers;
    for (const auto& server : *declared) servers.push_back(mcp_server_summary(server));
    out.mcp_servers = std::move(servers);
    return out;
  }
  return fail_message("no plugin manifest, SKILL.md, or MCP declaration found");
}

std::vector<Capability> bundle_capabilities(const BundleInspection& inspection) {
  std::vector<Capability> out;
  auto add_server = [&out](const McpServerSummary& server) {
    if (server.stdio)
      out.push_back({Capability::Kind::process, server.name, server.command.value_or(""), server.args, {}});
    else out.push_back({Capability::Kind::network, server.name, {}, {}, server.url.value_or("")});
  };
  if (inspection.plugin) {
    for (const auto& skill : inspection.plugin->skills) out.push_back({Capability::Kind::skill, skill, {}, {}, {}});
    for (const auto& agent : inspection.plugin->agents) out.push_back({Capability::Kind::agent, agent, {}, {}, {}});
    for (const auto& server : inspection.plugin->mcp_servers) add_server(server);
  }
  if (inspection.mcp_servers)
    for (const auto& server : *inspection.mcp_servers) add_server(server);
  return out;
}

}  // namespace vantro::marketplace
