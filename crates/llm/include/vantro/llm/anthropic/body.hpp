#pragma once
// The Anthropic Messages request body.
//
// Key order: the request's params (ascending), "thinking", "max_tokens", "system", "messages",
// "model", "stream", "tools", "output_config"; a key params already holds keeps its place and takes
// the builder's value. Thinking is adaptive ({"type": "adaptive"} plus an effort under
// "output_config") unless the model takes a bare budget; a budget never pushes "max_tokens" past
// the model's output limit. Consecutive turns of one role are merged and tool results lead their
// user turn. At most four blocks carry "cache_control" (tools, then system blocks, then the latest
// user message); further requests are dropped with a warning. Tool-use ids are made acceptable to
// the vendor (see ToolUseIds). Nothing here fails: what cannot be sent is noted on the warnings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/llm/http.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm::anthropic {

inline constexpr std::uint32_t kCacheBreakpoints = 4;

Json build_anthropic_body(const ChatRequest& request, const ClientSettings& settings,
                          std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings);

// One part of a user message: text, an image (or its placeholder text), or nothing.
std::optional<Json> anthropic_user_block(const transcript::ContentPart& part, std::optional<bool> vision,
                                         std::vector<std::string>& warnings);

}  // namespace vantro::llm::anthropic
