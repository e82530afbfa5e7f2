#pragma once
// The Responses request body.
//
// Key order: the request's params (ascending), "reasoning", "prompt_cache_key", "instructions",
// "input", "model", "stream", "store" (always false), "include", "max_output_tokens" (unless params
// set it), "tools", "text". Reasoning is replayed only through its encrypted content, since nothing
// is stored with the vendor; function calls carry their item ids back. Nothing here fails: what
// cannot be sent is noted on the warnings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantro/llm/http.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm::responses {

Json build_responses_body(const ChatRequest& request, const ClientSettings& settings,
                          std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings);

// {"type": "function", "name", "description", "parameters"} per declaration, schemas unchanged.
Json responses_tools_json(std::span<const ProviderTool> tools);

// One part of a user message: "input_text", "input_image" (or its placeholder text), or nothing.
std::optional<Json> responses_input_part(const transcript::ContentPart& part, std::optional<bool> vision,
                                         std::vector<std::string>& warnings);

}  // namespace vantro::llm::responses
