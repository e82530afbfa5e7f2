#pragma once
// A managed database connection resolved for one of the db tool's drivers, and the address text that
// names it in messages and logs (never with a password).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api {
struct ToolContext;
}

namespace vantro::database {

// The connection profiles of a resource's config. `password` is never read from or written to JSON.
struct PostgresConnection {
  std::string host;
  std::uint16_t port = 5432;
  std::string database;
  std::string user;
  bool tls = true;
  std::optional<std::string> password;
};
struct MysqlConnection {
  std::string host;
  std::uint16_t port = 3306;
  std::string database;
  std::string user;
  bool tls = true;
  std::optional<std::string> password;
};
struct RedisConnection {
  std::string host;
  std::uint16_t port = 6379;
  std::uint8_t database = 0;
  std::optional<std::string> user;
  bool tls = false;
  std::optional<std::string> password;
};

template <class P>
constexpr auto describe_sql_profile(const char* name) {
  using namespace codec;
  return record<P>(name, required("host", &P::host), defaulted("port", &P::port), required("database", &P::database),
                   required("user", &P::user), defaulted("tls", &P::tls))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<PostgresConnection>) {
  return describe_sql_profile<PostgresConnection>("PostgresConnection");
}
constexpr auto describe(codec::tag_t<MysqlConnection>) {
  return describe_sql_profile<MysqlConnection>("MysqlConnection");
}
constexpr auto describe(codec::tag_t<RedisConnection>) {
  using namespace codec;
  using R = RedisConnection;
  return record<R>("RedisConnection", required("host", &R::host), defaulted("port", &R::port),
                   defaulted("database", &R::database), defaulted("user", &R::user), defaulted("tls", &R::tls))
      .refuse_unknown_keys();
}

// The profile readers; errors are the JSON reader's text.
[[nodiscard]] std::expected<PostgresConnection, std::string> read_postgres_profile(const codec::JsonDocument& config);
[[nodiscard]] std::expected<MysqlConnection, std::string> read_mysql_profile(const codec::JsonDocument& config);
[[nodiscard]] std::expected<RedisConnection, std::string> read_redis_profile(const codec::JsonDocument& config);

struct SqliteTarget {
  std::string path;  // as written in config.path
};
using DbTarget = std::variant<SqliteTarget, PostgresConnection, MysqlConnection, RedisConnection>;

// The connection's profile with its secret in the password slot, or Failed naming the label.
[[nodiscard]] std::expected<DbTarget, tool_api::ToolError> resolve_db_target(ManagedConnection connection);

// "postgresql://user@host:port/db", "mysql://...", "redis[s]://host:port/n" or the resolved SQLite path.
[[nodiscard]] std::expected<std::string, tool_api::ToolError> connection_address(const tool_api::ToolContext& context,
                                                                                 const DbTarget& target);

}  // namespace vantro::database
