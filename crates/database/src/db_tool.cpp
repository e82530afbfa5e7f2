// The db tool: lists the workspace's managed database connections, inspects a schema, or runs one
// bounded read-only statement or Redis command.
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <mutex>
#include <thread>

#include "drivers.hpp"
#include "guards.hpp"
#include "output_shaping.hpp"
#include "race.hpp"
#include "sql_common.hpp"
#include "target.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/args/database.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/database/tools.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;
using telemetry::Level;

constexpr std::string_view kLogTarget = "vantro::tools::db";

void log(Level level, const std::string& text) { telemetry::log(level, kLogTarget, text); }

JsonDocument string_array(std::initializer_list<std::string_view> items) {
  JsonDocument out = JsonDocument::array();
  for (std::string_view item : items) out.push_back(JsonDocument(item));
  return out;
}

JsonDocument db_schema() {
  JsonDocument redis_commands = JsonDocument::array();
  for (std::string_view c : kRedisAllowList) redis_commands.push_back(JsonDocument(c));
  JsonDocument properties = JsonDocument::object({
      {"operation", JsonDocument::object({{"type", "string"},
                                          {"enum", string_array({"list_connections", "inspect", "query"})},
                                          {"description",
                                           "List authorized connections, inspect schema, or run one "
                                           "read-only query"}})},
      {"connection_id", JsonDocument::object({{"type", "string"},
                                              {"format", "uuid"},
                                              {"description",
                                               "Required for inspect/query; copy it exactly from "
                                               "list_connections"}})},
      {"sql", JsonDocument::object({{"type", "string"},
                                    {"minLength", 1},
                                    {"description",
                                     "One read-only SELECT/WITH/VALUES statement. Use ?1 for SQLite, $1 "
                                     "for PostgreSQL, and ? for MySQL parameters."}})},
      {"redis_command", JsonDocument::object({{"type", "string"},
                                              {"enum", std::move(redis_commands)},
                                              {"description",
                                               "Allowlisted read-only Redis command; required for "
                                               "Redis query"}})},
      {"redis_args",
       JsonDocument::object(
           {{"type", "array"}, {"items", JsonDocument::object({{"type", "string"}})}, {"maxItems", 100}})},
      {"params", JsonDocument::object(
                     {{"type", "array"},
                      {"items", JsonDocument::object(
                                    {{"type", string_array({"string", "number", "integer", "boolean", "null"})}})},
                      {"maxItems", 100}})},
      {"limit", JsonDocument::object({{"type", "integer"},
                                      {"minimum", 1},
                                      {"maximum", 2000},
                                      {"description",
                                       "Maximum rows returned. Defaults to 200 for query and 2000 for "
                                       "inspect."}})},
      {"timeout_ms",
       JsonDocument::object({{"type", "integer"}, {"minimum", 100}, {"maximum", 60000}, {"default", 15000}})},
  });
  return JsonDocument::object({{"type", "object"},
                               {"properties", std::move(properties)},
                               {"required", string_array({"operation"})},
                               {"additionalProperties", false}});
}

}  // namespace

tool_api::DeferredGuidance db_guidance() {
  return {
      "Reach for this when the answer depends on what is actually in a user-configured development or test "
      "database \u2014 its schema, or a small sample of rows. Never as a way to move data around: production "
      "resources and writes are refused.",
      "Call list_connections first and copy its connection_id exactly. The primary goal is discovering schema so you "
      "can generate SQL: call inspect before query. Query data only when necessary and request a small limit; the "
      "model receives at most a few sanitized sample rows while the UI receives a table for the bounded result. For "
      "Redis, use SCAN/HSCAN/SSCAN/ZSCAN instead of unbounded collection reads. Connection details and credentials "
      "are user-managed and never belong in tool arguments.",
      {R"({"operation":"list_connections"})",
       R"({"operation":"inspect","connection_id":"01900000-0000-7000-8000-000000000001","limit":50})",
       R"({"operation":"query","connection_id":"01900000-0000-7000-8000-000000000001",)"
       R"("sql":"SELECT id, name FROM users LIMIT 5","limit":5})"},
      {{R"({"operation":"query","sql":"SELECT * FROM users"})",
        "list and inspect first, then pass connection_id and a bounded query"},
       {R"({"host":"db","password":"secret"})", "connection details and secrets are never tool input"}},
  };
}

namespace {

std::uint64_t effective_limit(const tool_api::database::db::Args& args) {
  std::uint64_t limit = args.limit.value_or(args.operation == "inspect" ? 2000 : 200);
  return std::clamp<std::uint64_t>(limit, 1, 2000);
}

std::uint64_t effective_timeout(const tool_api::database::db::Args& args) {
  return std::clamp<std::uint64_t>(args.timeout_ms.value_or(15000), 100, 60000);
}

std::optional<std::string> gate(const ManagedConnection& c, std::string_view capability) {
  if (c.kind != ManagedResourceKind::database) return "The selected managed resource is not a database.";
  if (!c.enabled) return "The selected database connection is disabled.";
  if (c.environment == ManagedResourceEnvironment::production) {
    return "Production database connections are never exposed to the agent. Use a non-production replica or "
           "export.";
  }
  if (std::find(c.capabilities.begin(), c.capabilities.end(), capability) == c.capabilities.end()) {
    return fmt::format("This connection does not grant the {} capability.", capability);
  }
  return std::nullopt;
}

void install_tls_provider() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
}

