#pragma once
// The Anthropic Messages client: posts the body to "<base>/v1/messages" with "anthropic-version",
// the "anthropic-beta" feature list, the credential ("x-api-key" unless the wiring names another
// header) and the wiring's extra headers, in that order; one attempt, no retry. The reply's events
// drive the stream: thinking blocks with their signatures (kept as the replay value), text,
// tool-use blocks numbered in the order they start, usage merged over the stream and reported
// once at its end. A reply that ends before "message_stop" fails instead of passing for complete.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/session_tool_ids.hpp"
#include "vantro/llm/tool_ids.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm::anthropic {

class AnthropicClient final : public ModelProvider {
 public:
  AnthropicClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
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

// The "anthropic-beta" value: fine-grained tool streaming always, interleaved thinking for a
// thinking model, the extended cache lifetime when a cache hint asks for an hour or more.
std::string anthropic_beta(const ChatRequest& request, const ClientSettings& settings);

StopReason anthropic_stop_reason(std::string_view text) noexcept;

// The state of one streamed answer.
struct AnthropicStreamState {
  explicit AnthropicStreamState(ToolIdGuard guard) : ids(std::move(guard)) {}
  enum class Block : std::uint8_t { None, Thinking, Text, ToolUse };
  std::string thinking;
  std::string signature;
  Json usage = Json::object();
  bool usage_seen = false;
  Block block = Block::None;
  StopReason stop = StopReason::Stop;
  std::uint32_t tool_counter = 0;
  std::uint32_t current_tool = 0;
  std::map<std::uint64_t, std::uint32_t> tool_blocks;  // block index of each tool_use -> its call
  ToolIdGuard ids;
};

// One event's data text. Data that is not JSON adds "unparseable SSE data chunk (<n> bytes)"; an
// "error" event fails with a classified, never retryable error.
[[nodiscard]] std::expected<void, LlmError> anthropic_event(std::string_view data, Emitter& emitter,
                                                            AnthropicStreamState& state);
// Copies every key of a usage object into the state's (a later value replaces in place).
void anthropic_usage_merge(AnthropicStreamState& state, const Json& usage);
// The usage event of the merged object, once; nothing when no usage was seen.
std::optional<ProviderEvent> anthropic_usage_finish(AnthropicStreamState& state);

ProviderStreamPtr anthropic_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids);

}  // namespace vantro::llm::anthropic
