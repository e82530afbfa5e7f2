#pragma once
// The engine's extension service: the marketplace's plugin and skill operations answered as the engine's
// records, the extension catalogue (installed plugins and skills, and the skills a workspace sees), and the OAuth
// sign-in and logout of the user's MCP servers. The MCP definition and credential operations and the managed
// runtimes are not served here yet: they answer the not-wired error.

#include <memory>

#include "vantro/config/app_dirs.hpp"
#include "vantro/engine/services.hpp"

namespace vantro::credential {
class CredentialStore;
}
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
// With the MCP servers' OAuth sign-in and logout served over `mcp` and the vault `vault`.
std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db,
                                                     std::shared_ptr<McpHost> mcp,
                                                     std::shared_ptr<const credential::CredentialStore> vault);

}  // namespace vantro::engine
