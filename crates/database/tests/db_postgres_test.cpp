// The db tool against the real PostgreSQL server: inspect, parameters, the row limit, long cells, the
// statement timeout, cancellation mid-statement, and every write form refused with nothing changed.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <libpq-fe.h>

#include <chrono>
#include <thread>

#include "db_server_fixture.hpp"
#include "silent_server.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::database {
namespace {

using test_support::text_of;

class DbPostgres : public test_support::DbToolTest {
 protected:
  void SetUp() override {
    DbToolTest::SetUp();
    auto p = test_support::server_port("VANTRO_TEST_PG_PORT");
    ASSERT_TRUE(p);
    port = *p;
    pg =
        &add(test_support::server_connection("postgresql", R"({"host":"127.0.0.1","port":)" + port +
                                                               R"(,"database":"fixture","user":"agent","tls":false})"));
  }

  // One value from the server, read as its owner.
  std::string scalar(const std::string& sql) const {
    std::string conninfo =
        "host=127.0.0.1 port=" + port + " dbname=fixture user=vantro password=" + test_support::db_password();
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    std::string out =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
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
  const ManagedConnection* pg = nullptr;
};

TEST_F(DbPostgres, InspectParametersLimitAndLongCells) {
  auto inspect = call(op_args(*pg, "inspect"));
  ASSERT_TRUE(inspect) << inspect.error().message();
  EXPECT_NE(inspect->joined_text().find("\"table_name\": \"items\""), std::string::npos);

  auto row = call(query_args(*pg, "SELECT id, name, made, payload FROM items WHERE id = $1 AND name = $2;;\n",
                             R"("params":[2,"item 2"])"));
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_NE(row->joined_text().find("\"made\": \"2024-01-03\""), std::string::npos) << row->joined_text();
  EXPECT_NE(row->joined_text().find("\"payload\": \"\\\\x00ff10\""), std::string::npos) << row->joined_text();

  auto limited = call(query_args(*pg, "SELECT id FROM items -- all of them", R"("limit":5)"));
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(std::get<transcript::tool_display::Table>(limited->displays.at(0)).rows.size(), 5u);
  EXPECT_NE(limited->joined_text().find("\"limit_reached\": true"), std::string::npos);

  auto long_cell = call(query_args(*pg, "SELECT note FROM items WHERE id = 1"));
  ASSERT_TRUE(long_cell) << long_cell.error().message();
  const auto& table = std::get<transcript::tool_display::Table>(long_cell->displays.at(0));
  EXPECT_EQ(table.rows[0][0].find("$vantro")->as_string(), "truncated_table_cell");
  ASSERT_EQ(long_cell->objects.size(), 1u);
  EXPECT_NE(must(context.objects->read(long_cell->objects[0].object_id)).find(std::string(600, 'x')),
            std::string::npos);

  // 70 rows of 1 MiB: given up once past 64 MiB instead of all held in memory.
  EXPECT_EQ(text_of(call(query_args(*pg, "SELECT repeat('x', 1048576) AS v FROM big", R"("limit":70)"))),
            "PostgreSQL result on postgresql://agent@127.0.0.1:" + port +
                "/fixture exceeds 64 MiB; select fewer rows, fewer columns or shorter values");

  auto mistyped = call(query_args(*pg, "SELECT id FROM items WHERE id = $1", R"("params":["x"])"));
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().message().find("\nparams: [\"x\"]"), std::string::npos);
}

TEST_F(DbPostgres, EveryColumnKeepsItsPlaceUnderADistinctName) {
  using test_support::ColumnsAndRow;
  const std::vector<std::pair<std::string, ColumnsAndRow>> cases = {
      {"SELECT 1 AS a, 2 AS a", {{"a", "a_2"}, "[1,2]"}},
      {"SELECT 1 AS a_2, 2 AS a, 3 AS a", {{"a_2", "a", "a_3"}, "[1,2,3]"}},
      {"SELECT 1 AS c2, 2 AS c1, 3 AS c1", {{"c2", "c1", "c1_2"}, "[1,2,3]"}},
      {"SELECT i.id, i.name, j.id, j.name FROM items i JOIN items j ON j.id = i.id + 1 WHERE i.id = 2",
       {{"id", "name", "id_2", "name_2"}, R"([2,"item 2",3,"item 3"])"}},
      {"SELECT id, name FROM items WHERE id < $1", {{"id", "name"}, "[]"}},
  };
  for (const auto& [sql, expected] : cases) {
    auto result = call(query_args(*pg, sql, R"("params":[0])"));
    if (sql.find('$') == std::string::npos) result = call(query_args(*pg, sql));
    EXPECT_EQ(test_support::columns_and_row(result), expected) << sql;
  }
  auto join = call(query_args(*pg, "SELECT * FROM items i JOIN items j ON i.id = j.id"));
  ASSERT_TRUE(join) << join.error().message();
  EXPECT_EQ(test_support::columns_and_row(join).columns,
            (std::vector<std::string>{"id", "name", "made", "payload", "note", "id_2", "name_2", "made_2", "payload_2",
                                      "note_2"}));
  EXPECT_NE(join->joined_text().find(R"("note": "Some columns share a name)"), std::string::npos);
  EXPECT_FALSE(call(query_args(*pg, "SELECT 1; SELECT 2")));
}

TEST_F(DbPostgres, AWideResultKeepsEveryCellInItsPlace) {
  // 1000 columns of one name and 2000 rows: each cell found by its place, not searched for by name.
  std::string sql = "SELECT ";
  for (int i = 0; i < 1000; ++i) sql += fmt::format("{}g + {} AS a", i == 0 ? "" : ", ", i);
  sql += " FROM generate_series(1, 2000) g";
  auto wide = call(query_args(*pg, sql, R"("limit":2000)"));
  ASSERT_TRUE(wide) << wide.error().message();
  const auto& table = std::get<transcript::tool_display::Table>(wide->displays.at(0));
  ASSERT_EQ(table.columns.size(), 1000u);
  EXPECT_EQ(table.columns[999], "a_1000");
  ASSERT_EQ(table.rows.size(), 2000u);
  EXPECT_EQ(codec::to_json(table.rows[1999][999]), "2999");
  EXPECT_EQ(codec::to_json(table.rows[0][0]), "1");
}

TEST_F(DbPostgres, TimeoutAndCancellationStopTheStatementOnTheServer) {
  const std::string address = "postgresql://agent@127.0.0.1:" + port + "/fixture";
  auto timed = call(query_args(*pg, "SELECT pg_sleep(30)", R"("timeout_ms":300)"));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "PostgreSQL operation exceeded 300 ms on " + address +
                                         " (stuck connecting, authenticating, or executing the statement)");
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(30)%' AND "
      "state = 'active' AND pid <> pg_backend_pid()";
  EXPECT_TRUE(wait_for(running, "0"));

  tool_api::ToolResult cancelled = std::unexpected(tool_api::ToolError::failed("not run"));
  std::thread worker([&] { cancelled = call(query_args(*pg, "SELECT pg_sleep(30)", R"("timeout_ms":60000)")); });
  EXPECT_TRUE(wait_for(running, "1"));
  stop.request_stop();
  worker.join();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "PostgreSQL operation on " + address + " was cancelled.");
  EXPECT_TRUE(wait_for(running, "0"));
}

