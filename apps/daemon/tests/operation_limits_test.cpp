// Time limits of engine calls: a late call is answered and frees its worker while it runs on, the
// threads of late calls are bounded and reused, and a stalled model call through RPC answers the
// remote client's "daemon_unavailable" error in time.
#include <future>
#include <latch>
#include <thread>

#include "daemon_fixture.hpp"
#include "src/operation_runner.hpp"
#include "src/server.hpp"
#include "vantro/daemon_wire/operation_limits.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::daemon::test {
namespace {

using namespace std::chrono_literals;

TEST(OperationRunnerTest, ALateCallIsAnsweredAndItsThreadServesLaterCallsOnceItEnds) {
  OperationRunner runner(2);
  EXPECT_EQ(runner.run([] { return HttpReply{200, "1"}; }, 30s)->body, "1");

  std::latch release(1);
  auto stuck = [&release] {
    release.wait();
    return HttpReply{200, "late"};
  };
  EXPECT_EQ(runner.run(stuck, 10ms).error(), OperationRunner::Late::timed_out);
  EXPECT_EQ(runner.run(stuck, 10ms).error(), OperationRunner::Late::timed_out);
  // Both threads are held by the late calls: the next call is refused at once rather than queued.
  EXPECT_EQ(runner.run([] { return HttpReply{200, "2"}; }, 30s).error(), OperationRunner::Late::busy);

  release.count_down();
  std::expected<HttpReply, OperationRunner::Late> after = std::unexpected(OperationRunner::Late::busy);
  while (!after && after.error() == OperationRunner::Late::busy) {
    after = runner.run([] { return HttpReply{200, "3"}; }, 30s);
    if (!after) std::this_thread::yield();
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "3");
}

TEST(OperationRunnerTest, OperationsThatMayRunLongHaveTheLongLimit) {
  const struct {
    std::string_view operation;
    std::chrono::milliseconds limit;
  } cases[] = {{"extension_install", 2s}, {"extension_set_enabled", 2s}, {"workspace_git_sync", 2s},
               {"task_job_draft", 2s},    {"workspace_list", 1s},        {"config_get", 1s},
               {"extension_remove", 1s}};
  for (const auto& c : cases) EXPECT_EQ(operation_limit(c.operation, 1s, 2s), c.limit) << c.operation;
}

// The daemon answers every call before its client gives up on it, long ones included: the MCP import too,
// which the client waited for far longer than the daemon did.
TEST(OperationRunnerTest, TheDaemonAnswersEachOperationBeforeTheClientGivesUp) {
  const ServerOptions options;
  for (const std::string_view operation :
       {"extension_mcp_import", "extension_install", "workspace_git_sync", "task_job_draft", "config_get"}) {
    SCOPED_TRACE(operation);
    const auto daemon_limit = operation_limit(operation, options.operation_limit, options.long_operation_limit);
    EXPECT_LT(daemon_limit, daemon_wire::client_limit(operation));
    // A long call is not cut off by the daemon while the client still waits minutes for it.
    if (daemon_wire::is_long_operation(operation)) {
      EXPECT_GT(daemon_limit + daemon_wire::kDaemonMargin * 2, daemon_wire::client_limit(operation));
    }
  }
}

TEST_F(DaemonTest, AStalledModelCallAnswersDaemonUnavailableAndTheDaemonServesOn) {
  ASSERT_TRUE(daemon);
  ServerOptions options = server_options();
  options.threads = 2;
  options.long_operation_limit = 300ms;
  restart(options);
  ASSERT_TRUE(daemon);
  token = pair();
  const auto resolved = rpc("workspace_resolve", "[" + codec::write_json((home / "ws").string()) + ",null,null]");
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  const auto workspace = codec::read_json<engine::api::WorkspaceSummary>(resolved.body);
  ASSERT_TRUE(workspace);

  // More stalled calls than the server has workers: each is answered at its limit.
  for (int i = 0; i < 3; ++i) {
    chat.push({200, vantro::testing::chat_sse::text("thinking..."), true});
    const auto late = rpc("task_job_draft", R"({"workspace_id":")" + workspace->workspace_id.to_string() +
                                                R"(","instruction":"check it","timezone":"UTC"})");
    EXPECT_EQ(late.status, 503) << late.body;
    auto error = codec::read_json<transcript::ApiError>(late.body);
    ASSERT_TRUE(error) << late.body;
    EXPECT_EQ(error->code, "daemon_unavailable");
    EXPECT_NE(error->message.fallback.find("远程 daemon task_job_draft 失败："), std::string::npos);
  }
  EXPECT_EQ(rpc("workspace_list", "false").status, 200);
}

// A long call may hold its worker for minutes: only so many workers wait for long calls at once, and a
// short call is served beside them.
TEST_F(DaemonTest, OnlySoManyWorkersWaitForLongCallsAndShortOnesGoOn) {
  ASSERT_TRUE(daemon);
  ServerOptions options = server_options();
  options.max_long_operations = 1;
  options.long_operation_limit = 3s;
  restart(options);
  ASSERT_TRUE(daemon);
  token = pair();
  const auto resolved = rpc("workspace_resolve", "[" + codec::write_json((home / "ws").string()) + ",null,null]");
  const auto workspace = codec::read_json<engine::api::WorkspaceSummary>(resolved.body);
  ASSERT_TRUE(workspace) << resolved.body;
  const std::string draft =
      R"({"workspace_id":")" + workspace->workspace_id.to_string() + R"(","instruction":"check it","timezone":"UTC"})";
  chat.push({200, vantro::testing::chat_sse::text("thinking..."), true});
  auto held = std::async(std::launch::async, [&] { return rpc("task_job_draft", draft).status; });
  while (!chat.holding()) std::this_thread::yield();
  const auto refused = rpc("task_job_draft", draft);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find("too many long operations"), std::string::npos) << refused.body;
  EXPECT_EQ(rpc("workspace_list", "false").status, 200);
  EXPECT_EQ(held.get(), 503);  // at its limit
}

}  // namespace
}  // namespace vantro::daemon::test
