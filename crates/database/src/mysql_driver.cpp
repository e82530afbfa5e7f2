// The MySQL driver: one connection, one wrapped prepared statement that the server runs read-only and
// within a time limit, read row by row up to the limit.
#include <fmt/format.h>
#include <mysql.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "detached_request.hpp"
#include "drivers.hpp"
#include "guards.hpp"
#include "limits.hpp"
#include "sql_common.hpp"
#include "values.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

constexpr std::string_view kMysqlInspectQuery =
    "SELECT table_schema, table_name, table_type, column_name, ordinal_position, data_type, is_nullable FROM "
    "information_schema.columns JOIN information_schema.tables USING (table_catalog, table_schema, table_name) WHERE "
    "table_schema = DATABASE() ORDER BY table_name, ordinal_position";

struct MysqlClose {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct MysqlStmtClose {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlClose>;

// What a poll of the connection's socket says, in the client library's terms.
int ready_events(const pollfd& p, int polled) {
  if (polled == 0) return MYSQL_WAIT_TIMEOUT;
  int events = 0;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) events |= MYSQL_WAIT_READ;
  if (p.revents & (POLLOUT | POLLHUP | POLLERR)) events |= MYSQL_WAIT_WRITE;
  if (p.revents & POLLPRI) events |= MYSQL_WAIT_EXCEPT;
  return events;
}

// While it lives, an abort shuts the connection's socket (after `also`), which ends every wait of the
// library on it, the TLS handshake's included. It shuts a duplicate of its own: the number it holds
// cannot be closed by the library and given to another file meanwhile.
class AbortShutsSocket {
 public:
  AbortShutsSocket(DriverAbort& abort, int fd, std::function<void()> also = {})
      : abort_(abort), socket_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    abort_.set_handler([also = std::move(also), fd = socket_.get()] {
      if (also) also();
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    });
  }
  AbortShutsSocket(const AbortShutsSocket&) = delete;
  AbortShutsSocket& operator=(const AbortShutsSocket&) = delete;
  ~AbortShutsSocket() { abort_.set_handler(nullptr); }  // before the duplicate closes

 private:
  DriverAbort& abort_;
  common::UniqueFd socket_;
};

// Connects through the library's non-blocking interface, polled in short steps, so that an abort (the
// deadline or cancellation) ends a connect to a server that accepts and never answers at once.
std::expected<Mysql, std::string> connect(const MysqlConnection& p, std::uint64_t timeout_ms, DriverAbort* abort) {
  Mysql m(mysql_init(nullptr));
  if (!m) return std::unexpected(std::string("out of memory"));
  unsigned int seconds = static_cast<unsigned int>(std::max<std::uint64_t>(1, (timeout_ms + 999) / 1000));
  mysql_options(m.get(), MYSQL_OPT_NONBLOCK, nullptr);
  // The configured host and port, also for "localhost", which the library would take for its Unix socket.
  unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &tcp);
  mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &seconds);
  mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (p.tls) {
    auto bundle = system_ca_bundle();
    if (!bundle) return std::unexpected(bundle.error());
    my_bool on = 1;
    mysql_options(m.get(), MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    mysql_options(m.get(), MYSQL_OPT_SSL_CA, bundle->c_str());
  }
  MYSQL* connected = nullptr;
  const std::string host = library_host(p.host);
  int status =
      mysql_real_connect_start(&connected, m.get(), host.c_str(), p.user.c_str(),
                               p.password ? p.password->c_str() : nullptr, p.database.c_str(), p.port, nullptr, 0);
  // The library waits for the TLS handshake on its own, not handing the wait to the loop below.
  std::optional<AbortShutsSocket> shut_on_abort;
  if (abort && status != 0) shut_on_abort.emplace(*abort, static_cast<int>(mysql_get_socket(m.get())));
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // When the library's own time-out of the current wait runs out.
  auto library_until = Clock::time_point::max();
  auto start_wait = [&] {
    library_until = (status & MYSQL_WAIT_TIMEOUT)
                        ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m.get()))
                        : Clock::time_point::max();
  };
  start_wait();
  while (status != 0) {
    if ((abort && abort->fired()) || Clock::now() >= until) {
      // Closing mid-connect drops the socket; the library allows it at any step.
      return std::unexpected(std::string("connect abandoned"));
    }
    pollfd pfd{static_cast<int>(mysql_get_socket(m.get())), 0, 0};
    if (status & MYSQL_WAIT_READ) pfd.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) pfd.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) pfd.events |= POLLPRI;
    const int polled = poll(&pfd, 1, 100);  // short steps, to look at the abort again
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("poll failed: {}", std::strerror(errno)));
    }
    if (polled == 0 && Clock::now() < library_until) continue;
    status = mysql_real_connect_cont(&connected, m.get(), ready_events(pfd, polled));
    start_wait();
  }
  if (!connected) return std::unexpected(trimmed_error(mysql_error(m.get())));
  return m;
}

