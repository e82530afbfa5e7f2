// Parameter conversion, value conversion and result shaping shared by the db tool's drivers.
#include "values.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

tool_api::ToolError bad_param() {
  return tool_api::ToolError::invalid_arguments("database parameters must be null, boolean, number, or string");
}
tool_api::ToolError bad_number() { return tool_api::ToolError::invalid_arguments("invalid numeric query parameter"); }

// The kinds all three converters agree on; nothing for the two that differ (bool, a big unsigned).
std::expected<DbParam, tool_api::ToolError> common_param(const JsonDocument& v) {
  if (v.is_null()) return DbNull{};
  if (v.is_signed()) return DbParam(v.as_signed());
  if (v.is_unsigned() && v.as_unsigned() <= kI64Max) return DbParam(static_cast<std::int64_t>(v.as_unsigned()));
  if (v.is_float()) {
    if (!std::isfinite(v.as_float())) return std::unexpected(bad_number());
    return DbParam(v.as_float());
  }
  if (v.is_string()) return DbParam(std::string(v.as_string()));
  return std::unexpected(bad_param());
}

}  // namespace

std::expected<DbParam, tool_api::ToolError> pg_param(const JsonDocument& v) {
  if (v.is_bool()) return DbParam(v.as_bool());
  if (v.is_unsigned() && v.as_unsigned() > kI64Max) {
    return std::unexpected(
        tool_api::ToolError::invalid_arguments("PostgreSQL integer parameter exceeds signed 64-bit range"));
  }
  return common_param(v);
}

std::expected<DbParam, tool_api::ToolError> mysql_param(const JsonDocument& v) {
  if (v.is_bool()) return DbParam(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
  if (v.is_unsigned() && v.as_unsigned() > kI64Max) return DbParam(v.as_unsigned());
  return common_param(v);
}

std::expected<DbParam, tool_api::ToolError> sqlite_param(const JsonDocument& v) {
  if (v.is_bool()) return DbParam(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
  if (v.is_unsigned() && v.as_unsigned() > kI64Max) return DbParam(static_cast<double>(v.as_unsigned()));
  return common_param(v);
}

std::expected<std::vector<DbParam>, tool_api::ToolError> convert_params(
    const std::vector<JsonDocument>& params,
    std::expected<DbParam, tool_api::ToolError> (*convert)(const JsonDocument&)) {
  std::vector<DbParam> out;
  out.reserve(params.size());
  for (const JsonDocument& p : params) {
    auto converted = convert(p);
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.push_back(std::move(*converted));
  }
  return out;
}

JsonDocument text_or_placeholder(std::string_view bytes, std::string_view label) {
  if (!common::first_invalid_utf8(bytes)) return JsonDocument(bytes);
  return JsonDocument(fmt::format("<{}:{} bytes>", label, bytes.size()));
}

JsonDocument finite_or_null(double d) { return std::isfinite(d) ? JsonDocument(d) : JsonDocument(); }

JsonDocument mysql_bytes_to_json(std::string_view bytes) { return text_or_placeholder(bytes, "blob"); }

JsonDocument mysql_value_to_json(const MysqlValue& value) {
  struct Visitor {
    JsonDocument operator()(DbNull) const { return {}; }
    JsonDocument operator()(const MysqlBytes& b) const { return mysql_bytes_to_json(b.bytes); }
    JsonDocument operator()(std::int64_t i) const { return JsonDocument(static_cast<long long>(i)); }
    JsonDocument operator()(std::uint64_t u) const { return JsonDocument(static_cast<unsigned long long>(u)); }
    JsonDocument operator()(float f) const { return finite_or_null(static_cast<double>(f)); }
    JsonDocument operator()(double d) const { return finite_or_null(d); }
    JsonDocument operator()(const MysqlDate& d) const {
      return JsonDocument(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", d.year, d.month, d.day, d.hour,
                                      d.minute, d.second, d.microsecond));
    }
    JsonDocument operator()(const MysqlTime& t) const {
      return JsonDocument(fmt::format("{}{}d {:02}:{:02}:{:02}.{:06}", t.negative ? "-" : "", t.days, t.hours,
                                      t.minutes, t.seconds, t.microseconds));
    }
  };
  return std::visit(Visitor{}, value);
}

JsonDocument sanitize_for_model(const JsonDocument& value) {
  if (value.is_string()) {
    std::size_t chars = common::char_count(value.as_string());
    if (chars > 256) return JsonDocument(fmt::format("<omitted from model: {} characters>", chars));
    return value;
  }
  if (value.is_array()) {
    JsonDocument out = JsonDocument::array();
    for (const JsonDocument& item : value.as_array()) out.push_back(sanitize_for_model(item));
    return out;
  }
  if (value.is_object()) {
    JsonDocument out = JsonDocument::object();
    for (const auto& member : value.as_object())
      out.insert_or_assign(member.first.view(), sanitize_for_model(member.second));
    return out;
  }
  return value;
}

ResultTable result_table(std::vector<JsonDocument> rows) {
  ResultTable table;
  if (std::none_of(rows.begin(), rows.end(), [](const JsonDocument& row) { return row.is_object(); })) {
    if (!rows.empty()) table.columns.emplace_back("value");
    table.rows.reserve(rows.size());
    for (JsonDocument& row : rows) {
      table.rows.emplace_back().reserve(1);
      table.rows.back().push_back(std::move(row));
    }
    return table;
  }
  auto add_column = [&](std::string_view name) {
    for (const std::string& c : table.columns) {
      if (c == name) return;
    }
    table.columns.emplace_back(name);
  };
  for (const JsonDocument& row : rows) {
    if (row.is_object()) {
      for (const auto& member : row.as_object()) add_column(member.first.view());
    } else {
      add_column("value");
    }
  }
  table.rows.reserve(rows.size());
  for (JsonDocument& row : rows) {
    std::vector<JsonDocument> cells(table.columns.size());
    if (row.is_object()) {
      auto members = row.as_object();
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        // Rows mostly hold the columns in table order, so the member at the same place is tried first.
        if (c < members.size() && members[c].first.view() == table.columns[c]) {
          cells[c] = std::move(members[c].second);
        } else if (JsonDocument* found = row.find(table.columns[c])) {
          cells[c] = std::move(*found);
        }
      }
    } else {
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (table.columns[c] == "value") cells[c] = std::move(row);
      }
    }
    table.rows.push_back(std::move(cells));
  }
  return table;
}

