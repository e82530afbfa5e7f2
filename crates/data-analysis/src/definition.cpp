// The data_analyze definition and guidance: texts the model reads, to the byte.
#include "vantro/data_analysis/tool.hpp"

namespace vantro::data_analysis {
namespace {

using codec::JsonDocument;

JsonDocument strings(std::initializer_list<const char*> items) {
  JsonDocument out = JsonDocument::array();
  for (const char* s : items) out.push_back(JsonDocument(s));
  return out;
}

JsonDocument typed(const char* type) { return JsonDocument::object({{"type", type}}); }

JsonDocument closed_object(JsonDocument properties, JsonDocument required) {
  return JsonDocument::object({{"type", "object"},
                               {"properties", std::move(properties)},
                               {"required", std::move(required)},
                               {"additionalProperties", false}});
}

JsonDocument input_schema() {
  JsonDocument filter = closed_object(
      JsonDocument::object(
          {{"column", typed("string")},
           {"operator", JsonDocument::object({{"type", "string"},
                                              {"enum", strings({"eq", "ne", "gt", "gte", "lt", "lte", "contains",
                                                                "starts_with", "ends_with", "is_null", "not_null"})}})},
           {"value", JsonDocument::object()}}),
      strings({"column", "operator"}));
  JsonDocument aggregation = closed_object(
      JsonDocument::object(
          {{"column", JsonDocument::object({{"type", "string"},
                                            {"description",
                                             "Required except for count, where omitting it counts rows in the group "
                                             "and naming one counts that column's non-null values"}})},
           {"function",
            JsonDocument::object({{"type", "string"}, {"enum", strings({"count", "sum", "mean", "min", "max"})}})},
           {"as", typed("string")}}),
      strings({"function"}));
  JsonDocument sort = closed_object(
      JsonDocument::object(
          {{"column", typed("string")}, {"ascending", JsonDocument::object({{"type", "boolean"}, {"default", true}})}}),
      strings({"column"}));
  JsonDocument chart = closed_object(
      JsonDocument::object(
          {{"type", JsonDocument::object({{"type", "string"}, {"enum", strings({"bar", "line", "scatter"})}})},
           {"x", typed("string")},
           {"y", typed("string")},
           {"title", typed("string")}}),
      strings({"type", "x", "y"}));
  JsonDocument properties = JsonDocument::object({
      {"operation",
       JsonDocument::object(
           {{"type", "string"},
            {"enum", strings({"inspect", "profile", "aggregate", "correlation", "transform", "chart"})},
            {"description",
             "inspect discovers sheets/columns and previews rows; transform writes a CSV or Excel file of any size"}})},
      {"path", JsonDocument::object({{"type", "string"},
                                     {"minLength", 1u},
                                     {"description",
                                      "Exact absolute path from the user message, or a path relative to the working "
                                      "directory"}})},
      {"sheet",
       JsonDocument::object({{"type", "string"}, {"description", "Excel sheet name. Omit to use the first sheet"}})},
      {"header_row", JsonDocument::object({{"type", "integer"},
                                           {"minimum", 1u},
                                           {"default", 1u},
                                           {"description", "1-based row containing column names"}})},
      {"columns", JsonDocument::object({{"type", "array"},
                                        {"items", typed("string")},
                                        {"description", "Columns to profile, correlate, or retain during transform"}})},
      {"filters", JsonDocument::object({{"type", "array"}, {"items", std::move(filter)}})},
      {"group_by",
       JsonDocument::object(
           {{"type", "array"}, {"items", typed("string")}, {"description", "Requires at least one aggregation"}})},
      {"aggregations", JsonDocument::object({{"type", "array"}, {"items", std::move(aggregation)}})},
      {"sort", JsonDocument::object({{"type", "array"}, {"items", std::move(sort)}})},
      {"limit", JsonDocument::object(
                    {{"type", "integer"},
                     {"minimum", 1u},
                     {"description",
                      "Maximum rows to keep. At most 2000 for operations that answer in this response; transform "
                      "writes to a file instead and accepts any limit, so omit it there to export every row"}})},
      {"output_format", JsonDocument::object({{"type", "string"},
                                              {"enum", strings({"csv", "xlsx"})},
                                              {"description", "Output format for transform. Defaults to csv"}})},
      {"chart", std::move(chart)},
  });
  return JsonDocument::object({{"type", "object"},
                               {"properties", std::move(properties)},
                               {"required", strings({"operation", "path"})},
                               {"additionalProperties", false}});
}

}  // namespace

tool_api::ToolDefinition data_analyze_definition() {
  return {"data_analyze",
          "Inspect, profile, filter, aggregate, correlate, transform, and chart CSV/TSV and Excel workbooks without "
          "placing the full dataset in model context. Use the exact path from the user's <file path=\"...\" /> part.",
          input_schema()};
}

tool_api::DeferredGuidance data_analyze_guidance() {
  return {
      "Reach for this whenever a question is about the contents of a CSV, TSV or Excel attachment \u2014 shape, "
      "distributions, group totals, correlations, or a chart of them. It answers from the file, so the table never "
      "has to enter your context. Its `chart` operation is the cheap way to show a static plot; a `widget` is for an "
      "interactive card you write yourself.",
      "Copy the exact attachment path. Start with inspect when sheet or column names are unknown, then use the "
      "returned canonical names for profile, aggregate, correlation, transform, or chart. The user sees the "
      "resulting table or chart as a card, so do not repeat its rows in your reply.",
      {R"({"operation":"inspect","path":"/exact/attachment.xlsx"})",
       R"({"operation":"profile","path":"/exact/data.csv","columns":["amount","region"]})"},
      {{R"({"operation":"profile","path":"uploaded spreadsheet"})", "use the exact attachment path"}},
  };
}

}  // namespace vantro::data_analysis