std::expected<void, std::string> exec(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return std::unexpected(trimmed_error(mysql_error(m)));
  if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
  return {};
}

// How the server keeps the statement read-only and within its time, so that a write hidden from the
// guards is still refused and a statement left behind by an abandoned call still ends. MariaDB takes both
// as a prefix of the statement itself, costing no round trip; MySQL as session settings sent first.
struct ServerLimits {
  std::string prefix;
  bool mariadb = false;
};

std::expected<ServerLimits, std::string> server_limits(MYSQL* m, std::uint64_t timeout_ms) {
  if (mariadb_connection(m)) {
    return ServerLimits{fmt::format("SET STATEMENT max_statement_time = {}.{:03}, tx_read_only = 1 FOR ",
                                    timeout_ms / 1000, timeout_ms % 1000),
                        true};
  }
  const char* read_only = mysql_get_server_version(m) >= 50720 ? "transaction_read_only" : "tx_read_only";
  if (auto set = exec(m, fmt::format("SET SESSION max_execution_time = {}, SESSION {} = 1", timeout_ms, read_only));
      !set) {
    return std::unexpected(set.error());
  }
  return ServerLimits{};
}

// Asks the server, over a connection of its own, to stop the running statement of `thread_id`; see
// send_detached for why it holds only copies and may not be sent at all.
void kill_query_detached(const MysqlConnection& profile, unsigned long thread_id) {
  (void)send_detached([profile, thread_id] {
    auto killer = connect(profile, kKillTimeoutMs, nullptr);
    if (!killer) return;
    const std::string sql = fmt::format("KILL QUERY {}", thread_id);
    mysql_real_query(killer->get(), sql.data(), sql.size());
  });
}

struct ParamStorage {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> doubles;
  std::vector<unsigned long> lengths;
};

void bind_params(const std::vector<DbParam>& params, ParamStorage& s) {
  const std::size_t n = params.size();
  s.binds.assign(n, MYSQL_BIND{});
  s.ints.assign(n, 0);
  s.doubles.assign(n, 0);
  s.lengths.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = s.binds[i];
    const DbParam& p = params[i];
    if (std::holds_alternative<DbNull>(p)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (const auto* v = std::get_if<std::int64_t>(&p)) {
      s.ints[i] = *v;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.ints[i];
    } else if (const auto* u = std::get_if<std::uint64_t>(&p)) {
      std::memcpy(&s.ints[i], u, sizeof *u);
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.ints[i];
      b.is_unsigned = 1;
    } else if (const auto* d = std::get_if<double>(&p)) {
      s.doubles[i] = *d;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.doubles[i];
    } else if (const auto* text = std::get_if<std::string>(&p)) {
      s.lengths[i] = text->size();
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(text->data());
      b.buffer_length = text->size();
      b.length = &s.lengths[i];
    }
  }
}

enum class ColumnKind { Int, Float, Double, Date, Time, Bytes };