void set_columns(ResultTable& table, std::vector<std::string> names) {
  std::unordered_set<std::string> taken(names.begin(), names.end());
  std::unordered_set<std::string> kept;
  std::vector<std::string> renamed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept.insert(names[i]).second) continue;
    std::string name;
    for (std::size_t n = 2;; ++n) {
      name = fmt::format("{}_{}", names[i], n);
      if (!taken.contains(name)) break;
    }
    taken.insert(name);
    kept.insert(name);
    renamed.push_back(fmt::format("column {} \"{}\" as \"{}\"", i + 1, names[i], name));
    names[i] = std::move(name);
  }
  table.columns = std::move(names);
  if (!renamed.empty()) {
    table.note =
        fmt::format("Some columns share a name; to keep them apart, the result shows {}.", fmt::join(renamed, ", "));
  }
}

bool table_cell_too_long(const JsonDocument& value) {
  // No more characters than bytes: a short text is never counted.
  if (value.is_string()) return value.as_string().size() > 512 && common::char_count(value.as_string()) > 512;
  if (value.is_array() || value.is_object()) return common::char_count(codec::to_json(value)) > 512;
  return false;
}

std::string subquery_body(std::string_view sql) {
  while (!sql.empty()) {
    // Step back over one scalar value at a time so multi-byte white space is seen whole.
    std::size_t start = sql.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(sql[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    if (common::decode_utf8(sql, start, cp) == 0) break;
    if (cp != U';' && !common::is_unicode_white_space(cp)) break;
    sql.remove_suffix(sql.size() - start);
  }
  return fmt::format("\n{}\n", sql);
}

namespace {

std::expected<tool_api::ToolOutput, tool_api::ToolError> table_output(std::string_view backend,
                                                                      std::string_view operation, ResultTable table,
                                                                      JsonDocument shown, std::uint64_t limit) {
  const bool inspect = operation == "inspect";
  const std::size_t row_count = table.rows.size();
  const bool limit_reached = row_count == limit;
  JsonDocument columns = JsonDocument::array();
  for (const std::string& c : table.columns) columns.push_back(JsonDocument(c));
  JsonDocument summary = JsonDocument::object({
      {"backend", JsonDocument(backend)},
      {"operation", JsonDocument(operation)},
      {"row_count", JsonDocument(static_cast<unsigned long long>(row_count))},
      {"limit", JsonDocument(static_cast<unsigned long long>(limit))},
      {"limit_reached", JsonDocument(limit_reached)},
      {"columns", std::move(columns)},
      {"model_data_policy",
       JsonDocument(inspect
                        ? "Schema rows are included; inspect them before generating SQL."
                        : "Only the first three sanitized rows are shown to the model. The UI has the bounded table.")},
  });
  if (!table.note.empty()) summary.insert_or_assign("note", JsonDocument(table.note));
  summary.insert_or_assign(inspect ? "schema_rows" : "sample_rows", std::move(shown));
  transcript::tool_display::Table display{
      std::move(table.columns), std::move(table.rows), row_count, limit_reached, {}};
  return tool_api::ToolOutput::from_string(codec::to_json_pretty(summary))
      .push_display(transcript::ToolDisplay(std::move(display)));
}

// How many rows the model sees.
std::size_t shown_rows(std::string_view operation, std::size_t rows) {
  return operation == "inspect" ? rows : std::min<std::size_t>(rows, 3);
}

}  // namespace

std::expected<tool_api::ToolOutput, tool_api::ToolError> db_result_output(std::string_view backend,
                                                                          std::string_view operation,
                                                                          std::vector<JsonDocument> rows,
                                                                          std::uint64_t limit) {
  JsonDocument shown = JsonDocument::array();
  for (std::size_t i = 0; i < shown_rows(operation, rows.size()); ++i) shown.push_back(sanitize_for_model(rows[i]));
  return table_output(backend, operation, result_table(std::move(rows)), std::move(shown), limit);
}

std::expected<tool_api::ToolOutput, tool_api::ToolError> db_table_output(std::string_view backend,
                                                                         std::string_view operation, ResultTable table,
                                                                         std::uint64_t limit) {
  JsonDocument shown = JsonDocument::array();
  for (std::size_t i = 0; i < shown_rows(operation, table.rows.size()); ++i) {
    JsonDocument row = JsonDocument::object();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      row.insert_or_assign(table.columns[c], sanitize_for_model(table.rows[i][c]));
    }
    shown.push_back(std::move(row));
  }
  return table_output(backend, operation, std::move(table), std::move(shown), limit);
}

}  // namespace vantro::database
