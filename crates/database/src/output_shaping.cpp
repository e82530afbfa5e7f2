// Output shaping of the db tool and the listings of the database tools.
#include "output_shaping.hpp"

#include <fmt/format.h>

#include "values.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;
using transcript::tool_display::Table;

JsonDocument truncated_cell_marker(const JsonDocument& cell) {
  const bool is_text = cell.is_string();
  std::string text = is_text ? std::string(cell.as_string()) : codec::to_json(cell);
  std::string preview = text.substr(0, tool_api::char_prefix_bytes(text, 256));
  return JsonDocument::object({{"$vantro", "truncated_table_cell"},
                               {"preview", JsonDocument(std::move(preview))},
                               {"kind", is_text ? "text" : "structured value"},
                               {"chars", JsonDocument(static_cast<unsigned long long>(common::char_count(text)))}});
}

const Table* first_table_with_long_cell(const tool_api::ToolOutput& output) {
  for (const transcript::ToolDisplay& display : output.displays) {
    const auto* table = std::get_if<Table>(&display);
    if (!table) continue;
    for (const auto& row : table->rows) {
      for (const JsonDocument& cell : row) {
        if (table_cell_too_long(cell)) return table;
      }
    }
  }
  return nullptr;
}

std::string full_table_document(const Table& table) {
  JsonDocument columns = JsonDocument::array();
  for (const std::string& c : table.columns) columns.push_back(JsonDocument(c));
  JsonDocument rows = JsonDocument::array();
  for (const auto& row : table.rows) {
    JsonDocument cells = JsonDocument::array();
    for (const JsonDocument& cell : row) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return codec::to_json_pretty(
      JsonDocument::object({{"columns", std::move(columns)},
                            {"rows", std::move(rows)},
                            {"total_rows", JsonDocument(static_cast<unsigned long long>(table.total_rows))},
                            {"truncated", JsonDocument(table.truncated)}}));
}

// Stores the whole table once and points every table display at it, long cells replaced by markers.
std::expected<bool, tool_api::ToolError> store_long_table(const tool_api::ToolContext& context,
                                                          tool_api::ToolOutput& output) {
  const Table* source = first_table_with_long_cell(output);
  if (!source) return false;
  auto stored = tool_api::truncate_long_output(context, transcript::ObjectRole::Output, std::string("database-table"),
                                               full_table_document(*source), tool_api::TruncationHint::NarrowRequest);
  if (!stored) return std::unexpected(tool_api::ToolError(std::move(stored.error())));
  const std::string object_text = stored->object.object_id.to_string();
  for (transcript::ToolDisplay& display : output.displays) {
    auto* table = std::get_if<Table>(&display);
    if (!table) continue;
    for (auto& row : table->rows) {
      for (JsonDocument& cell : row) {
        if (table_cell_too_long(cell)) cell = truncated_cell_marker(cell);
      }
    }
    table->object = object_text;
  }
  output.displays.push_back(std::move(stored->display));
  output.objects.push_back(std::move(stored->object));
  return true;
}

}  // namespace

tool_api::ToolResult shape_db_output(const tool_api::ToolContext& context, tool_api::ToolOutput output) {
  if (output.outcome != transcript::ToolOutcome::Ok) return output;
  auto table_stored = store_long_table(context, output);
  if (!table_stored) return std::unexpected(std::move(table_stored.error()));
  std::string joined = output.joined_text();
  if (common::char_count(joined) <= context.max_result_chars) return output;
  auto cut = tool_api::truncate_long_output(context, transcript::ObjectRole::Output, std::nullopt, joined,
                                            tool_api::TruncationHint::NarrowRequest);
  if (!cut) return std::unexpected(tool_api::ToolError(std::move(cut.error())));
  output.content.clear();
  output.content.push_back({tool_api::ToolContent::Text{std::move(cut->text)}});
  output.objects.push_back(std::move(cut->object));
  if (!*table_stored) output.displays.push_back(std::move(cut->display));
  return output;
}

std::string_view connection_state(const database::ManagedConnection& c) {
  if (!c.enabled) return "disabled";
  if (c.environment == ManagedResourceEnvironment::production) return "blocked_production";
  if (c.credential_configured || c.provider == "sqlite") return "available";
  return "credential_missing";
}

JsonDocument describe_connections(const std::vector<ManagedConnection>& connections) {
  JsonDocument out = JsonDocument::array();
  for (const ManagedConnection& c : connections) {
    JsonDocument capabilities = JsonDocument::array();
    for (const std::string& cap : c.capabilities) capabilities.push_back(JsonDocument(cap));
    out.push_back(JsonDocument::object(
        {{"connection_id", JsonDocument(c.resource_id.to_string())},
         {"label", JsonDocument(c.label)},
         {"backend", JsonDocument(c.provider)},
         {"environment",
          JsonDocument(common::kManagedResourceEnvironmentTexts[static_cast<std::size_t>(c.environment)])},
         {"capabilities", std::move(capabilities)},
         {"agent_access", JsonDocument(connection_state(c))}}));
  }
  return out;
}

tool_api::ToolOutput db_list_reply(const std::vector<ManagedConnection>& connections) {
  JsonDocument reply = JsonDocument::object(
      {{"connections", describe_connections(connections)},
       {"policy", "Only enabled non-production connections authorized for this workspace are usable."}});
  return tool_api::ToolOutput::from_string(codec::to_json_pretty(reply));
}

}  // namespace vantro::database
