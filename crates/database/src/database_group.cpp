#include "vantro/database/connection_source.hpp"
#include "vantro/database/tools.hpp"

namespace vantro::database {

// The tool set's own db tool holds no source, so no run offers it until the engine replaces it.
tool_api::ToolList database_tools() { return {database::make_db_tool(database::unwired_connection_source())}; }

}  // namespace vantro::database
