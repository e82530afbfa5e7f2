// The time tool: reads the call, resolves the zone, checks the operation's fields and lets the calendar
// computations answer as compact JSON. Handled failures are failed outputs the model reads.

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/time_tools/calendar.hpp"
#include "vantro/time_tools/tool.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::time_tools {
namespace {

using tool_api::ToolOutput;
using tool_api::compute::time::Args;
using Op = tool_api::compute::time::TimeOperation;
using Answer = std::expected<codec::JsonDocument, std::string>;

// The text when present and not blank; used untrimmed.
std::expected<std::string_view, std::string> required_text(const std::optional<std::string>& text,
                                                           std::string_view name) {
  if (!text || common::is_unicode_blank(*text)) return std::unexpected(std::string(name) + " is required");
  return std::string_view(*text);
}

#define VT_NEED(var, expr) \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

Answer convert(const Args& args, const ZoneChoice& zone) {
  VT_NEED(text, required_text(args.datetime, "datetime"));
  VT_NEED(ts, read_rfc3339(*text));
  if (!zone.name) return std::unexpected(std::string("timezone is required for convert (for example `Asia/Shanghai`)"));
  return describe_instant(ts->instant, zone);
}

Answer difference(const Args& args, const ZoneChoice& zone) {
  VT_NEED(start, required_text(args.start, "start"));
  VT_NEED(end, required_text(args.end, "end"));
  return time_difference(*start, *end, zone);
}

Answer add(const Args& args, const ZoneChoice& zone) {
  VT_NEED(text, required_text(args.datetime, "datetime"));
  if (!args.duration) return std::unexpected(std::string("duration is required for add"));
  return add_duration(*text, *args.duration, zone);
}

Answer business_days(const Args& args) {
  VT_NEED(start, required_text(args.start, "start"));
  VT_NEED(end, required_text(args.end, "end"));
  return count_business_days(*start, *end);
}

Answer add_business_days(const Args& args) {
  VT_NEED(text, required_text(args.datetime, "datetime"));
  if (!args.amount) return std::unexpected(std::string("amount is required for add_business_days"));
  return shift_business_days(*text, *args.amount);
}

Answer answer(const Args& args) {
  VT_NEED(zone, resolve_zone(args.timezone));
  switch (args.operation) {
    case Op::now: return describe_instant(now_instant(), *zone);
    case Op::convert: return convert(args, *zone);
    case Op::difference: return difference(args, *zone);
    case Op::add: return add(args, *zone);
    case Op::date_info: return date_facts(args.datetime, *zone, now_instant());
    case Op::business_days: return business_days(args);
    case Op::add_business_days: return add_business_days(args);
  }
  return std::unexpected(std::string("unknown operation"));
}

class TimeTool final : public tool_api::BuiltinTool {
 public:
  TimeTool() : BuiltinTool("time") {}

  tool_api::ToolDefinition definition() const override { return time_definition(); }
  std::optional<tool_api::DeferredGuidance> guidance() const override { return time_guidance(); }

  tool_api::ToolResult execute(const tool_api::ToolContext&, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args_guided<Args>(arguments, time_guidance());
    if (!args) return std::unexpected(std::move(args.error()));
    auto result = answer(*args);
    if (!result) return ToolOutput::failed(std::move(result.error()));
    return ToolOutput::from_string(codec::to_json(*result));
  }
};

}  // namespace

tool_api::ToolList time_tools() { return {std::make_shared<TimeTool>()}; }

}  // namespace vantro::time_tools
