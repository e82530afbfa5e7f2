#pragma once
// Decoding of one streamed chat-completions chunk into the stream's emitter: error objects, usage,
// the first choice's finish reason and delta (reasoning by the dialect's source, content through
// the optional think-tag splitter, tool-call fragments by index).

#include <expected>
#include <optional>
#include <string_view>

#include "vantro/llm/chat/dialect.hpp"
#include "vantro/llm/emitter.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/llm/think_tags.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace vantro::llm::chat {

// The state of one streamed answer, made when the stream starts.
struct ChatStreamState {
  Emitter emitter;
  std::optional<ThinkTagSplitter> splitter;
  StopReason stop = StopReason::Stop;
  Json details = Json::object();  // merged reasoning_details of the answer
  bool details_pending = false;   // merged but not yet stored on the reasoning block
  ToolIdGuard ids;
};

// Handles one event's data text (untrimmed). Data that is not JSON adds the warning
// "unparseable SSE data chunk (<n> bytes)" and succeeds; an "error" object fails with a
// classified, never retryable `LlmError`. A string finish reason marks the answer's end as seen.
[[nodiscard]] std::expected<void, LlmError> handle_chat_chunk(std::string_view payload, const ChatDialect& dialect,
                                                              const DialectData& data, ChatStreamState& state);

// The end of the body: the splitter's tail, the merged details, made-up ids for named calls without
// one, Stop promoted to ToolCalls when a call was named, then the finish. An answer whose end was
// never seen ("[DONE]" or a finish reason) gives the error instead of the finish.
std::optional<LlmError> end_chat_stream(ChatStreamState& state);

// Merges a delta's "reasoning_details" fragments into the accumulator by "index" ("text" and
// "data" strings are concatenated, other keys replaced) and returns the carrier object
// {"carrier": "reasoning_details", "value": the merged array}; nullopt when the delta has no such
// array. An index beyond the merged length plus a small slack is appended, not placed, so one
// fragment cannot make the array huge.
std::optional<Json> merge_reasoning_details(Json& accumulator, const Json& delta);

}  // namespace vantro::llm::chat
