// Texts of loop failures and their error envelopes.
#include "vantro/agent/loop_error.hpp"

#include <array>

#include "vantro/common/overloaded.hpp"

namespace vantro::core {

namespace {

struct ProviderRow {
  std::string_view code;
  std::string_view fallback;
  ErrorCategory category;
};

// In LlmErrorKind order.
constexpr std::array<ProviderRow, 9> kProviderTable{{
    {"llm_auth_failed", "Model provider authentication failed", ErrorCategory::PermissionDenied},
    {"llm_rate_limited", "The model provider is rate limiting requests", ErrorCategory::Unavailable},
    {"llm_quota_exhausted", "The model provider quota is exhausted", ErrorCategory::Unavailable},
    {"llm_server_unavailable", "The model provider is temporarily unavailable", ErrorCategory::Unavailable},
    {"llm_network_failed", "Could not reach the model provider", ErrorCategory::Unavailable},
    {"llm_request_invalid", "The model provider rejected the request", ErrorCategory::InvalidArgument},
    {"llm_content_blocked", "The model provider blocked this content", ErrorCategory::PermissionDenied},
    {"llm_aborted", "The model request was interrupted", ErrorCategory::Unavailable},
    {"llm_context_too_long", "The conversation exceeds the model context window", ErrorCategory::InvalidArgument},
}};

ApiError fixed(std::string_view code, std::string_view fallback, std::string cause) {
  ApiError e;
  e.code = std::string(code);
  e.category = ErrorCategory::Internal;
  e.message = LocalizedMessage::make("error." + std::string(code), std::string(fallback));
  e.cause_text = std::move(cause);
  return e;
}

ApiError from_llm(const llm::LlmError& failure) {
  const ProviderRow& row = kProviderTable.at(static_cast<std::size_t>(failure.kind));
  ApiError e;
  e.code = std::string(row.code);
  e.category = row.category;
  e.message = LocalizedMessage::make("error." + e.code, std::string(row.fallback));
  if (!failure.retryable) {
    e.retry = retry_policy::Never{};
  } else if (failure.retry_after_ms) {
    e.retry = retry_policy::After{*failure.retry_after_ms};
  } else {
    e.retry = retry_policy::Immediate{};
  }
  std::string diagnostic = failure.display();
  e.cause_text = diagnostic;
  e = std::move(e).with_detail_string("diagnostic", std::move(diagnostic));
  if (failure.status) e = std::move(e).with_detail_number("status", *failure.status);
  if (failure.request_id) e = std::move(e).with_detail_string("request_id", *failure.request_id);
  return e;
}

}  // namespace

LoopError::Variant LoopError::from_transcript(CoreError e) {
  switch (e.kind) {
    case CoreError::Kind::ContextCorrupt: return ContextCorrupt{std::move(e.text)};
    case CoreError::Kind::InvalidState: return InvalidState{std::move(e.text)};
    case CoreError::Kind::Object: return Objects{objects::ObjectError::Backend{std::move(e.text)}};
    case CoreError::Kind::Storage: break;
  }
  return Store{store::StoreError::corrupt(e.text), std::move(e.text)};
}

std::string LoopError::message() const {
  return std::visit(common::Overloaded{
                        [](const Store& e) { return e.text.value_or(e.error.message()); },
                        [](const Objects& e) { return e.error.message(); },
                        [](const Json& e) { return e.error.message(); },
                        [](const Llm& e) { return e.error.display(); },
                        [](const Tool& e) { return e.error.message(); },
                        [](const ContextCorrupt& e) { return "corrupt history: " + e.text; },
                        [](const InvalidState& e) { return e.text; },
                    },
                    value);
}

ApiError api_error_from(const LoopError& error) {
  return std::visit(
      common::Overloaded{
          [](const LoopError::Llm& e) { return from_llm(e.error); },
          [](const LoopError::Tool& e) {
            return fixed("tool_execution_failed", "Tool execution failed", e.error.message());
          },
          [](const LoopError::ContextCorrupt& e) {
            return fixed("context_corrupt", "Stored conversation context is corrupt", e.text);
          },
          [](const LoopError::InvalidState& e) { return ApiError::invalid_argument("core_invalid_state", e.text); },
          [](const LoopError::Store& e) { return ApiError::internal(e.text.value_or(e.error.message())); },
          [](const LoopError::Objects& e) { return ApiError::internal(e.error); },
          [](const LoopError::Json& e) { return ApiError::internal(e.error); },
      },
      error.value);
}

}  // namespace vantro::core
