// The read-only guards of the db tool: the first word, the MySQL file-export lexer, host fields and
// the Redis allow-list.
#include <gtest/gtest.h>

#include "guards.hpp"
#include "target.hpp"
#include "db_fixture.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::database {
namespace {

std::string error_of(const auto& r) { return r ? std::string("(passed)") : r.error().message(); }

TEST(DbGuards, FirstWordOfAStatement) {
  struct Case {
    std::optional<std::string> sql;
    std::string expected;  // the trimmed text, or the error
  };
  const std::string bad = "invalid arguments: query must begin with SELECT, WITH, or VALUES; got ";
  for (const Case& c : std::vector<Case>{
           {"  select 1  ", "select 1"},
           {"(SELECT 1)", "(SELECT 1)"},
           {"WITH x AS (SELECT 1) SELECT * FROM x", "WITH x AS (SELECT 1) SELECT * FROM x"},
           {"\u00a0VALUES (1)", "VALUES (1)"},
           {"-- c\nSELECT 1", bad + "--"},
           {"DELETE FROM t", bad + "delete"},
           {"SELECT*FROM t", bad + "select*from"},
           {"SELECT;", bad + "select;"},
           {"((", bad},
           {"   ", "invalid arguments: sql is required for query"},
           {std::nullopt, "invalid arguments: sql is required for query"},
       }) {
    SCOPED_TRACE(c.sql.value_or("(none)"));
    auto r = check_read_only_sql(c.sql);
    EXPECT_EQ(r ? *r : r.error().message(), c.expected);
  }
}

TEST(DbGuards, MysqlFileExportIsFoundWhereverMysqlWouldReadIt) {
  for (std::string_view refused : {
           "SELECT 1 INTO OUTFILE '/tmp/x'",
           "SELECT 1 --1 INTO OUTFILE '/tmp/x'",
           "select 1 into dumpfile 'x'",
           "SELECT 1 INTO/**/OUTFILE 'x'",
           "SELECT `a\\` INTO OUTFILE 'x' -- `",
           "SELECT 1 /*!50000 INTO OUTFILE 'x' */",
           "SELECT 1 /*!50000INTO OUTFILE 'x'*/",
           "SELECT 1 /*M!100000 INTO DUMPFILE 'x' */",
           "SELECT 1 INTO\nOUTFILE 'x'",
           // Read by a server whose sql_mode has NO_BACKSLASH_ESCAPES or ANSI_QUOTES.
           "SELECT 'a\\' INTO OUTFILE '/tmp/x' -- '",
           "SELECT \"a\\\" INTO OUTFILE '/tmp/x' -- \"",
           "SELECT \"a\\\" into outfile\"",
       }) {
    EXPECT_EQ(error_of(check_mysql_outfile(refused)),
              "invalid arguments: MySQL INTO OUTFILE and INTO DUMPFILE are not read-only and are refused")
        << refused;
  }
  for (std::string_view passes : {
           "SELECT 'into outfile'",
           "SELECT 1 -- INTO OUTFILE\n",
           "SELECT 1 /* INTO OUTFILE */",
           "SELECT 1 INTO @v",
           "SELECT `into` , `outfile`",
           "SELECT 1 /*!50000 STRAIGHT_JOIN */",
           "SELECT 1 /*!50000 'a' `b` */",
       }) {
    EXPECT_TRUE(check_mysql_outfile(passes)) << passes;
  }
  // A server older than the comment's version skips its body, quote and all, and then runs what follows.
  for (std::string_view ambiguous : {
           "SELECT 1 /*!999999 ' */ INTO OUTFILE '/tmp/x' -- '*/",
           "SELECT 1 /*M!999999 ` */ INTO OUTFILE '/tmp/x' -- `*/",
           "SELECT 1 /*!99999 -- */ INTO OUTFILE '/tmp/x' */",
           "SELECT 1 /*!99999 # */ INTO OUTFILE '/tmp/x' */",
           "SELECT 1 /*!99999 /* */ INTO OUTFILE '/tmp/x' */",
           "SELECT 1 /*!99999 '/*' */ ' */ INTO OUTFILE '/tmp/x' -- '",
       }) {
    EXPECT_EQ(error_of(check_mysql_outfile(ambiguous)),
              "invalid arguments: MySQL executable comments that a quote or comment runs past are refused: the "
              "server may read them either as code or as a comment")
        << ambiguous;
  }
}

// Calls that reach past a read-only transaction are found however the statement spells them, and names
// that only look like them (in literals, comments, columns) pass.
TEST(DbGuards, CallsWithEffectsBeyondTheTransactionAreRefused) {
  struct Case {
    SqlDialect dialect;
    std::string_view sql;
    std::string_view refused;  // the function named, or "" for a statement that passes
  };
  const Case cases[] = {
      {SqlDialect::Postgres, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity", "pg_terminate_backend"},
      {SqlDialect::Postgres, "SELECT PG_Reload_Conf()", "pg_reload_conf"},
      {SqlDialect::Postgres, "select pg_catalog . pg_cancel_backend /* x */ (1)", "pg_cancel_backend"},
      {SqlDialect::Postgres, "SELECT \"pg_terminate_backend\"(1)", "pg_terminate_backend"},
      {SqlDialect::Postgres, "SELECT U&\"pg_\\0074erminate_backend\"(1)", "pg_terminate_backend"},
      {SqlDialect::Postgres, "SELECT U&\"pg_\\+000074erminate_backend\"(1)", "pg_terminate_backend"},
      {SqlDialect::Postgres, "SELECT * FROM lo_import('/etc/passwd')", "lo_import"},
      {SqlDialect::Postgres, "SELECT pg_read_file('postgresql.conf')", "pg_read_file"},
      {SqlDialect::Postgres, "SELECT * FROM pg_ls_dir('.')", "pg_ls_dir"},
      {SqlDialect::Postgres, "SELECT dblink_exec('dbname=x', 'DELETE FROM t')", "dblink_exec"},
      {SqlDialect::Postgres, "SELECT query_to_xml('select 1', true, true, '')", "query_to_xml"},
      {SqlDialect::Postgres, "SELECT * FROM ts_stat('select 1')", "ts_stat"},
      {SqlDialect::Postgres, "SELECT pg_create_physical_replication_slot('s')", "pg_create_physical_replication_slot"},
      {SqlDialect::Postgres, "SELECT pg_advisory_lock(1)", "pg_advisory_lock"},
      {SqlDialect::Postgres, "SELECT pg_stat_reset()", "pg_stat_reset"},
      {SqlDialect::Postgres, "SELECT set_config('work_mem', '1MB', false)", "set_config"},
      {SqlDialect::Postgres, "WITH x AS (SELECT 1) SELECT (SELECT pg_switch_wal()) FROM x", "pg_switch_wal"},
      // Attribute notation calls a function of one argument: "(7).f" is "f(7)".
      {SqlDialect::Postgres, "SELECT (7::bigint).pg_advisory_lock", "pg_advisory_lock"},
      {SqlDialect::Postgres, "SELECT (pid) . /* x */ \"pg_terminate_backend\" FROM pg_stat_activity",
       "pg_terminate_backend"},
      // A literal that ends where the server would end it: '' stays inside, E'\'' too.
      {SqlDialect::Postgres, "SELECT 'it''s', pg_reload_conf()", "pg_reload_conf"},
      {SqlDialect::Postgres, "SELECT E'\\'', pg_reload_conf() -- '", "pg_reload_conf"},
      // With standard_conforming_strings off a backslash escapes in a plain literal too.
      {SqlDialect::Postgres, "SELECT 'a\\', pg_reload_conf() -- '", "pg_reload_conf"},
      {SqlDialect::Postgres, "SELECT /* /* */ pg_reload_conf() */ 1", ""},
      {SqlDialect::Postgres, "SELECT 'pg_terminate_backend(1)', $$pg_reload_conf()$$, $t$lo_import('x')$t$", ""},
      {SqlDialect::Postgres, "SELECT 1 -- pg_terminate_backend(1)", ""},
      {SqlDialect::Postgres, "SELECT pg_terminate_backend FROM (SELECT 1 AS pg_terminate_backend) t", ""},
      {SqlDialect::Postgres, "SELECT lower(name), count(*), now() FROM items WHERE id = $1 GROUP BY 1", ""},
      {SqlDialect::Postgres, "SELECT \"lo\"\"x\" FROM t", ""},
      {SqlDialect::Postgres, "SELECT t.id, 1.5, (t.name).x FROM items t", ""},
      {SqlDialect::Mysql, "SELECT LOAD_FILE('/etc/passwd')", "load_file"},
      {SqlDialect::Mysql, "SELECT get_lock ('x', 10)", "get_lock"},
      {SqlDialect::Mysql, "SELECT `sys_exec`('id')", "sys_exec"},
      // Under ANSI_QUOTES a double-quoted name is called as the function it names.
      {SqlDialect::Mysql, "SELECT \"get_lock\"('x', 0)", "get_lock"},
      {SqlDialect::Mysql, "SELECT \"get_lock(1)\" AS t, \"load_file\" FROM t", ""},
      {SqlDialect::Mysql, "SELECT 1 /*!50000 , release_all_locks() */", "release_all_locks"},
      {SqlDialect::Mysql, "SELECT 'load_file(1)', `load_file` FROM t # get_lock(1)", ""},
      {SqlDialect::Mysql, "SELECT sleep(0), concat('a', 'b')", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = c.dialect == SqlDialect::Postgres ? check_postgres_calls(c.sql) : check_mysql_calls(c.sql);
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with("invalid arguments: " + std::string(c.refused) + "() has effects"))
          << r.error().message();
    }
  }
  EXPECT_FALSE(check_postgres_calls("SELECT U&\"d!0061t\" UESCAPE '!' FROM t"));
}

TEST(DbGuards, HostFieldsAcceptHostsOnly) {
  for (std::string_view ok : {"db", "::1", "[::1]", "127.0.0.1", "db.example.com", "b\u00fccher.example", "0x7f.1"}) {
    EXPECT_TRUE(check_host_field("postgres.host", ok)) << ok;
  }
  for (std::string_view bad :
       {"", " db", "db ", "db:5432", "tcp://db", "db/x", "d b", "a@b", "a%2Fb", "1.2.3.256", "[::1"}) {
    EXPECT_EQ(error_of(check_host_field("postgres.host", bad)),
              "invalid arguments: postgres.host must be a hostname or IP address without a scheme, port, path, or "
              "whitespace")
        << bad;
  }
  // What the client libraries are given: the host as the check read it.
  for (const auto& [host, library] : std::vector<std::pair<std::string_view, std::string>>{
           {"[::1]", "::1"},
           {"::1", "::1"},
           {"Db.Example.com", "db.example.com"},
           {"b\u00fccher.example", "xn--bcher-kva.example"},
           {"0x7f.1", "127.0.0.1"},
           {"127.1", "127.0.0.1"},
           {"2130706433", "127.0.0.1"},
           {"10.0.0.1.", "10.0.0.1"},
       }) {
    EXPECT_EQ(library_host(host), library) << host;
  }
  EXPECT_TRUE(check_text_field("mysql", "user", " app "));
  EXPECT_EQ(error_of(check_text_field("mysql", "user", "a\tb")),
            "invalid arguments: mysql.user must be non-empty and contain no control characters");
}

TEST(DbGuards, RedisAllowListAndArgumentRules) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::uint64_t limit;
    std::string expected;  // the parts sent, joined by spaces, or the error
  };
  std::vector<std::string> keys60(60, "k");
  std::vector<std::string> keys101(101, "k");
  const std::string inv = "invalid arguments: ";
  for (const Case& c : std::vector<Case>{
           {"GET", {"k"}, 200, "GET k"},
           {"SET", {"k", "v"}, 200, inv + "Redis command SET is not in the read-only allowlist"},
           {"EVAL", {"return 1", "0"}, 200, inv + "Redis command EVAL is not in the read-only allowlist"},
           {"CONFIG", {"SET", "dir", "/tmp"}, 200, inv + "Redis command CONFIG is not in the read-only allowlist"},
           {"KEYS", {"*"}, 200, inv + "Redis command KEYS is not in the read-only allowlist"},
           {" GET", {"k"}, 200, inv + "Redis command  GET is not in the read-only allowlist"},
           {"GET", {"a", "b"}, 200, inv + "invalid argument count for Redis GET"},
           {"LRANGE",
            {"l", "0", "-1"},
            200,
            inv + "LRANGE range must be non-negative, ordered, and no larger than limit=200"},
           {"LRANGE", {"l", "0", "199"}, 200, "LRANGE l 0 199"},
           {"LRANGE",
            {"l", "0", "200"},
            200,
            inv + "LRANGE range must be non-negative, ordered, and no larger than limit=200"},
           {"ZRANGE", {"z", "x", "1"}, 200, inv + "ZRANGE start must be an integer"},
           {"ZRANGE", {"z", "0", "+"}, 200, inv + "ZRANGE stop must be an integer"},
           {"MGET", keys60, 50, inv + "invalid argument count for Redis MGET"},
           {"MGET", keys101, 200, inv + "redis_args cannot contain more than 100 items"},
           {"FLUSHALL", keys101, 200, inv + "Redis command FLUSHALL is not in the read-only allowlist"},
           {"SCAN", {}, 200, "SCAN 0 COUNT 200"},
           {"HSCAN", {"h", "0", "match", "a*"}, 7, "HSCAN h 0 MATCH a* COUNT 7"},
           {"SCAN", {"0", "COUNT", "5"}, 200, inv + "SCAN arguments must be [cursor] or [cursor, \"MATCH\", pattern]"},
           {"ZSCAN",
            {"z", "0", "x", "y"},
            200,
            inv + "ZSCAN arguments must be [key, cursor] or [key, cursor, \"MATCH\", pattern]"},
           {"DBSIZE", {}, 200, "DBSIZE"},
       }) {
    SCOPED_TRACE(c.command);
    auto r = build_redis_command(c.command, c.args, c.limit);
    std::string got;
    if (r) {
      for (const auto& part : r->parts) got += (got.empty() ? "" : " ") + part;
    } else {
      got = r.error().message();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DbTargets, ResolutionAndAddresses) {
  using test_support::connection;
  tool_api::ToolContext context;
  context.cwd = "/work";
  auto address = [&](ManagedConnection c) -> std::string {
    auto target = resolve_db_target(std::move(c));
    if (!target) return target.error().message();
    auto a = connection_address(context, *target);
    return a ? *a : a.error().message();
  };
  EXPECT_EQ(address(connection("redis", R"({"host":"cache","port":6380,"database":2,"tls":true})")),
            "rediss://cache:6380/2");
  EXPECT_EQ(address(connection("postgresql", R"({"host":"::1","database":"main","user":"app"})")),
            "postgresql://app@::1:5432/main");
  EXPECT_EQ(address(connection("sqlite", R"({"path":" data.db "})")), "/work/ data.db ");
  EXPECT_EQ(address(connection("sqlite", R"({"path":"  "})")),
            "managed SQLite connection sqlite fixture is missing config.path");
  EXPECT_EQ(address(connection("PostgreSQL", R"({})")), "unsupported managed database provider PostgreSQL");
  EXPECT_EQ(address(connection("postgresql", R"({"host":" h","database":"d","user":"u"})")),
            "invalid arguments: postgres.host must be a hostname or IP address without a scheme, port, path, or "
            "whitespace");
  auto bad = address(connection("postgresql", R"({"host":"h","database":"d","user":"u","sslmode":"x"})"));
  EXPECT_TRUE(bad.starts_with("managed PostgreSQL connection postgresql fixture has an invalid config: ")) << bad;
  EXPECT_NE(bad.find("sslmode"), std::string::npos);
  for (std::string_view config :
       {R"({"host":"h","port":70000})", R"({"host":"h","database":256})", R"({"host":"h","tls":"true"})"}) {
    EXPECT_FALSE(read_redis_profile(must(codec::parse_json(config)))) << config;
  }
  auto array_profile = read_postgres_profile(must(codec::parse_json(R"(["h", 5432, "d", "u"])")));
  ASSERT_TRUE(array_profile);
  EXPECT_TRUE(array_profile->tls);

  auto locked = connection("postgresql", R"({"host":"h","database":"d","user":"u"})");
  locked.credential_configured = true;
  EXPECT_EQ(address(locked),
            "the credential configured for database connection postgresql fixture could not be "
            "resolved (check the credential reference in Connections)");
}

}  // namespace
}  // namespace vantro::database
