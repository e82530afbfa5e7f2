// Texts of loop failures and their error envelopes.
#include "vantro/agent/loop_error.hpp"

#include <array>

#include "vantro/common/overloaded.hpp"

namespace vantro::agent {

namespace {

struct ProviderRow {
  std::string_view code;
  std::string_view fallback;
  transcript::ErrorCategory category;
};

// In LlmErrorKind order.
constexpr std::array<ProviderRow, 9> kProviderTable{{
    {"llm_auth_failed", "Model provider authentication failed", transcript::ErrorCategory::PermissionDenied},
    {"llm_rate_limited", "The model provider is rate limiting requests", transcript::ErrorCategory::Unavailable},
    {"llm_quota_exhausted", "The model provider quota is exhausted", transcript::ErrorCategory::Unavailable},
    {"llm_server_unavailable", "The model provider is temporarily unavailable", transcript::ErrorCategory::Unavailable},
    {"llm_network_failed", "Could not reach the model provider", transcript::ErrorCategory::Unavailable},
    {"llm_request_invalid", "The model provider rejected the request", transcript::ErrorCategory::InvalidArgument},
    {"llm_content_blocked", "The model provider blocked this content", transcript::ErrorCategory::PermissionDenied},
    {"llm_aborted", "The model request was interrupted", transcript::ErrorCategory::Unavailable},
    {"llm_context_too_long", "The conversation exceeds the model context window",
     transcript::ErrorCategory::InvalidArgument},
}};

transcript::ApiError fixed(std::string_view code, std::string_view fallback, std::string cause) {
  transcript::ApiError e;
  e.code = std::string(code);
  e.category = transcript::ErrorCategory::Internal;
  e.message = transcript::LocalizedMessage::make("error." + std::string(code), std::string(fallback));
  e.cause_text = std::move(cause);
  return e;
}

transcript::ApiError from_llm(const llm::LlmError& failure) {
  const ProviderRow& row = kProviderTable.at(static_cast<std::size_t>(failure.kind));
  transcript::ApiError e;
  e.code = std::string(row.code);
  e.category = row.category;
  e.message = transcript::LocalizedMessage::make("error." + e.code, std::string(row.fallback));
  if (!failure.retryable) {
    e.retry = transcript::retry_policy::Never{};
  } else if (failure.retry_after_ms) {
    e.retry = transcript::retry_policy::After{*failure.retry_after_ms};
  } else {
    e.retry = transcript::retry_policy::Immediate{};
  }
  std::string diagnostic = failure.display();
  e.cause_text = diagnostic;
  e = std::move(e).with_detail_string("diagnostic", std::move(diagnostic));
  if (failure.status) e = std::move(e).with_detail_number("status", *failure.status);
  if (failure.request_id) e = std::move(e).with_detail_string("request_id", *failure.request_id);
  return e;
}

}  // namespace

LoopError::Variant LoopError::from_transcript(transcript::CoreError e) {
  switch (e.kind) {
    case transcript::CoreError::Kind::ContextCorrupt: return ContextCorrupt{std::move(e.text)};
    case transcript::CoreError::Kind::InvalidState: return InvalidState{std::move(e.text)};
    case transcript::CoreError::Kind::Object: return Objects{objects::ObjectError::Backend{std::move(e.text)}};
    case transcript::CoreError::Kind::Storage: break;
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

transcript::ApiError api_error_from(const LoopError& error) {
  return std::visit(common::Overloaded{
                        [](const LoopError::Llm& e) { return from_llm(e.error); },
                        [](const LoopError::Tool& e) {
                          return fixed("tool_execution_failed", "Tool execution failed", e.error.message());
                        },
                        [](const LoopError::ContextCorrupt& e) {
                          return fixed("context_corrupt", "Stored conversation context is corrupt", e.text);
                        },
                        [](const LoopError::InvalidState& e) {
                          return transcript::ApiError::invalid_argument("core_invalid_state", e.text);
                        },
                        [](const LoopError::Store& e) {
                          if (auto full = e.error.full_disk_path())
                            return transcript::ApiError::disk_full(std::move(*full));
                          return transcript::ApiError::internal(e.text.value_or(e.error.message()));
                        },
                        [](const LoopError::Objects& e) {
                          if (auto full = e.error.full_disk_path())
                            return transcript::ApiError::disk_full(std::move(*full));
                          return transcript::ApiError::internal(e.error);
                        },
                        [](const LoopError::Json& e) { return transcript::ApiError::internal(e.error); },
                    },
                    error.value);
}

}  // namespace vantro::agent
