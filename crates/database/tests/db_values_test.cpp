// Parameters, value conversion and result shaping of the db tool.
#include <gtest/gtest.h>

#include "output_shaping.hpp"
#include "redis_reply.hpp"
#include "values.hpp"
#include "db_fixture.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/transcript/tool_display.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::database {
namespace {

using codec::JsonDocument;

JsonDocument json(std::string_view text) { return must(codec::parse_json(text)); }

std::string render(const std::expected<DbParam, tool_api::ToolError>& p) {
  if (!p) return p.error().message();
  struct V {
    std::string operator()(DbNull) const { return "NULL"; }
    std::string operator()(bool b) const { return b ? "bool:true" : "bool:false"; }
    std::string operator()(std::int64_t i) const { return "i64:" + std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return "u64:" + std::to_string(u); }
    std::string operator()(double d) const { return "f64:" + codec::to_json(JsonDocument(d)); }
    std::string operator()(const std::string& s) const { return "text:" + s; }
  };
  return std::visit(V{}, *p);
}

TEST(DbValues, ParametersPerDatabase) {
  const std::string shape = "invalid arguments: database parameters must be null, boolean, number, or string";
  struct Case {
    std::string json, pg, mysql, sqlite;
  };
  for (const Case& c : std::vector<Case>{
           {"null", "NULL", "NULL", "NULL"},
           {"true", "bool:true", "i64:1", "i64:1"},
           {"-5", "i64:-5", "i64:-5", "i64:-5"},
           {"2.5", "f64:2.5", "f64:2.5", "f64:2.5"},
           {"\"x\"", "text:x", "text:x", "text:x"},
           {"9223372036854775807", "i64:9223372036854775807", "i64:9223372036854775807", "i64:9223372036854775807"},
           {"18446744073709551615", "invalid arguments: PostgreSQL integer parameter exceeds signed 64-bit range",
            "u64:18446744073709551615", "f64:1.8446744073709552e19"},
           {"[1]", shape, shape, shape},
           {"{\"a\":1}", shape, shape, shape},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(render(pg_param(json(c.json))), c.pg);
    EXPECT_EQ(render(mysql_param(json(c.json))), c.mysql);
    EXPECT_EQ(render(sqlite_param(json(c.json))), c.sqlite);
  }
}

TEST(DbValues, MysqlAndRedisValuesToJson) {
  EXPECT_EQ(codec::to_json(mysql_value_to_json(MysqlDate{2024, 3, 1})), "\"2024-03-01T00:00:00.000000\"");
  EXPECT_EQ(codec::to_json(mysql_value_to_json(MysqlTime{true, 1, 2, 0, 0, 0})), "\"-1d 02:00:00.000000\"");
  EXPECT_EQ(codec::to_json(mysql_value_to_json(MysqlBytes{"\xff\x01"})), "\"<blob:2 bytes>\"");
  EXPECT_EQ(codec::to_json(mysql_value_to_json(std::numeric_limits<double>::infinity())), "null");

  using K = RespValue::Kind;
  auto rv = [](K kind, std::string text = {}) {
    RespValue v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  };
  RespValue bulk = rv(K::Bulk, "x");
  RespValue binary = rv(K::Bulk, "\xff\xfe");
  RespValue mget = rv(K::Array);
  mget.items = {bulk, rv(K::Nil), binary};
  EXPECT_EQ(codec::to_json(redis_value_to_json(mget, 200)), R"(["x",null,"<binary:2 bytes>"])");
  EXPECT_EQ(codec::to_json(redis_value_to_json(mget, 2)), R"(["x",null])");
  RespValue one = rv(K::Integer);
  one.integer = 1;
  RespValue map = rv(K::Map);
  map.items = {bulk, one, bulk, one, bulk, one};
  EXPECT_EQ(codec::to_json(redis_value_to_json(map, 2)), R"([{"key":"x","value":1},{"key":"x","value":1}])");
  RespValue nested = rv(K::Array);
  nested.items = {mget, mget, mget};
  EXPECT_EQ(codec::to_json(redis_value_to_json(nested, 0)), "[]");
  EXPECT_EQ(codec::to_json(redis_value_to_json(nested, 1)), R"([["x"]])");
}

TEST(DbValues, ModelSummaryAndTable) {
  std::vector<JsonDocument> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(json(R"({"a":1,"t":")" + std::string(i == 0 ? 300 : 256, 'z') + "\"}"));
  auto out = db_result_output("sqlite", "query", rows, 5);
  ASSERT_TRUE(out);
  auto summary = must(codec::parse_json(out->joined_text()));
  EXPECT_EQ(codec::to_json(*summary.find("limit_reached")), "true");
  ASSERT_EQ(summary.find("sample_rows")->as_array().size(), 3u);
  EXPECT_EQ(summary.find("sample_rows")->as_array()[0].find("t")->as_string(), "<omitted from model: 300 characters>");
  EXPECT_EQ(summary.find("sample_rows")->as_array()[1].find("t")->as_string().size(), 256u);
  const auto& table = std::get<transcript::tool_display::Table>(out->displays.at(0));
  EXPECT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(table.rows[0][1].as_string().size(), 300u);
  EXPECT_TRUE(table.truncated);

  auto mixed = result_table({json(R"({"a":1})"), json(R"({"b":2,"a":3})"), json("7")});
  EXPECT_EQ(mixed.columns, (std::vector<std::string>{"a", "b", "value"}));
  EXPECT_EQ(codec::to_json(JsonDocument(JsonDocument::Array(mixed.rows[1].begin(), mixed.rows[1].end()))),
            "[3,2,null]");
  EXPECT_EQ(codec::to_json(JsonDocument(JsonDocument::Array(mixed.rows[2].begin(), mixed.rows[2].end()))),
            "[null,null,7]");

  std::string four_byte;
  for (int i = 0; i < 200; ++i) four_byte += "\U0001F600";
  EXPECT_EQ(sanitize_for_model(JsonDocument(four_byte)).as_string(), four_byte);
  EXPECT_FALSE(table_cell_too_long(JsonDocument(std::string(512, 'a'))));
  EXPECT_TRUE(table_cell_too_long(JsonDocument(std::string(513, 'a'))));
  EXPECT_FALSE(table_cell_too_long(JsonDocument(1e300)));
  EXPECT_EQ(subquery_body("SELECT 1;;  \n"), "\nSELECT 1\n");
  EXPECT_EQ(subquery_body("SELECT 1 -- c"), "\nSELECT 1 -- c\n");
}

TEST(DbValues, ListReplyNeverCarriesConfigOrSecret) {
  auto c = test_support::connection("postgresql", R"({"host":"h","database":"d","user":"u"})");
  c.secret = "hunter2";
  c.credential_configured = true;
  auto prod = c;
  prod.environment = ManagedResourceEnvironment::production;
  auto lite = test_support::connection("SQLite", R"({"path":"x"})");
  auto reply = db_list_reply({c, prod, lite}).joined_text();
  EXPECT_EQ(reply.find("hunter2"), std::string::npos);
  EXPECT_EQ(reply.find("\"host\""), std::string::npos);
  auto doc = must(codec::parse_json(reply));
  const auto& list = doc.find("connections")->as_array();
  EXPECT_EQ(list[0].find("agent_access")->as_string(), "available");
  EXPECT_EQ(list[1].find("agent_access")->as_string(), "blocked_production");
  EXPECT_EQ(list[2].find("agent_access")->as_string(), "credential_missing");
  EXPECT_EQ(db_list_reply({}).joined_text(),
            "{\n  \"connections\": [],\n  \"policy\": \"Only enabled non-production connections authorized for this "
            "workspace are usable.\"\n}");
}

}  // namespace
}  // namespace vantro::database
