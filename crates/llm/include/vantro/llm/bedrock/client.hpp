#pragma once
// The Bedrock Converse client: posts the body to "<base>/model/<model>/converse-stream" (the model
// percent-encoded, so ":" travels as "%3A"), signed with SigV4 for the service "bedrock" in the
// client's region; the provider's extra headers follow the signature and are not signed. The
// answer is a binary event stream. One attempt, no retry; the client never changes after
// construction and is shared without locks.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/credential/credential_store.hpp"
#include "vantro/llm/bedrock/eventstream.hpp"
#include "vantro/llm/emitter.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/session_tool_ids.hpp"
#include "vantro/llm/tool_ids.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm::bedrock {

// Seconds since 1970 (UTC); injectable so that a signature can be recomputed in tests.
using Clock = std::function<std::int64_t()>;
std::int64_t system_seconds();

class BedrockClient final : public ModelProvider {
 public:
  BedrockClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                std::string region, credential::AwsCredentials credentials,
                std::optional<std::uint64_t> max_output_tokens, Clock clock = system_seconds);

  // The transport's error unchanged when the post fails (a refused signature included).
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

 private:
  std::shared_ptr<const ClientSettings> settings_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<SessionToolIds> tool_ids_ = std::make_unique<SessionToolIds>();
  std::string region_;
  credential::AwsCredentials credentials_;
  std::optional<std::uint64_t> max_output_tokens_;
  Clock clock_;
};

// The state of one streamed answer.
struct BedrockStreamState {
  BedrockStreamState(Emitter start, ToolIdGuard guard) : emitter(std::move(start)), ids(std::move(guard)) {}

  Emitter emitter;
  ToolIdGuard ids;
  std::optional<Usage> usage;  // the last metadata report; queued at the end of the body
  std::string reasoning_text;
  std::string signature;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> block_map;  // content block index -> call index
  std::uint32_t tools = 0;
  bool reasoning_open = false;
  StopReason stop = StopReason::Stop;
};

// Handles one decoded message. An exception message fails with a classified, never retryable
// error ("<exception type>: <payload>"); a payload that is not JSON adds the warning
// "unparseable eventstream payload (<n> bytes)". messageStop sets the stop reason and marks the
// answer's end as seen.
[[nodiscard]] std::expected<void, LlmError> handle_bedrock_event(const EventStreamMessage& message,
                                                                 BedrockStreamState& state);

// The Converse stop reasons: end_turn and stop_sequence Stop, tool_use ToolCalls, max_tokens
// Length, content_filtered and guardrail_intervened ContentFilter, any other Other.
StopReason bedrock_stop_reason(std::string_view text) noexcept;

// Frames decoded as they arrive, each message to `handle_bedrock_event`, the queued events after
// each. A bad frame (impossible lengths, a checksum that does not match) ends the stream with an
// error. At the end of the body: the last usage and the finish; a body that ended before
// messageStop fails instead, and bytes of a cut frame after it add "eventstream ended mid-frame".
ProviderStreamPtr bedrock_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids);

// The request's and the stream's warnings of a Bedrock stream so far; empty for any other stream.
std::vector<std::string> bedrock_stream_warnings(const ProviderStream& stream);

}  // namespace vantro::llm::bedrock
