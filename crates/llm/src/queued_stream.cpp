#include "queued_stream.hpp"

#include <string>

namespace vantro::llm {

// Most bytes of a server's in-stream error kept in the error text.
constexpr std::size_t kErrorTextLimit = 2000;

LlmError in_stream_error(std::string_view message, std::string_view payload) {
  // The text reaches the user and the log: secrets the server echoed are masked, a flood is cut.
  std::string text(cut_at_char_boundary(redact_secrets(message), kErrorTextLimit));
  LlmError out = classify_llm_error(LlmError::server(std::move(text)), payload);
  out.retryable = false;
  return out;
}

LlmError error_member_failure(const Json& error, std::string_view payload) {
  const Json* message = error.is_object() ? error.find("message") : nullptr;
  if (message && message->is_string()) return in_stream_error(message->as_string(), payload);
  return in_stream_error(payload, payload);
}

}  // namespace vantro::llm
