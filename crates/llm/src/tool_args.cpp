#include "vantro/llm/tool_args.hpp"

#include <fmt/format.h>

#include "vantro/codec/parse.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::llm {
namespace {

constexpr std::string_view kToolArgsLogTarget = "vantro::llm::tool_args";

// Parses the arguments; nullopt for blank text, and a warning for text that is not JSON.
std::optional<Json> parse_or_warn(const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  if (common::is_unicode_blank(call.args)) return std::nullopt;
  Json value;
  codec::RecordReadError error;
  if (codec::parse_json(call.args, value, error)) return value;
  std::string note = fmt::format("tool call {} ({}) has arguments that are not JSON ({}); replayed as {{}}", call.name,
                                 call.id, error.message());
  telemetry::log(telemetry::Level::warn, kToolArgsLogTarget, note, {{"tool", call.name}, {"call_id", call.id}});
  warnings.push_back(std::move(note));
  return std::nullopt;
}

}  // namespace

Json replay_tool_arguments(const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  auto value = parse_or_warn(call, warnings);
  return value ? std::move(*value) : Json::object();
}

std::string replay_tool_arguments_text(const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  return parse_or_warn(call, warnings) ? call.args : std::string("{}");
}

}  // namespace vantro::llm
