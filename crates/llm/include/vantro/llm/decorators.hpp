#pragma once
// The two decorators every provider is wrapped in: retry of the connection phase and failure logs.

#include <memory>
#include <string>

#include "vantro/llm/provider.hpp"
#include "vantro/llm/retry.hpp"

namespace vantro::llm {

// The body of RetryingProvider::stream: repeats a retryable connection failure with back-off.
[[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream_with_retry(ModelProvider& inner,
                                                                           const ChatRequest& request,
                                                                           const RetryPolicy& policy,
                                                                           std::stop_token stop);

class RetryingProvider final : public ModelProvider {
 public:
  RetryingProvider(ModelProviderPtr inner, RetryPolicy policy) : inner_(std::move(inner)), policy_(std::move(policy)) {}
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

 private:
  ModelProviderPtr inner_;
  RetryPolicy policy_;
};

// Logs a diagnostic record of the request for every failure: "handshake" when no stream started,
// "stream" for an error inside the stream.
class DiagnosticProvider final : public ModelProvider {
 public:
  explicit DiagnosticProvider(ModelProviderPtr inner) : inner_(std::move(inner)) {}
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

 private:
  ModelProviderPtr inner_;
};

// The client with `key` masked in every error it reports, before the connection phase and inside
// the stream (see `mask_secret`).
ModelProviderPtr mask_key_in_errors(ModelProviderPtr client, std::string key);

// The client wrapped first in RetryingProvider (at most `max_retries`), then in DiagnosticProvider.
ModelProviderPtr wrap_provider(ModelProviderPtr client, unsigned max_retries, RetryPolicy policy = {});

}  // namespace vantro::llm
