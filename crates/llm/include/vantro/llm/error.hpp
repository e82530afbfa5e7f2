#pragma once
// The failure record of a model call, its classification and the masking of secrets in error texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::llm {

enum class LlmErrorKind : std::uint8_t {
  Auth = 0,
  RateLimit = 1,
  Quota = 2,
  Server = 3,
  Network = 4,
  BadRequest = 5,
  ContentPolicy = 6,
  Aborted = 7,
  ContextLengthExceeded = 8,
};

std::string_view kind_name(LlmErrorKind kind) noexcept;

struct ResponseHeaderInfo {
  std::optional<std::uint64_t> retry_after_ms;
  std::optional<std::string> request_id;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct LlmError {
  LlmErrorKind kind = LlmErrorKind::Server;
  bool retryable = false;
  std::optional<std::uint16_t> status;
  std::string message;
  std::optional<std::string> request_id;
  std::optional<std::uint64_t> retry_after_ms;

  // "{kind}: {message}"; the component's display text.
  std::string display() const;

  // Builds the error of a non-success HTTP answer: status table, masked and cut body, header facts,
  // then `classify_llm_error` on the raw body.
  static LlmError from_http(std::uint16_t status, std::string_view body, const ResponseHeaderInfo& info);

  // Shorthands for the errors the transport and stream layers make themselves.
  static LlmError network(std::string message, bool retryable);
  static LlmError server(std::string message);
  static LlmError bad_request(std::string message);
  static LlmError aborted();
};

ResponseHeaderInfo response_header_info(const HeaderList& headers);

// Delay in milliseconds named by one Retry-After value (seconds or an IMF-fixdate).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

LlmError classify_llm_error(LlmError error, std::string_view body);

// An error a server reported inside a stream: `message` with secrets masked and cut to 2000 bytes,
// kind Server refined by `classify_llm_error` on the whole payload, never retryable.
LlmError in_stream_error(std::string_view message, std::string_view payload);

// Replaces the values of secret-looking keys ("api_key": "...", token=..., Authorization: ...) with
// "<redacted>". The one redaction helper for error texts and logged summaries.
std::string redact_secrets(std::string_view text);

// Whether a JSON key or header name carries a secret ("Authorization", "x-api-key", "password",
// "token"; not "max_tokens"): its value is logged as "<redacted>".
bool is_secret_key_name(std::string_view name);
inline constexpr std::string_view kRedactedValue = "<redacted>";

// `error` with every whole occurrence of `secret` in its message replaced by "<redacted>": a server
// may echo the caller's key under a name that `redact_secrets` cannot know. A key shorter than eight
// bytes is masked only where no letter, digit, "_" or "-" touches it, so it does not mask parts of words.
LlmError mask_secret(LlmError error, std::string_view secret);

// Cuts `text` to at most `max_bytes`, at the last UTF-8 character boundary at or before that byte.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace vantro::llm
