// The PostgreSQL driver: one connection, a read-only transaction with a statement timeout, the statement's
// column names from a description of it, one wrapped statement whose rows the server turns into JSON, then
// ROLLBACK.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <span>

#include "detached_request.hpp"
#include "drivers.hpp"
#include "guards.hpp"
#include "sql_common.hpp"
#include "values.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

constexpr std::string_view kPostgresInspectQuery =
    "SELECT table_schema, table_name, table_type, column_name, ordinal_position, data_type, is_nullable FROM "
    "information_schema.columns JOIN information_schema.tables USING (table_catalog, table_schema, table_name) WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name, ordinal_position";

struct ConnClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// Connects without blocking past an abort: the async start is polled in short steps.
std::expected<std::unique_ptr<PGconn, ConnClose>, std::string> connect(const PostgresConnection& p,
                                                                       std::uint64_t timeout_ms,
                                                                       const std::string& ca_bundle,
                                                                       DriverAbort& abort) {
  const std::string host = library_host(p.host);
  const std::string port = std::to_string(p.port);
  const std::string connect_timeout = std::to_string(std::max<std::uint64_t>(2, (timeout_ms + 999) / 1000));
  // The server holds the session read-only as well, so a write hidden past the first statement's
  // checks still meets a refusal there.
  const std::string options = fmt::format("-c default_transaction_read_only=on -c statement_timeout={}", timeout_ms);
  std::vector<const char*> keys = {"host",   "port", "dbname", "user", "connect_timeout", "options", "client_encoding",
                                   "sslmode"};
  std::vector<const char*> values = {host.c_str(),
                                     port.c_str(),
                                     p.database.c_str(),
                                     p.user.c_str(),
                                     connect_timeout.c_str(),
                                     options.c_str(),
                                     "UTF8",
                                     p.tls ? "verify-full" : "disable"};
  if (p.tls) {
    keys.push_back("sslrootcert");
    values.push_back(ca_bundle.c_str());
  }
  if (p.password) {
    keys.push_back("password");
    values.push_back(p.password->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, ConnClose> conn(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!conn) return std::unexpected(std::string("out of memory"));
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (PQstatus(conn.get()) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
    if (abort.fired()) return std::unexpected(std::string("stopped"));
    pollfd pfd{PQsocket(conn.get()), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int ready = poll(&pfd, 1, 100);
    if (ready == 0) continue;
    status = PQconnectPoll(conn.get());
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) return std::unexpected(trimmed_error(PQerrorMessage(conn.get())));
  return conn;
}

std::expected<void, std::string> exec_simple(PGconn* conn, const char* sql) {
  Result r(PQexec(conn, sql));
  ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return std::unexpected(trimmed_error(PQerrorMessage(conn)));
  return {};
}

struct BoundParams {
  std::vector<Oid> types;
  std::vector<std::string> texts;
  std::vector<const char*> values;
};

BoundParams bind_params(const std::vector<DbParam>& params) {
  BoundParams b;
  b.texts.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const DbParam& p = params[i];
    if (std::holds_alternative<bool>(p)) {
      b.types.push_back(16);
      b.texts[i] = std::get<bool>(p) ? 't' : 'f';
    } else if (std::holds_alternative<std::int64_t>(p)) {
      b.types.push_back(20);
      b.texts[i] = std::to_string(std::get<std::int64_t>(p));
    } else if (std::holds_alternative<double>(p)) {
      b.types.push_back(701);
      b.texts[i] = fmt::format("{}", std::get<double>(p));
    } else {
      b.types.push_back(25);
      if (const auto* s = std::get_if<std::string>(&p)) b.texts[i] = *s;
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    b.values.push_back(std::holds_alternative<DbNull>(params[i]) ? nullptr : b.texts[i].c_str());
  }
  return b;
}

// The names the server gives the statement's columns, from a description of it: known before any row
// comes, so an empty result has them too.
std::expected<std::vector<std::string>, std::string> column_names(PGconn* conn, const std::string& body,
                                                                  const BoundParams& bound) {
  Result prepared(PQprepare(conn, "", body.c_str(), static_cast<int>(bound.types.size()), bound.types.data()));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    return std::unexpected(trimmed_error(PQerrorMessage(conn)));
  }
  Result described(PQdescribePrepared(conn, ""));
  if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
    return std::unexpected(trimmed_error(PQerrorMessage(conn)));
  }
  std::vector<std::string> names;
  for (int i = 0; i < PQnfields(described.get()); ++i) names.emplace_back(PQfname(described.get(), i));
  return names;
}

tool_api::ToolResult run_statement(PGconn* conn, const PostgresConnection&, const SqlRequest& request) {
  std::string body(kPostgresInspectQuery);
  if (request.operation == "query") {
    auto checked = check_read_only_sql(request.sql);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (auto ok = check_postgres_calls(*checked); !ok) return std::unexpected(std::move(ok.error()));
    body = std::move(*checked);
  }
  std::vector<DbParam> params;
  if (request.operation == "query") {
    auto converted = convert_params(request.params, pg_param);
    if (!converted) return std::unexpected(std::move(converted.error()));
    params = std::move(*converted);
  }
  BoundParams bound = bind_params(params);
  const std::string wrapped = subquery_body(body);
  auto names = column_names(conn, wrapped, bound);
  if (!names) {
    return std::unexpected(failed(query_failure(request.address, names.error(), wrapped, request.params)));
  }
  // row_to_json keys a row by column name, which would merge columns of one name: the derived table's
  // columns are renamed by place (c1, c2, ...) and the server's names put back from the description.
  std::string aliases;
  for (std::size_t i = 0; i < names->size(); ++i) aliases += fmt::format("{}c{}", i == 0 ? "(" : ", ", i + 1);
  if (!aliases.empty()) aliases += ")";
  const std::string statement = fmt::format(
      "SELECT row_to_json(_vantro_row) AS row FROM ({}) AS _vantro_row{} LIMIT {}", wrapped, aliases, request.limit);
  auto query_failed = [&] {
    return std::unexpected(
        failed(query_failure(request.address, trimmed_error(PQerrorMessage(conn)), statement, request.params)));
  };
  if (!PQsendQueryParams(conn, statement.c_str(), static_cast<int>(params.size()), bound.types.data(),
                         bound.values.data(), nullptr, nullptr, 0)) {
    return query_failed();
  }
  // Row by row, so that a result too large to hold is given up before it is all in memory; the
  // connection is closed with the rest unread.
  PQsetSingleRowMode(conn);
  ResultTable table;
  const std::size_t width = names->size();
  set_columns(table, std::move(*names));
  std::uint64_t bytes = 0;
  while (Result r{PQgetResult(conn)}) {
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_TUPLES_OK) continue;
    if (status != PGRES_SINGLE_TUPLE) {
      const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
      // The server's statement_timeout, set to the same time as the tool's deadline, fired first.
      if (state && std::string_view(state) == "57014" && primary && std::strstr(primary, "statement timeout")) {
        return std::unexpected(failed(sql_timeout_text("PostgreSQL", request.timeout_ms, request.address)));
      }
      return query_failed();
    }
    bytes += static_cast<std::uint64_t>(PQgetlength(r.get(), 0, 0));
    if (bytes > kMaxResultBytes) return std::unexpected(failed(result_too_large_text("PostgreSQL", request.address)));
    auto row = codec::parse_json(std::string_view(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0)));
    if (!row) {
      return std::unexpected(
          failed(fmt::format("cannot decode a row on {}: {}", request.address, row.error().message())));
    }
    // row_to_json writes the columns in their order: the member at the column's place is tried first, so a
    // wide row is not searched once per cell.
    std::vector<JsonDocument> cells(width);
    auto members = row->is_object() ? row->as_object() : std::span<codec::JsonMember>{};
    for (std::size_t c = 0; c < width; ++c) {
      const std::string key = fmt::format("c{}", c + 1);
      if (c < members.size() && members[c].first.view() == key) {
        cells[c] = std::move(members[c].second);
      } else if (JsonDocument* found = row->find(key)) {
        cells[c] = std::move(*found);
      }
    }
    table.rows.push_back(std::move(cells));
  }
  telemetry::log(telemetry::Level::debug, "vantro::tools::db",
                 fmt::format("postgres: query returned {} rows on {}", table.rows.size(), request.address));
  if (auto done = exec_simple(conn, "ROLLBACK"); !done) {
    return std::unexpected(
        failed(fmt::format("read-only transaction cleanup failed on {}: {}", request.address, done.error())));
  }
  return db_table_output("postgresql", request.operation, std::move(table), request.limit);
}

