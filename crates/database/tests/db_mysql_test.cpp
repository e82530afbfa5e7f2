// The db tool against the real MariaDB server: inspect, parameters, the row limit, long cells, the
// statement time limit, cancellation mid-statement, and every write form refused with nothing changed.
#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "db_server_fixture.hpp"
#include "silent_server.hpp"

namespace vantro::database {
namespace {

class DbMysql : public test_support::DbToolTest {
 protected:
  void SetUp() override {
    DbToolTest::SetUp();
    auto p = test_support::server_port("VANTRO_TEST_MYSQL_PORT");
    ASSERT_TRUE(p);
    port = *p;
    my = &add(test_support::server_connection(
        "mysql", R"({"host":"127.0.0.1","port":)" + port + R"(,"database":"fixture","user":"agent","tls":false})"));
  }

  // One value from the server, read as root.
  std::string scalar(const std::string& sql) const {
    MYSQL* m = mysql_init(nullptr);
    std::string out = "(no connection)";
    if (mysql_real_connect(m, "127.0.0.1", "root", nullptr, "fixture", static_cast<unsigned>(std::stoi(port)), nullptr,
                           0) &&
        mysql_query(m, sql.c_str()) == 0) {
      MYSQL_RES* res = mysql_store_result(m);
      MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
      out = row && row[0] ? row[0] : "(null)";
      if (res) mysql_free_result(res);
    } else {
      out = mysql_error(m);
    }
    mysql_close(m);
    return out;
  }

