#pragma once

#include <expected>
#include <filesystem>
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
  struct Http {
    std::string url;
    std::map<std::string, std::string> headers;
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
};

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

// Finds the server map ("mcpServers", "servers", or "servers" inside "mcp") or a single definition
// with "command" or "url"; every unusable entry becomes a problem. Never fails.
ParsedDefinitions parse_definitions(const codec::JsonDocument& value, std::string_view default_id,
                                    const std::optional<PluginOrigin>& origin, const std::filesystem::path& file);

// Reads one JSON definition file; the error is the text of a read or syntax failure.
[[nodiscard]]
std::expected<ParsedDefinitions, std::string> load_definition_file(const std::filesystem::path& file,
                                                                   const std::optional<PluginOrigin>& origin);

}  // namespace vantro::common
