#pragma once
// The engine's one MCP bundle, made once at start-up and shared for the engine's life: the connection
// pool, the runtime (definition locations, refreshes in flight, per-server statuses) and an in-memory
// cache of tool lists by server, over the home layout it was made from.
//
// Forgetting a server (its definition was removed) drops its switch from the extension state first;
// only when that succeeded are its pooled connections and statuses thrown away and the whole cache
// emptied, so a server defined again under the same id starts from nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/mcp/pool.hpp"
#include "vantro/mcp/tool_spec.hpp"

namespace vantro::engine {

struct McpRuntimeSettings {
  std::uint64_t stdio_connect_limit = 3;                            // stdio servers connected at once by a refresh
  std::uint64_t http_connect_limit = 20;                            // http servers connected at once by a refresh
  std::chrono::nanoseconds refresh_wait = std::chrono::seconds(5);  // how long a turn waits for refreshes
};

class McpHost {
 public:
  struct CachedTools {
    std::vector<mcp::ToolSpec> tools;
    std::chrono::system_clock::time_point fetched_at;
  };

  // The pool is not started (its reaper is spawned by the first tool-set assembly).
  static std::shared_ptr<McpHost> create(const config::AppDirs& dirs, mcp::PoolSettings pool_settings,
                                         McpRuntimeSettings runtime_settings,
                                         std::shared_ptr<mcp::McpConnector> connector = mcp::default_connector());

  const config::AppDirs& dirs() const { return dirs_; }
  const std::shared_ptr<mcp::McpRuntime>& runtime() const { return runtime_; }
  const std::shared_ptr<mcp::McpPool>& pool() const { return pool_; }
  const std::filesystem::path& plugins_dir() const { return plugins_dir_; }

  void remember_tools(const std::string& server_id, CachedTools tools);
  // Empties the cache of every server (a plugin's servers changed).
  void clear_cached_tools();
  std::optional<CachedTools> cached_tools(const std::string& server_id) const;

  // Drops the server's switch from the selected map (MCP or plugin) of the global state file and, with a
  // project, of that workspace's file; then evicts the server's pooled connections, clears its statuses
  // and empties the cache of every server. A failed state update changes nothing else. The pool, status
  // and cache locks are taken one after the other, never two at once.
  [[nodiscard]] std::expected<void, config::ExtensionStateError> forget_server(
      const std::optional<common::WorkspaceId>& project, config::ExtensionKind selector, std::string_view server_id);

 private:
  McpHost() = default;

  config::AppDirs dirs_;
  std::shared_ptr<mcp::McpPool> pool_;
  std::shared_ptr<mcp::McpRuntime> runtime_;
  std::filesystem::path plugins_dir_;
  mutable std::mutex cache_mutex_;
  std::map<std::string, CachedTools> cache_;
};

}  // namespace vantro::engine
