#pragma once
// Which MCP servers a workspace has and what is known of their tools: definitions merged from the home
// folder, the extensions' MCP folder, extensions' inline definitions and the project's own files (a
// later source replaces an earlier definition of the same id), the problems found on the way, and each
// enabled server's tool list from its cache file. The runtime keeps the refreshes in flight and the
// per-server statuses that the extension views show.
//
// Trust: project files are marked as such; until the project is trusted a project definition never
// replaces a home or extension definition of the same id (the problem list says so), and it is not
// resolved, so it neither starts a process nor reads a secret.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantro/common/plugin_servers.hpp"
#include "vantro/mcp/error.hpp"
#include "vantro/mcp/pool.hpp"
#include "vantro/mcp/tool_spec.hpp"

namespace vantro::mcp {

using CatalogProblem = common::DefinitionError;

struct McpLocations {
  std::filesystem::path global_file;     // <config>/mcp.json
  std::filesystem::path extensions_dir;  // <data>/extensions/mcp
  std::filesystem::path cache_dir;       // <cache>/mcp

  static McpLocations under(const std::filesystem::path& config_dir, const std::filesystem::path& data_dir,
                            const std::filesystem::path& cache_dir);
};

// <root>/.mcp.json, <root>/.vantro/mcp.json, then the JSON files of <root>/.vantro/extensions/mcp.
std::vector<std::filesystem::path> project_definition_files(const std::filesystem::path& root);
// Files (links followed) named "*.json" with something before the dot, in path order; nothing when
// the folder cannot be read.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& folder);

struct McpRuntimeStatus {
  enum class Kind : std::uint8_t { Connecting, Ready, AuthenticationRequired, Unavailable };
  Kind kind = Kind::Connecting;
  std::string message;
  int rank() const;
  bool operator==(const McpRuntimeStatus&) const = default;
};
// AuthenticationRequired when the lower-cased text names OAuth, a missing credential, 401 or 403.
McpRuntimeStatus classify_mcp_error(std::string_view text);

struct McpCatalog {
  // Every surviving definition, disabled ones included, by id.
  std::vector<std::shared_ptr<const common::ServerDef>> servers;
  std::vector<CatalogProblem> problems;
  std::map<std::string, std::vector<ToolSpec>> tools;

  // A problem for each allow-list name a listed server (a key of `listed`) does not offer.
  void check_allow_lists(const std::map<std::string, std::vector<ToolSpec>>& listed);
  // (server id, estimated tokens) of enabled servers with tools, largest first.
  std::vector<std::pair<std::string, std::uint64_t>> tool_token_estimates() const;
  std::uint64_t total_tool_tokens() const;
};

std::string cache_file_stem(std::string_view server_id);
// "shared" when the resolved definition does not depend on the root, else "workspace-<sha256 of root>";
// nothing when it cannot be resolved with placeholder values.
std::optional<std::string> cache_scope(const common::ServerDef& def, const std::filesystem::path& root);

struct RefreshOutcome {
  std::expected<std::vector<ToolSpec>, McpError> tools;
};

class McpRuntime {
 public:
  McpRuntime(McpLocations locations, std::shared_ptr<McpPool> pool);

  const McpLocations& locations() const { return locations_; }
  const std::shared_ptr<McpPool>& pool() const { return pool_; }
  std::uint64_t stdio_connect_limit = 3;
  std::uint64_t http_connect_limit = 20;
  std::chrono::nanoseconds refresh_wait = std::chrono::seconds(5);

  McpCatalog load_catalog(const std::filesystem::path& root,
                          const std::vector<common::ServerDef>& extension_definitions, bool project_trusted) const;
  // The user's own definitions only (the home file, then the extensions' MCP folder), without tool lists: what
  // the extension views manage, the same wherever the engine was started.
  McpCatalog load_user_catalog() const;

  std::optional<std::filesystem::path> cache_file_path(const common::ServerDef& def,
                                                       const std::filesystem::path& root) const;
  // Atomic write of the cache document, then removal of the server's other files of that scope.
  [[nodiscard]] std::expected<void, McpError> write_tool_cache(const common::ServerDef& def,
                                                               const std::filesystem::path& root,
                                                               const std::vector<ToolSpec>& tools,
                                                               std::chrono::system_clock::time_point fetched_at) const;
  // The cached list and its fetch time, or nothing (unreadable files are absent; invalid ones are
  // logged at debug level).
  std::optional<std::pair<std::vector<ToolSpec>, std::chrono::system_clock::time_point>> read_tool_cache(
      const common::ServerDef& def, const std::filesystem::path& root) const;

  // True when the key was not in flight (the caller may refresh); end_refresh takes it out again.
  bool begin_refresh(const std::string& key);
  void end_refresh(const std::string& key);
  bool in_flight(const std::string& key) const;
  // A key whose refresh failed waits before the next attempt: 30 seconds after the first failure,
  // doubling with each further one up to 30 minutes; a success forgets its failures.
  void record_refresh_failure(const std::string& key, std::chrono::steady_clock::time_point now);
  void clear_refresh_failures(const std::string& key);
  bool backing_off(const std::string& key, std::chrono::steady_clock::time_point now) const;
  void set_status(const std::string& server_id, McpRuntimeStatus status);
  void set_variant_status(const std::string& server_id, const std::string& variant, McpRuntimeStatus status);
  // Forgets the server's statuses; a refresh that started before records nothing.
  void clear_status(const std::string& server_id);
  // How often the server was forgotten: a refresh notes it at its start and compares at its end.
  std::uint64_t forget_count(const std::string& server_id) const;
  // Sets the status unless the server was forgotten since `count` was read; false when it was.
  bool set_variant_status_since(const std::string& server_id, const std::string& variant, McpRuntimeStatus status,
                                std::uint64_t count);
  // The highest-ranked status of the server's variants (the greater variant key on equal ranks).
  std::optional<McpRuntimeStatus> status_of(const std::string& server_id) const;
  void record_connect_result(McpCatalog& catalog, const common::ServerDef& def, const std::string& variant,
                             const RefreshOutcome& outcome);

 private:
  McpLocations locations_;
  std::shared_ptr<McpPool> pool_;
  mutable std::mutex refreshing_mutex_;
  std::set<std::string> refreshing_;
  struct Backoff {
    std::uint32_t failures = 0;
    std::chrono::steady_clock::time_point retry_at;
  };
  std::map<std::string, Backoff> backoff_;
  mutable std::mutex status_mutex_;
  std::map<std::pair<std::string, std::string>, McpRuntimeStatus> statuses_;
  std::map<std::string, std::uint64_t> forgotten_;
};

}  // namespace vantro::mcp
