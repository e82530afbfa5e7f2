#pragma once
// The Gemini client: posts the body to "<base>/v1beta/models/<model>:streamGenerateContent?alt=sse"
// (the model percent-encoded as one path segment) with the key in "x-goog-api-key" (or the
// wiring's header, raw, no "Bearer"), then the provider's extra headers; one attempt, no retry.
// The client never changes after construction and is shared without locks.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/session_tool_ids.hpp"
#include "vantro/llm/tool_ids.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm::gemini {

class GeminiClient final : public ModelProvider {
 public:
  GeminiClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
               std::optional<std::uint64_t> max_output_tokens);

  // The transport's error unchanged when the post fails.
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

 private:
  std::shared_ptr<const ClientSettings> settings_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<SessionToolIds> tool_ids_ = std::make_unique<SessionToolIds>();
  std::optional<std::uint64_t> max_output_tokens_;
};

// The state of one streamed answer besides its emitter.
struct GeminiStreamState {
  ToolIdGuard ids;
  std::uint32_t calls = 0;  // function calls so far; the next call's index
  StopReason stop = StopReason::Stop;
  std::optional<Usage> usage;  // the last report; queued at the end of the body
};

// Handles one event's data text. Text that is not JSON adds the warning "unparseable SSE data chunk
// (<n> bytes)"; an "error" member fails with a classified, never retryable error. Reads the usage
// and the first candidate: its finish reason (which marks the answer's end as seen) and its parts
// (text, thoughts, whole function calls with made-up ids, thought signatures as replay values).
[[nodiscard]] std::expected<void, LlmError> handle_gemini_chunk(std::string_view payload, Emitter& emitter,
                                                                GeminiStreamState& state);

// The Gemini finish reasons; "MALFORMED_FUNCTION_CALL" (Other) adds its warning.
StopReason gemini_stop_reason(std::string_view finish_reason, Emitter& emitter);

// Server-sent events, each event's data to `handle_gemini_chunk`, the queued events after each. At
// the end of the body: the last usage, Stop promoted to ToolCalls when a call was named, and the
// finish; a body that ended before any finish reason fails instead.
ProviderStreamPtr gemini_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids);

}  // namespace vantro::llm::gemini
