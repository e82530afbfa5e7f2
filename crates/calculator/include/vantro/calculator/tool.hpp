#pragma once
// The `calculator` tool: its definition and guidance, the trace of one call, the display beside the
// JSON answer, and the tool itself. The tool does no mathematics: run_operation answers every call.

#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::calculator {

enum class TraceLevel { none, summary, detailed };

// The model-facing definition, built afresh on every call; keys keep their order.
tool_api::ToolDefinition calculator_definition();
tool_api::DeferredGuidance calculator_guidance();

// The trace steps [{"stage", "detail"}] of a successful answer of run_operation, for summary or detailed.
codec::JsonDocument trace_steps(const codec::JsonDocument& answer, TraceLevel level);

// The text display of a successful answer: a headline, up to 16 step lines and LaTeX lines. Never fails:
// every missing or mistyped member has a fallback.
tool_api::ToolDisplay calculator_display(const codec::JsonDocument& answer);

// The calculator, alone: the tool family of the compute tools that this component makes.
tool_api::ToolList calculator_tools();

}  // namespace vantro::calculator
