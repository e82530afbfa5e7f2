// The connection pool with a scripted connector and a manual clock: single flight, cool-down, the
// LRU limit, eviction, reaping and replacing a dead connection.

#include "vantro/mcp/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "servers.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::mcp {
namespace {

using namespace std::chrono_literals;

// Counts attempts; fails while `failing`, else connects to the small test server.
class ScriptedConnector final : public McpConnector {
 public:
  std::expected<std::shared_ptr<McpConnection>, McpError> connect(std::string_view server_id, const ResolvedTransport&,
                                                                  const ConnectContext& context,
                                                                  std::chrono::nanoseconds limit,
                                                                  std::stop_token stop) override {
    ++attempts;
    if (gate) gate->arrive_and_wait();
    if (failing)
      return std::unexpected(McpError::unavailable(std::string(server_id), "refused " + std::to_string(attempts)));
    return connect_server(server_id, testing::fake_server(), limit, context, stop);
  }
  std::atomic<int> attempts = 0;
  std::atomic<bool> failing = false;
  std::latch* gate = nullptr;
};

struct PoolFixture {
  std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>();
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  std::shared_ptr<McpPool> pool;
  explicit PoolFixture(PoolSettings settings = {}) { pool = McpPool::create(settings, connector, clock); }

  std::expected<std::shared_ptr<McpConnection>, McpError> get(std::string id, std::string fingerprint,
                                                              std::optional<common::SessionId> session = {}) {
    common::ServerDef def;
    def.id = std::move(id);
    return pool->get(def, ResolvedServer{ResolvedStdio{}, std::move(fingerprint), session}, {});
  }
};

TEST(McpPool, ConcurrentRequestsShareOneAttempt) {
  PoolFixture f;
  std::latch both_waiting(2);
  f.connector->gate = &both_waiting;
  std::shared_ptr<McpConnection> a;
  std::shared_ptr<McpConnection> b;
  {
    std::jthread first([&] { a = vantro::testing::must(f.get("s", "fp")); });
    // The second request waits on the slot while the first attempt holds the gate open.
    std::jthread second([&] {
      while (f.connector->attempts == 0) std::this_thread::yield();
      both_waiting.count_down();
      b = vantro::testing::must(f.get("s", "fp"));
    });
  }
  EXPECT_EQ(f.connector->attempts, 1);
  EXPECT_EQ(a, b);
}

TEST(McpPool, CoolDownAfterFailures) {
  EXPECT_EQ(cool_down(1), 1s);
  EXPECT_EQ(cool_down(5), 16s);
  EXPECT_EQ(cool_down(6), 30s);
  EXPECT_EQ(cool_down(9), 30s);

  PoolFixture f;
  f.connector->failing = true;
  EXPECT_EQ(f.get("s", "fp").error().message(), "MCP server `s` is unavailable: refused 1");
  // Within the cool-down the server is not contacted again.
  EXPECT_EQ(f.get("s", "fp").error().message(), "MCP server `s` is unavailable: refused 1");
  EXPECT_EQ(f.connector->attempts, 1);
  f.clock->advance(1s);
  EXPECT_EQ(f.get("s", "fp").error().message(), "MCP server `s` is unavailable: refused 2");
  f.connector->failing = false;
  f.clock->advance(2s);
  VANTRO_EXPECT_OK(f.get("s", "fp"));
  EXPECT_EQ(f.pool->snapshot().at(0).last_error, std::nullopt);
}

TEST(McpPool, LimitEvictReapAndDeadConnections) {
  PoolSettings settings;
  settings.max_connections = 2;
  settings.idle_timeout = 40s;
  EXPECT_EQ(reaper_tick(settings.idle_timeout), 30s);
  EXPECT_EQ(reaper_tick(600s), 300s);
  PoolFixture f(settings);
  f.connector->failing = true;
  (void)f.get("a", "1");
  f.clock->advance(1s);
  (void)f.get("b", "2");
  f.clock->advance(1s);
  (void)f.get("c", "3");  // drops "a", the least recently used
  auto snapshot = f.pool->snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].server_id, "b");
  EXPECT_EQ(snapshot[1].server_id, "c");

  const auto session_a = common::SessionId::generate();
  const auto session_b = common::SessionId::generate();
  (void)f.get("c", "3", session_a);
  (void)f.get("c", "3", session_b);
  EXPECT_EQ(f.pool->evict("c"), 2u);
  EXPECT_EQ(f.pool->evict("nobody"), 0u);

  f.clock->advance(39s);
  (void)f.get("c", "3");
  f.clock->advance(1s);
  EXPECT_EQ(f.pool->reap_idle(), 0u);  // idle for 1 s
  f.clock->advance(39s);
  EXPECT_EQ(f.pool->reap_idle(), 1u);  // idle for exactly the limit

  f.connector->failing = false;
  f.clock->advance(60s);
  auto first = vantro::testing::must(f.get("d", "4"));
  (void)first->call_tool("die", std::nullopt, 10s);
  ASSERT_TRUE(first->is_closed());
  auto second = vantro::testing::must(f.get("d", "4"));
  EXPECT_NE(first, second);
  EXPECT_FALSE(second->is_closed());
}

}  // namespace
}  // namespace vantro::mcp
