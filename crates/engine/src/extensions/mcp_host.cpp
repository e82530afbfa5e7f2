// Building the engine's MCP bundle and forgetting a server.

#include "vantro/engine/mcp_host.hpp"

#include <utility>

#include "vantro/common/plugin.hpp"

namespace vantro::engine {

std::shared_ptr<McpHost> McpHost::create(const config::AppDirs& dirs, mcp::PoolSettings pool_settings,
                                         McpRuntimeSettings runtime_settings,
                                         std::shared_ptr<mcp::McpConnector> connector) {
  std::shared_ptr<McpHost> host(new McpHost());
  host->pool_ = mcp::McpPool::create(pool_settings, std::move(connector));
  host->dirs_ = dirs;
  host->runtime_ = std::make_shared<mcp::McpRuntime>(
      mcp::McpLocations::under(dirs.config_dir, dirs.data_dir, dirs.cache_dir), host->pool_);
  host->runtime_->stdio_connect_limit = runtime_settings.stdio_connect_limit;
  host->runtime_->http_connect_limit = runtime_settings.http_connect_limit;
  host->runtime_->refresh_wait = runtime_settings.refresh_wait;
  host->plugins_dir_ = common::plugins_dir(dirs.data_dir);
  return host;
}

void McpHost::remember_tools(const std::string& server_id, CachedTools tools) {
  std::lock_guard lock(cache_mutex_);
  cache_.insert_or_assign(server_id, std::move(tools));
}

std::optional<McpHost::CachedTools> McpHost::cached_tools(const std::string& server_id) const {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(server_id);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void McpHost::clear_cached_tools() {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
}

std::expected<void, config::ExtensionStateError> McpHost::forget_server(
    const std::optional<common::WorkspaceId>& project, config::ExtensionKind selector, std::string_view server_id) {
  if (auto forgot = config::ExtensionState::forget(dirs_, project, selector, server_id); !forgot) return forgot;
  // Marked forgotten before the pool is emptied: a refresh that connected meanwhile either sees the mark
  // and evicts its own connection, or finished before and loses it to this evict.
  runtime_->clear_status(std::string(server_id));
  pool_->evict(server_id);
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  return {};
}

}  // namespace vantro::engine
