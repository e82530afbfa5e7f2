// The definition catalogue: precedence and the trust rule, JSON file listing, cache names and scopes,
// statuses, and a refresh that writes the tool cache and prunes the older file.

#include "vantro/mcp/catalog.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "servers.hpp"
#include "vantro/mcp/connection.hpp"
#include "vantro/mcp/refresh.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::mcp {
namespace {

namespace fs = std::filesystem;
using Kind = McpRuntimeStatus::Kind;

struct Home {
  vantro::testing::TempDir dir;
  fs::path root = dir / "project";
  std::shared_ptr<McpRuntime> runtime = std::make_shared<McpRuntime>(
      McpLocations::under(dir / "config", dir / "data", dir / "cache"), McpPool::create({}));
  Home() { fs::create_directories(root); }

  std::string command_of(const McpCatalog& catalog, const std::string& id) {
    for (const auto& server : catalog.servers) {
      if (server->id == id) return std::get<common::ServerDef::Stdio>(server->transport).command;
    }
    return "";
  }
};

std::string server(const char* id, const char* command) {
  return std::string(R"({"mcpServers":{")") + id + R"(":{"command":")" + command + R"("}}})";
}

TEST(McpCatalog, PrecedenceAndTheTrustRule) {
  Home h;
  h.dir.write("config/mcp.json", server("gh", "global"));
  h.dir.write("data/extensions/mcp/b.json", server("b", "ext-b"));
  h.dir.write("data/extensions/mcp/a.json", server("b", "ext-a"));
  h.dir.write("project/.mcp.json", server("gh", "project") + "");
  h.dir.write("project/.vantro/mcp.json", server("local", "vantro-file"));
  h.dir.write("project/.vantro/extensions/mcp/x.json", "{broken");

  const McpCatalog untrusted = h.runtime->load_catalog(h.root, {}, false);
  EXPECT_EQ(h.command_of(untrusted, "gh"), "global");
  EXPECT_EQ(h.command_of(untrusted, "b"), "ext-b");  // b.json is read after a.json
  EXPECT_EQ(h.command_of(untrusted, "local"), "vantro-file");
  ASSERT_EQ(untrusted.problems.size(), 2u);
  EXPECT_EQ(untrusted.problems[0].message,
            "the project's definition of this server is not used until the project is trusted");
  EXPECT_EQ(untrusted.problems[0].server, "gh");
  EXPECT_EQ(untrusted.problems[1].path, h.root / ".vantro/extensions/mcp/x.json");

  const McpCatalog trusted = h.runtime->load_catalog(h.root, {}, true);
  EXPECT_EQ(h.command_of(trusted, "gh"), "project");
  for (const auto& s : trusted.servers) EXPECT_EQ(s->from_project, s->id == "gh" || s->id == "local") << s->id;
}

TEST(McpCatalog, JsonFileListing) {
  vantro::testing::TempDir dir;
  for (const char* name : {"b.json", "a.json", "A.JSON", ".json"}) dir.write(name, "{}");
  fs::create_directories(dir / "c.json");
  const auto files = list_json_files(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "a.json");
  EXPECT_EQ(files[1].filename(), "b.json");
  EXPECT_TRUE(list_json_files(dir / "missing").empty());
}

TEST(McpCatalog, CacheNamesAndScopes) {
  EXPECT_EQ(cache_file_stem(""), "server");
  const std::string long_id = std::string(90, 'a') + " 中文";
  EXPECT_EQ(cache_file_stem(long_id), std::string(64, 'a'));
  EXPECT_EQ(cache_file_stem("a b/中"), "a_b__");

  common::ServerDef plain;
  plain.id = "s";
  plain.transport = common::ServerDef::Stdio{"srv", {}, {}, "/abs"};
  EXPECT_EQ(cache_scope(plain, "/w1"), "shared");
  common::ServerDef local = plain;
  local.transport = common::ServerDef::Stdio{"srv", {"${projectDir}"}, {}, std::nullopt};
  const auto scope = cache_scope(local, "/w1");
  ASSERT_TRUE(scope.has_value());
  EXPECT_TRUE(scope->starts_with("workspace-"));
  EXPECT_EQ(scope->size(), 10u + 64u);
  EXPECT_NE(cache_scope(local, "/w2"), scope);
}

TEST(McpCatalog, StatusesAggregateByRank) {
  Home h;
  EXPECT_EQ(h.runtime->status_of("s"), std::nullopt);
  h.runtime->set_variant_status("s", "v1", {Kind::Ready, {}});
  h.runtime->set_variant_status("s", "v2", classify_mcp_error("connection refused"));
  EXPECT_EQ(h.runtime->status_of("s")->kind, Kind::Unavailable);
  h.runtime->set_variant_status("s", "v3", classify_mcp_error("HTTP status 401 (UNAUTHORIZED)"));
  EXPECT_EQ(h.runtime->status_of("s"),
            (McpRuntimeStatus{Kind::AuthenticationRequired, "HTTP status 401 (UNAUTHORIZED)"}));
  h.runtime->clear_status("s");
  EXPECT_EQ(h.runtime->status_of("s"), std::nullopt);
  EXPECT_TRUE(h.runtime->begin_refresh("s:v"));
  EXPECT_FALSE(h.runtime->begin_refresh("s:v"));
}

TEST(McpCatalog, RefreshWritesTheCacheAndKeepsOneFilePerScope) {
  Home h;
  const auto fake = testing::fake_server();
  h.dir.write("config/mcp.json",
              std::string(R"({"mcpServers":{"f":{"command":")") + fake.command + R"(","tools":["echo","missing"]}}})");
  McpCatalog catalog = h.runtime->load_catalog(h.root, {}, false);
  const auto reports = refresh_stale_servers(h.runtime, catalog, h.root, false).reports;
  ASSERT_EQ(reports.size(), 1u);
  VANTRO_ASSERT_OK(reports[0].outcome);
  EXPECT_EQ(h.runtime->status_of("f")->kind, Kind::Ready);
  EXPECT_EQ(catalog.tools.at("f").size(), 6u);
  ASSERT_EQ(catalog.problems.size(), 1u);
  EXPECT_EQ(catalog.problems[0].message,
            "白名单里的 `missing` 这个 server 没有提供（它有：echo、die、hang、progress、elicit、env）");

  // A fresh cache is read at the next load and not refreshed again.
  McpCatalog again = h.runtime->load_catalog(h.root, {}, false);
  EXPECT_EQ(again.tools.at("f").size(), 6u);
  EXPECT_TRUE(refresh_stale_servers(h.runtime, again, h.root, false).reports.empty());

  // A changed definition names a new file; writing it removes the old one.
  common::ServerDef changed = *again.servers.at(0);
  std::get<common::ServerDef::Stdio>(changed.transport).args = {"--changed"};
  VANTRO_ASSERT_OK(h.runtime->write_tool_cache(changed, h.root, {}, std::chrono::system_clock::now()));
  const auto files = list_json_files(h.runtime->locations().cache_dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], *h.runtime->cache_file_path(changed, h.root));
}

// Holds each connection attempt until released.
class HeldConnector final : public McpConnector {
 public:
  std::expected<std::shared_ptr<McpConnection>, McpError> connect(std::string_view server_id,
                                                                  const ResolvedTransport& transport,
                                                                  const ConnectContext& context,
                                                                  std::chrono::nanoseconds limit,
                                                                  std::stop_token stop) override {
    {
      std::unique_lock lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return connect_server(server_id, transport, limit, context, stop);
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

// A server forgotten while its refresh runs is not put back by the refresh when it ends.
TEST(McpCatalog, RefreshDoesNotBringBackAForgottenServer) {
  vantro::testing::TempDir dir;
  auto connector = std::make_shared<HeldConnector>();
  auto pool = McpPool::create({}, connector);
  McpRuntime runtime(McpLocations::under(dir / "config", dir / "data", dir / "cache"), pool);
  auto server = std::make_shared<common::ServerDef>();
  server->id = "f";
  const auto fake = testing::fake_server();
  server->transport = common::ServerDef::Stdio{fake.command, {}, {}, std::nullopt};
  RefreshLimiter limiter(1);
  std::optional<ToolRefreshReport> report;
  std::jthread refresh([&] { report = refresh_server_tools(runtime, server, dir.path(), limiter, false); });
  {
    std::unique_lock lock(connector->mutex);
    connector->changed.wait(lock, [&] { return connector->entered; });
  }
  // What forgetting the server does, while the refresh is connecting.
  pool->evict("f");
  runtime.clear_status("f");
  {
    std::lock_guard lock(connector->mutex);
    connector->released = true;
  }
  connector->changed.notify_all();
  refresh.join();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->forgotten);
  EXPECT_EQ(runtime.status_of("f"), std::nullopt);
  EXPECT_TRUE(pool->snapshot().empty());
  EXPECT_FALSE(runtime.read_tool_cache(*server, dir.path()).has_value());
}

TEST(McpCatalog, FailedRefreshKeepsTheCachedList) {
  Home h;
  common::ServerDef def;
  def.id = "gone";
  def.transport = common::ServerDef::Stdio{"/no/such/server", {}, {}, std::nullopt};
  McpCatalog catalog;
  catalog.tools["gone"] = {};
  h.runtime->record_connect_result(catalog, def, "v",
                                   RefreshOutcome{std::unexpected(McpError::unavailable("gone", "down"))});
  ASSERT_EQ(catalog.problems.size(), 1u);
  EXPECT_EQ(catalog.problems[0].message,
            "MCP server `gone` is unavailable: down: (using the tool list from the last successful connection)");
  EXPECT_EQ(h.runtime->status_of("gone")->kind, Kind::Unavailable);
}

// A server that tells of a changed tool list is listed again at the next turn, its day-old cache
// notwithstanding, and only once.
TEST(McpCatalog, AChangedToolListIsFetchedAgainAtTheNextTurn) {
  Home h;
  const auto fake = testing::fake_server();
  h.dir.write("config/mcp.json", std::string(R"({"mcpServers":{"f":{"command":")") + fake.command + R"("}}})");
  McpCatalog catalog = h.runtime->load_catalog(h.root, {}, false);
  ASSERT_EQ(refresh_stale_servers(h.runtime, catalog, h.root, false).reports.size(), 1u);
  McpCatalog fresh = h.runtime->load_catalog(h.root, {}, false);
  EXPECT_TRUE(refresh_stale_servers(h.runtime, fresh, h.root, false).reports.empty());

  const auto& def = *fresh.servers.at(0);
  const auto resolved =
      vantro::testing::must(resolve_server(ResolveContext::standard(h.root, false), def, std::nullopt));
  auto connection = vantro::testing::must(h.runtime->pool()->get(def, resolved, ConnectContext{h.root, {}, nullptr}));
  VANTRO_ASSERT_OK(connection->call_tool("change-tools", std::nullopt, std::chrono::seconds(10)));

  McpCatalog changed = h.runtime->load_catalog(h.root, {}, false);
  const auto again = refresh_stale_servers(h.runtime, changed, h.root, false).reports;
  ASSERT_EQ(again.size(), 1u);
  VANTRO_EXPECT_OK(again[0].outcome);
  McpCatalog after = h.runtime->load_catalog(h.root, {}, false);
  EXPECT_TRUE(refresh_stale_servers(h.runtime, after, h.root, false).reports.empty());
}

TEST(McpCatalog, OnlyARunningRefreshIsPendingAndAFailedOneWaitsBeforeItsRetry) {
  Home h;
  h.runtime->refresh_wait = std::chrono::milliseconds(300);
  const auto fake = testing::fake_server();
  h.dir.write("config/mcp.json", std::string(R"({"mcpServers":{"gone":{"command":"/nonexistent/mcp-server"},)") +
                                     R"("silent":{"command":")" + fake.command + R"(","args":["--no-init"]}}})");
  McpCatalog catalog = h.runtime->load_catalog(h.root, {}, false);
  const RefreshRound first = refresh_stale_servers(h.runtime, catalog, h.root, false);
  EXPECT_EQ(first.pending, std::vector<std::string>{"silent"});
  ASSERT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(first.reports[0].server->id, "gone");
  EXPECT_EQ(h.runtime->status_of("gone")->kind, Kind::Unavailable);

  // The next turn starts neither again: one is still connecting, the other failed a moment ago.
  McpCatalog next = h.runtime->load_catalog(h.root, {}, false);
  const RefreshRound second = refresh_stale_servers(h.runtime, next, h.root, false);
  EXPECT_TRUE(second.reports.empty());
  EXPECT_EQ(second.pending, std::vector<std::string>{"silent"});
  EXPECT_EQ(h.runtime->status_of("gone")->kind, Kind::Unavailable);
}

TEST(McpCatalog, FailedRefreshesBackOffAndASuccessForgetsThem) {
  Home h;
  using std::chrono::seconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // (failure recorded at, waits until): 30 s, then doubling.
  struct Case {
    std::chrono::steady_clock::time_point failed_at;
    std::chrono::steady_clock::time_point retry_at;
  };
  for (const Case& c : {Case{t0, t0 + seconds(30)}, Case{t0 + seconds(30), t0 + seconds(90)},
                        Case{t0 + seconds(90), t0 + seconds(210)}}) {
    h.runtime->record_refresh_failure("k", c.failed_at);
    EXPECT_TRUE(h.runtime->backing_off("k", c.retry_at - seconds(1)));
    EXPECT_FALSE(h.runtime->backing_off("k", c.retry_at));
  }
  EXPECT_FALSE(h.runtime->backing_off("other", t0));
  for (int i = 0; i < 20; ++i) h.runtime->record_refresh_failure("k", t0);
  EXPECT_TRUE(h.runtime->backing_off("k", t0 + seconds(1799)));
  EXPECT_FALSE(h.runtime->backing_off("k", t0 + seconds(1800)));
  h.runtime->clear_refresh_failures("k");
  EXPECT_FALSE(h.runtime->backing_off("k", t0));
}

}  // namespace
}  // namespace vantro::mcp