TEST_F(DbPostgres, EveryWriteFormIsRefusedAndNothingChanges) {
  for (std::string_view write :
       {"DELETE FROM items", "WITH d AS (DELETE FROM items RETURNING id) SELECT * FROM d", "SELECT bump()",
        "SELECT 1; DELETE FROM items", "WITH x AS (SELECT 1) INSERT INTO items VALUES (9999, 'x', now())"}) {
    auto r = call(query_args(*pg, write));
    EXPECT_TRUE(!r || r->outcome != transcript::ToolOutcome::Ok) << write;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "300");
  EXPECT_EQ(scalar("SELECT count(*) FROM items WHERE id = 9999"), "0");
}

// A read-only call cannot end another client's session, however it spells the call; the other session
// goes on. What the server would refuse the agent anyway is refused before it is sent.
TEST_F(DbPostgres, CallsWithEffectsBeyondTheTransactionNeverReachTheServer) {
  const std::string conninfo =
      "host=127.0.0.1 port=" + port + " dbname=fixture user=agent password=" + test_support::db_password();
  PGconn* other = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
  const std::string pid = std::to_string(PQbackendPID(other));
  for (const std::string& sql : {
           "SELECT pg_terminate_backend(" + pid + ")",
           "SELECT pg_catalog.\"pg_terminate_backend\"(" + pid + ")",
           "SELECT (" + pid + ").pg_terminate_backend",
           "SELECT U&\"pg_\\0074erminate_backend\"(" + pid + ")",
           "SELECT * FROM ts_stat('SELECT pg_terminate_backend(" + pid + ")::text::tsvector')",
           "SELECT query_to_xml('SELECT pg_terminate_backend(" + pid + ")', true, true, '')",
           std::string("SELECT pg_reload_conf()"),
           std::string("SELECT lo_import('/etc/hostname')"),
           std::string("SELECT pg_create_physical_replication_slot('vantro_test')"),
       }) {
    SCOPED_TRACE(sql);
    auto r = call(query_args(*pg, sql));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("() has effects that a read-only transaction"), std::string::npos)
        << r.error().message();
  }
  PGresult* alive = PQexec(other, "SELECT 1");
  EXPECT_EQ(PQresultStatus(alive), PGRES_TUPLES_OK) << PQerrorMessage(other);
  PQclear(alive);
  PQfinish(other);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_replication_slots"), "0");
  // Names that only look like such calls still run.
  auto passes = call(query_args(*pg, "SELECT 'pg_terminate_backend(1)' AS t -- lo_import('x')"));
  ASSERT_TRUE(passes) << passes.error().message();
  EXPECT_NE(passes->joined_text().find("pg_terminate_backend(1)"), std::string::npos);
}

