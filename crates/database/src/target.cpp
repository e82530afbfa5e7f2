// Resolution of a managed connection into a driver target, and its display address.
#include "target.hpp"

#include <fmt/format.h>

#include "guards.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::database {
namespace {

template <class P>
std::expected<P, std::string> read_profile(const codec::JsonDocument& config) {
  auto read = codec::read_document<P>(config);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

template <class P>
std::expected<DbTarget, tool_api::ToolError> profile_target(const ManagedConnection& connection,
                                                            std::string_view name) {
  auto profile = read_profile<P>(connection.config);
  if (!profile) {
    return std::unexpected(tool_api::ToolError::failed(
        fmt::format("managed {} connection {} has an invalid config: {}", name, connection.label, profile.error())));
  }
  profile->password = connection.secret;
  return DbTarget(std::move(*profile));
}

template <class P>
std::expected<std::string, tool_api::ToolError> sql_address(const P& p, std::string_view scheme,
                                                            std::string_view prefix) {
  if (auto ok = check_host_field(fmt::format("{}.host", prefix), p.host); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text_field(prefix, "database", p.database); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text_field(prefix, "user", p.user); !ok) return std::unexpected(ok.error());
  return fmt::format("{}://{}@{}:{}/{}", scheme, p.user, p.host, p.port, p.database);
}

}  // namespace

std::expected<PostgresConnection, std::string> read_postgres_profile(const codec::JsonDocument& config) {
  return read_profile<PostgresConnection>(config);
}
std::expected<MysqlConnection, std::string> read_mysql_profile(const codec::JsonDocument& config) {
  return read_profile<MysqlConnection>(config);
}
std::expected<RedisConnection, std::string> read_redis_profile(const codec::JsonDocument& config) {
  return read_profile<RedisConnection>(config);
}

std::expected<DbTarget, tool_api::ToolError> resolve_db_target(ManagedConnection connection) {
  const std::string& provider = connection.provider;
  if (provider != "sqlite" && connection.credential_configured && !connection.secret) {
    return std::unexpected(tool_api::ToolError::failed(
        fmt::format("the credential configured for database connection {} could not be resolved (check the "
                    "credential reference in Connections)",
                    connection.label)));
  }
  if (provider == "sqlite") {
    const codec::JsonDocument* path = connection.config.is_object() ? connection.config.find("path") : nullptr;
    if (!path || !path->is_string() || common::is_unicode_blank(path->as_string())) {
      return std::unexpected(tool_api::ToolError::failed(
          fmt::format("managed SQLite connection {} is missing config.path", connection.label)));
    }
    return DbTarget(SqliteTarget{std::string(path->as_string())});
  }
  if (provider == "postgresql") return profile_target<PostgresConnection>(connection, "PostgreSQL");
  if (provider == "mysql") return profile_target<MysqlConnection>(connection, "MySQL");
  if (provider == "redis") return profile_target<RedisConnection>(connection, "Redis");
  return std::unexpected(
      tool_api::ToolError::failed(fmt::format("unsupported managed database provider {}", provider)));
}

std::expected<std::string, tool_api::ToolError> connection_address(const tool_api::ToolContext& context,
                                                                   const DbTarget& target) {
  if (const auto* sqlite = std::get_if<SqliteTarget>(&target)) {
    auto path = tool_api::require_path_arg(context, "path", sqlite->path);
    if (!path) return std::unexpected(std::move(path.error()));
    return path->string();
  }
  if (const auto* pg = std::get_if<PostgresConnection>(&target)) return sql_address(*pg, "postgresql", "postgres");
  if (const auto* my = std::get_if<MysqlConnection>(&target)) return sql_address(*my, "mysql", "mysql");
  const auto& redis = std::get<RedisConnection>(target);
  if (auto ok = check_host_field("redis.host", redis.host); !ok) return std::unexpected(ok.error());
  if (redis.user) {
    if (auto ok = check_text_field("redis", "user", *redis.user); !ok) return std::unexpected(ok.error());
  }
  return fmt::format("{}://{}:{}/{}", redis.tls ? "rediss" : "redis", redis.host, redis.port, redis.database);
}

}  // namespace vantro::database
