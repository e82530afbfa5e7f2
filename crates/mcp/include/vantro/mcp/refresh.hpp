#pragma once
// Fetching a server's tool list in the background: resolve, pooled connection, paged tools/list,
// status, cache file, report. A turn waits a bounded time for the reports and goes on without the
// servers still being fetched; their refreshes finish for later turns.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "vantro/mcp/catalog.hpp"

namespace vantro::mcp {

using RefreshLimiter = std::counting_semaphore<4096>;

struct ToolRefreshReport {
  std::string tag;
  std::shared_ptr<const common::ServerDef> server;
  std::expected<std::vector<ToolSpec>, McpError> outcome;
  bool forgotten = false;  // the server was forgotten while the refresh ran: nothing of it is kept
};

// The resolved fingerprint for the root, else "{definition fingerprint}:{root}".
std::string definition_tag(const common::ServerDef& def, const std::filesystem::path& root);
// True when nothing was fetched yet or the fetch is more than 24 hours old.
bool needs_refresh(std::optional<std::chrono::system_clock::time_point> fetched_at,
                   std::chrono::system_clock::time_point now);

// One refresh, blocking: waits for a permit of `limiter`, records the status under the tag and writes
// the cache file on success (a failed write is only logged). The caller holds the in-flight key.
ToolRefreshReport refresh_server_tools(McpRuntime& runtime, std::shared_ptr<const common::ServerDef> server,
                                       const std::filesystem::path& root, RefreshLimiter& limiter,
                                       bool project_trusted);

struct RefreshRound {
  std::vector<ToolRefreshReport> reports;  // in the order they arrived
  // Ids of the stale servers whose refresh (this turn's or an earlier one's) was still running when the
  // wait ended, in catalogue order. A server that failed is not pending: its status says why.
  std::vector<std::string> pending;
};

// Starts a detached refresh for every enabled server whose cache is stale, that is not in flight and
// whose last failure is not too recent (see McpRuntime::backing_off), folds the reports that arrive
// within the runtime's refresh_wait into the catalogue, and returns them with the servers still pending.
// The refresh key is the server id with the digest of its definition, never an expanded text.
RefreshRound refresh_stale_servers(const std::shared_ptr<McpRuntime>& runtime, McpCatalog& catalog,
                                   const std::filesystem::path& root, bool project_trusted);

}  // namespace vantro::mcp
