#pragma once
// The four drivers of the db tool. Each runs one inspect or query and ends with db_result_output
// (Redis builds its own query reply). They block; the tool runs the PostgreSQL and MySQL ones on a
// worker raced against the deadline and the call's cancellation, and the SQLite and Redis ones watch
// both themselves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "target.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/database.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::database {

// A driver's failure as the tool reports it.
inline tool_api::ToolError failed(std::string text) { return tool_api::ToolError::failed(std::move(text)); }

enum class SqliteInterruptReason : std::uint8_t { None = 0, Cancelled = 1, Deadline = 2 };

inline constexpr std::string_view kSqliteSchemaQuery =
    "SELECT m.name AS table_name, m.type AS object_type, p.cid AS ordinal, p.name AS column_name, p.type AS "
    "declared_type, p.\"notnull\" AS not_null, p.pk AS primary_key FROM sqlite_master AS m JOIN "
    "pragma_table_info(m.name) AS p WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%' ORDER BY "
    "m.name, p.cid";

tool_api::ToolResult run_sqlite(const std::string& path, const tool_api::database::db::Args& args, std::uint64_t limit,
                                std::uint64_t timeout_ms, std::stop_token cancel,
                                std::atomic<SqliteInterruptReason>& reason);

// Where a network driver lets its caller stop it from another thread: the caller fires `abort` when the
// driver lost the race, which ends any blocking read at once (and asks the server to stop the statement).
// A handler runs on the caller's thread and must not wait on the network: a request to the server goes
// out on a thread of its own.
class DriverAbort {
 public:
  // Called by the driver once it has a connection; runs at once when the abort already fired.
  void set_handler(std::function<void()> handler);
  void fire();
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::function<void()> handler_;
  std::atomic<bool> fired_{false};
};

struct SqlRequest {
  std::string address;
  std::string operation;
  std::optional<std::string> sql;
  std::vector<codec::JsonDocument> params;
  std::uint64_t timeout_ms = 15000;
  std::uint64_t limit = 200;
};

tool_api::ToolResult run_postgres(const PostgresConnection& profile, const SqlRequest& request, DriverAbort& abort);
tool_api::ToolResult run_mysql(const MysqlConnection& profile, const SqlRequest& request, DriverAbort& abort);

struct RedisRequest {
  std::string address;
  std::string operation;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::uint64_t limit = 200;
};
// Ends by `until` and soon after `cancel` is asked to stop, with an error; the caller tells which.
tool_api::ToolResult run_redis(const RedisConnection& profile, const RedisRequest& request,
                               std::chrono::steady_clock::time_point until, std::stop_token cancel);

// The failure text of a statement: "query failed on A: E\nstatement: S" and, with parameters,
// "\nparams: [..]" as compact JSON.
std::string query_failure(std::string_view address, std::string_view error, std::string_view statement,
                          const std::vector<codec::JsonDocument>& params);

}  // namespace vantro::database
