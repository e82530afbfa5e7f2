// The time tool's definition and guidance: texts the model reads, to the byte.

#include "vantro/time_tools/tool.hpp"

namespace vantro::time_tools {

using codec::JsonDocument;

namespace {

JsonDocument text_property(std::string_view description) {
  return JsonDocument::object({{"type", "string"}, {"description", std::string(description)}});
}

JsonDocument duration_property() {
  JsonDocument units = JsonDocument::object();
  for (std::string_view key : {"years", "months", "weeks", "days", "hours", "minutes", "seconds"})
    units.insert_or_assign(key, JsonDocument::object({{"type", "integer"}}));
  return JsonDocument::object(
      {{"type", "object"},
       {"description", "Signed components to add. Years/months are calendar-aware; the rest are exact elapsed units."},
       {"properties", std::move(units)},
       {"additionalProperties", false}});
}

}  // namespace

tool_api::ToolDefinition time_definition() {
  JsonDocument operations = JsonDocument::array();
  for (std::string_view name :
       {"now", "convert", "difference", "add", "date_info", "business_days", "add_business_days"})
    operations.push_back(std::string(name));
  constexpr std::string_view kEdge = "RFC 3339 timestamp for difference; YYYY-MM-DD for business_days";
  JsonDocument properties = JsonDocument::object(
      {{"operation",
        JsonDocument::object({{"type", "string"},
                              {"description",
                               "now needs no other field; convert/add use datetime; difference and business_days use "
                               "start/end; date_info optionally uses datetime; add_business_days uses a YYYY-MM-DD "
                               "datetime and amount"},
                              {"enum", std::move(operations)}})},
       {"timezone", text_property("IANA timezone such as Asia/Shanghai or America/New_York; defaults to this "
                                  "machine's local timezone")},
       {"datetime", text_property("RFC 3339 timestamp for convert/add; YYYY-MM-DD or RFC 3339 for date_info; "
                                  "YYYY-MM-DD for add_business_days")},
       {"start", text_property(kEdge)},
       {"end", text_property(kEdge)},
       {"duration", duration_property()},
       {"amount", JsonDocument::object(
                      {{"type", "integer"}, {"description", "Signed business-day count for add_business_days"}})}});
  JsonDocument required = JsonDocument::array();
  required.push_back("operation");
  return {"time",
          "Get the current time without putting a changing date in the system prompt; convert RFC 3339 timestamps "
          "between IANA timezones; calculate exact elapsed durations; add calendar years/months and exact "
          "weeks/days/time; inspect dates; and count or add business days. Use this whenever words such as today, "
          "now, tomorrow, elapsed, deadline, or timezone make the answer depend on the real clock.",
          JsonDocument::object({{"type", "object"},
                                {"properties", std::move(properties)},
                                {"required", std::move(required)},
                                {"additionalProperties", false}})};
}

tool_api::DeferredGuidance time_guidance() {
  return {
      "The system prompt deliberately contains no current date. Reach for this tool whenever the answer depends on "
      "now, today, a timezone, elapsed time, or a date range \u2014 never on a date you recall.",
      "Use IANA timezone names and RFC 3339 timestamps where the schema requests them.",
      {R"({"operation":"now","timezone":"Asia/Shanghai"})",
       R"({"operation":"difference","start":"2026-01-01T00:00:00+08:00","end":"2026-01-02T12:00:00+08:00"})"},
      {{R"({"operation":"now","timezone":"CST"})", "use an unambiguous IANA timezone"}},
  };
}

}  // namespace vantro::time_tools
