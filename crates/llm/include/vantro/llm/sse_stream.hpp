#pragma once
// The event stream of the native protocols that speak server-sent events: each event's data goes
// to the protocol's handler, the events it queued on the emitter are handed out after it, and at
// the end of the body the handler closes the answer. A handler error, a body failure or a decoding
// failure is the last item; nothing follows it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/events.hpp"
#include "vantro/llm/sse.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {

// The per-stream state and event handling of one protocol.
class SseHandler {
 public:
  virtual ~SseHandler() = default;
  // One event's data text, untrimmed. An error ends the stream; events queued by this call are
  // then not handed out.
  [[nodiscard]] virtual std::expected<void, LlmError> on_event(std::string_view data, Emitter& emitter) = 0;
  // The body ended: queue the final events and finish, or say why the answer is incomplete.
  virtual std::optional<LlmError> on_end(Emitter& emitter) = 0;
};

class SseProviderStream final : public ProviderStream {
 public:
  // `warnings` are the request's, kept ahead of the stream's own.
  SseProviderStream(ByteStreamPtr body, std::vector<std::string> warnings, std::unique_ptr<SseHandler> handler);

  std::optional<std::expected<ProviderEvent, LlmError>> next() override;
  const std::vector<std::string>& warnings() const { return emitter_.warnings(); }

 private:
  void pull();
  void fail(LlmError error);
  void take();

  SseStream sse_;
  Emitter emitter_;
  std::unique_ptr<SseHandler> handler_;
  std::vector<ProviderEvent> ready_;
  std::size_t pos_ = 0;
  std::optional<LlmError> error_;
  bool done_ = false;
};

// The JSON value of one event's data; data that is not JSON adds the warning
// "unparseable SSE data chunk (<n> bytes)" and gives nothing.
std::optional<Json> parse_event_data(std::string_view data, Emitter& emitter);

// The request's and the stream's warnings of a native SSE stream so far; empty for other streams.
std::vector<std::string> sse_stream_warnings(const ProviderStream& stream);

}  // namespace vantro::llm
