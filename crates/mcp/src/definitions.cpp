#include "vantro/mcp/definitions.hpp"

#include <system_error>

#include "vantro/codec/document.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_ref.hpp"

namespace vantro::mcp {

std::optional<std::string> credential_reference_problem(std::string_view text) {
  auto parsed = credential::CredentialRef::parse(text);
  if (parsed) return std::nullopt;
  return parsed.error().message();
}

common::ParsedDefinitions parse_definitions(const codec::JsonDocument& value, std::string_view default_id,
                                            const std::optional<common::PluginOrigin>& origin,
                                            const std::filesystem::path& file) {
  return common::parse_definitions(value, default_id, origin, file, credential_reference_problem);
}

std::expected<common::ParsedDefinitions, McpError> load_definition_file(
    const std::filesystem::path& file, const std::optional<common::PluginOrigin>& origin) {
  auto parsed = common::load_definition_file(file, origin, credential_reference_problem);
  if (parsed) return std::move(*parsed);
  // The shared reader puts the path in front of syntax errors only.
  const std::string prefix = file.string() + ": ";
  if (parsed.error().starts_with(prefix)) {
    return std::unexpected(McpError::definition(file.string(), parsed.error().substr(prefix.size())));
  }
  return std::unexpected(McpError::io(std::move(parsed.error())));
}

}  // namespace vantro::mcp
