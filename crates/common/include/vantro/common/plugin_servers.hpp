#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/common/plugin_scope.hpp"

namespace vantro::codec {
class JsonDocument;
}

namespace vantro::common {

// One MCP server definition, as far as plugin discovery reads and rewrites it.
struct ServerDef {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    bool operator==(const Stdio&) const = default;
  };
  // Credentials are kept as reference texts ("env:NAME" or "keyring:NAME"), never as values.
  struct Bearer {
    std::string credential;
    bool operator==(const Bearer&) const = default;
  };
  struct OAuth {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::vector<std::string> scopes;
    bool operator==(const OAuth&) const = default;
  };
  using Auth = std::variant<Bearer, OAuth>;
  struct Http {
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<Auth> auth;
    bool operator==(const Http&) const = default;
  };
  enum class Binding { params, session };

  std::variant<Stdio, Http> transport;
  std::string id;
  std::vector<std::string> tools;
  std::vector<std::string> exclude;
  std::optional<std::string> name;
  std::optional<std::filesystem::path> file;
  std::optional<PluginOrigin> origin;
  Binding binding = Binding::params;
  std::optional<bool> enabled;
  // Found in a project's own files (the catalogue sets it); such a definition is not trusted until the
  // project is.
  bool from_project = false;
  // A stdio server's `"unconfined": true` in the user's own definition: it runs with the user's full access.
  // A plugin's or a project's server is confined whatever it says.
  bool unconfined = false;
  // A plugin's folder, which its confined server may read even where secrets are kept.
  std::optional<std::filesystem::path> plugin_root{};
  // A plugin's definition: the secrets (as secret_references writes them) the user accepted when the plugin
  // was installed. Beyond these it reads only the server's own vault entries.
  std::vector<std::string> granted_secrets;
};

// Whether a placeholder's inner text names the project folder (${projectDir} and its synonyms).
bool is_project_placeholder(std::string_view inner);

// Every secret the definition reads when it is resolved, once each in order of appearance: vault entries as
// "keyring:NAME" and environment variables as "env:NAME", from its placeholders (where '/' in a vault name reads
// as '_') and its credential references (named as written, as they are read).
std::vector<std::string> secret_references(const ServerDef& def);

// Checks a credential reference text; the problem's text when it is not one. Without a checker any
// text is kept and judged when the definition is resolved.
using ReferenceCheck = std::function<std::optional<std::string>(std::string_view)>;

// A problem of one definition, one definition file or one plugin.
struct DefinitionError {
  std::string message;
  std::optional<std::string> server;
  std::optional<std::filesystem::path> path;

  // Server name and path, when present, ahead of the message.
  std::string display() const;

  bool operator==(const DefinitionError&) const = default;
};

struct ParsedDefinitions {
  std::vector<ServerDef> definitions;
  std::vector<DefinitionError> problems;
};

// True for http://localhost, http://127.x.y.z and http://[::1] (any port, user information ignored):
// the only places credentials may go without TLS.
bool is_loopback_http(std::string_view url);

// Finds the server map ("mcpServers", "servers", or "servers" inside "mcp") or a single definition
// with "command" or "url"; every unusable entry becomes a problem. Never fails.
ParsedDefinitions parse_definitions(const codec::JsonDocument& value, std::string_view default_id,
                                    const std::optional<PluginOrigin>& origin, const std::filesystem::path& file,
                                    const ReferenceCheck& check_reference = {});

// Reads one JSON definition file; the error is the text of a read or syntax failure.
[[nodiscard]] std::expected<ParsedDefinitions, std::string> load_definition_file(
    const std::filesystem::path& file, const std::optional<PluginOrigin>& origin,
    const ReferenceCheck& check_reference = {});

}  // namespace vantro::common
