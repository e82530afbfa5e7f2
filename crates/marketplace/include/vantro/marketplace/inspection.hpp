#pragma once
// What a folder is: a plugin (it has a plugin manifest), a skill (it has a SKILL.md file) or a bundle of MCP
// server declarations, tried in that order; and the capabilities such a bundle would bring.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantro/marketplace/error.hpp"

namespace vantro::common {
struct ServerDef;
}

namespace vantro::marketplace {

enum class BundleKind : std::uint8_t { plugin, skill, mcp };

// A skill folder's name and description, or the loader's failure text. The engine's skill reader is given
// to the marketplace, so both read SKILL.md alike.
struct SkillInfo {
  std::string name;
  std::string description;
};
using SkillLoader = std::function<std::expected<SkillInfo, std::string>(const std::filesystem::path& dir)>;

struct McpServerSummary {
  std::string name;  // the definition's display name, else its id
  std::vector<std::string> args;
  std::optional<std::string> command;  // stdio servers
  std::optional<std::string> url;      // HTTP servers
  bool stdio = true;
  std::vector<std::string> secrets;  // every vault entry and variable it reads (common::secret_references)
  bool operator==(const McpServerSummary&) const = default;
};

struct PluginContents {
  std::vector<std::string> skills;  // sorted
  std::vector<std::string> agents;  // sorted
  std::vector<McpServerSummary> mcp_servers;
};

struct BundleInspection {
  BundleKind kind = BundleKind::skill;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<PluginContents> plugin;                      // plugins only
  std::optional<std::vector<McpServerSummary>> mcp_servers;  // MCP bundles only
};

// One thing a bundle brings. `name` is the skill, agent or tool name, or the MCP server of process and network.
struct Capability {
  enum class Kind : std::uint8_t { skill, agent, process, network, tool };
  Kind kind = Kind::skill;
  std::string name;
  std::string command;  // process
  std::vector<std::string> args;
  std::string url;                   // network
  std::vector<std::string> secrets;  // process and network: what the server is given to read
  bool operator==(const Capability&) const = default;
  // An MCP server the bundle would start or connect to: needs the user's acceptance.
  bool is_mcp() const { return kind == Kind::process || kind == Kind::network; }
};

// Fails with the manifest's error or problems, the skill loader's text, or "no plugin manifest, SKILL.md, or
// MCP declaration found".
[[nodiscard]] std::expected<BundleInspection, MarketplaceError> inspect_bundle_folder(
    const std::filesystem::path& folder, const SkillLoader& load_skill);

enum class EntryMode : std::uint8_t { skills, agents };
// Sorted names of the skill folders (holding a SKILL.md file) or agent files (`*.md`) of a folder; a folder that
// cannot be listed gives none.
std::vector<std::string> list_bundle_entries(const std::filesystem::path& folder, EntryMode mode);

// Skills, agents, then one process or network capability per MCP server.
std::vector<Capability> bundle_capabilities(const BundleInspection& inspection);

// The secrets of all the bundle's MCP servers, once each: what accepting its capabilities grants.
std::vector<std::string> bundle_secrets(const BundleInspection& inspection);

McpServerSummary mcp_server_summary(const common::ServerDef& definition);

// The most of a `.mcp.json` that is read: a larger one is refused, never read whole.
inline constexpr std::size_t kMaxMcpDeclarationBytes = 1024 * 1024;

struct DeclarationFailure {
  std::string text;
  bool refused = false;  // shown to the user rather than taken as "no declaration"
};

// The text through a descriptor of the plain file itself (a link is not followed, a FIFO not waited on), cut off
// past the limit.
[[nodiscard]] std::expected<std::string, DeclarationFailure> read_mcp_declaration_text(
    const std::filesystem::path& file);

// The servers of `.mcp.json`, else `mcp.json` (regular files only); the error text of a file that cannot be read
// or has rejected entries, or "no .mcp.json or mcp.json found".
[[nodiscard]] std::expected<std::vector<common::ServerDef>, std::string> find_mcp_declaration(
    const std::filesystem::path& folder);

}  // namespace vantro::marketplace