  bool wait_for(const std::string& sql, const std::string& expected) const {
    for (int i = 0; i < 200; ++i) {
      if (scalar(sql) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string port;
  const ManagedConnection* my = nullptr;
};

TEST_F(DbMysql, InspectParametersLimitAndLongCells) {
  auto inspect = call(op_args(*my, "inspect", R"("limit":3)"));
  ASSERT_TRUE(inspect) << inspect.error().message();
  EXPECT_NE(inspect->joined_text().find("\"table_name\": \"big\""), std::string::npos) << inspect->joined_text();
  EXPECT_NE(inspect->joined_text().find("\"row_count\": 3"), std::string::npos);

  auto row = call(query_args(*my, "SELECT id, name, made, payload FROM items WHERE id = ? AND name = ?;",
                             R"("params":[2,"item 2"])"));
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_NE(row->joined_text().find("\"made\": \"2024-01-03T00:00:00.000000\""), std::string::npos)
      << row->joined_text();
  EXPECT_NE(row->joined_text().find("\"payload\": \"<blob:3 bytes>\""), std::string::npos);
  auto time = call(query_args(*my, "SELECT CAST('-26:00:00' AS TIME) AS t, 1.5e0 AS d"));
  ASSERT_TRUE(time) << time.error().message();
  EXPECT_NE(time->joined_text().find("\"t\": \"-1d 02:00:00.000000\""), std::string::npos) << time->joined_text();

  auto limited = call(query_args(*my, "select id from items # all of them", R"("limit":5)"));
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(std::get<transcript::tool_display::Table>(limited->displays.at(0)).rows.size(), 5u);
  EXPECT_NE(limited->joined_text().find("\"limit_reached\": true"), std::string::npos);

  auto long_cell = call(query_args(*my, "SELECT note FROM items WHERE id = 1"));
  ASSERT_TRUE(long_cell) << long_cell.error().message();
  const auto& table = std::get<transcript::tool_display::Table>(long_cell->displays.at(0));
  EXPECT_EQ(table.rows[0][0].find("$vantro")->as_string(), "truncated_table_cell");
  ASSERT_EQ(long_cell->objects.size(), 1u);

  // 70 rows of 1 MiB: given up once past 64 MiB instead of all held in memory.
  EXPECT_EQ(test_support::text_of(call(query_args(*my, "SELECT REPEAT('x', 1048576) AS v FROM big", R"("limit":70)"))),
            "MySQL result on mysql://agent@127.0.0.1:" + port +
                "/fixture exceeds 64 MiB; select fewer rows, fewer columns or shorter values");

  auto bad = call(query_args(*my, "SELECT nope FROM items"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("query failed on mysql://agent@127.0.0.1:")) << bad.error().message();
  EXPECT_EQ(bad.error().message().find("params:"), std::string::npos);
  for (const auto& [sql, params, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"SELECT ? AS a", "", "0 parameters given, 1 needed"},
           {"SELECT 1 AS a", R"("params":[1])", "1 parameters given, 0 needed"}}) {
    auto mismatch = call(query_args(*my, sql, params));
    ASSERT_FALSE(mismatch) << sql;
    EXPECT_NE(mismatch.error().message().find(error), std::string::npos) << mismatch.error().message();
  }
}

TEST_F(DbMysql, EveryColumnKeepsItsPlaceUnderADistinctName) {
  using test_support::ColumnsAndRow;
  const std::vector<std::tuple<std::string, std::string, ColumnsAndRow>> cases = {
      {"SELECT 1 AS a, 2 AS a", "", {{"a", "a_2"}, "[1,2]"}},
      {"SELECT 1 AS a, 2 AS A", "", {{"a", "A"}, "[1,2]"}},
      {"SELECT 1 AS a_2, 2 AS a, 3 AS a", "", {{"a_2", "a", "a_3"}, "[1,2,3]"}},
      {"SELECT 1 AS c2, 2 AS c1, 3 AS c1", "", {{"c2", "c1", "c1_2"}, "[1,2,3]"}},
      {"SELECT i.id, i.name, j.id, j.name FROM items i JOIN items j ON j.id = i.id + 1 WHERE i.id = ?",
       R"("params":[2])",
       {{"id", "name", "id_2", "name_2"}, R"([2,"item 2",3,"item 3"])"}},
      {"SELECT id, id FROM items WHERE id < 0", "", {{"id", "id_2"}, "[]"}},
  };
  for (const auto& [sql, params, expected] : cases) {
    EXPECT_EQ(test_support::columns_and_row(call(query_args(*my, sql, params))), expected) << sql;
  }
  auto join = call(query_args(*my, "SELECT * FROM items i JOIN items j ON i.id = j.id"));
  ASSERT_TRUE(join) << join.error().message();
  EXPECT_EQ(test_support::columns_and_row(join).columns,
            (std::vector<std::string>{"id", "name", "made", "payload", "note", "id_2", "name_2", "made_2", "payload_2",
                                      "note_2"}));
  EXPECT_NE(join->joined_text().find(R"("note": "Some columns share a name)"), std::string::npos);
  // The fallback still refuses what the guards refuse, and the write stays undone.
  auto write = call(query_args(*my, "SELECT bump() AS a, 1 AS a"));
  EXPECT_FALSE(write && write->outcome == transcript::ToolOutcome::Ok) << text_of(write);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items WHERE id = 9999"), "0");
}

TEST_F(DbMysql, TimeoutAndCancellationStopTheStatementOnTheServer) {
  const std::string address = "mysql://agent@127.0.0.1:" + port + "/fixture";
  // Each call sleeps for its own length, so that a statement of the first still on its way to the server
  // under load is never taken for the second's.
  const auto running = [](int seconds) {
    return "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%SLEEP(" + std::to_string(seconds) +
           ")%' AND id <> CONNECTION_ID()";
  };
  auto timed = call(query_args(*my, "SELECT SLEEP(30)", R"("timeout_ms":300)"));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "MySQL operation exceeded 300 ms on " + address +
                                         " (stuck connecting, authenticating, or executing the statement)");
  EXPECT_TRUE(wait_for(running(30), "0"));

  tool_api::ToolResult cancelled = std::unexpected(tool_api::ToolError::failed("not run"));
  std::thread worker([&] { cancelled = call(query_args(*my, "SELECT SLEEP(29)", R"("timeout_ms":60000)")); });
  EXPECT_TRUE(wait_for(running(29), "1"));
  stop.request_stop();
  worker.join();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "MySQL operation on " + address + " was cancelled.");
  EXPECT_TRUE(wait_for(running(29), "0"));
}

TEST_F(DbMysql, EveryWriteFormIsRefusedAndNothingChanges) {
  for (std::string_view write :
       {"DELETE FROM items", "WITH d AS (SELECT 1) DELETE FROM items", "SELECT bump()", "SELECT 1; DELETE FROM items",
        "SELECT * FROM items INTO OUTFILE '/tmp/vantro-out'", "SELECT 1 /*!50000 INTO OUTFILE '/tmp/vantro-out' */",
        "SELECT 1 /*M! INTO DUMPFILE '/tmp/vantro-out' */"}) {
    auto r = call(query_args(*my, write));
    EXPECT_TRUE(!r || r->outcome != transcript::ToolOutcome::Ok) << write;
  }
  // The guards let a function call through; the server's read-only setting is what stops it.
  EXPECT_NE(test_support::text_of(call(query_args(*my, "SELECT bump()"))).find("READ ONLY transaction"),
            std::string::npos);
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "300");
  EXPECT_EQ(scalar("SELECT count(*) FROM items WHERE id = 9999"), "0");
  EXPECT_FALSE(std::filesystem::exists("/tmp/vantro-out"));
}

// Server files and session locks are refused before the statement is sent.
TEST_F(DbMysql, CallsWithEffectsBeyondTheTransactionNeverReachTheServer) {
  for (std::string_view sql : {"SELECT GET_LOCK('vantro-test', 0)", "SELECT load_file('/etc/hostname') AS f",
                               "SELECT 1 /*!50000 , RELEASE_ALL_LOCKS() */"}) {
    SCOPED_TRACE(sql);
    auto r = call(query_args(*my, sql));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("() has effects that a read-only transaction"), std::string::npos)
        << r.error().message();
  }
  auto passes = call(query_args(*my, "SELECT 'get_lock(1)' AS t, IS_FREE_LOCK('vantro-test') AS free"));
  ASSERT_TRUE(passes) << passes.error().message();
  EXPECT_NE(passes->joined_text().find("\"free\": 1"), std::string::npos) << passes->joined_text();
}

TEST_F(DbMysql, TlsVerifiesChainAndHostOverTcpEvenForLocalhost) {
  auto tls_connection = [&](std::string host) {
    return add(test_support::server_connection("mysql", R"({"host":")" + host + R"(","port":)" + port +
                                                            R"(,"database":"fixture","user":"agent","tls":true})"));
  };
  const std::string cipher =
      "SELECT VARIABLE_VALUE <> '' AS tls FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'";
  // The server's certificate is self-signed: the system's roots do not vouch for it.
  auto untrusted = call(query_args(tls_connection("localhost"), cipher));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("cannot connect to mysql://agent@localhost:"))
      << untrusted.error().message();
  EXPECT_EQ(untrusted.error().message().find(test_support::db_password()), std::string::npos);