struct ResultColumns {
  std::vector<std::string> names;
  std::vector<ColumnKind> kinds;
  std::vector<bool> unsigned_ints;
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<std::string> texts;  // each byte column's value, its room kept from row to row
};

ColumnKind kind_of(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return ColumnKind::Int;
    case MYSQL_TYPE_FLOAT: return ColumnKind::Float;
    case MYSQL_TYPE_DOUBLE: return ColumnKind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return ColumnKind::Date;
    case MYSQL_TYPE_TIME: return ColumnKind::Time;
    default: return ColumnKind::Bytes;
  }
}

void prepare_columns(MYSQL_RES* meta, ResultColumns& c) {
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  c.binds.assign(n, MYSQL_BIND{});
  c.ints.assign(n, 0);
  c.floats.assign(n, 0);
  c.doubles.assign(n, 0);
  c.times.assign(n, MYSQL_TIME{});
  c.lengths.assign(n, 0);
  c.nulls.assign(n, 0);
  c.texts.assign(n, std::string());
  for (unsigned i = 0; i < n; ++i) {
    c.names.push_back(common::utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
    c.kinds.push_back(kind_of(fields[i].type));
    c.unsigned_ints.push_back((fields[i].flags & UNSIGNED_FLAG) != 0);
    MYSQL_BIND& b = c.binds[i];
    b.is_null = &c.nulls[i];
    b.length = &c.lengths[i];
    switch (c.kinds[i]) {
      case ColumnKind::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.ints[i];
        b.is_unsigned = c.unsigned_ints[i];
        break;
      case ColumnKind::Float:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.floats[i];
        break;
      case ColumnKind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.doubles[i];
        break;
      case ColumnKind::Date:
      case ColumnKind::Time:
        b.buffer_type = c.kinds[i] == ColumnKind::Date ? MYSQL_TYPE_DATETIME : MYSQL_TYPE_TIME;
        b.buffer = &c.times[i];
        break;
      case ColumnKind::Bytes:
        // Fetched afterwards at the length the row reports.
        b.buffer_type = MYSQL_TYPE_STRING;
        break;
    }
  }
}

std::expected<JsonDocument, std::string> column_value(MYSQL_STMT* stmt, ResultColumns& c, unsigned i) {
  if (c.nulls[i]) return JsonDocument();
  switch (c.kinds[i]) {
    case ColumnKind::Int:
      if (c.unsigned_ints[i]) return mysql_value_to_json(static_cast<std::uint64_t>(c.ints[i]));
      return mysql_value_to_json(static_cast<std::int64_t>(c.ints[i]));
    case ColumnKind::Float: return mysql_value_to_json(c.floats[i]);
    case ColumnKind::Double: return mysql_value_to_json(c.doubles[i]);
    case ColumnKind::Date: {
      const MYSQL_TIME& t = c.times[i];
      return mysql_value_to_json(MysqlDate{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                                           static_cast<int>(t.hour), static_cast<int>(t.minute),
                                           static_cast<int>(t.second), static_cast<long>(t.second_part)});
    }
    case ColumnKind::Time: {
      const MYSQL_TIME& t = c.times[i];
      return mysql_value_to_json(MysqlTime{t.neg != 0, t.hour / 24, t.hour % 24, t.minute, t.second, t.second_part});
    }
    case ColumnKind::Bytes: {
      std::string& bytes = c.texts[i];
      bytes.resize(c.lengths[i]);
      if (c.lengths[i] > 0) {
        MYSQL_BIND b{};
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = bytes.data();
        b.buffer_length = c.lengths[i];
        if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) return std::unexpected(trimmed_error(mysql_stmt_error(stmt)));
      }
      return mysql_bytes_to_json(bytes);
    }
  }
  return JsonDocument();
}

// The server's own statement limit ended the statement: MariaDB's ER_STATEMENT_TIMEOUT, MySQL's
// ER_QUERY_TIMEOUT.
bool timed_out(unsigned code) { return code == 1969 || code == 3024; }

