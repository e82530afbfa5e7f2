#pragma once
// The engine's extension service: the marketplace's operations answered as the engine's records. The
// catalogue lists installed plugins and skills, the managed MCP servers (those of the user's own definition
// files), runtime groups and runtimes, and the skills a workspace sees. Plugins, skills, MCP servers, runtimes
// and groups are switched and removed here; MCP definitions are added, imported and given their secrets, and the
// user's MCP servers are signed in to over OAuth and logged out of.

#include <memory>
#include <optional>

#include "vantro/config/app_dirs.hpp"
#include "vantro/engine/services.hpp"
#include "vantro/marketplace/runtimes/download_source.hpp"

namespace vantro::marketplace {
class Marketplace;
}
namespace vantro::state {
class StateDb;
}
namespace vantro::credential {
class CredentialStore;
}

namespace vantro::engine {

class McpHost;
class ToolWarnings;

// A marketplace whose plugin changes reach the MCP host (pooled connections, statuses, cached tools) and whose
// skill folders are read by the engine's skill reader. `mcp` may be empty.
std::shared_ptr<marketplace::Marketplace> make_marketplace(const config::AppDirs& dirs, std::shared_ptr<McpHost> mcp);

struct ExtensionServiceOptions {
  std::shared_ptr<marketplace::Marketplace> marketplace{};
  // Whether a workspace root is registered, and the runtime rows; may be empty (no runtimes then).
  std::shared_ptr<const state::StateDb> db{};
  std::shared_ptr<McpHost> mcp{};                                    // empty: one of its own
  std::shared_ptr<const credential::CredentialStore> credentials{};  // empty: the process's vault
  marketplace::runtimes::RuntimeSources runtime_sources{};
  // Emptied when a plugin or an MCP server is switched or removed; empty: nothing to empty.
  std::shared_ptr<ToolWarnings> tool_warnings{};
};

std::shared_ptr<ExtensionApi> make_extension_service(ExtensionServiceOptions options);
std::shared_ptr<ExtensionApi> make_extension_service(std::shared_ptr<marketplace::Marketplace> marketplace,
                                                     std::shared_ptr<const state::StateDb> db);

}  // namespace vantro::engine
