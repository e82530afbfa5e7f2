// A query over the 10,000-row fixture table through the db tool (its 2,000-row maximum, shaped for the
// model and the table) against the same statement through each native client library: the tool's rows,
// and the whole table. Needs the servers of scripts/test-servers and their env file sourced.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <mysql.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "resp_client.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace {

using namespace vantro;
using database::ManagedConnection;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class OneSource final : public database::ManagedConnectionSource {
 public:
  ManagedConnection connection_;
  bool is_available() const override { return true; }
  std::expected<std::vector<ManagedConnection>, tool_api::ToolError> list_connections(
      const common::SessionId&, database::ManagedResourceKind) const override {
    return std::vector<ManagedConnection>{connection_};
  }
  std::expected<ManagedConnection, tool_api::ToolError> connection(const common::SessionId&,
                                                                   const common::ResourceId&) const override {
    return connection_;
  }
};

struct ToolRig {
  std::shared_ptr<OneSource> source = std::make_shared<OneSource>();
  std::shared_ptr<const tool_api::Tool> tool;
  tool_api::ToolContext context;
  std::filesystem::path dir;

  ToolRig(std::string provider, std::string config) {
    dir = std::filesystem::temp_directory_path() / ("vantro-db-bench-" + std::to_string(::getpid()));
    context.objects = std::make_shared<objects::FsObjectStore>(*objects::FsObjectStore::create(dir));
    source->connection_.resource_id = common::ResourceId::generate();
    source->connection_.label = "bench";
    source->connection_.provider = std::move(provider);
    source->connection_.config = *codec::parse_json(config);
    source->connection_.capabilities = {"sample"};
    source->connection_.credential_configured = true;
    source->connection_.secret = env("VANTRO_TEST_DB_PASSWORD");
    tool = database::make_db_tool(source);
  }
  ~ToolRig() { std::filesystem::remove_all(dir); }

  void run(benchmark::State& state, const std::string& query_fields) {
    const std::string args = R"({"operation":"query","connection_id":")" + source->connection_.resource_id.to_string() +
                             "\"," + query_fields + R"(,"limit":2000})";
    for (auto _ : state) {
      auto out = tool->execute(context, args);
      if (!out || out->outcome != transcript::ToolOutcome::Ok) {
        state.SkipWithError(out ? "not ok" : out.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(out);
    }
  }
};

bool need(benchmark::State& state, const char* variable) {
  if (!env(variable).empty()) return true;
  state.SkipWithError(
      (std::string(variable) + " is not set: run scripts/test-servers start and source its env").c_str());
  return false;
}

std::string sql_config(const char* port_variable) {
  return R"({"host":"127.0.0.1","port":)" + env(port_variable) + R"(,"database":"fixture","user":"agent","tls":false})";
}

void BM_PostgresThroughTool(benchmark::State& state) {
  if (!need(state, "VANTRO_TEST_PG_PORT")) return;
  ToolRig rig("postgresql", sql_config("VANTRO_TEST_PG_PORT"));
  rig.run(state, R"("sql":"SELECT id, label FROM big")");
}

void postgres_native(benchmark::State& state, const char* sql) {
  if (!need(state, "VANTRO_TEST_PG_PORT")) return;
  const std::string conninfo = "host=127.0.0.1 dbname=fixture user=agent port=" + env("VANTRO_TEST_PG_PORT") +
                               " password=" + env("VANTRO_TEST_DB_PASSWORD");
  for (auto _ : state) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(conn, sql);
    std::size_t bytes = 0;
    for (int i = 0; i < PQntuples(r); ++i) {
      for (int c = 0; c < PQnfields(r); ++c) bytes += std::string(PQgetvalue(r, i, c)).size();
    }
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    PQfinish(conn);
  }
}
void BM_PostgresNativeSameRows(benchmark::State& state) {
  postgres_native(state, "SELECT id, label FROM big LIMIT 2000");
}
void BM_PostgresNativeWholeTable(benchmark::State& state) { postgres_native(state, "SELECT id, label FROM big"); }

void BM_MysqlThroughTool(benchmark::State& state) {
  if (!need(state, "VANTRO_TEST_MYSQL_PORT")) return;
  ToolRig rig("mysql", sql_config("VANTRO_TEST_MYSQL_PORT"));
  rig.run(state, R"("sql":"SELECT id, label FROM big")");
}

