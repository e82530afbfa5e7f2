#pragma once
// The provider factory: one ready provider per configured provider and model, the client of its
// kind wrapped in retry (at most two) and failure diagnostics. Providers are cheap to build
// because the transport is shared.
//
// Failures are `LlmError`s of kind BadRequest whose message names the configuration fault: a kind
// without a default endpoint and no base_url, Bedrock without AWS credentials, or a kind whose
// client this build does not have.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/config/app_config.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {

ProviderKind provider_kind_of(config::Sdk sdk) noexcept;

// The vendor's public API root of a kind; for Bedrock the runtime endpoint of `aws_region`.
// Nothing for `OpenAiGeneric` and `QwenLocal`, which must be configured.
std::optional<std::string> default_base_url(ProviderKind kind, std::string_view aws_region = "us-east-1");

// What a client is built from besides the transport.
struct ClientSpec {
  ClientSettings settings;                              // base_url already filled in
  std::optional<config::GenericOpenAiDialect> dialect;  // `OpenAiGeneric` only
  std::optional<std::uint64_t> max_output_tokens;       // default output limit of the native clients
};

// The bare client of `kind` (no retry, no diagnostics).
[[nodiscard]] std::expected<ModelProviderPtr, LlmError> build_client(ProviderKind kind, ClientSpec spec,
                                                                     std::shared_ptr<Transport> transport);

// `build_client`, wrapped with two retries and diagnostics.
[[nodiscard]] std::expected<ModelProviderPtr, LlmError> build_provider(ProviderKind kind, ClientSpec spec,
                                                                       std::shared_ptr<Transport> transport);

// The provider of a resolved model: its base URL or the kind's default, its wiring, thinking
// capability, vision flag and output limit, the resolved key, and for Bedrock the AWS
// credentials (whose region also picks the default endpoint).
[[nodiscard]] std::expected<ModelProviderPtr, LlmError> build_model_provider(
    const config::ResolvedModel& model, std::optional<std::string> key, std::optional<credential::AwsCredentials> aws,
    std::shared_ptr<Transport> transport);

}  // namespace vantro::llm
