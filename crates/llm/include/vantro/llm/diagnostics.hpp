#pragma once
// One ERROR log event per failed model call, with a summary of the request (counts, not content).

#include <string>
#include <string_view>

#include "vantro/llm/error.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm {

void log_request_failure(std::string_view phase, const ChatRequest& request, const LlmError& error);

// The compact JSON summary written into the event's `params` field (cut at 128 KiB).
std::string request_summary(const ChatRequest& request);

}  // namespace vantro::llm