  test_support::TrustTestCertificate trust;
  auto verified = call(query_args(tls_connection("localhost"), cipher));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_NE(verified->joined_text().find("\"tls\": 1"), std::string::npos) << verified->joined_text();
  // The certificate names localhost, not the address.
  auto wrong_name = call(query_args(tls_connection("127.0.0.1"), cipher));
  ASSERT_FALSE(wrong_name);
  EXPECT_TRUE(wrong_name.error().message().starts_with("cannot connect to ")) << wrong_name.error().message();
}

TEST_F(DbMysql, AConnectToASilentServerEndsAtTheDeadlineAndOnCancel) {
  test_support::SilentServer silent;
  const auto& hung =
      add(test_support::server_connection("mysql", R"({"host":"127.0.0.1","port":)" + std::to_string(silent.port()) +
                                                       R"(,"database":"fixture","user":"agent","tls":false})"));
  const std::string address = "mysql://agent@127.0.0.1:" + std::to_string(silent.port()) + "/fixture";

  tool_api::ToolResult timed = std::unexpected(tool_api::ToolError::failed("not run"));
  std::thread deadline_call([&] { timed = call(query_args(hung, "SELECT 1", R"("timeout_ms":300)")); });
  ASSERT_TRUE(silent.accept_client());
  deadline_call.join();
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "MySQL operation exceeded 300 ms on " + address +
                                         " (stuck connecting, authenticating, or executing the statement)");
  EXPECT_TRUE(silent.client_closed()) << "the abandoned connect still holds its connection";