// Sending the cancel request opens a connection to the server, which may be slow to accept or never answer:
// it goes out through send_detached holding a share of the request.
void send_cancel_detached(std::shared_ptr<PGcancel> cancel) {
  if (!cancel) return;
  (void)send_detached([cancel = std::move(cancel)] {
    char error[256];
    PQcancel(cancel.get(), error, sizeof error);
  });
}

}  // namespace

tool_api::ToolResult run_postgres(const PostgresConnection& profile, const SqlRequest& request, DriverAbort& abort) {
  std::string ca_bundle;
  if (profile.tls) {
    auto bundle = system_ca_bundle();
    if (!bundle) {
      return std::unexpected(failed(fmt::format("cannot initialize PostgreSQL TLS certificate verification for {}: {}",
                                                request.address, bundle.error())));
    }
    ca_bundle = std::move(*bundle);
  }
  auto conn = connect(profile, request.timeout_ms, ca_bundle, abort);
  if (!conn) return std::unexpected(failed(fmt::format("cannot connect to {}: {}", request.address, conn.error())));
  telemetry::log(telemetry::Level::info, "vantro::tools::db",
                 fmt::format("postgres: connected to {}", request.address));
  // The cancel request is made here, on the connection's own thread; the abort only sends it.
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn->get()), PQfreeCancel);
  const int fd = PQsocket(conn->get());
  abort.set_handler([cancel, fd] {
    send_cancel_detached(cancel);
    shutdown(fd, SHUT_RDWR);
  });
  tool_api::ToolResult result = [&]() -> tool_api::ToolResult {
    if (auto started = exec_simple(conn->get(), "START TRANSACTION"); !started) {
      return std::unexpected(
          failed(fmt::format("cannot start read-only transaction on {}: {}", request.address, started.error())));
    }
    std::string settings =
        fmt::format("SET TRANSACTION READ ONLY; SET LOCAL statement_timeout = {};", request.timeout_ms);
    if (auto set = exec_simple(conn->get(), settings.c_str()); !set) {
      return std::unexpected(
          failed(fmt::format("cannot enforce read-only transaction on {}: {}", request.address, set.error())));
    }
    return run_statement(conn->get(), profile, request);
  }();
  abort.set_handler(nullptr);
  return result;
}

}  // namespace vantro::database
