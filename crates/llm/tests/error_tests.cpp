#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "vantro/llm/error.hpp"

namespace vantro::llm {
namespace {

struct StatusCase {
  std::uint16_t status;
  std::string body;
  LlmErrorKind kind;
  bool retryable;
};

TEST(LlmErrorFromHttp, StatusAndBodyClassification) {
  const std::vector<StatusCase> cases = {
      {400, "bad", LlmErrorKind::BadRequest, false},
      {404, "", LlmErrorKind::BadRequest, false},
      {405, "", LlmErrorKind::BadRequest, false},
      {409, "", LlmErrorKind::BadRequest, false},
      {413, "", LlmErrorKind::BadRequest, false},
      {422, "", LlmErrorKind::BadRequest, false},
      {401, "", LlmErrorKind::Auth, false},
      {403, "", LlmErrorKind::Auth, false},
      {408, "", LlmErrorKind::RateLimit, true},
      {429, "slow down", LlmErrorKind::RateLimit, true},
      {402, "", LlmErrorKind::Quota, false},
      {410, "", LlmErrorKind::Server, true},
      {500, "", LlmErrorKind::Server, true},
      {502, "", LlmErrorKind::Server, true},
      {429, "You exceeded your current quota", LlmErrorKind::Quota, false},
      {503, "You exceeded your current quota", LlmErrorKind::Server, true},
      {400, "This model's maximum context length is 8192", LlmErrorKind::ContextLengthExceeded, false},
      {413, "REQUEST ENTITY TOO LARGE", LlmErrorKind::ContextLengthExceeded, false},
      {429, "prompt is too long; insufficient_quota", LlmErrorKind::ContextLengthExceeded, false},
      {401, "{\"code\":\"content_filter\"}", LlmErrorKind::ContentPolicy, false},
      {500, "ResponsibleAIPolicyViolation", LlmErrorKind::ContentPolicy, false},
  };
  for (const auto& c : cases) {
    const LlmError e = LlmError::from_http(c.status, c.body, {});
    EXPECT_EQ(e.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(e.retryable, c.retryable) << c.status << " " << c.body;
    EXPECT_EQ(e.status, c.status);
  }
}

TEST(LlmErrorFromHttp, EveryPatternOfTheTablesIsFound) {
  const std::vector<std::string> context = {"context_length_exceeded",
                                            "context length exceeded",
                                            "maximum context length",
                                            "reduce the length of the messages",
                                            "input is too long",
                                            "prompt is too long",
                                            "too many tokens",
                                            "exceeds the maximum number of tokens",
                                            "request_too_large",
                                            "exceeds the context window",
                                            "tokens in request more than max tokens allowed",
                                            "maximum prompt length is",
                                            "exceeds the available context size",
                                            "greater than the context length",
                                            "exceeded model token limit",
                                            "request entity too large",
                                            "context length is only",
                                            "model_context_window_exceeded",
                                            "context window exceeds limit",
                                            "exceeds the limit of"};
  const std::vector<std::string> quota = {"insufficient_quota",
                                          "insufficient quota",
                                          "quota_exceeded",
                                          "quota exceeded",
                                          "exceeded your current quota",
                                          "billing_hard_limit_reached",
                                          "credit balance is too low",
                                          "no remaining credit"};
  const std::vector<std::string> policy = {"content_policy", "content policy", "content_filter",
                                           "responsibleaipolicyviolation"};
  for (const auto& p : context)
    EXPECT_EQ(LlmError::from_http(500, "x " + p + " y", {}).kind, LlmErrorKind::ContextLengthExceeded) << p;
  for (const auto& p : quota) {
    EXPECT_EQ(LlmError::from_http(429, p, {}).kind, LlmErrorKind::Quota) << p;
    EXPECT_EQ(LlmError::from_http(400, p, {}).kind, LlmErrorKind::BadRequest) << p;
  }
  for (const auto& p : policy) EXPECT_EQ(LlmError::from_http(400, p, {}).kind, LlmErrorKind::ContentPolicy) << p;
}

TEST(LlmErrorFromHttp, MessageDisplayAndHeaderFacts) {
  ResponseHeaderInfo info{1500, std::string("req-1")};
  const LlmError e = LlmError::from_http(429, "slow", info);
  EXPECT_EQ(e.message, "HTTP 429: slow");
  EXPECT_EQ(e.display(), "RateLimit: HTTP 429: slow");
  EXPECT_EQ(e.retry_after_ms, 1500u);
  EXPECT_EQ(e.request_id, "req-1");
  EXPECT_EQ(LlmError::from_http(400, "", {}).display(), "BadRequest: HTTP 400: ");
}

TEST(LlmErrorFromHttp, LongBodyIsCutOnACharacterBoundary) {
  std::string body(1999, 'a');
  body += "\xC3\xA9";  // a two-byte character straddling byte 2000
  body += std::string(1000, 'b');
  const LlmError e = LlmError::from_http(500, body, {});
  EXPECT_EQ(e.message, "HTTP 500: " + std::string(1999, 'a'));
}

TEST(RedactSecrets, MasksValuesOfSecretKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"api_key": "sk-123", "x": 1})", R"({"api_key": "<redacted>", "x": 1})"},
      {R"({"API_KEY":"sk-123"})", R"({"API_KEY":"<redacted>"})"},
      {R"({"max_tokens": 100})", R"({"max_tokens": 100})"},
      {"the token expired", "the token expired"},
      {"a=1&token=abc&b=2", "a=1&token=<redacted>&b=2"},
      {"Authorization: Bearer sk-abc\nnext", "Authorization: <redacted>\nnext"},
      {R"({"password": ""})", R"({"password": ""})"},
      {R"({"secret": "open-ended)", R"({"secret": "<redacted>)"},
      {"no secrets here", "no secrets here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secrets(in), out) << in;
}

TEST(LlmErrorFromHttp, MessageIsMaskedButClassifiedOnTheRawBody) {
  const LlmError e = LlmError::from_http(401, R"({"error":"bad api_key: sk-live-1"})", {});
  // An unquoted value runs to the next , & } or line end, closing quote included.
  EXPECT_EQ(e.message, R"(HTTP 401: {"error":"bad api_key: <redacted>})");
  EXPECT_EQ(e.kind, LlmErrorKind::Auth);
}

TEST(MaskSecret, LongKeysEverywhereShortKeysAsWholeWords) {
  struct Case {
    std::string secret;
    std::string message;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"sk-live-123456", "bad key sk-live-123456x", "bad key <redacted>x"},
      {"k3y", "Incorrect API key provided: k3y. The k3yboard", "Incorrect API key provided: <redacted>. The k3yboard"},
      {"abc", R"({"key":"abc","abcd":1,"x_abc":2})", R"({"key":"<redacted>","abcd":1,"x_abc":2})"},
      {"abc", "abc", "<redacted>"},
      {"", "nothing to mask", "nothing to mask"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_secret(LlmError::server(c.message), c.secret).message, c.masked) << c.message;
}

TEST(ParseRetryAfter, SecondsAndDates) {
  using namespace std::chrono;
  const auto now = sys_days{year{2026} / 12 / 16} + hours{12};
  EXPECT_EQ(parse_retry_after("2", now), 2000u);
  EXPECT_EQ(parse_retry_after(" 1.5 ", now), 1500u);
  EXPECT_EQ(parse_retry_after("-5", now), 0u);
  EXPECT_EQ(parse_retry_after("1e30", now), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_retry_after("soon", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("inf", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 16 Dec 2026 12:00:10 GMT", now), 10000u);
  EXPECT_EQ(parse_retry_after("Wed, 16 Dec 2026 11:00:00 GMT", now), 0u);
  EXPECT_EQ(parse_retry_after("Thu, 17 Dec 2026 12:00:00 GMT", now), 86400000u);
  EXPECT_EQ(parse_retry_after("Wed, 16 dec 2026 12:00:10 GMT", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("16 Dec 2026 12:00:10 GMT", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 16 Dec 2026 12:00:10 UTC", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 16 Dec 2026 12:0x:10 GMT", now), std::nullopt);
}

TEST(ResponseHeaderInfo, DelaysAndRequestIds) {
  EXPECT_EQ(response_header_info({{"Retry-After", "2"}, {"retry-after-ms", "1500"}}).retry_after_ms, 1500u);
  EXPECT_EQ(response_header_info({{"retry-after", "2"}}).retry_after_ms, 2000u);
  EXPECT_EQ(response_header_info({{"retry-after-ms", "100"}, {"retry-after-ms", "x"}}).retry_after_ms, std::nullopt);
  EXPECT_EQ(response_header_info({{"retry-after", "x"}, {"retry-after", "3"}}).retry_after_ms, 3000u);
  EXPECT_EQ(response_header_info({{"CF-Ray", "ray"}, {"X-Request-Id", "xr"}}).request_id, "xr");
  EXPECT_EQ(response_header_info({{"x-request-id", "xr"}, {"cf-ray", "ray"}}).request_id, "xr");
  EXPECT_EQ(response_header_info({{"x-request-id", ""}, {"cf-ray", "ray"}}).request_id, "ray");
  EXPECT_EQ(response_header_info({{"request-id", "a"}, {"request-id", "b"}}).request_id, "a");
  EXPECT_EQ(response_header_info({}).request_id, std::nullopt);
}

}  // namespace
}  // namespace vantro::llm