tool_api::ToolResult run_sqlite_branch(const tool_api::ToolContext& context, const tool_api::database::db::Args& args,
                                       const std::string& path, std::uint64_t limit, std::uint64_t timeout_ms) {
  std::atomic<SqliteInterruptReason> reason{SqliteInterruptReason::None};
  std::optional<tool_api::ToolResult> result;
  std::string worker_failure;
  std::thread worker([&] {
    try {
      result = run_sqlite(path, args, limit, timeout_ms, context.cancel, reason);
    } catch (const std::exception& e) {
      worker_failure = e.what();
    }
  });
  worker.join();
  if (!result)
    return std::unexpected(tool_api::ToolError::failed(fmt::format("SQLite worker failed: {}", worker_failure)));
  switch (reason.load(std::memory_order_relaxed)) {
    case SqliteInterruptReason::Cancelled:
      log(Level::warn, fmt::format("sqlite: query on {} cancelled by the user", path));
      return tool_api::ToolOutput::cancelled_text("SQLite query cancelled.");
    case SqliteInterruptReason::Deadline: {
      std::string text = fmt::format("SQLite query exceeded {} ms ({})", timeout_ms, path);
      log(Level::error, text);
      return std::unexpected(tool_api::ToolError::failed(std::move(text)));
    }
    case SqliteInterruptReason::None: break;
  }
  if (!*result) log(Level::error, fmt::format("sqlite: query failed on {}: {}", path, result->error().message()));
  return std::move(*result);
}

struct Backend {
  std::string_view log_name;      // "postgres"
  std::string_view display_name;  // "PostgreSQL"
};

void log_connecting(const Backend& backend, const std::string& address, std::uint64_t timeout_ms) {
  install_tls_provider();
  log(Level::info,
      fmt::format("{}: connecting to {} (read-only, {} ms deadline)", backend.log_name, address, timeout_ms));
}

tool_api::ToolResult finish_network_branch(const Backend& backend, const std::string& address, std::uint64_t timeout_ms,
                                           RaceOutcome outcome) {
  if (outcome.winner == RaceWinner::Cancelled) {
    log(Level::warn, fmt::format("{}: operation on {} cancelled by the user", backend.log_name, address));
    return tool_api::ToolOutput::cancelled(
        fmt::format("{} operation on {} was cancelled.", backend.display_name, address));
  }
  if (outcome.winner == RaceWinner::Deadline) {
    std::string text = backend.log_name == "redis"
                           ? fmt::format(
                                 "Redis operation exceeded {} ms on {} (stuck connecting or executing the "
                                 "command)",
                                 timeout_ms, address)
                           : sql_timeout_text(backend.display_name, timeout_ms, address);
    log(Level::error, text);
    outcome.result = std::unexpected(tool_api::ToolError::failed(std::move(text)));
  }
  if (!outcome.result) {
    log(Level::error,
        fmt::format("{}: operation failed on {}: {}", backend.log_name, address, outcome.result.error().message()));
  }
  return std::move(outcome.result);
}

// `watched`: the driver may run on the caller's thread (see watch_driver).
tool_api::ToolResult run_network_branch(const tool_api::ToolContext& context, const Backend& backend,
                                        const std::string& address, std::uint64_t timeout_ms,
                                        std::function<tool_api::ToolResult(DriverAbort&)> driver,
                                        bool watched = false) {
  log_connecting(backend, address, timeout_ms);
  const std::chrono::milliseconds deadline(timeout_ms);
  RaceOutcome outcome = watched ? watch_driver(driver, deadline, context.cancel)
                                : race_driver(std::move(driver), deadline, context.cancel);
  return finish_network_branch(backend, address, timeout_ms, std::move(outcome));
}

// The Redis client waits only in poll, against the deadline and the cancellation both: it runs here,
// sparing the hand-over to a worker, and a failure tells by the clock and the token which of them ended it.
tool_api::ToolResult run_redis_branch(const tool_api::ToolContext& context, const RedisConnection& profile,
                                      const RedisRequest& request, std::uint64_t timeout_ms) {
  const Backend backend{"redis", "Redis"};
  log_connecting(backend, request.address, timeout_ms);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  RaceOutcome outcome{RaceWinner::Driver, run_redis(profile, request, until, context.cancel)};
  if (!outcome.result) {
    if (context.cancel.stop_requested()) {
      outcome.winner = RaceWinner::Cancelled;
    } else if (std::chrono::steady_clock::now() >= until) {
      outcome.winner = RaceWinner::Deadline;
    }
  }
  return finish_network_branch(backend, request.address, timeout_ms, std::move(outcome));
}

