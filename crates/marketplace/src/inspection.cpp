// The bundle inspector and the capability list.
#include "vantro/marketplace/inspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vantro/codec/parse.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/common/unique_fd.hpp"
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
  summary.secrets = common::secret_references(definition);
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

std::expected<std::string, DeclarationFailure> read_mcp_declaration_text(const fs::path& file) {
  const std::string name = file.filename().string();
  common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
    return std::unexpected(DeclarationFailure{file.string() + ": " + std::strerror(errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(DeclarationFailure{name + " is not a regular file", true});
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxMcpDeclarationBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(DeclarationFailure{file.string() + ": " + std::strerror(errno)});
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::unexpected(
      DeclarationFailure{name + " is larger than " + std::to_string(kMaxMcpDeclarationBytes) + " bytes", true});
}

namespace {

std::expected<std::vector<common::ServerDef>, DeclarationFailure> declared_servers(const fs::path& folder) {
  for (const char* name : {".mcp.json", "mcp.json"}) {
    const fs::path file = folder / name;
    if (!is_plain_file(file)) continue;
    auto text = read_mcp_declaration_text(file);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = codec::parse_json(*text);
    if (!value) return std::unexpected(DeclarationFailure{file.string() + ": " + value.error().message()});
    auto parsed = common::parse_definitions(*value, file_stem(name), std::nullopt, file);
    if (!parsed.problems.empty()) return std::unexpected(DeclarationFailure{join_problems(parsed.problems)});
    return std::move(parsed.definitions);
  }
  return std::unexpected(DeclarationFailure{"no .mcp.json or mcp.json found"});
}

}  // namespace

std::expected<std::vector<common::ServerDef>, std::string> find_mcp_declaration(const fs::path& folder) {
  auto declared = declared_servers(folder);
  if (!declared) return std::unexpected(std::move(declared.error().text));
  return std::move(*declared);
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
  auto declared = declared_servers(folder);
  if (!declared && declared.error().refused) return fail_message(declared.error().text);
  if (declared && !declared->empty()) {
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
      out.push_back(
          {Capability::Kind::process, server.name, server.command.value_or(""), server.args, {}, server.secrets});
    else out.push_back({Capability::Kind::network, server.name, {}, {}, server.url.value_or(""), server.secrets});
  };
  if (inspection.plugin) {
    for (const auto& skill : inspection.plugin->skills) out.push_back({Capability::Kind::skill, skill, {}, {}, {}, {}});
    for (const auto& agent : inspection.plugin->agents) out.push_back({Capability::Kind::agent, agent, {}, {}, {}, {}});
    for (const auto& server : inspection.plugin->mcp_servers) add_server(server);
  }
  if (inspection.mcp_servers)
    for (const auto& server : *inspection.mcp_servers) add_server(server);
  return out;
}

std::vector<std::string> bundle_secrets(const BundleInspection& inspection) {
  std::vector<std::string> out;
  for (const auto& capability : bundle_capabilities(inspection))
    for (const auto& secret : capability.secrets)
      if (std::find(out.begin(), out.end(), secret) == out.end()) out.push_back(secret);
  return out;
}

}  // namespace vantro::marketplace