  tool_api::ToolResult cancelled = std::unexpected(tool_api::ToolError::failed("not run"));
  std::thread cancelled_call([&] { cancelled = call(query_args(hung, "SELECT 1", R"("timeout_ms":60000)")); });
  ASSERT_TRUE(silent.accept_client());
  stop.request_stop();
  cancelled_call.join();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_TRUE(silent.client_closed()) << "the cancelled connect still holds its connection";
}

// The statement's own connection reaches the server through the relay; the connection that asks the
// server to stop the statement is held unanswered until the cancelled call has returned. BENCHMARK, unlike
// SLEEP, goes on when its client has gone: only the kill ends it before its time limit.
TEST_F(DbMysql, ACancelledCallDoesNotWaitForTheServerToTakeTheKill) {
  test_support::SilentServer relay;
  const auto& relayed =
      add(test_support::server_connection("mysql", R"({"host":"127.0.0.1","port":)" + std::to_string(relay.port()) +
                                                       R"(,"database":"fixture","user":"agent","tls":false})"));
  const std::string running =
      "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%BENCHMARK(99%' "
      "AND id <> CONNECTION_ID()";
  expect_cancel_before_the_server_stops_it(
      relay, static_cast<unsigned>(std::stoi(port)),
      query_args(relayed, "SELECT BENCHMARK(9900000000, MD5('x'))", R"("timeout_ms":30000)"),
      [&](const char* n) { return wait_for(running, n); },
      {"nothing asked the server to stop the statement",
       "the cancelled call waited on the connection that stops the statement"});
}

// Every wait of a call, from the handshake to the last row, ends on cancellation: the relay passes the
// server's first packets and holds the rest, so the call waits at a different step in each case; the
// call's own time limit is far off.
TEST_F(DbMysql, ACallHeldAtAnyStepEndsOnCancelAndAtTheDeadline) {
  const auto upstream = static_cast<unsigned>(std::stoi(port));
  struct Held {
    bool tls;
    std::size_t packets;  // of the server's, passed before the hold
  };
  std::vector<Held> cases{{true, 1}};  // the TLS handshake
  for (std::size_t packets = 1; packets <= 14; ++packets) cases.push_back({false, packets});
  cases.push_back({false, 120});  // mid-rows
  for (const Held& held : cases) {
    SCOPED_TRACE(::testing::Message() << "tls " << held.tls << ", packets " << held.packets);
    test_support::SilentServer relay;
    const ManagedConnection relayed = add(test_support::server_connection(
        "mysql", R"({"host":"127.0.0.1","port":)" + std::to_string(relay.port()) +
                     R"(,"database":"fixture","user":"agent","tls":)" + (held.tls ? "true" : "false") + "}"));
    stop = std::stop_source();
    context.cancel = stop.get_token();
    std::atomic<bool> done = false;
    tool_api::ToolResult result = std::unexpected(tool_api::ToolError::failed("not run"));
    std::thread worker([&] {
      result = call(query_args(relayed, "SELECT id, REPEAT('x', 100) FROM items", R"("timeout_ms":60000)"));
      done = true;
    });
    const bool through = relay.accept_client() && relay.forward_client(upstream, held.packets);
    for (int i = 0; i < 1000 && !done && !relay.held_back(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
    const bool held_back = relay.held_back();
    EXPECT_TRUE(!held_back || relay.relayed_client_closed()) << "the cancelled call still holds its connection";
    worker.join();
    ASSERT_TRUE(through);
    if (held_back) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->outcome, transcript::ToolOutcome::Cancelled);
      EXPECT_EQ(result->joined_text(), "MySQL operation on mysql://agent@127.0.0.1:" + std::to_string(relay.port()) +
                                           "/fixture was cancelled.");
    }
  }

  test_support::SilentServer relay;
  const ManagedConnection relayed =
      add(test_support::server_connection("mysql", R"({"host":"127.0.0.1","port":)" + std::to_string(relay.port()) +
                                                       R"(,"database":"fixture","user":"agent","tls":false})"));
  stop = std::stop_source();
  context.cancel = stop.get_token();
  tool_api::ToolResult timed = std::unexpected(tool_api::ToolError::failed("not run"));
  std::thread worker(
      [&] { timed = call(query_args(relayed, "SELECT id, REPEAT('x', 100) FROM items", R"("timeout_ms":400)")); });
  const bool through = relay.accept_client() && relay.forward_client(upstream, 120);
  worker.join();
  ASSERT_TRUE(through);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(),
            "MySQL operation exceeded 400 ms on mysql://agent@127.0.0.1:" + std::to_string(relay.port()) +
                "/fixture (stuck connecting, authenticating, or executing the statement)");
}

