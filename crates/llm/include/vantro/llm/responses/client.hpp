#pragma once
// The Responses client: posts the body to "<base>/v1/responses" with the credential (Bearer
// unless the wiring names another header) and the wiring's extra headers; one attempt, no retry.
// The reply's events drive the stream: text, reasoning (its encrypted content kept as the replay
// value), function calls whose argument deltas are routed by item id, usage and the stop reason
// of the completion event. A reply that ends before its completion event fails instead of passing
// for complete.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/session_tool_ids.hpp"
#include "vantro/llm/tool_ids.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm::responses {

class ResponsesClient final : public ModelProvider {
 public:
  ResponsesClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                  std::optional<std::uint64_t> max_output_tokens);

  // The transport's error unchanged when the post fails; the body's warnings then are dropped.
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

 private:
  std::shared_ptr<const ClientSettings> settings_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<SessionToolIds> tool_ids_ = std::make_unique<SessionToolIds>();
  std::optional<std::uint64_t> max_output_tokens_;
};

// The state of one streamed answer.
struct ResponsesStreamState {
  explicit ResponsesStreamState(ToolIdGuard guard) : ids(std::move(guard)) {}
  std::optional<ProviderEvent> pending_usage;
  std::vector<std::pair<std::string, std::uint32_t>> items;  // function-call item id -> call index
  std::uint32_t call_counter = 0;
  StopReason stop = StopReason::Stop;
  ToolIdGuard ids;

  std::optional<std::uint32_t> index_of_item(std::string_view id) const;
};

// One event's data text. Data that is not JSON adds "unparseable SSE data chunk (<n> bytes)";
// "error" and "response.failed" fail with a classified, never retryable error.
[[nodiscard]] std::expected<void, LlmError> responses_event(std::string_view data, Emitter& emitter,
                                                            ResponsesStreamState& state);

ProviderStreamPtr responses_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids);

}  // namespace vantro::llm::responses
