#pragma once
// Between JSON and the databases: statement parameters from the model's JSON, database values to JSON,
// and the result shaping every driver ends with (a small sanitized summary for the model, the bounded
// table for the user).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/tool_error.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::database {

// One bound parameter. Null is text-typed for PostgreSQL.
struct DbNull {
  friend bool operator==(DbNull, DbNull) = default;
};
using DbParam = std::variant<DbNull, bool, std::int64_t, std::uint64_t, double, std::string>;

[[nodiscard]] std::expected<DbParam, tool_api::ToolError> pg_param(const codec::JsonDocument& value);
[[nodiscard]] std::expected<DbParam, tool_api::ToolError> mysql_param(const codec::JsonDocument& value);
[[nodiscard]] std::expected<DbParam, tool_api::ToolError> sqlite_param(const codec::JsonDocument& value);
// The whole list through one converter, stopping at the first error.
[[nodiscard]] std::expected<std::vector<DbParam>, tool_api::ToolError> convert_params(
    const std::vector<codec::JsonDocument>& params,
    std::expected<DbParam, tool_api::ToolError> (*convert)(const codec::JsonDocument&));

struct MysqlDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long microsecond = 0;
};
struct MysqlTime {
  bool negative = false;
  unsigned days = 0, hours = 0, minutes = 0, seconds = 0;
  unsigned long microseconds = 0;
};
struct MysqlBytes {
  std::string bytes;
};
using MysqlValue = std::variant<DbNull, MysqlBytes, std::int64_t, std::uint64_t, float, double, MysqlDate, MysqlTime>;
codec::JsonDocument mysql_value_to_json(const MysqlValue& value);
// A byte string's value: its text when it is UTF-8, else "<blob:N bytes>".
codec::JsonDocument mysql_bytes_to_json(std::string_view bytes);
// The bytes as text when they are UTF-8, else "<label:N bytes>".
codec::JsonDocument text_or_placeholder(std::string_view bytes, std::string_view label);
// Null for an infinity or NaN, which JSON cannot hold.
codec::JsonDocument finite_or_null(double d);

// Strings over 256 characters become "<omitted from model: N characters>", recursively.
codec::JsonDocument sanitize_for_model(const codec::JsonDocument& value);

struct ResultTable {
  std::vector<std::string> columns;
  std::vector<std::vector<codec::JsonDocument>> rows;
  // Says which columns were renamed by set_columns; empty when none was.
  std::string note;
};
// The server's column names in order, a later one that repeats a name renamed "name_2", "name_3" and so on
// (past any name the result already holds), since the display and the model's rows key cells by name.
void set_columns(ResultTable& table, std::vector<std::string> names);
// Takes the rows apart: each cell is moved into the table.
ResultTable result_table(std::vector<codec::JsonDocument> rows);

// A string of more than 512 characters, or an array or object whose compact JSON has more.
bool table_cell_too_long(const codec::JsonDocument& value);

// "\n" + the statement without trailing white space and semicolons + "\n", ready to wrap.
std::string subquery_body(std::string_view sql);

// The summary text and the table display of an inspect or a query.
[[nodiscard]] std::expected<tool_api::ToolOutput, tool_api::ToolError> db_result_output(
    std::string_view backend, std::string_view operation, std::vector<codec::JsonDocument> rows, std::uint64_t limit);
// The same from a table whose column names are distinct and whose rows hold every column.
[[nodiscard]] std::expected<tool_api::ToolOutput, tool_api::ToolError> db_table_output(std::string_view backend,
                                                                                       std::string_view operation,
                                                                                       ResultTable table,
                                                                                       std::uint64_t limit);

}  // namespace vantro::database
