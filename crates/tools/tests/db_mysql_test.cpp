// The db tool against the real MariaDB server: inspect, parameters, the row limit, long cells, the
// statement time limit, cancellation mid-statement, and every write form refused with nothing changed.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <thread>

#include "db_server_fixture.hpp"

namespace vantro::tools::database {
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
  EXPECT_EQ(std::get<core::tool_display::Table>(limited->displays.at(0)).rows.size(), 5u);
  EXPECT_NE(limited->joined_text().find("\"limit_reached\": true"), std::string::npos);

  auto long_cell = call(query_args(*my, "SELECT note FROM items WHERE id = 1"));
  ASSERT_TRUE(long_cell) << long_cell.error().message();
  const auto& table = std::get<core::tool_display::Table>(long_cell->displays.at(0));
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
}

TEST_F(DbMysql, TimeoutAndCancellationStopTheStatementOnTheServer) {
  const std::string address = "mysql://agent@127.0.0.1:" + port + "/fixture";
  const std::string running =
      "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%SLEEP(30)%' "
      "AND id <> CONNECTION_ID()";
  auto timed = call(query_args(*my, "SELECT SLEEP(30)", R"("timeout_ms":300)"));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "MySQL operation exceeded 300 ms on " + address +
                                         " (stuck connecting, authenticating, or executing the statement)");
  EXPECT_TRUE(wait_for(running, "0"));

  ToolResult cancelled = std::unexpected(ToolError::failed("not run"));
  std::thread worker([&] { cancelled = call(query_args(*my, "SELECT SLEEP(30)", R"("timeout_ms":60000)")); });
  EXPECT_TRUE(wait_for(running, "1"));
  stop.request_stop();
  worker.join();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->outcome, ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "MySQL operation on " + address + " was cancelled.");
  EXPECT_TRUE(wait_for(running, "0"));
}

TEST_F(DbMysql, EveryWriteFormIsRefusedAndNothingChanges) {
  for (std::string_view write :
       {"DELETE FROM items", "WITH d AS (SELECT 1) DELETE FROM items", "SELECT bump()", "SELECT 1; DELETE FROM items",
        "SELECT * FROM items INTO OUTFILE '/tmp/vantro-out'", "SELECT 1 /*!50000 INTO OUTFILE '/tmp/vantro-out' */",
        "SELECT 1 /*M! INTO DUMPFILE '/tmp/vantro-out' */"}) {
    auto r = call(query_args(*my, write));
    EXPECT_TRUE(!r || r->outcome != ToolOutcome::Ok) << write;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "300");
  EXPECT_EQ(scalar("SELECT count(*) FROM items WHERE id = 9999"), "0");
  EXPECT_FALSE(std::filesystem::exists("/tmp/vantro-out"));
}

}  // namespace
}  // namespace vantro::tools::database
