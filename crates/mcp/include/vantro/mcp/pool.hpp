#pragma once
// The engine's one pool of live MCP connections, keyed by the resolved fingerprint (and the session
// for session-bound servers). At most one connection attempt runs per key (waiters share its
// connection); failed attempts cool down exponentially (1 s doubling to a 30 s cap); the least
// recently used entry makes room beyond `max_connections`; an idle reaper closes unused ones.
// The map's lock is never held while connecting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantro/common/clock.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/mcp/connection.hpp"

namespace vantro::mcp {

struct PoolSettings {
  std::size_t max_connections = 32;
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(30);
  // Limit of one tools/call; read by the tool call, not by the pool.
  std::chrono::nanoseconds call_timeout = std::chrono::seconds(300);
};

class McpConnector {
 public:
  virtual ~McpConnector() = default;
  [[nodiscard]] virtual std::expected<std::shared_ptr<McpConnection>, McpError> connect(
      std::string_view server_id, const ResolvedTransport& transport, const ConnectContext& context,
      std::chrono::nanoseconds limit, std::stop_token stop) = 0;
};

// connect_server.
std::shared_ptr<McpConnector> default_connector();

struct PoolKey {
  std::string fingerprint;
  std::optional<common::SessionId> session;
  bool operator==(const PoolKey&) const = default;
};

struct PoolSnapshotItem {
  std::string server_id;
  // The fingerprint, with "@" and the session id for session-bound entries.
  std::string label;
  std::optional<std::string> last_error;
  std::uint64_t idle_seconds = 0;
  bool alive = false;
};

// Cool-down after `failures` consecutive failed attempts: 2^(failures-1) s, at most 30 s.
std::chrono::seconds cool_down(std::uint32_t failures);
// Half the idle limit, never less than 30 s.
std::chrono::nanoseconds reaper_tick(std::chrono::nanoseconds idle_timeout);

class McpPool : public std::enable_shared_from_this<McpPool> {
 public:
  static std::shared_ptr<McpPool> create(PoolSettings settings,
                                         std::shared_ptr<McpConnector> connector = default_connector(),
                                         std::shared_ptr<const common::Clock> clock = common::system_clock());
  ~McpPool();

  const PoolSettings& settings() const { return settings_; }

  // The key's live connection, or a new one. During a cool-down fails at once (Unavailable with the
  // last error, or "the last connection attempt failed"). A stop abandons the wait or the attempt
  // (General "cancelled") and records nothing.
  [[nodiscard]] std::expected<std::shared_ptr<McpConnection>, McpError> get(const common::ServerDef& def,
                                                                            const ResolvedServer& resolved,
                                                                            const ConnectContext& context,
                                                                            std::stop_token stop = {});
  // Where a stdio server's start finds the user's confinement additions when its context brings none.
  void set_confinement_source(common::ConfinementSource source);
  // Removes every entry of the server id; how many there were.
  std::size_t evict(std::string_view server_id);
  // Whether a live connection of the server was told its tools changed after it last listed them.
  bool tools_outdated(std::string_view server_id) const;
  // Removes entries idle for at least idle_timeout; how many there were.
  std::size_t reap_idle();
  std::vector<PoolSnapshotItem> snapshot() const;
  // Makes the thread that runs a body; std::thread's own unless given.
  using ThreadMaker = std::function<std::thread(std::function<void()>)>;
  // Starts the background reaper (once), on a thread `make` gives; it ends when the pool is gone.
  void spawn_reaper(const ThreadMaker& make = {});

 private:
  // Single flight: at most one attempt at a time fills the cell; a success stays for good.
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool busy = false;
    std::shared_ptr<McpConnection> connection;
  };
  struct Entry {
    std::string server_id;
    std::optional<std::string> last_error;
    common::Clock::SteadyTime last_used;
    std::optional<common::Clock::SteadyTime> retry_after;
    std::uint32_t failures = 0;
    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  };
  struct KeyHash {
    std::size_t operator()(const PoolKey& key) const;
  };
  struct ReaperState {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };

  McpPool(PoolSettings settings, std::shared_ptr<McpConnector> connector, std::shared_ptr<const common::Clock> clock);
  void make_room();

  PoolSettings settings_;
  std::shared_ptr<McpConnector> connector_;
  std::shared_ptr<const common::Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<PoolKey, Entry, KeyHash> entries_;
  common::ConfinementSource confinement_source_;
  std::shared_ptr<ReaperState> reaper_ = std::make_shared<ReaperState>();
  bool reaper_started_ = false;
};

}  // namespace vantro::mcp
