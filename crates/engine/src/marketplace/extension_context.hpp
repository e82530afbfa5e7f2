#pragma once
// What the extension operations reach besides the marketplace itself: the state database (runtime rows and
// workspaces), the MCP host (pool, statuses, definition catalogue), the vault and the runtime publishers.

#include <functional>
#include <memory>
#include <string_view>

#include "vantro/marketplace/marketplace.hpp"
#include "vantro/marketplace/runtimes/download_source.hpp"

namespace vantro::credential {
class CredentialStore;
}
namespace vantro::state {
class StateDb;
}

namespace vantro::engine {

class McpHost;

namespace extensions {

template <class T>
using Reply = std::expected<T, transcript::ApiError>;

struct ExtensionContext {
  std::shared_ptr<marketplace::Marketplace> market{};
  std::shared_ptr<const state::StateDb> db{};  // may be empty: no runtime rows, no registered workspaces
  std::shared_ptr<McpHost> mcp{};
  std::shared_ptr<const credential::CredentialStore> credentials{};
  marketplace::runtimes::RuntimeSources sources{};
  // Ends the server's pending OAuth sign-ins and waits for their tasks; empty while no flow table exists.
  std::function<void(std::string_view server_id)> cancel_pending_flows{};

  const config::AppDirs& dirs() const { return market->dirs(); }
  void cancel_flows(std::string_view server_id) const {
    if (cancel_pending_flows) cancel_pending_flows(server_id);
  }
};

// The internal error, its cause logged with the incident id and never shown.
transcript::ApiError logged_internal(std::string cause);

// A refusal the user can act on, under the marketplace's one error code.
std::unexpected<transcript::ApiError> marketplace_refusal(std::string text);

// The install lock, or its failure as the operation's error.
Reply<std::unique_ptr<marketplace::Marketplace::Lock>> take_install_lock(const ExtensionContext& ctx);

}  // namespace extensions
}  // namespace vantro::engine