// The names the server gives the columns of `body`, from a prepare that runs nothing.
std::expected<std::vector<std::string>, std::pair<std::string, unsigned>> column_names(MYSQL* m,
                                                                                       const std::string& body) {
  std::unique_ptr<MYSQL_STMT, MysqlStmtClose> stmt(mysql_stmt_init(m));
  if (!stmt) return std::unexpected(std::pair{std::string(mysql_error(m)), mysql_errno(m)});
  if (mysql_stmt_prepare(stmt.get(), body.data(), body.size()) != 0) {
    return std::unexpected(std::pair{std::string(mysql_stmt_error(stmt.get())), mysql_stmt_errno(stmt.get())});
  }
  std::vector<std::string> names;
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt.get()),
                                                                mysql_free_result);
  if (!meta) return names;
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned i = 0; i < mysql_num_fields(meta.get()); ++i) {
    names.push_back(common::utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
  }
  return names;
}

// The statement wrapped in a derived table that stops at `limit` rows. With the server's names of columns
// that share one (a derived table refuses them), a common table expression names the columns by place.
std::string wrapped_query(const std::string& body, std::uint64_t limit,
                          const std::optional<std::vector<std::string>>& server_names) {
  if (!server_names || server_names->empty())
    return fmt::format("SELECT * FROM ({}) AS _vantro_row LIMIT {}", body, limit);
  std::string aliases;
  for (std::size_t i = 0; i < server_names->size(); ++i) aliases += fmt::format("{}c{}", i == 0 ? "" : ", ", i + 1);
  return fmt::format("WITH _vantro_row ({}) AS ({}) SELECT * FROM _vantro_row LIMIT {}", aliases, body, limit);
}

// ER_DUP_FIELDNAME: a derived table's columns must have distinct names.
constexpr unsigned kDuplicateColumnName = 1060;

