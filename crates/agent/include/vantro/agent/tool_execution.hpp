#pragma once
// One tool call of a model answer, from the name the model asked for to the result the model reads:
// lookup, before-hook, schema check, approval, working directory, checkpoints, execution under the
// time budget, status mapping and after-hook. A failing call never fails the round.

#include <optional>
#include <string>
#include <string_view>

#include "vantro/transcript/content_part.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/tool_api/registry/tool_registry.hpp"
#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::agent {

// None when the arguments are acceptable, else the message. A schema that is empty or not an object
// accepts anything; one that does not compile is logged and accepts anything.
std::optional<std::string> check_tool_args(const tool_api::Tool& tool, std::string_view args);
// The same with the schema `registry` compiled once for its own tools.
std::optional<std::string> check_tool_args(const tool_api::ToolRegistry& registry, const tool_api::Tool& tool,
                                           std::string_view args);

// The error result of a tool that threw; `message` is the thrown text, none for anything else.
tool_api::ToolOutput tool_panic_text(std::string_view call_name, const std::optional<std::string>& message);

// Runs the call and returns its one result; the outcome byte is its status. Never fails. With a round, the
// call's start is stored in it right before the tool runs, and a call whose start cannot be stored is not run.
tool_api::ToolOutput execute_tool_call(const RoundInput& input, const transcript::ToolCall& call,
                                       const std::optional<common::RoundId>& round = std::nullopt);

}  // namespace vantro::agent
