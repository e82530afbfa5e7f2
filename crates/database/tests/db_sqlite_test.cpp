// The db tool end to end on SQLite files: gates, limits, parameters, long cells stored as a file, the
// deadline, cancellation, and writes refused with the file unchanged.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

#include "db_fixture.hpp"

namespace vantro::database {
namespace {

using test_support::connection;
using test_support::text_of;

class DbSqlite : public test_support::DbToolTest {
 protected:
  void SetUp() override {
    DbToolTest::SetUp();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "fixture.db").c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, made TEXT, payload BLOB, note TEXT, score REAL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO items SELECT i, 'item ' || i, date('2024-01-01', '+' || i || ' days'), zeroblob(10),"
        " CASE WHEN i = 1 THEN printf('%.600c', 'x') END, CASE WHEN i = 2 THEN 1e999 END FROM n;";
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(db);
    lite = &add(connection("sqlite", R"({"path":"fixture.db"})"));
  }

  std::int64_t row_count() const {
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "fixture.db").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &s, nullptr);
    sqlite3_step(s);
    std::int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  const ManagedConnection* lite = nullptr;
};

TEST_F(DbSqlite, InspectQueryParametersAndLimit) {
  auto inspect = call(op_args(*lite, "inspect"));
  ASSERT_TRUE(inspect) << inspect.error().message();
  EXPECT_NE(inspect->joined_text().find("\"column_name\": \"payload\""), std::string::npos);
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0], "Connecting read-only \u00b7 " + (dir.path() / "fixture.db").string() + "\n");

  auto param = call(query_args(*lite, "SELECT id, name, payload, score FROM items WHERE id = ?1", R"("params":[2])"));
  ASSERT_TRUE(param) << param.error().message();
  EXPECT_NE(param->joined_text().find("\"name\": \"item 2\""), std::string::npos);
  EXPECT_NE(param->joined_text().find("\"payload\": \"<blob:10 bytes>\""), std::string::npos);
  EXPECT_NE(param->joined_text().find("\"score\": null"), std::string::npos);

  auto limited = call(query_args(*lite, "SELECT id FROM items", R"("limit":5)"));
  ASSERT_TRUE(limited);
  const auto& table = std::get<transcript::tool_display::Table>(limited->displays.at(0));
  EXPECT_EQ(table.rows.size(), 5u);
  EXPECT_TRUE(table.truncated);
  EXPECT_NE(limited->joined_text().find("\"limit_reached\": true"), std::string::npos);

  EXPECT_EQ(text_of(call(query_args(*lite, "SELECT ?1", R"("params":[])"))).rfind("SQLite query error: ", 0), 0u);
}

TEST_F(DbSqlite, EveryColumnKeepsItsPlaceUnderADistinctName) {
  using test_support::ColumnsAndRow;
  const std::vector<std::pair<std::string, ColumnsAndRow>> cases = {
      {"SELECT 1 AS a, 2 AS a", {{"a", "a_2"}, "[1,2]"}},
      {"SELECT 1 AS a_2, 2 AS a, 3 AS a", {{"a_2", "a", "a_3"}, "[1,2,3]"}},
      {"SELECT i.id, i.name, j.id, j.name FROM items i JOIN items j ON j.id = i.id + 1 WHERE i.id = 2",
       {{"id", "name", "id_2", "name_2"}, R"([2,"item 2",3,"item 3"])"}},
      {"SELECT id, name FROM items WHERE id < 0", {{"id", "name"}, "[]"}},
  };
  for (const auto& [sql, expected] : cases) {
    auto result = call(query_args(*lite, sql));
    EXPECT_EQ(test_support::columns_and_row(result), expected) << sql;
  }
  auto join = call(query_args(*lite, "SELECT * FROM items i JOIN items j ON i.id = j.id"));
  ASSERT_TRUE(join) << join.error().message();
  EXPECT_EQ(test_support::columns_and_row(join).columns.size(), 12u);
  auto renamed = text_of(call(query_args(*lite, "SELECT 1 AS a, 2 AS a")));
  EXPECT_NE(
      renamed.find(
          R"("note": "Some columns share a name; to keep them apart, the result shows column 2 \"a\" as \"a_2\".")"),
      std::string::npos)
      << renamed;
  EXPECT_NE(renamed.find(R"("a_2": 2)"), std::string::npos) << renamed;
}

