#pragma once
// The arguments of a recorded tool call as a later request replays them. A model can stream
// arguments that are not JSON (a cut answer, a broken fragment); they are replayed as {} and the
// change is written to the call's warnings and the log, never made silently.

#include <string>
#include <vector>

#include "vantro/transcript/content_part.hpp"
#include "vantro/llm/json.hpp"

namespace vantro::llm {

// The arguments as a JSON value: the parsed text, or {} for empty or blank text (no arguments) and,
// with a warning, for text that is not JSON.
Json replay_tool_arguments(const transcript::ToolCall& call, std::vector<std::string>& warnings);

// The same for bodies that carry the arguments as JSON text: the recorded text unchanged when it
// is JSON, else "{}" (with the warning when it was not blank).
std::string replay_tool_arguments_text(const transcript::ToolCall& call, std::vector<std::string>& warnings);

}  // namespace vantro::llm
