// The db tool against the real Redis server: inspect, commands with arguments, the element limit, long
// values, the deadline, cancellation, and every write form refused with nothing changed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "resp_client.hpp"
#include "db_server_fixture.hpp"
#include "silent_server.hpp"

namespace vantro::database {
namespace {

using test_support::text_of;

class DbRedis : public test_support::DbToolTest {
 protected:
  void SetUp() override {
    DbToolTest::SetUp();
    auto p = test_support::server_port("VANTRO_TEST_REDIS_PORT");
    ASSERT_TRUE(p);
    port = *p;
    redis = &add(test_support::server_connection("redis", R"({"host":"127.0.0.1","port":)" + port + "}"));
  }

  std::string redis_args(std::string_view command, std::string_view args, std::string_view extra = "") const {
    std::string text = R"("redis_command":")" + std::string(command) + R"(","redis_args":)" + std::string(args);
    if (!extra.empty()) text += "," + std::string(extra);
    return op_args(*redis, "query", text);
  }

  // A connection of the test's own, as the default user.
  std::unique_ptr<RespClient> side() const {
    auto client = RespClient::connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), false,
                                       std::chrono::seconds(10), std::chrono::seconds(10)});
    if (!client) {
      ADD_FAILURE() << client.error();
      return nullptr;
    }
    (void)(*client)->command({"AUTH", test_support::db_password()});
    return std::move(*client);
  }

  std::string get(const std::string& key) const {
    auto reply = side()->command({"GET", key});
    return reply && reply->kind == RespValue::Kind::Bulk ? reply->text : "(none)";
  }

  std::string port;
  const ManagedConnection* redis = nullptr;
};

// One test, so that pausing the server (last) never holds up another test's commands: ctest runs tests in
// parallel and the server is shared.
// A bracketed IPv6 address passes the host check, so it must reach the server too.
TEST_F(DbRedis, ABracketedIpv6HostIsConnectedTo) {
  test_support::SilentServer silent(true);
  const auto& hung =
      add(test_support::server_connection("redis", R"({"host":"[::1]","port":)" + std::to_string(silent.port()) + "}"));
  auto [reached, timed] = call_while(op_args(hung, "query", R"("redis_command":"DBSIZE","timeout_ms":300)"),
                                     [&] { return silent.accept_client(); });
  ASSERT_TRUE(reached) << (timed ? timed->joined_text() : timed.error().message());
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().message().starts_with("Redis operation exceeded 300 ms on ")) << timed.error().message();
}

