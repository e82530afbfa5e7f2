#include "vantro/llm/decorators.hpp"

#include "vantro/llm/diagnostics.hpp"

namespace vantro::llm {
namespace {

// Passes every item on; an error item is logged first.
class DiagnosedStream final : public ProviderStream {
 public:
  DiagnosedStream(ProviderStreamPtr inner, ChatRequest request)
      : inner_(std::move(inner)), request_(std::move(request)) {}

  std::optional<std::expected<ProviderEvent, LlmError>> next() override {
    auto item = inner_->next();
    if (item && !*item) log_request_failure("stream", request_, item->error());
    return item;
  }
  bool at_hand() override { return inner_->at_hand(); }

 private:
  ProviderStreamPtr inner_;
  ChatRequest request_;
};

class KeyMaskedStream final : public ProviderStream {
 public:
  KeyMaskedStream(ProviderStreamPtr inner, std::shared_ptr<const std::string> key)
      : inner_(std::move(inner)), key_(std::move(key)) {}

  std::optional<std::expected<ProviderEvent, LlmError>> next() override {
    auto item = inner_->next();
    if (item && !*item) return std::unexpected(mask_secret(std::move(item->error()), *key_));
    return item;
  }
  bool at_hand() override { return inner_->at_hand(); }

 private:
  ProviderStreamPtr inner_;
  std::shared_ptr<const std::string> key_;
};

class KeyMaskingProvider final : public ModelProvider {
 public:
  KeyMaskingProvider(ModelProviderPtr inner, std::string key)
      : inner_(std::move(inner)), key_(std::make_shared<const std::string>(std::move(key))) {}

  std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request, std::stop_token stop) override {
    auto result = inner_->stream(std::move(request), std::move(stop));
    if (!result) return std::unexpected(mask_secret(std::move(result.error()), *key_));
    return std::make_unique<KeyMaskedStream>(std::move(*result), key_);
  }

 private:
  ModelProviderPtr inner_;
  std::shared_ptr<const std::string> key_;
};

}  // namespace

ModelProviderPtr mask_key_in_errors(ModelProviderPtr client, std::string key) {
  return std::make_shared<KeyMaskingProvider>(std::move(client), std::move(key));
}

std::expected<ProviderStreamPtr, LlmError> stream_with_retry(ModelProvider& inner, const ChatRequest& request,
                                                             const RetryPolicy& policy, std::stop_token stop) {
  std::function<std::expected<ProviderStreamPtr, LlmError>()> attempt = [&] { return inner.stream(request, stop); };
  return retry_with_backoff(attempt, policy, stop);
}

std::expected<ProviderStreamPtr, LlmError> RetryingProvider::stream(ChatRequest request, std::stop_token stop) {
  return stream_with_retry(*inner_, request, policy_, std::move(stop));
}

std::expected<ProviderStreamPtr, LlmError> DiagnosticProvider::stream(ChatRequest request, std::stop_token stop) {
  auto result = inner_->stream(request, std::move(stop));
  if (!result) {
    // A gate that said no is the caller's own failure, told by the caller.
    if (!request.send_gate || !request.send_gate->refused()) log_request_failure("handshake", request, result.error());
    return result;
  }
  return std::make_unique<DiagnosedStream>(std::move(*result), std::move(request));
}

ModelProviderPtr wrap_provider(ModelProviderPtr client, unsigned max_retries, RetryPolicy policy) {
  policy.max_retries = max_retries;
  auto retrying = std::make_shared<RetryingProvider>(std::move(client), std::move(policy));
  return std::make_shared<DiagnosticProvider>(std::move(retrying));
}

}  // namespace vantro::llm
