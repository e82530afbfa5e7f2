#pragma once
// The two bounds every successful db result passes (long table cells cut after the whole table is
// stored, model text cut to the result budget), and the list replies of both database tools.

#include <expected>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::database {

[[nodiscard]] tool_api::ToolResult shape_db_output(const tool_api::ToolContext& context, tool_api::ToolOutput output);

// "disabled", "blocked_production", "available" or "credential_missing".
std::string_view connection_state(const ManagedConnection& connection);
// One {"connection_id","label","backend","environment","capabilities","agent_access"} per connection.
codec::JsonDocument describe_connections(const std::vector<ManagedConnection>& connections);
tool_api::ToolOutput db_list_reply(const std::vector<ManagedConnection>& connections);

}  // namespace vantro::database
