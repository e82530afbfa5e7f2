// The Responses client's send: body, URL, headers, the post, and the stream over the reply.

#include "vantro/llm/responses/client.hpp"

#include "vantro/codec/writer.hpp"
#include "vantro/llm/responses/body.hpp"

namespace vantro::llm::responses {

ResponsesClient::ResponsesClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                                 std::optional<std::uint64_t> max_output_tokens)
    : settings_(std::move(settings)), transport_(std::move(transport)), max_output_tokens_(max_output_tokens) {}

std::expected<ProviderStreamPtr, LlmError> ResponsesClient::stream(ChatRequest request, std::stop_token stop) {
  std::vector<std::string> warnings;
  const Json body = build_responses_body(request, *settings_, max_output_tokens_, warnings);
  HttpRequest http = json_request(join_endpoint(*settings_, "v1/responses"), codec::to_json(body));
  http = apply_extra_headers(apply_auth_header(std::move(http), *settings_, std::nullopt), *settings_);
  http.send_gate = request.send_gate;
  auto response = transport_->post_stream(std::move(http), std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return responses_event_stream(std::move(warnings), std::move(*response),
                                ToolIdGuard::for_request(request, tool_ids_.get()));
}

}  // namespace vantro::llm::responses
