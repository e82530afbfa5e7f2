#pragma once
// The OAuth sign-in of the user's own HTTP MCP servers, and their logout: begin (the server looked up under the
// install lock, a loopback listener bound, the MCP client's discovery and registration without it, then under
// the lock again the definition found unchanged, exactly one state, the flow entered and its callback task
// started), status (a pending flow past its expiry turns expired), cancel,
// and the logout that deletes the server's three vault entries and its stored OAuth sign-in.
//
// Only definitions from the user's own files (the home `mcp.json` and the extensions' MCP folder) are signed in to:
// a project's files or a plugin's are never asked to discover or register anything. The service owns its callback
// tasks; destroying it cancels every pending flow and waits for the tasks to end.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "oauth_callback.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/engine/operations.hpp"

namespace vantro::credential {
class CredentialStore;
}
namespace vantro::marketplace {
class Marketplace;
}

namespace vantro::engine {

class McpHost;
class McpOAuthFlows;

struct McpSignInOptions {
  std::shared_ptr<marketplace::Marketplace> marketplace;
  std::shared_ptr<McpHost> mcp;
  std::shared_ptr<const credential::CredentialStore> vault;
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  CallbackLimits limits{};
};

class McpSignIn {
 public:
  explicit McpSignIn(McpSignInOptions options);
  ~McpSignIn();
  McpSignIn(const McpSignIn&) = delete;
  McpSignIn& operator=(const McpSignIn&) = delete;

  [[nodiscard]] Reply<api::McpOAuthBeginResult> begin(const api::McpOAuthBeginReq& req);
  [[nodiscard]] Reply<api::McpOAuthStatusResult> status(const api::McpOAuthStatusReq& req);
  [[nodiscard]] Reply<void> cancel(const api::McpOAuthCancelReq& req);
  [[nodiscard]] Reply<void> logout(const api::McpLogoutReq& req);
  // The server's pending flows become cancelled (its configuration changed) and their tasks are waited for, so
  // an exchange under way has stored its tokens or dropped them when this returns; cannot fail.
  void cancel_pending_flows(std::string_view server_id);

 private:
  struct Task {
    std::string server_id;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  // What a sign-in of the user's server `id` asks of the MCP client (the redirect left empty); the second form
  // runs under the install lock the caller holds.
  Reply<mcp::OAuthBeginRequest> sign_in_plan(std::string_view id);
  Reply<mcp::OAuthBeginRequest> sign_in_plan_locked(std::string_view id) const;
  void launch(OAuthCallbackTask task);
  // Cancels the server's pending flows and waits for their tasks, so no exchange still in flight stores tokens.
  void stop_server_tasks(std::string_view server_id);

  McpSignInOptions options_;
  std::shared_ptr<McpOAuthFlows> flows_;
  std::mutex tasks_mutex_;
  std::vector<Task> tasks_;
};

}  // namespace vantro::engine
