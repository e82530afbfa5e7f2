#pragma once
// The Gemini streaming content-generation body.
//
// Keys keep their first-insertion order; inserting a key again replaces its value in place. The
// body: "generationConfig" (the request's params ascending, "maxOutputTokens", "thinkingConfig",
// the response format), "systemInstruction", "contents", "tools". Turns of one role in a row are
// merged; a user message's tool results go first in its turn as function responses. Thought
// signatures ({"thoughtSignature": text} replay values) go back on the parts they came with;
// replay values of other dialects are dropped with a warning. Nothing here fails: what cannot be
// sent is dropped or replaced and noted on the warnings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/llm/http.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm::gemini {

// `max_output_tokens` is the model's limit: the default of "maxOutputTokens" and the cap of a
// thinking budget.
Json build_gemini_body(const ChatRequest& request, const ClientSettings& settings,
                       std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings);

// The "thinkingConfig" object of the request on this model, or nothing. `max_output_tokens` is the
// limit the body sends; a budget that would not leave room for the answer is capped with a warning.
std::optional<Json> gemini_thinking_config(const ThinkingIntent& intent, const config::ThinkingCapability& capability,
                                           std::optional<std::uint64_t> max_output_tokens,
                                           std::vector<std::string>& warnings);

// {"name", "description", "parameters"}; no "parameters" when the schema converts to nothing.
Json gemini_tool_declaration(const ProviderTool& tool);

}  // namespace vantro::llm::gemini
