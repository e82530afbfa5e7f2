// The Gemini client's send and the event stream of one answer.

#include "vantro/llm/gemini/client.hpp"

#include "vantro/codec/writer.hpp"
#include "vantro/llm/gemini/body.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm::gemini {
namespace {

class GeminiHandler final : public SseHandler {
 public:
  explicit GeminiHandler(ToolIdGuard ids) : state_{std::move(ids), 0, StopReason::Stop, std::nullopt} {}

  std::expected<void, LlmError> on_event(std::string_view data, Emitter& emitter) override {
    return handle_gemini_chunk(data, emitter, state_);
  }

  std::optional<LlmError> on_end(Emitter& emitter) override {
    if (state_.usage) emitter.push_event(std::move(*state_.usage));
    if (state_.stop == StopReason::Stop && emitter.has_named_tool_call()) state_.stop = StopReason::ToolCalls;
    return emitter.finish_checked(state_.stop);
  }

 private:
  GeminiStreamState state_;
};

}  // namespace

ProviderStreamPtr gemini_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids) {
  return std::make_unique<SseProviderStream>(std::move(body), std::move(warnings),
                                             std::make_unique<GeminiHandler>(std::move(ids)));
}

GeminiClient::GeminiClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                           std::optional<std::uint64_t> max_output_tokens)
    : settings_(std::move(settings)), transport_(std::move(transport)), max_output_tokens_(max_output_tokens) {}

std::expected<ProviderStreamPtr, LlmError> GeminiClient::stream(ChatRequest request, std::stop_token stop) {
  std::vector<std::string> warnings;
  const Json body = build_gemini_body(request, *settings_, max_output_tokens_, warnings);
  // The model is one path segment: "/", "?" or "#" in it must not change the request target.
  const std::string path = "v1beta/models/" + percent_encode(request.model) + ":streamGenerateContent?alt=sse";
  HttpRequest http = json_request(join_endpoint(*settings_, path), codec::to_json(body));
  http = apply_extra_headers(apply_auth_header(std::move(http), *settings_, "x-goog-api-key"), *settings_);
  http.send_gate = request.send_gate;
  auto response = transport_->post_stream(std::move(http), std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return gemini_event_stream(std::move(warnings), std::move(*response),
                             ToolIdGuard::for_request(request, tool_ids_.get()));
}

}  // namespace vantro::llm::gemini
