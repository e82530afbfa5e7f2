#pragma once
// The engine's extension service: the marketplace's plugin and skill operations answered as the engine's
// records, and the extension catalogue (installed plugins and skills, and the skills a workspace sees). The MCP
// definition, credential and sign-in operations and the managed runtimes are not served here yet: they answer
// the not-wired error.

#include <memory>

#include "vantro/config/app_dirs.hpp"
#include "vantro/engine/services.hpp"

namespace vantro::marketplace {
class Marketplace;
}
namespace vantro::state {
class StateDb;
}

namespace vantro::engine {

class McpHost;

// A marketplace whose plugin changes reach the MCP host (pooled connections, statuses, cached tools) and whose
// skill folders are read by the engine's skill reader. `mcp` may be empty.
std::shared_ptr<marketplace::Marketplace> make_marketplace(const config::AppDirs& dirs, std::shared_ptr<McpHost> mcp);

// `db` (may be empty) tells whether a workspace root is registered, for its skills' switches.
std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db);

}  // namespace vantro::engine
