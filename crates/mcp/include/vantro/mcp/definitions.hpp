#pragma once
// Reading MCP server definition files into ServerDef records and problems (the reader itself is shared
// with plugin discovery in vantro::common; this adds the credential-reference check).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/common/plugin_servers.hpp"
#include "vantro/mcp/error.hpp"

namespace vantro::mcp {

// The credential error's text when the text is no "env:NAME" or "keyring:NAME" reference.
std::optional<std::string> credential_reference_problem(std::string_view text);

// Never fails: one bad server becomes a problem and never hides the others.
common::ParsedDefinitions parse_definitions(const codec::JsonDocument& value, std::string_view default_id,
                                            const std::optional<common::PluginOrigin>& origin,
                                            const std::filesystem::path& file);

// A file that cannot be read fails with Io; one that is no JSON with Definition ("{path}: {reader's
// message with line and column}"). The default id is the file stem (".mcp.json" gives ".mcp").
[[nodiscard]] std::expected<common::ParsedDefinitions, McpError> load_definition_file(
    const std::filesystem::path& file, const std::optional<common::PluginOrigin>& origin);

}  // namespace vantro::mcp
