// The provider factory: default endpoints, client settings and the client of each kind.

#include "vantro/llm/factory.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/bedrock/client.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/decorators.hpp"
#include "vantro/llm/gemini/client.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/responses/client.hpp"

namespace vantro::llm {
namespace {

NameValueList sorted_pairs(const std::map<std::string, std::string>& map) {
  return NameValueList(map.begin(), map.end());
}

constexpr std::string_view kBedrockNeedsAws = "sdk: bedrock 需要 region ＋ AWS 凭据；它不吃 Bearer token";

LlmError config_error(std::string message) { return LlmError::bad_request(std::move(message)); }

// The region becomes part of the endpoint's host name and of the signing scope: letters, digits and
// "-" only, so that no "/", "@", "?", "." or control character can move the request to another host.
bool plain_region(std::string_view region) {
  return !region.empty() && std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

LlmError not_available(ProviderKind kind) {
  return config_error(fmt::format("sdk: {} client is not available in this build", provider_kind_name(kind)));
}

template <class Client>
std::expected<ModelProviderPtr, LlmError> as_provider(std::expected<std::shared_ptr<Client>, LlmError> client) {
  if (!client) return std::unexpected(std::move(client.error()));
  return ModelProviderPtr(std::move(*client));
}

// A native client: the shared settings, the transport and the model's output limit.
template <class Client>
std::expected<ModelProviderPtr, LlmError> native(ClientSpec spec, std::shared_ptr<Transport> transport) {
  return std::make_shared<Client>(std::make_shared<const ClientSettings>(std::move(spec.settings)),
                                  std::move(transport), spec.max_output_tokens);
}

}  // namespace

ProviderKind provider_kind_of(config::Sdk sdk) noexcept {
  // The two enumerations list the kinds in the same order.
  return static_cast<ProviderKind>(static_cast<std::uint8_t>(sdk));
}

std::optional<std::string> default_base_url(ProviderKind kind, std::string_view aws_region) {
  switch (kind) {
    case ProviderKind::OpenAiGeneric:
    case ProviderKind::QwenLocal: return std::nullopt;
    // The chat path is joined straight under the root, so the chat kind's root carries "/v1";
    // the Responses path carries its own "v1/".
    case ProviderKind::OpenAiChat: return "https://api.openai.com/v1";
    case ProviderKind::OpenAiResponses: return "https://api.openai.com";
    case ProviderKind::DeepSeek: return "https://api.deepseek.com";
    case ProviderKind::Glm: return "https://open.bigmodel.cn/api/paas/v4";
    case ProviderKind::DashScope: return "https://dashscope.aliyuncs.com/compatible-mode/v1";
    case ProviderKind::OpenRouter: return "https://openrouter.ai/api/v1";
    case ProviderKind::Fireworks: return "https://api.fireworks.ai/inference/v1";
    case ProviderKind::Anthropic: return "https://api.anthropic.com";
    case ProviderKind::Gemini: return "https://generativelanguage.googleapis.com";
    case ProviderKind::Bedrock:
      return fmt::format("https://bedrock-runtime.{}.amazonaws.com", aws_region.empty() ? "us-east-1" : aws_region);
  }
  return std::nullopt;
}

std::expected<ModelProviderPtr, LlmError> build_client(ProviderKind kind, ClientSpec spec,
                                                       std::shared_ptr<Transport> transport) {
  // Only the chat kinds read the model's output limit from the settings; the native ones take it below.
  spec.settings.chat_output_limit = spec.max_output_tokens;
  // One case per kind; a native client that is not part of this build answers "not available".
  switch (kind) {
    case ProviderKind::OpenAiGeneric:
      return chat::ChatClient::make_generic(spec.dialect.value_or(config::GenericOpenAiDialect{}),
                                            std::move(spec.settings), std::move(transport));
    case ProviderKind::OpenAiChat:
    case ProviderKind::DeepSeek:
    case ProviderKind::Glm:
    case ProviderKind::DashScope:
    case ProviderKind::QwenLocal:
    case ProviderKind::OpenRouter:
    case ProviderKind::Fireworks:
      return as_provider(chat::ChatClient::make(kind, std::move(spec.settings), std::move(transport)));
    case ProviderKind::OpenAiResponses:
      return native<responses::ResponsesClient>(std::move(spec), std::move(transport));
    case ProviderKind::Anthropic: return native<anthropic::AnthropicClient>(std::move(spec), std::move(transport));
    case ProviderKind::Gemini: return native<gemini::GeminiClient>(std::move(spec), std::move(transport));
    case ProviderKind::Bedrock: {
      if (!spec.settings.aws || spec.settings.aws->region.empty())
        return std::unexpected(config_error(std::string(kBedrockNeedsAws)));
      if (!plain_region(spec.settings.aws->region))
        return std::unexpected(config_error("sdk: bedrock region may hold only letters, digits and '-'"));
      credential::AwsCredentials aws = *spec.settings.aws;
      return std::make_shared<bedrock::BedrockClient>(std::make_shared<const ClientSettings>(std::move(spec.settings)),
                                                      std::move(transport), aws.region, aws, spec.max_output_tokens);
    }
  }
  return std::unexpected(not_available(kind));
}

std::expected<ModelProviderPtr, LlmError> build_provider(ProviderKind kind, ClientSpec spec,
                                                         std::shared_ptr<Transport> transport) {
  std::string key = spec.settings.api_key.value_or("");
  // A key among the wiring's headers is masked like the provider's own: the whole value, and the token
  // after a scheme word ("Bearer sk-..."), which is what a server echoes.
  std::vector<std::string> header_secrets;
  for (const auto& [name, value] : spec.settings.headers) {
    if (!is_credential_header(name) || value.empty()) continue;
    header_secrets.push_back(value);
    if (const auto space = value.rfind(' '); space != std::string::npos && space + 1 < value.size())
      header_secrets.push_back(value.substr(space + 1));
  }
  auto client = build_client(kind, std::move(spec), std::move(transport));
  if (!client) return client;
  // Innermost, so that the failure logs and retries only ever see the masked text.
  ModelProviderPtr masked = mask_key_in_errors(std::move(*client), std::move(key));
  for (auto& secret : header_secrets) masked = mask_key_in_errors(std::move(masked), std::move(secret));
  return wrap_provider(std::move(masked), 2);
}

std::expected<ModelProviderPtr, LlmError> build_model_provider(const config::ResolvedModel& model,
                                                               std::optional<std::string> key,
                                                               std::optional<credential::AwsCredentials> aws,
                                                               std::shared_ptr<Transport> transport) {
  const ProviderKind kind = provider_kind_of(model.kind.sdk);
  if (kind == ProviderKind::Bedrock && !aws) return std::unexpected(config_error(std::string(kBedrockNeedsAws)));
  std::optional<std::string> base = model.base_url;
  if (!base) base = default_base_url(kind, aws ? std::string_view(aws->region) : std::string_view("us-east-1"));
  if (!base || base->empty())
    return std::unexpected(
        config_error(fmt::format("sdk: {} 没有默认端点，必须在配置里给 base_url", provider_kind_name(kind))));

  ClientSpec spec;
  spec.settings.base_url = std::move(*base);
  if (key && !key->empty()) spec.settings.api_key = std::move(key);
  spec.settings.auth_header = model.wiring.auth_header;
  spec.settings.query = sorted_pairs(model.wiring.query);
  spec.settings.headers = sorted_pairs(model.wiring.headers);
  spec.settings.thinking = model.thinking;
  spec.settings.vision = model.vision;
  spec.settings.max_completion_tokens = model.max_completion_tokens;
  spec.settings.plain_http_private_network = model.plain_http_private_network;
  if (kind == ProviderKind::Bedrock) spec.settings.aws = std::move(aws);
  spec.dialect = model.kind.dialect;
  spec.max_output_tokens = model.max_output_tokens;
  return build_provider(kind, std::move(spec), std::move(transport));
}

}  // namespace vantro::llm
