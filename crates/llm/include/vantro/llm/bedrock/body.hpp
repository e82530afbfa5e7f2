#pragma once
// The Bedrock Converse streaming body.
//
// Keys keep their insertion order: "inferenceConfig" (the request's params ascending, then
// "maxTokens", raised to leave the answer room after a thinking budget but never past the model's
// limit), "additionalModelRequestFields" (thinking), "system", "messages", "toolConfig". Messages
// strictly alternate: turns of one role in a row merge, and tool results stand first in their user
// message. At most three cache points (tools, system, latest user message). Tool-use ids are
// sanitised to the vendor's alphabet without two ids ever meeting. What Converse cannot carry
// (a structured-output request, replay values of other dialects) is dropped with a warning; the
// builder never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/llm/http.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm::bedrock {

Json build_bedrock_body(const ChatRequest& request, const ClientSettings& settings,
                        std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings);

}  // namespace vantro::llm::bedrock