// Calls at once on one tool, an IPv6 address bare and in brackets, and a call cancelled before it starts
// all end.
TEST_F(DbMysql, SilentServerCallsEndAtOnceOverIpv6AndWhenCancelledEarly) {
  test_support::SilentServer silent;
  const ManagedConnection hung =
      add(test_support::server_connection("mysql", R"({"host":"127.0.0.1","port":)" + std::to_string(silent.port()) +
                                                       R"(,"database":"fixture","user":"agent","tls":false})"));
  std::vector<tool_api::ToolResult> results(12, std::unexpected(tool_api::ToolError::failed("not run")));
  {
    std::vector<std::jthread> calls;
    for (auto& r : results) calls.emplace_back([&] { r = call(query_args(hung, "SELECT 1", R"("timeout_ms":300)")); });
  }
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("MySQL operation exceeded 300 ms on ")) << r.error().message();
  }

  for (const std::string host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    stop = std::stop_source();
    context.cancel = stop.get_token();
    test_support::SilentServer silent6(true);
    const ManagedConnection hung6 = add(test_support::server_connection(
        "mysql", R"({"host":")" + host + R"(","port":)" + std::to_string(silent6.port()) +
                     R"(,"database":"fixture","user":"agent","tls":false})"));
    auto [reached, timed] =
        call_while(query_args(hung6, "SELECT 1", R"("timeout_ms":300)"), [&] { return silent6.accept_client(); });
    ASSERT_TRUE(reached) << (timed ? timed->joined_text() : timed.error().message());
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().message(), "MySQL operation exceeded 300 ms on mysql://agent@" + host + ":" +
                                           std::to_string(silent6.port()) +
                                           "/fixture (stuck connecting, authenticating, or executing the statement)");
    EXPECT_TRUE(silent6.client_closed());

    tool_api::ToolResult cancelled = std::unexpected(tool_api::ToolError::failed("not run"));
    std::thread cancelled_call([&] { cancelled = call(query_args(hung6, "SELECT 1", R"("timeout_ms":60000)")); });
    ASSERT_TRUE(silent6.accept_client());
    stop.request_stop();
    cancelled_call.join();
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
    EXPECT_TRUE(silent6.client_closed());
  }

  // The token was stopped before this call began.
  auto early = call(query_args(hung, "SELECT 1", R"("timeout_ms":60000)"));
  ASSERT_TRUE(early) << early.error().message();
  EXPECT_EQ(early->outcome, transcript::ToolOutcome::Cancelled);
}

// The deadline and the statement's own end come together: the call gives the rows or the deadline's
// text, and the abort that comes late touches nothing of the next call's (the sanitizer build watches).
TEST_F(DbMysql, ADeadlineMeetingTheStatementsEndGivesOneOrTheOther) {
  const std::string address = "mysql://agent@127.0.0.1:" + port + "/fixture";
  for (int i = 0; i < 20; ++i) {
    auto r = call(query_args(*my, "SELECT SLEEP(0.09) AS s, id FROM items LIMIT 1", R"("timeout_ms":100)"));
    if (r) {
      EXPECT_NE(r->joined_text().find("\"s\": 0"), std::string::npos) << r->joined_text();
    } else {
      EXPECT_EQ(r.error().message(), "MySQL operation exceeded 100 ms on " + address +
                                         " (stuck connecting, authenticating, or executing the statement)");
    }
  }
}

}  // namespace
}  // namespace vantro::database
