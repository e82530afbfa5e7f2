// The SQLite driver: a read-only connection with query_only set, a progress handler and a busy handler that
// stop the statement at the deadline or on cancellation, and at most `limit` steps.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "drivers.hpp"
#include "guards.hpp"
#include "limits.hpp"
#include "sql_common.hpp"
#include "values.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteStmtClose {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

struct ProgressState {
  std::stop_token cancel;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<SqliteInterruptReason>* reason;
  std::chrono::steady_clock::time_point busy_since{};
};

constexpr auto kBusyPoll = std::chrono::milliseconds(10);

bool interrupted(ProgressState& state, std::chrono::steady_clock::time_point now) {
  if (state.cancel.stop_requested()) {
    state.reason->store(SqliteInterruptReason::Cancelled, std::memory_order_relaxed);
    return true;
  }
  if (now >= state.deadline) {
    state.reason->store(SqliteInterruptReason::Deadline, std::memory_order_relaxed);
    return true;
  }
  return false;
}

int sqlite_progress_check(void* raw) {
  return interrupted(*static_cast<ProgressState*>(raw), std::chrono::steady_clock::now()) ? 1 : 0;
}

// Waits for another process's lock in short naps, so cancellation and the deadline are seen while it waits.
int sqlite_busy_wait(void* raw, int attempts) {
  auto* state = static_cast<ProgressState*>(raw);
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) state->busy_since = now;
  if (interrupted(*state, now) || now - state->busy_since >= kSqliteBusyTimeout) return 0;
  const auto nap = std::min<std::chrono::steady_clock::duration>({kBusyPoll, state->deadline - now});
  sqlite3_sleep(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nap).count()));
  return 1;
}

int bind_param(sqlite3_stmt* stmt, int index, const DbParam& p) {
  struct Visitor {
    sqlite3_stmt* s;
    int i;
    int operator()(DbNull) const { return sqlite3_bind_null(s, i); }
    int operator()(bool b) const { return sqlite3_bind_int64(s, i, b ? 1 : 0); }
    int operator()(std::int64_t v) const { return sqlite3_bind_int64(s, i, v); }
    int operator()(std::uint64_t v) const { return sqlite3_bind_double(s, i, static_cast<double>(v)); }
    int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
    int operator()(const std::string& v) const {
      return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  };
  return std::visit(Visitor{stmt, index}, p);
}

JsonDocument column_json(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return JsonDocument(static_cast<long long>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      return std::isfinite(d) ? JsonDocument(d) : JsonDocument();
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string_view bytes(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      return JsonDocument(common::utf8_lossy(bytes));
    }
    case SQLITE_BLOB: return JsonDocument(fmt::format("<blob:{} bytes>", sqlite3_column_bytes(stmt, i)));
    default: return {};
  }
}

// Only one statement is run, so text past the first that holds a statement of its own is refused rather
// than dropped unseen; trailing semicolons and comments prepare to nothing and pass.
std::expected<void, tool_api::ToolError> check_single_statement(sqlite3* db, const std::string& sql, const char* tail) {
  const char* end = sql.data() + sql.size();
  while (tail && tail < end) {
    sqlite3_stmt* next_raw = nullptr;
    const char* after = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next_raw, &after);
    std::unique_ptr<sqlite3_stmt, SqliteStmtClose> next(next_raw);
    if (rc != SQLITE_OK || next) {
      return std::unexpected(tool_api::ToolError::invalid_arguments(
          "SQLite query holds more than one statement; send one statement per call"));
    }
    if (after == tail) break;
    tail = after;
  }
  return {};
}

}  // namespace

tool_api::ToolResult run_sqlite(const std::string& path, const tool_api::database::db::Args& args, std::uint64_t limit,
                                std::uint64_t timeout_ms, std::stop_token cancel,
                                std::atomic<SqliteInterruptReason>& reason) {
  // Opening a FIFO or a device would wait for a writer without end, out of the deadline's reach.
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(failed(fmt::format("cannot open {}: not a regular file", path)));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, DbClose> db(raw);
  if (rc != SQLITE_OK) {
    std::string error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(failed(fmt::format("cannot open {}: {}", path, error)));
  }
  ProgressState progress{cancel, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), &reason};
  sqlite3_busy_handler(db.get(), sqlite_busy_wait, &progress);
  sqlite3_progress_handler(db.get(), 1000, sqlite_progress_check, &progress);
  // No single value may be built larger than a whole result may be.
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxResultBytes));
  char* err = nullptr;
  if (sqlite3_exec(db.get(), "PRAGMA query_only=1", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string error = err ? err : sqlite3_errmsg(db.get());
    sqlite3_free(err);
    return std::unexpected(failed(fmt::format("cannot enforce SQLite query_only: {}", error)));
  }

  std::string sql(kSqliteSchemaQuery);
  if (args.operation == "query") {
    auto checked = check_read_only_sql(args.sql);
    if (!checked) return std::unexpected(std::move(checked.error()));
    sql = std::move(*checked);
  }
  sqlite3_stmt* stmt_raw = nullptr;
  const char* tail = nullptr;
  rc = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &stmt_raw, &tail);
  std::unique_ptr<sqlite3_stmt, SqliteStmtClose> stmt(stmt_raw);
  if (rc != SQLITE_OK || !stmt) {
    // Text holding only a comment prepares to no statement at all.
    std::string error = rc != SQLITE_OK ? sqlite3_errmsg(db.get()) : "no statement";
    return std::unexpected(failed(fmt::format("SQLite parse error: {}\nsql: {}", error, sql)));
  }
  if (auto single = check_single_statement(db.get(), sql, tail); !single) return std::unexpected(single.error());
  if (!sqlite3_stmt_readonly(stmt.get())) {
    tool_api::ToolOutput refused;
    refused.outcome = transcript::ToolOutcome::Refused;
    return std::move(refused).push_text("SQLite rejected the statement because it is not read-only.");
  }
  const int columns = sqlite3_column_count(stmt.get());
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    names.emplace_back(name ? name : "");
  }
  auto params = convert_params(args.params, sqlite_param);
  if (!params) return std::unexpected(std::move(params.error()));
  const int needed = sqlite3_bind_parameter_count(stmt.get());
  if (static_cast<int>(params->size()) != needed) {
    return std::unexpected(failed(
        fmt::format("SQLite query error: {} parameters given, {} needed\nsql: {}", params->size(), needed, sql)));
  }
  for (std::size_t i = 0; i < params->size(); ++i) {
    if (bind_param(stmt.get(), static_cast<int>(i + 1), (*params)[i]) != SQLITE_OK) {
      return std::unexpected(failed(fmt::format("SQLite query error: {}\nsql: {}", sqlite3_errmsg(db.get()), sql)));
    }
  }
  ResultTable table;
  set_columns(table, std::move(names));
  std::uint64_t bytes = 0;
  while (table.rows.size() < limit) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      return std::unexpected(failed(fmt::format("SQLite row error: {}\nsql: {}", sqlite3_errmsg(db.get()), sql)));
    }
    std::vector<JsonDocument> cells;
    cells.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      cells.push_back(column_json(stmt.get(), i));
      // A blob is shown by its length only.
      if (sqlite3_column_type(stmt.get(), i) == SQLITE_TEXT) bytes += sqlite3_column_bytes(stmt.get(), i);
    }
    if (bytes > kMaxResultBytes) {
      return std::unexpected(failed(result_too_large_text("SQLite", path)));
    }
    table.rows.push_back(std::move(cells));
  }
  return db_table_output("sqlite", args.operation, std::move(table), limit);
}

}  // namespace vantro::database