tool_api::ToolResult run_statement(MYSQL* m, const SqlRequest& request, const ServerLimits& limits,
                                   std::optional<std::vector<std::string>> server_names = std::nullopt) {
  std::string statement(kMysqlInspectQuery);
  std::string body;
  std::vector<DbParam> params;
  if (request.operation == "query") {
    auto checked = check_read_only_sql(request.sql);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (auto ok = check_mysql_outfile(*checked); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_mysql_calls(*checked); !ok) return std::unexpected(std::move(ok.error()));
    body = subquery_body(*checked);
    statement = wrapped_query(body, request.limit, server_names);
    auto converted = convert_params(request.params, mysql_param);
    if (!converted) return std::unexpected(std::move(converted.error()));
    params = std::move(*converted);
  }
  const std::string sent = limits.prefix + statement;
  auto fail_statement = [&](const char* error, unsigned code) -> tool_api::ToolResult {
    if (timed_out(code)) return std::unexpected(failed(sql_timeout_text("MySQL", request.timeout_ms, request.address)));
    if (code == kDuplicateColumnName && !server_names && request.operation == "query") {
      auto names = column_names(m, body);
      if (!names) {
        return std::unexpected(
            failed(query_failure(request.address, trimmed_error(names.error().first.c_str()), body, request.params)));
      }
      return run_statement(m, request, limits, std::move(*names));
    }
    return std::unexpected(failed(query_failure(request.address, trimmed_error(error), statement, request.params)));
  };
  auto count_mismatch = [&](unsigned long needed) {
    return std::unexpected(
        failed(query_failure(request.address, fmt::format("{} parameters given, {} needed", params.size(), needed),
                             statement, request.params)));
  };
  std::unique_ptr<MYSQL_STMT, MysqlStmtClose> stmt(mysql_stmt_init(m));
  if (!stmt) return fail_statement(mysql_error(m), mysql_errno(m));
  auto fail_stmt = [&] { return fail_statement(mysql_stmt_error(stmt.get()), mysql_stmt_errno(stmt.get())); };
  ParamStorage storage;
  bind_params(params, storage);
  if (limits.mariadb && params.empty()) {
    // Prepare and execute in one round trip. Only without parameters: the server's count of placeholders
    // is known only after the prepare, and extra values would pass unnoticed.
    unsigned int none = 0;
    mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREBIND_PARAMS, &none);
    if (mariadb_stmt_execute_direct(stmt.get(), sent.data(), sent.size()) != 0) {
      if (unsigned long needed = mysql_stmt_param_count(stmt.get()); needed != 0) return count_mismatch(needed);
      return fail_stmt();
    }
  } else {
    if (mysql_stmt_prepare(stmt.get(), sent.data(), sent.size()) != 0) return fail_stmt();
    if (mysql_stmt_param_count(stmt.get()) != params.size()) return count_mismatch(mysql_stmt_param_count(stmt.get()));
    if (!params.empty() && mysql_stmt_bind_param(stmt.get(), storage.binds.data())) return fail_stmt();
    if (mysql_stmt_execute(stmt.get()) != 0) return fail_stmt();
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt.get()),
                                                                mysql_free_result);
  ResultTable table;
  if (meta) {
    ResultColumns columns;
    prepare_columns(meta.get(), columns);
    set_columns(
        table, server_names && server_names->size() == columns.names.size() ? std::move(*server_names) : columns.names);
    if (mysql_stmt_bind_result(stmt.get(), columns.binds.data())) {
      return std::unexpected(failed(fmt::format("MySQL row error: {}", trimmed_error(mysql_stmt_error(stmt.get())))));
    }
    std::uint64_t bytes = 0;
    for (std::uint64_t held = 0; held < request.limit; ++held) {
      int rc = mysql_stmt_fetch(stmt.get());
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) {
        if (timed_out(mysql_stmt_errno(stmt.get()))) {
          return std::unexpected(failed(sql_timeout_text("MySQL", request.timeout_ms, request.address)));
        }
        return std::unexpected(failed(fmt::format("MySQL row error: {}", trimmed_error(mysql_stmt_error(stmt.get())))));
      }
      for (unsigned i = 0; i < columns.names.size(); ++i) bytes += columns.nulls[i] ? 0 : columns.lengths[i];
      if (bytes > kMaxResultBytes) return std::unexpected(failed(result_too_large_text("MySQL", request.address)));
      std::vector<JsonDocument> cells;
      cells.reserve(columns.names.size());
      for (unsigned i = 0; i < columns.names.size(); ++i) {
        auto value = column_value(stmt.get(), columns, i);
        if (!value) return std::unexpected(failed(fmt::format("MySQL row error: {}", value.error())));
        cells.push_back(std::move(*value));
      }
      table.rows.push_back(std::move(cells));
    }
    if (mysql_stmt_free_result(stmt.get())) {
      return std::unexpected(
          failed(fmt::format("MySQL result cleanup failed: {}", trimmed_error(mysql_stmt_error(stmt.get())))));
    }
  }
  return db_table_output("mysql", request.operation, std::move(table), request.limit);
}

}  // namespace

tool_api::ToolResult run_mysql(const MysqlConnection& profile, const SqlRequest& request, DriverAbort& abort) {
  auto m = connect(profile, request.timeout_ms, &abort);
  if (!m) return std::unexpected(failed(fmt::format("cannot connect to {}: {}", request.address, m.error())));
  telemetry::log(telemetry::Level::info, "vantro::tools::db", fmt::format("mysql: connected to {}", request.address));
  const unsigned long thread_id = mysql_thread_id(m->get());
  AbortShutsSocket shut_on_abort(abort, static_cast<int>(mysql_get_socket(m->get())),
                                 [profile, thread_id] { kill_query_detached(profile, thread_id); });
  auto limits = server_limits(m->get(), request.timeout_ms);
  if (!limits) {
    return std::unexpected(
        failed(fmt::format("cannot start MySQL read-only transaction on {}: {}", request.address, limits.error())));
  }
  return run_statement(m->get(), request, *limits);
}

}  // namespace vantro::database