void mysql_native(benchmark::State& state, const char* sql) {
  if (!need(state, "VANTRO_TEST_MYSQL_PORT")) return;
  const std::string password = env("VANTRO_TEST_DB_PASSWORD");
  const unsigned port = static_cast<unsigned>(std::stoi(env("VANTRO_TEST_MYSQL_PORT")));
  for (auto _ : state) {
    MYSQL* m = mysql_init(nullptr);
    mysql_real_connect(m, "127.0.0.1", "agent", password.c_str(), "fixture", port, nullptr, 0);
    mysql_query(m, sql);
    MYSQL_RES* res = mysql_use_result(m);
    std::size_t bytes = 0;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr) {
      for (unsigned c = 0; c < mysql_num_fields(res); ++c) bytes += row[c] ? std::string(row[c]).size() : 0;
    }
    benchmark::DoNotOptimize(bytes);
    if (res) mysql_free_result(res);
    mysql_close(m);
  }
}
void BM_MysqlNativeSameRows(benchmark::State& state) { mysql_native(state, "SELECT id, label FROM big LIMIT 2000"); }
void BM_MysqlNativeWholeTable(benchmark::State& state) { mysql_native(state, "SELECT id, label FROM big"); }

void BM_RedisThroughTool(benchmark::State& state) {
  if (!need(state, "VANTRO_TEST_REDIS_PORT")) return;
  ToolRig rig("redis", R"({"host":"127.0.0.1","port":)" + env("VANTRO_TEST_REDIS_PORT") + "}");
  rig.run(state, R"("redis_command":"LRANGE","redis_args":["big","0","1999"])");
}

// Two Redis peers: Debian's C client library, and the client the tool uses (its own, as Debian's hiredis
// has no TLS) without the tool around it.
void redis_hiredis(benchmark::State& state, const char* stop) {
  if (!need(state, "VANTRO_TEST_REDIS_PORT")) return;
  const int port = std::stoi(env("VANTRO_TEST_REDIS_PORT"));
  const std::string password = env("VANTRO_TEST_DB_PASSWORD");
  for (auto _ : state) {
    redisContext* c = redisConnect("127.0.0.1", port);
    if (!c || c->err) {
      state.SkipWithError(c ? c->errstr : "cannot connect");
      if (c) redisFree(c);
      return;
    }
    freeReplyObject(redisCommand(c, "AUTH %s", password.c_str()));
    auto* reply = static_cast<redisReply*>(redisCommand(c, "LRANGE big 0 %s", stop));
    std::size_t bytes = 0;
    for (std::size_t i = 0; reply && i < reply->elements; ++i) bytes += reply->element[i]->len;
    benchmark::DoNotOptimize(bytes);
    freeReplyObject(reply);
    redisFree(c);
  }
}
void BM_RedisHiredisSameRows(benchmark::State& state) { redis_hiredis(state, "1999"); }

void redis_native(benchmark::State& state, const char* stop) {
  if (!need(state, "VANTRO_TEST_REDIS_PORT")) return;
  const auto port = static_cast<std::uint16_t>(std::stoi(env("VANTRO_TEST_REDIS_PORT")));
  for (auto _ : state) {
    auto client = database::RespClient::connect({"127.0.0.1", port, false});
    if (!client) {
      state.SkipWithError(client.error().c_str());
      return;
    }
    (void)(*client)->command({"AUTH", env("VANTRO_TEST_DB_PASSWORD")});
    auto reply = (*client)->command({"LRANGE", "big", "0", stop});
    benchmark::DoNotOptimize(reply);
  }
}
void BM_RedisNativeSameRows(benchmark::State& state) { redis_native(state, "1999"); }
void BM_RedisNativeWholeList(benchmark::State& state) { redis_native(state, "-1"); }

BENCHMARK(BM_PostgresThroughTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresNativeSameRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresNativeWholeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MysqlThroughTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MysqlNativeSameRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MysqlNativeWholeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedisThroughTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedisHiredisSameRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedisNativeSameRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedisNativeWholeList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // glibc hands the main thread's heap back after each large free and grows it again on the next call,
  // while the tool's drivers run on threads whose heaps stay: keep every heap, so that the peers on the
  // main thread are not charged page faults the tool never pays.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
