// The Anthropic client's send: body, URL, headers, the post, and the stream over the reply.

#include "vantro/llm/anthropic/client.hpp"

#include "vantro/codec/writer.hpp"
#include "vantro/llm/anthropic/body.hpp"

namespace vantro::llm::anthropic {

AnthropicClient::AnthropicClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                                 std::optional<std::uint64_t> max_output_tokens)
    : settings_(std::move(settings)), transport_(std::move(transport)), max_output_tokens_(max_output_tokens) {}

std::string anthropic_beta(const ChatRequest& request, const ClientSettings& settings) {
  std::string beta = "fine-grained-tool-streaming-2025-05-14";
  if (settings.thinking.supported) beta += ",interleaved-thinking-2025-05-14";
  const auto& cache = request.cache;
  const bool hinted = cache.tools || cache.system || cache.messages != CacheMessages::None;
  if (hinted && cache.ttl_seconds && *cache.ttl_seconds >= 3600) beta += ",extended-cache-ttl-2025-04-11";
  return beta;
}

std::expected<ProviderStreamPtr, LlmError> AnthropicClient::stream(ChatRequest request, std::stop_token stop) {
  std::vector<std::string> warnings;
  const Json body = build_anthropic_body(request, *settings_, max_output_tokens_, warnings);
  HttpRequest http = json_request(join_endpoint(*settings_, "v1/messages"), codec::to_json(body));
  http.header("anthropic-version", "2023-06-01");
  http.header("anthropic-beta", anthropic_beta(request, *settings_));
  http = apply_extra_headers(apply_auth_header(std::move(http), *settings_, "x-api-key"), *settings_);
  http.send_gate = request.send_gate;
  auto response = transport_->post_stream(std::move(http), std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return anthropic_event_stream(std::move(warnings), std::move(*response),
                                ToolIdGuard::for_request(request, tool_ids_.get()));
}

}  // namespace vantro::llm::anthropic
