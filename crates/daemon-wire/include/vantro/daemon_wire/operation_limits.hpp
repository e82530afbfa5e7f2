#pragma once
// How long an RPC may take, one list for both sides: operations that download, install, reach a remote
// repository or call a model are long, all others ordinary. The client waits the limit of its kind; the
// daemon answers "daemon_unavailable" a margin before it, so the client always hears the daemon and never
// gives up on a call that is still running.

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace vantro::daemon_wire {

inline constexpr std::array<std::string_view, 10> kLongOperations = {
    "workspace_git_generate_commit_message",
    "workspace_git_sync",
    "credential_verify",
    "config_refresh_prices",
    "extension_inspect",
    "extension_install",
    "extension_set_enabled",
    "extension_mcp_import",
    "extension_mcp_oauth_begin",
    "task_job_draft",
};

inline constexpr std::chrono::milliseconds kClientLimit = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kClientLongLimit = std::chrono::minutes(30);
// What the daemon keeps below the client's limit for its own answer to reach the client.
inline constexpr std::chrono::milliseconds kDaemonMargin = std::chrono::seconds(20);

constexpr bool is_long_operation(std::string_view operation) {
  return std::find(kLongOperations.begin(), kLongOperations.end(), operation) != kLongOperations.end();
}

constexpr std::chrono::milliseconds client_limit(std::string_view operation) {
  return is_long_operation(operation) ? kClientLongLimit : kClientLimit;
}

}  // namespace vantro::daemon_wire
