#pragma once
// The checks that keep every statement and command of the db tool read-only before it reaches a
// database, and the field checks of a connection's address. Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/tool_error.hpp"

namespace vantro::database {

// The trimmed statement when its first word (up to white space or "(") is select, with or values.
[[nodiscard]] std::expected<std::string, tool_api::ToolError> check_read_only_sql(
    const std::optional<std::string>& sql);

// Refuses INTO OUTFILE / INTO DUMPFILE as MySQL lexes the statement: literals, identifiers and comments
// are skipped, but the bodies of executable comments ("/*!...*/", "/*M!...*/") are read as code.
[[nodiscard]] std::expected<void, tool_api::ToolError> check_mysql_outfile(std::string_view sql);

enum class SqlDialect { Postgres, Mysql };

// Whether the function `name` (lower case, without its schema) has effects that a read-only transaction
// neither stops nor undoes: signals to other sessions, configuration reloads, server files, large objects,
// advisory locks, replication slots, statistics resets, other connections, or statements passed as text.
bool has_outside_effect(SqlDialect dialect, std::string_view name);
// InvalidArguments naming the function.
tool_api::ToolError outside_effect_refusal(std::string_view name);

// Refuses a PostgreSQL statement that calls such a function, wherever the server would read the call:
// comments, string literals (standard or with backslash escapes), dollar quotes and quoted identifiers are
// read as the server reads them, a schema qualifier is looked past, and a Unicode-escaped name is decoded.
[[nodiscard]] std::expected<void, tool_api::ToolError> check_postgres_calls(std::string_view sql);
// The same for MySQL and MariaDB, with the lexing of check_mysql_outfile.
[[nodiscard]] std::expected<void, tool_api::ToolError> check_mysql_calls(std::string_view sql);

// True for an IPv4 or IPv6 address written out, which needs no name lookup.
bool is_address_literal(const std::string& host);
// The host as a client library takes it: an IPv6 address without the brackets a URL puts around it.
std::string library_host(std::string_view host);
// Passes a hostname, an IPv4 literal or an IPv6 literal (bare or bracketed) and nothing else.
[[nodiscard]] std::expected<void, tool_api::ToolError> check_host_field(std::string_view field, std::string_view host);
// Non-blank and free of control characters.
[[nodiscard]] std::expected<void, tool_api::ToolError> check_text_field(std::string_view prefix, std::string_view field,
                                                                        std::string_view value);

struct RedisCommand {
  std::vector<std::string> parts;  // the name first
};

inline constexpr std::string_view kRedisAllowList[] = {"GET",   "MGET",  "HGET",  "LRANGE", "ZRANGE",
                                                       "TYPE",  "TTL",   "PTTL",  "EXISTS", "SCAN",
                                                       "HSCAN", "SSCAN", "ZSCAN", "DBSIZE", "INFO"};

// The command to send for an allow-listed, upper-cased name; scans always end with COUNT <limit>.
[[nodiscard]] std::expected<RedisCommand, tool_api::ToolError> build_redis_command(std::string_view command,
                                                                                   const std::vector<std::string>& args,
                                                                                   std::uint64_t limit);

}  // namespace vantro::database
