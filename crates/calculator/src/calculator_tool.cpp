// The calculator tool: reads the call, announces it on the progress stream, lets run_operation answer,
// and replies with the answer as indented JSON, its trace and one display.

#include <algorithm>

#include "unicode.hpp"
#include "vantro/calculator/dispatch.hpp"
#include "vantro/calculator/tool.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::calculator {

using codec::JsonDocument;
using tool_api::OutputStream;
using tool_api::ToolOutput;

namespace {

std::optional<TraceLevel> trace_level(const std::optional<std::string>& text) {
  if (!text || *text == "summary") return TraceLevel::summary;
  if (*text == "none") return TraceLevel::none;
  if (*text == "detailed") return TraceLevel::detailed;
  return std::nullopt;
}

std::string progress_subject(const Args& args) {
  if (args.expression) return args.operation + " expression " + quoted_literal(*args.expression);
  if (args.values) return args.operation + " over " + std::to_string(args.values->size()) + " value(s)";
  if (args.x && args.y)
    return args.operation + " over " + std::to_string(std::min(args.x->size(), args.y->size())) + " paired value(s)";
  return args.operation;
}

void progress(const tool_api::ToolContext& context, std::string_view stage, std::string_view detail) {
  context.emit(OutputStream::Progress, std::string(stage) + " · " + std::string(detail) + "\n");
}

class CalculatorTool final : public tool_api::BuiltinTool {
 public:
  CalculatorTool() : BuiltinTool("calculator") {}

  tool_api::ToolDefinition definition() const override { return calculator_definition(); }
  std::optional<tool_api::DeferredGuidance> guidance() const override { return calculator_guidance(); }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args_guided<Args>(arguments, calculator_guidance());
    if (!args) return std::unexpected(std::move(args.error()));
    const auto level = trace_level(args->trace);
    if (!level)
      return ToolOutput::failed("unknown trace level " + quoted_literal(*args->trace) +
                                "; expected none, summary, or detailed");
    const bool traced = *level != TraceLevel::none;
    if (traced) progress(context, "Normalize", progress_subject(*args));
    auto answer = run_operation(std::move(*args));
    if (!answer) {
      if (traced) progress(context, "Failed", answer.error());
      return ToolOutput::failed(std::move(answer.error()));
    }
    if (traced) {
      JsonDocument steps = trace_steps(*answer, *level);
      for (const JsonDocument& step : steps.as_array()) {
        const JsonDocument* detail = step.find("detail");
        if (detail == nullptr || !detail->is_string()) continue;
        const JsonDocument* stage = step.find("stage");
        progress(context, stage != nullptr && stage->is_string() ? stage->as_string() : "Step", detail->as_string());
      }
      answer->insert_or_assign("trace", std::move(steps));
    }
    return ToolOutput::from_string(codec::to_json_pretty(*answer)).push_display(calculator_display(*answer));
  }
};

}  // namespace

tool_api::ToolList calculator_tools() { return {std::make_shared<CalculatorTool>()}; }

}  // namespace vantro::calculator
