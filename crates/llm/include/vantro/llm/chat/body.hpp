#pragma once
// The chat-completions request body of every chat kind, and the message conversions under it.
//
// Keys keep their first-insertion order; inserting a key again replaces its value in place and no
// key is removed. The order: the request's params (ascending), the call's output cap ("max_tokens", or
// "max_completion_tokens" where the settings say so), the thinking writer's parameters,
// the kind's own keys, "model", "messages", "stream", "stream_options", "tools", "response_format".
// Nothing here fails: what cannot be sent is dropped or replaced and noted on the warnings.
//
// Messages: the system blocks make one leading system message; a model message becomes an
// assistant message (text, replayed reasoning, "tool_calls"); a user message's tool results become
// "tool" messages, followed by a user message of its other parts when it has any (or no parts at all).
//
// The body is written straight to text: a long session's messages never become a document tree.
// With a record of the messages written before (written_messages.hpp) only the changed ones are written.

#include <span>
#include <string>
#include <vector>

#include "vantro/llm/chat/dialect.hpp"
#include "vantro/llm/http.hpp"

namespace vantro::codec {
class JsonWriter;
}

namespace vantro::llm::chat {

class WrittenMessages;

// The compact JSON text of the body. With `written`, the messages its record of the request's session
// holds under the same revisions are taken from it (the same text and warnings) and the record is
// brought up to this request.
std::string write_chat_body(const ChatRequest& request, const ChatDialect& dialect, const DialectData& data,
                            const ClientSettings& settings, std::vector<std::string>& warnings,
                            WrittenMessages* written = nullptr);

// {"carrier": text, "value": any}: the replay value a chat stream records.
bool is_carrier_object(const Json& raw);

// The texts of the text parts joined with "\n\n".
std::string join_text_parts(std::span<const transcript::ContentPart> parts);
// {"role": "user", "content": text} when every part is text, else "content" is an array of items:
// text, an image (or its placeholder text); other parts are left out.
void write_chat_user_message(codec::JsonWriter& w, std::span<const transcript::ContentPart> parts,
                             std::optional<bool> vision, std::vector<std::string>& warnings);
Json chat_response_format(const ResponseFormat& format, std::vector<std::string>& warnings);
// DeepSeek takes {"type": "json_object"} only; a schema is dropped with a warning.
Json deepseek_response_format(const ResponseFormat& format, std::vector<std::string>& warnings);

// The kinds' own steps.
void openai_chat_own_steps(Json& body, const ChatRequest& request, const DialectData& data);
void openrouter_usage_include(Json& body, const ChatRequest& request, const DialectData& data);
void generic_extra_body(Json& body, const ChatRequest& request, const DialectData& data);

}  // namespace vantro::llm::chat