TEST_F(DbSqlite, MoreThanOneStatementIsRefusedWhole) {
  for (const char* sql : {"SELECT 1; SELECT 2", "SELECT 1; DELETE FROM items", "SELECT 1; nonsense"}) {
    auto result = call(query_args(*lite, sql));
    ASSERT_FALSE(result) << sql;
    EXPECT_EQ(result.error().message(),
              "invalid arguments: SQLite query holds more than one statement; send one statement per call");
  }
  for (const char* sql : {"SELECT 1;", "SELECT 1; -- done", "SELECT 1; ;"}) {
    EXPECT_EQ(test_support::columns_and_row(call(query_args(*lite, sql))).first_row, "[1]") << sql;
  }
  // SQLite stops reading at a NUL: what follows it would be dropped unseen.
  for (const std::string& sql :
       {std::string("SELECT 1;\0DELETE FROM items", 27), std::string("SELECT 1\0; SELECT 2", 20)}) {
    auto result = call(query_args(*lite, sql));
    ASSERT_FALSE(result) << text_of(result);
    EXPECT_EQ(result.error().message(),
              "invalid arguments: sql holds a NUL character, which ends the statement for the server; remove it");
  }
  EXPECT_EQ(row_count(), 300);
}

TEST_F(DbSqlite, LongCellIsStoredWholeAndReplacedByAMarker) {
  context.max_result_chars = 200;
  auto out = call(query_args(*lite, "SELECT id, note FROM items ORDER BY id", R"("limit":3)"));
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->objects.size(), 2u);  // the table first, then the cut text
  const auto& table = std::get<transcript::tool_display::Table>(out->displays.at(0));
  const auto& marker = table.rows[0][1];
  ASSERT_TRUE(marker.is_object());
  EXPECT_EQ(marker.find("$vantro")->as_string(), "truncated_table_cell");
  EXPECT_EQ(marker.find("chars")->as_unsigned(), 600u);
  EXPECT_EQ(marker.find("preview")->as_string().size(), 256u);
  ASSERT_TRUE(table.object);
  EXPECT_EQ(*table.object, out->objects[0].object_id.to_string());
  auto stored = context.objects->read(out->objects[0].object_id);
  ASSERT_TRUE(stored);
  std::string whole(stored->begin(), stored->end());
  EXPECT_NE(whole.find(std::string(600, 'x')), std::string::npos);
  EXPECT_EQ(out->displays.size(), 2u);
  EXPECT_NE(out->joined_text().find("omitted here"), std::string::npos);
}

TEST_F(DbSqlite, HugeResultsAreGivenUpBeforeTheyAreHeld) {
  const std::string file = (dir.path() / "fixture.db").string();
  // 70 rows of 1 MiB; one value of 70 MiB.
  EXPECT_EQ(text_of(call(query_args(*lite, "SELECT printf('%.1048576c', 'x') FROM items", R"("limit":70)"))),
            "SQLite result on " + file + " exceeds 64 MiB; select fewer rows, fewer columns or shorter values");
  EXPECT_EQ(text_of(call(query_args(*lite, "SELECT hex(zeroblob(36700160))"))),
            "SQLite row error: string or blob too big\nsql: SELECT hex(zeroblob(36700160))");
}