TEST_F(DbRedis, AgainstTheRealServer) {
  {
    SCOPED_TRACE("InspectCommandsLimitAndLongValues");
    auto inspect = call(op_args(*redis, "inspect"));
    ASSERT_TRUE(inspect) << inspect.error().message();
    EXPECT_NE(inspect->joined_text().find("\"type\": \"hash\""), std::string::npos) << inspect->joined_text();

    auto hget = call(redis_args("hget", R"(["profile","name"])"));
    ASSERT_TRUE(hget) << hget.error().message();
    EXPECT_NE(hget->joined_text().find("\"command\": \"hget\""), std::string::npos);
    EXPECT_NE(hget->joined_text().find("\"ada\""), std::string::npos);

    auto range = call(redis_args("LRANGE", R"(["numbers","0","4"])", R"("limit":5)"));
    ASSERT_TRUE(range) << range.error().message();
    const auto& table = std::get<transcript::tool_display::Table>(range->displays.at(0));
    EXPECT_EQ(table.rows.size(), 5u);
    EXPECT_TRUE(table.truncated);
    EXPECT_EQ(text_of(call(redis_args("LRANGE", R"(["numbers","0","5"])", R"("limit":5)"))),
              "invalid arguments: LRANGE range must be non-negative, ordered, and no larger than limit=5");

    auto long_value = call(redis_args("GET", R"(["long"])"));
    ASSERT_TRUE(long_value) << long_value.error().message();
    EXPECT_NE(long_value->joined_text().find("<omitted from model: 600 characters>"), std::string::npos);
    EXPECT_EQ(
        std::get<transcript::tool_display::Table>(long_value->displays.at(0)).rows[0][0].find("$vantro")->as_string(),
        "truncated_table_cell");
    EXPECT_EQ(long_value->objects.size(), 1u);

    auto wrong_type = call(redis_args("HGET", R"(["numbers","x"])"));
    ASSERT_FALSE(wrong_type);
    EXPECT_TRUE(
        wrong_type.error().message().starts_with("Redis HGET failed on redis://127.0.0.1:" + port + "/0: WRONGTYPE"))
        << wrong_type.error().message();
    EXPECT_TRUE(wrong_type.error().message().ends_with("\ncommand: HGET numbers x"));
  }
  {
    SCOPED_TRACE("EveryWriteFormIsRefusedAndNothingChanges");
    auto dir_before = side()->command({"CONFIG", "GET", "dir"});
    ASSERT_TRUE(dir_before);
    for (auto [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"SET", R"(["greeting","changed"])"},
             {"EVAL", R"x(["redis.call('set','greeting','changed')","0"])x"},
             {"CONFIG", R"(["SET","dir","/tmp"])"},
             {"get", R"(["greeting","x"])"},
         }) {
      EXPECT_FALSE(call(redis_args(command, args))) << command;
    }
    EXPECT_EQ(get("greeting"), "hello");
    auto dir_after = side()->command({"CONFIG", "GET", "dir"});
    ASSERT_TRUE(dir_after);
    EXPECT_EQ(dir_after->items.at(1).text, dir_before->items.at(1).text);
  }
  {
    SCOPED_TRACE("WrongPasswordFailsWithoutShowingIt");
    auto wrong = add(test_support::server_connection("redis", R"({"host":"127.0.0.1","port":)" + port + "}"));
    wrong.secret = "not-the-password";
    source->connections.back().secret = wrong.secret;
    auto r = call(op_args(wrong, "query", R"("redis_command":"DBSIZE")"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("cannot connect to redis://127.0.0.1:")) << r.error().message();
    EXPECT_EQ(r.error().message().find("not-the-password"), std::string::npos);
  }
  {
    SCOPED_TRACE("TlsVerifiesChainAndHost");
    auto tls_port = test_support::server_port("VANTRO_TEST_REDIS_TLS_PORT");
    ASSERT_TRUE(tls_port);
    auto tls_connection = [&](std::string host) {
      return add(test_support::server_connection(
          "redis", R"({"host":")" + host + R"(","port":)" + *tls_port + R"(,"tls":true})"));
    };
    const std::string get = R"("redis_command":"GET","redis_args":["greeting"])";
    auto untrusted = call(op_args(tls_connection("localhost"), "query", get));
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(
        untrusted.error().message().starts_with("cannot connect to rediss://localhost:" + *tls_port + "/0: TLS"))
        << untrusted.error().message();

    test_support::TrustTestCertificate trust;
    auto verified = call(op_args(tls_connection("localhost"), "query", get));
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_NE(verified->joined_text().find("hello"), std::string::npos);
    auto wrong_name = call(op_args(tls_connection("127.0.0.1"), "query", get));
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().message().starts_with("cannot connect to rediss://127.0.0.1:"))
        << wrong_name.error().message();
  }
  {
    SCOPED_TRACE("ConcurrentCallsOnOneTool");
    std::atomic<int> answered{0};
    {
      std::vector<std::jthread> callers;
      for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
          for (int i = 0; i < 3; ++i) {
            auto r = call(redis_args("GET", R"(["greeting"])"));
            if (r && r->joined_text().find("hello") != std::string::npos) ++answered;
          }
        });
      }
    }
    EXPECT_EQ(answered.load(), 24);
  }
  {
    SCOPED_TRACE("DeadlineAndCancellationWhileTheServerHoldsTheCommand");
    const std::string address = "redis://127.0.0.1:" + port + "/0";
    auto pauser = side();
    ASSERT_TRUE(pauser);
    // Every command waits while the server is paused; the pause ends by itself should the test fail.
    ASSERT_TRUE(pauser->command({"CLIENT", "PAUSE", "3000", "ALL"}));
    auto timed = call(redis_args("GET", R"(["greeting"])", R"("timeout_ms":300)"));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().message(),
              "Redis operation exceeded 300 ms on " + address + " (stuck connecting or executing the command)");

    sink->on_progress = [this] { stop.request_stop(); };
    auto cancelled = call(redis_args("GET", R"(["greeting"])", R"("timeout_ms":60000)"));
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
    EXPECT_EQ(cancelled->joined_text(), "Redis operation on " + address + " was cancelled.");
    EXPECT_TRUE(pauser->command({"CLIENT", "UNPAUSE"}));
  }
}

}  // namespace
}  // namespace vantro::database
