#pragma once
// The chat-completions request body of every chat kind, and the message conversions under it.
//
// Keys keep their first-insertion order; inserting a key again replaces its value in place and no
// key is removed. The order: the request's params (ascending), the thinking writer's parameters,
// the kind's own keys, "model", "messages", "stream", "stream_options", "tools", "response_format".
// Nothing here fails: what cannot be sent is dropped or replaced and noted on the warnings.
//
// Messages: the system blocks make one leading system message; a model message becomes an
// assistant message (text, replayed reasoning, "tool_calls"); a user message's tool results become
// "tool" messages, followed by a user message of its other parts when it has any (or no parts at all).

#include <span>
#include <string>
#include <vector>

#include "vantro/llm/chat/dialect.hpp"
#include "vantro/llm/http.hpp"

namespace vantro::llm::chat {

Json build_chat_body(const ChatRequest& request, const ChatDialect& dialect, const DialectData& data,
                     const ClientSettings& settings, std::vector<std::string>& warnings);

// One {"type": "function", "function": {name, description, parameters}} per declaration.
Json chat_tools_json(std::span<const ProviderTool> tools);

// Writes a carrier object's value ({"carrier": key, "value": any}) under its key; any other value
// does nothing.
void replay_reasoning_carrier(Json& message, const Json& raw);
// {"carrier": text, "value": any}: the replay value a chat stream records.
bool is_carrier_object(const Json& raw);

// The texts of the text parts joined with "\n\n".
std::string join_text_parts(std::span<const core::ContentPart> parts);
// {"role": "user", "content": text} when every part is text, else "content" is an array of items.
Json chat_user_message(std::span<const core::ContentPart> parts, std::optional<bool> vision,
                       std::vector<std::string>& warnings);
// The content item of one part: text, an image (or its placeholder text), or nothing.
std::optional<Json> chat_user_part(const core::ContentPart& part, std::optional<bool> vision,
                                   std::vector<std::string>& warnings);
Json chat_response_format(const ResponseFormat& format, std::vector<std::string>& warnings);
// DeepSeek takes {"type": "json_object"} only; a schema is dropped with a warning.
Json deepseek_response_format(const ResponseFormat& format, std::vector<std::string>& warnings);

// The kinds' own steps.
void openai_chat_own_steps(Json& body, const ChatRequest& request, const DialectData& data);
void openrouter_usage_include(Json& body, const ChatRequest& request, const DialectData& data);
void generic_extra_body(Json& body, const ChatRequest& request, const DialectData& data);

}  // namespace vantro::llm::chat