TEST_F(DbSqlite, DeadlineAndCancellationStopAStatement) {
  const std::string endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n";
  auto timed = call(query_args(*lite, endless, R"("timeout_ms":100)"));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "SQLite query exceeded 100 ms (" + (dir.path() / "fixture.db").string() + ")");

  // Cancelled once the statement is under way: the progress line comes just before it starts.
  sink->on_progress = [this] { stop.request_stop(); };
  auto cancelled = call(query_args(*lite, endless, R"("timeout_ms":60000)"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "SQLite query cancelled.");

  auto before = call(query_args(*lite, "SELECT 1"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->joined_text(), "Database access cancelled before connecting.");
}

TEST_F(DbSqlite, ALockHeldElsewhereYieldsToTheDeadlineAndToCancellation) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "fixture.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto timed = call(query_args(*lite, "SELECT count(*) FROM items", R"("timeout_ms":100)"));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "SQLite query exceeded 100 ms (" + (dir.path() / "fixture.db").string() + ")");

  sink->on_progress = [this] { stop.request_stop(); };
  auto cancelled = call(query_args(*lite, "SELECT count(*) FROM items", R"("timeout_ms":60000)"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "SQLite query cancelled.");

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(DbSqlite, EveryWriteFormIsRefusedAndNothingChanges) {
  const std::int64_t rows = row_count();
  auto cte = call(query_args(*lite, "WITH d AS (SELECT 1) INSERT INTO items (id) SELECT 1000 FROM d"));
  ASSERT_TRUE(cte);
  EXPECT_EQ(cte->outcome, transcript::ToolOutcome::Refused);
  EXPECT_EQ(cte->joined_text(), "SQLite rejected the statement because it is not read-only.");
  EXPECT_EQ(text_of(call(query_args(*lite, "DELETE FROM items"))),
            "invalid arguments: query must begin with SELECT, WITH, or VALUES; got delete");
  EXPECT_FALSE(call(query_args(*lite, "SELECT 1; DELETE FROM items")));
  EXPECT_EQ(row_count(), rows);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
  add(connection("sqlite", R"({"path":"missing.db"})"));
  EXPECT_EQ(text_of(call(op_args(source->connections.back(), "inspect"))).rfind("cannot open ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

TEST_F(DbSqlite, PathsThatAreNoFileFailAtOnce) {
  ASSERT_EQ(mkfifo((dir.path() / "pipe.db").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder.db");
  std::filesystem::create_symlink(dir.path() / "pipe.db", dir.path() / "link.db");
  for (std::string name : {"pipe.db", "folder.db", "link.db"}) {
    add(connection("sqlite", R"({"path":")" + name + R"("})"));
    EXPECT_EQ(text_of(call(op_args(source->connections.back(), "inspect"))),
              "cannot open " + (dir.path() / name).string() + ": not a regular file");
  }
}

TEST_F(DbSqlite, GatesAndArguments) {
  auto prod = connection("sqlite", R"({"path":"fixture.db"})");
  prod.environment = ManagedResourceEnvironment::production;
  prod.enabled = false;
  auto no_schema = connection("sqlite", R"({"path":"fixture.db"})", {"Schema"});
  auto bucket = connection("sqlite", R"({"path":"fixture.db"})");
  bucket.kind = ManagedResourceKind::object_storage;
  bucket.enabled = false;
  add(prod);
  add(no_schema);
  add(bucket);
  EXPECT_EQ(text_of(call(op_args(prod, "inspect"))), "The selected database connection is disabled.");
  EXPECT_EQ(text_of(call(op_args(no_schema, "inspect"))), "This connection does not grant the schema capability.");
  EXPECT_EQ(text_of(call(op_args(bucket, "inspect"))), "The selected managed resource is not a database.");
  EXPECT_EQ(text_of(call(op_args(*lite, "drop"))), "unsupported database operation drop; expected inspect or query");
  EXPECT_EQ(text_of(call(R"({"operation":"drop"})")),
            "invalid arguments: connection_id is required for inspect and query");
  EXPECT_EQ(text_of(call(R"({"operation":"list_connections","params":[1]})")),
            "invalid arguments: params are accepted only for the query operation");
  auto unknown = call(R"({"operation":"query","host":"db"})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("unknown field `host`"), std::string::npos);
  EXPECT_NE(unknown.error().message().find("Expected workflow: "), std::string::npos);
  EXPECT_FALSE(make_db_tool(unwired_connection_source())->is_available());
}

}  // namespace
}  // namespace vantro::database