class DbTool final : public tool_api::BuiltinTool {
 public:
  explicit DbTool(std::shared_ptr<const ManagedConnectionSource> source)
      : BuiltinTool("db"), source_(std::move(source)) {}

  bool is_available() const override { return source_->is_available(); }

  tool_api::ToolDefinition definition() const override {
    return {"db",
            "List managed database connections, inspect schema, or run a bounded read-only query. Connections and "
            "credentials are configured by the user in Connections; the model supplies only connection_id. Production "
            "resources are refused.",
            db_schema()};
  }

  std::optional<tool_api::DeferredGuidance> guidance() const override { return db_guidance(); }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto parsed = tool_api::parse_tool_args_guided<tool_api::database::db::Args>(arguments, db_guidance());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    tool_api::database::db::Args args = std::move(*parsed);
    if (!args.params.empty() && args.operation != "query") {
      return std::unexpected(
          tool_api::ToolError::invalid_arguments("params are accepted only for the query operation"));
    }
    if (args.operation == "list_connections") {
      auto listed = source_->list_connections(context.session_id, ManagedResourceKind::database);
      if (!listed) return std::unexpected(std::move(listed.error()));
      return db_list_reply(*listed);
    }
    if (!args.connection_id) {
      return std::unexpected(tool_api::ToolError::invalid_arguments("connection_id is required for inspect and query"));
    }
    auto connection = source_->connection(context.session_id, *args.connection_id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto refusal = gate(*connection, args.operation == "inspect" ? "schema" : "sample")) {
      return tool_api::ToolOutput::refused(std::move(*refusal));
    }
    auto target = resolve_db_target(std::move(*connection));
    if (!target) return std::unexpected(std::move(target.error()));
    const std::uint64_t limit = effective_limit(args);
    const std::uint64_t timeout_ms = effective_timeout(args);
    if (args.operation != "inspect" && args.operation != "query") {
      return tool_api::ToolOutput::failed(
          fmt::format("unsupported database operation {}; expected inspect or query", args.operation));
    }
    auto address = connection_address(context, *target);
    if (!address) return std::unexpected(std::move(address.error()));
    if (context.cancel.stop_requested())
      return tool_api::ToolOutput::cancelled_text("Database access cancelled before connecting.");
    context.emit(tool_api::OutputStream::Progress, fmt::format("Connecting read-only \u00b7 {}\n", *address));
    tool_api::ToolResult result = run_target(context, args, *target, *address, limit, timeout_ms);
    if (!result) return result;
    return shape_db_output(context, std::move(*result));
  }

 private:
  tool_api::ToolResult run_target(const tool_api::ToolContext& context, const tool_api::database::db::Args& args,
                                  const DbTarget& target, const std::string& address, std::uint64_t limit,
                                  std::uint64_t timeout_ms) const {
    if (std::holds_alternative<SqliteTarget>(target)) {
      return run_sqlite_branch(context, args, address, limit, timeout_ms);
    }
    SqlRequest sql{address, args.operation, args.sql, args.params, timeout_ms, limit};
    if (const auto* pg = std::get_if<PostgresConnection>(&target)) {
      return run_network_branch(context, {"postgres", "PostgreSQL"}, address, timeout_ms,
                                [profile = *pg, sql](DriverAbort& abort) { return run_postgres(profile, sql, abort); });
    }
    if (const auto* my = std::get_if<MysqlConnection>(&target)) {
      // Past a name lookup, every wait of the MySQL driver ends once aborted.
      return run_network_branch(
          context, {"mysql", "MySQL"}, address, timeout_ms,
          [profile = *my, sql](DriverAbort& abort) { return run_mysql(profile, sql, abort); },
          is_address_literal(library_host(my->host)));
    }
    RedisRequest redis{address, args.operation, args.redis_command, args.redis_args, limit};
    return run_redis_branch(context, std::get<RedisConnection>(target), redis, timeout_ms);
  }

  std::shared_ptr<const ManagedConnectionSource> source_;
};

class UnwiredSource final : public ManagedConnectionSource {
 public:
  bool is_available() const override { return false; }
  std::expected<std::vector<ManagedConnection>, tool_api::ToolError> list_connections(
      const common::SessionId&, ManagedResourceKind) const override {
    return std::unexpected(tool_api::ToolError::unavailable("managed resources are not wired"));
  }
  std::expected<ManagedConnection, tool_api::ToolError> connection(const common::SessionId&,
                                                                   const common::ResourceId&) const override {
    return std::unexpected(tool_api::ToolError::unavailable("managed resources are not wired"));
  }
};

}  // namespace

std::shared_ptr<const ManagedConnectionSource> unwired_connection_source() {
  static const auto source = std::make_shared<const UnwiredSource>();
  return source;
}

std::shared_ptr<const tool_api::Tool> make_db_tool(std::shared_ptr<const ManagedConnectionSource> source) {
  return std::make_shared<DbTool>(std::move(source));
}

}  // namespace vantro::database
