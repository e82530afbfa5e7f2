// The engine's MCP bundle: what it is built from, and forgetting one server.

#include "vantro/engine/mcp_host.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "vantro/common/plugin.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using Kind = mcp::McpRuntimeStatus::Kind;

// Every attempt fails, so each server asked for keeps a pooled entry with its error.
class RefusingConnector final : public mcp::McpConnector {
 public:
  std::expected<std::shared_ptr<mcp::McpConnection>, mcp::McpError> connect(std::string_view server_id,
                                                                            const mcp::ResolvedTransport&,
                                                                            const mcp::ConnectContext&,
                                                                            std::chrono::nanoseconds,
                                                                            std::stop_token) override {
    return std::unexpected(mcp::McpError::unavailable(std::string(server_id), "refused"));
  }
};

struct HostFixture {
  testing::TempDir dir;
  config::AppDirs dirs{dir / "config", dir / "data", dir / "state", dir / "cache"};
  std::shared_ptr<McpHost> host = McpHost::create(dirs, {7, std::chrono::seconds(60)}, {1, 2, std::chrono::seconds(9)},
                                                  std::make_shared<RefusingConnector>());

  void use(const std::string& id) {
    common::ServerDef def;
    def.id = id;
    (void)host->pool()->get(def, mcp::ResolvedServer{mcp::ResolvedStdio{}, "fp-" + id, std::nullopt}, {});
    host->runtime()->set_status(id, {Kind::Unavailable, "refused"});
    host->remember_tools(id, {});
  }
  std::vector<std::string> pooled() const {
    std::vector<std::string> ids;
    for (const auto& item : host->pool()->snapshot()) ids.push_back(item.server_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST(McpHost, IsBuiltFromTheHomeLayoutAndTheSettings) {
  HostFixture f;
  EXPECT_EQ(f.host->dirs(), f.dirs);
  EXPECT_EQ(f.host->pool()->settings().max_connections, 7u);
  EXPECT_EQ(f.host->runtime()->pool(), f.host->pool());
  EXPECT_EQ(f.host->runtime()->locations().global_file, f.dirs.config_dir / "mcp.json");
  EXPECT_EQ(f.host->runtime()->stdio_connect_limit, 1u);
  EXPECT_EQ(f.host->runtime()->http_connect_limit, 2u);
  EXPECT_EQ(f.host->runtime()->refresh_wait, std::chrono::seconds(9));
  EXPECT_EQ(f.host->plugins_dir(), common::plugins_dir(f.dirs.data_dir));
}

TEST(McpHost, ForgettingOneServerEmptiesTheWholeCacheButEvictsOnlyThatServer) {
  HostFixture f;
  const auto workspace = common::WorkspaceId::generate();
  VANTRO_ASSERT_OK(config::ExtensionState::set_global_override(f.dirs, config::ExtensionKind::Mcp, "a", false));
  VANTRO_ASSERT_OK(config::ExtensionState::set_global_override(f.dirs, config::ExtensionKind::Mcp, "b", false));
  f.use("a");
  f.use("b");

  VANTRO_ASSERT_OK(f.host->forget_server(workspace, config::ExtensionKind::Mcp, "a"));
  EXPECT_EQ(f.pooled(), std::vector<std::string>{"b"});
  EXPECT_EQ(f.host->runtime()->status_of("a"), std::nullopt);
  EXPECT_TRUE(f.host->runtime()->status_of("b").has_value());
  EXPECT_FALSE(f.host->cached_tools("a").has_value());
  EXPECT_FALSE(f.host->cached_tools("b").has_value());
  const auto state = config::ExtensionState::load(f.dirs, workspace);
  EXPECT_EQ(state.global.mcp, (config::SwitchMap{{"b", false}}));
  EXPECT_TRUE(fs::exists(config::workspace_state_path(f.dirs, workspace)));
}

// Holds each attempt until released, then refuses it.
class GatedConnector final : public mcp::McpConnector {
 public:
  std::expected<std::shared_ptr<mcp::McpConnection>, mcp::McpError> connect(std::string_view server_id,
                                                                            const mcp::ResolvedTransport&,
                                                                            const mcp::ConnectContext&,
                                                                            std::chrono::nanoseconds,
                                                                            std::stop_token) override {
    started.count_down();
    release.wait();
    return std::unexpected(mcp::McpError::unavailable(std::string(server_id), "refused"));
  }
  std::latch started{1};
  std::latch release{1};
};

// A connection attempt that was under way when its server was forgotten leaves nothing pooled.
TEST(McpHost, ForgettingDuringAConnectLeavesNothingPooled) {
  testing::TempDir dir;
  const config::AppDirs dirs{dir / "config", dir / "data", dir / "state", dir / "cache"};
  auto connector = std::make_shared<GatedConnector>();
  auto host = McpHost::create(dirs, {}, {}, connector);
  common::ServerDef def;
  def.id = "a";
  std::jthread connecting([&] {
    (void)host->pool()->get(def, mcp::ResolvedServer{mcp::ResolvedStdio{}, "fp", std::nullopt}, {});
  });
  connector->started.wait();
  const bool forgot = host->forget_server(std::nullopt, config::ExtensionKind::Mcp, "a").has_value();
  connector->release.count_down();
  EXPECT_TRUE(forgot);
  connecting.join();
  EXPECT_TRUE(host->pool()->snapshot().empty());
}

TEST(McpHost, AFailedStateUpdateLeavesTheRuntimeAlone) {
  HostFixture f;
  f.use("a");
  fs::create_directories(config::global_state_path(f.dirs).parent_path());
  std::ofstream(config::global_state_path(f.dirs)) << "{broken";

  ASSERT_FALSE(f.host->forget_server(std::nullopt, config::ExtensionKind::Mcp, "a"));
  EXPECT_EQ(f.pooled(), std::vector<std::string>{"a"});
  EXPECT_TRUE(f.host->runtime()->status_of("a").has_value());
  EXPECT_TRUE(f.host->cached_tools("a").has_value());
}

TEST(McpHost, TheEngineStartsWithItsPoolAndRuntimeSettings) {
  testing::TempDir home;
  BootstrapOptions options;
  options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  options.object_gc = false;
  auto started = engine_bootstrap(options);
  VANTRO_ASSERT_OK(started);
  ASSERT_TRUE(started->mcp);
  const auto& pool = started->mcp->pool()->settings();
  EXPECT_EQ(pool.max_connections, 32u);
  EXPECT_EQ(pool.idle_timeout, std::chrono::seconds(600));
  EXPECT_EQ(pool.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(pool.call_timeout, std::chrono::seconds(300));
  const auto& runtime = *started->mcp->runtime();
  EXPECT_EQ(runtime.stdio_connect_limit, 3u);
  EXPECT_EQ(runtime.http_connect_limit, 20u);
  EXPECT_EQ(runtime.refresh_wait, std::chrono::seconds(5));
  EXPECT_EQ(started->mcp->dirs(), started->dirs);
}

}  // namespace
}  // namespace vantro::engine