TEST_F(DbPostgres, TlsVerifiesChainAndHostAndIsNeverDowngraded) {
  auto tls_connection = [&](std::string host) {
    return add(test_support::server_connection(
        "postgresql", R"({"host":")" + host + R"(","port":)" + port + R"(,"database":"fixture","user":"agent"})"));
  };
  const std::string ssl_in_use = "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  // The server's certificate is self-signed: the system's roots do not vouch for it.
  auto untrusted = call(query_args(tls_connection("localhost"), ssl_in_use));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("cannot connect to postgresql://agent@localhost:"))
      << untrusted.error().message();
  EXPECT_EQ(untrusted.error().message().find(test_support::db_password()), std::string::npos);

  test_support::TrustTestCertificate trust;
  auto verified = call(query_args(tls_connection("localhost"), ssl_in_use));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_NE(verified->joined_text().find("\"ssl\": true"), std::string::npos) << verified->joined_text();
  // The certificate names localhost, not the address.
  auto wrong_name = call(query_args(tls_connection("127.0.0.1"), ssl_in_use));
  ASSERT_FALSE(wrong_name);
  EXPECT_TRUE(wrong_name.error().message().starts_with("cannot connect to ")) << wrong_name.error().message();
}

// The statement's own connection reaches the server through the relay; the cancel request, which comes on
// a connection of its own, is held unanswered until the cancelled call has returned.
TEST_F(DbPostgres, ACancelledCallDoesNotWaitForTheServerToTakeTheCancelRequest) {
  test_support::SilentServer relay;
  const auto& relayed = add(
      test_support::server_connection("postgresql", R"({"host":"127.0.0.1","port":)" + std::to_string(relay.port()) +
                                                        R"(,"database":"fixture","user":"agent","tls":false})"));
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(29)%' AND "
      "state = 'active' AND pid <> pg_backend_pid()";
  expect_cancel_before_the_server_stops_it(
      relay, static_cast<unsigned>(std::stoi(port)),
      query_args(relayed, "SELECT pg_sleep(29)", R"("timeout_ms":60000)"),
      [&](const char* n) { return wait_for(running, n); },
      {"no cancel request was sent", "the cancelled call waited on the cancel request"});
}

// A bracketed IPv6 address passes the host check, so it must reach the server too.
TEST_F(DbPostgres, ABracketedIpv6HostIsConnectedTo) {
  test_support::SilentServer silent(true);
  const auto& hung =
      add(test_support::server_connection("postgresql", R"({"host":"[::1]","port":)" + std::to_string(silent.port()) +
                                                            R"(,"database":"fixture","user":"agent","tls":false})"));
  auto [reached, timed] =
      call_while(query_args(hung, "SELECT 1", R"("timeout_ms":300)"), [&] { return silent.accept_client(); });
  ASSERT_TRUE(reached) << (timed ? timed->joined_text() : timed.error().message());
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().message().starts_with("PostgreSQL operation exceeded 300 ms on "))
      << timed.error().message();
}

}  // namespace
}  // namespace vantro::database
