#include "vantro/llm/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "vantro/common/ascii.hpp"
#include "limits.hpp"

namespace vantro::llm {
namespace {

constexpr std::array<std::string_view, 9> kKindNames = {"Auth",          "RateLimit", "Quota",
                                                        "Server",        "Network",   "BadRequest",
                                                        "ContentPolicy", "Aborted",   "ContextLengthExceeded"};

constexpr std::array<std::string_view, 12> kSecretKeys = {"authorization", "api_key",       "api-key",   "apikey",
                                                          "access_token",  "refresh_token", "id_token",  "token",
                                                          "secret",        "credential",    "signature", "password"};
constexpr std::string_view kRedacted = kRedactedValue;

constexpr std::array<std::string_view, 20> kContextPatterns = {"context_length_exceeded",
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
constexpr std::array<std::string_view, 8> kQuotaPatterns = {"insufficient_quota",
                                                            "insufficient quota",
                                                            "quota_exceeded",
                                                            "quota exceeded",
                                                            "exceeded your current quota",
                                                            "billing_hard_limit_reached",
                                                            "credit balance is too low",
                                                            "no remaining credit"};
constexpr std::array<std::string_view, 4> kPolicyPatterns = {"content_policy", "content policy", "content_filter",
                                                             "responsibleaipolicyviolation"};

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// A finite decimal number (optional sign) filling the whole text.
std::optional<double> parse_finite(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::uint64_t to_millis(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> parse_signed_field(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  y -= m <= 2 ? 1 : 0;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<__int128> parse_http_date(std::string_view text) {
  constexpr std::string_view kGmt = " GMT";
  if (!text.ends_with(kGmt)) return std::nullopt;
  text.remove_suffix(kGmt.size());
  const auto comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  text.remove_prefix(comma + 2);
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto space = text.find(' ');
    if (i < 3) {
      if (space == std::string_view::npos) return std::nullopt;
      fields[i] = text.substr(0, space);
      text.remove_prefix(space + 1);
    } else {
      fields[i] = text;
    }
  }
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(kMonths.begin(), kMonths.end(), fields[1]);
  if (month == kMonths.end()) return std::nullopt;
  std::string_view time = fields[3];
  std::array<std::string_view, 3> hms;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto colon = time.find(':');
    if (i < 2) {
      if (colon == std::string_view::npos) return std::nullopt;
      hms[i] = time.substr(0, colon);
      time.remove_prefix(colon + 1);
    } else {
      // Anything after the seconds is ignored.
      const auto stop = time.find_first_of(" :");
      hms[i] = time.substr(0, stop);
    }
  }
  const auto day = parse_signed_field(fields[0]);
  const auto year = parse_signed_field(fields[2]);
  const auto h = parse_signed_field(hms[0]);
  const auto m = parse_signed_field(hms[1]);
  const auto s = parse_signed_field(hms[2]);
  if (!day || !year || !h || !m || !s) return std::nullopt;
  const __int128 days = days_from_civil(*year, (month - kMonths.begin()) + 1, *day);
  return days * 86400 + static_cast<__int128>(*h) * 3600 + static_cast<__int128>(*m) * 60 + *s;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == '='; }

}  // namespace

std::string_view kind_name(LlmErrorKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("Server");
}

std::string LlmError::display() const {
  std::string out(kind_name(kind));
  out += ": ";
  out += message;
  return out;
}

LlmError LlmError::network(std::string message, bool retryable) {
  return LlmError{LlmErrorKind::Network, retryable, std::nullopt, std::move(message), std::nullopt, std::nullopt};
}

LlmError LlmError::server(std::string message) {
  return LlmError{LlmErrorKind::Server, false, std::nullopt, std::move(message), std::nullopt, std::nullopt};
}

LlmError LlmError::bad_request(std::string message) {
  return LlmError{LlmErrorKind::BadRequest, false, std::nullopt, std::move(message), std::nullopt, std::nullopt};
}

LlmError LlmError::aborted() {
  return LlmError{LlmErrorKind::Aborted, false, std::nullopt, "request cancelled", std::nullopt, std::nullopt};
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  value = common::trim_ascii_white_space(value);
  if (auto seconds = parse_finite(value)) return to_millis(*seconds * 1000.0);
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (now_s < 0) return std::nullopt;
  const __int128 delta = *date - now_s;
  if (delta <= 0) return 0;
  const __int128 ms = delta * 1000;
  if (ms > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  return parse_retry_after(value, std::chrono::system_clock::now());
}

ResponseHeaderInfo response_header_info(const HeaderList& headers) {
  static constexpr std::array<std::string_view, 7> kIdHeaders = {
      "x-request-id",      "request-id", "anthropic-request-id", "x-amzn-requestid", "x-amz-request-id",
      "x-goog-request-id", "cf-ray"};
  std::optional<std::uint64_t> retry_ms;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> request_id;
  std::size_t id_rank = kIdHeaders.size();
  for (const auto& [raw_name, value] : headers) {
    const std::string name = common::ascii_lower(raw_name);
    if (name == "retry-after-ms") {
      const auto ms = parse_finite(common::trim_ascii_white_space(value));
      retry_ms = ms ? std::optional<std::uint64_t>(to_millis(*ms)) : std::nullopt;
    } else if (name == "retry-after") {
      retry_after = parse_retry_after(value);
    } else if (!value.empty()) {
      const auto it = std::find(kIdHeaders.begin(), kIdHeaders.end(), name);
      const auto rank = static_cast<std::size_t>(it - kIdHeaders.begin());
      if (it != kIdHeaders.end() && rank < id_rank) {
        id_rank = rank;
        request_id = value;
      }
    }
  }
  return ResponseHeaderInfo{retry_ms ? retry_ms : retry_after, std::move(request_id)};
}

bool is_secret_key_name(std::string_view name) {
  const std::string lower = common::ascii_lower(name);
  // Short words name a secret only as the whole key; longer ones also inside one ("x-api-key").
  if (lower == "token" || lower == "signature") return true;
  for (std::string_view key : kSecretKeys) {
    if (key != "token" && key != "signature" && lower.find(key) != std::string::npos) return true;
  }
  return false;
}

std::string redact_secrets(std::string_view body) {
  const std::string lower = common::ascii_lower(body);
  if (!contains_any(lower, kSecretKeys)) return std::string(body);
  std::string out;
  out.reserve(body.size());
  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    bool matched = false;
    for (std::string_view key : kSecretKeys) {
      if (lower.compare(i, key.size(), key) != 0) continue;
      std::size_t j = i + key.size();
      if (j < n && body[j] == '"') ++j;
      bool assigns = false;
      std::size_t k = j;
      while (k < n && is_separator(body[k])) {
        assigns = assigns || body[k] == ':' || body[k] == '=';
        ++k;
      }
      if (!assigns || k >= n) continue;
      std::size_t value_start = k;
      std::size_t value_end = 0;
      if (body[k] == '"') {
        value_start = k + 1;
        value_end = std::min(body.find('"', value_start), n);
      } else {
        value_end = std::min(body.find_first_of("\r\n,&}", value_start), n);
      }
      if (value_end == value_start) continue;
      out.append(body.substr(i, value_start - i));
      out.append(kRedacted);
      i = value_end;
      matched = true;
      break;
    }
    if (!matched) out.push_back(body[i++]);
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

LlmError LlmError::from_http(std::uint16_t status, std::string_view body, const ResponseHeaderInfo& info) {
  LlmError error;
  switch (status) {
    case 400:
    case 404:
    case 405:
    case 409:
    case 413:
    case 422:
      error.kind = LlmErrorKind::BadRequest;
      error.retryable = false;
      break;
    case 401:
    case 403:
      error.kind = LlmErrorKind::Auth;
      error.retryable = false;
      break;
    case 402:
      // Payment required cannot change by waiting.
      error.kind = LlmErrorKind::Quota;
      error.retryable = false;
      break;
    case 408:
    case 429:
      error.kind = LlmErrorKind::RateLimit;
      error.retryable = true;
      break;
    default:
      error.kind = LlmErrorKind::Server;
      error.retryable = true;
      break;
  }
  const std::string masked = redact_secrets(body);
  error.status = status;
  error.message = "HTTP " + std::to_string(status) + ": ";
  error.message += cut_at_char_boundary(masked, kMaxErrorBodyBytes);
  error.request_id = info.request_id;
  error.retry_after_ms = info.retry_after_ms;
  return classify_llm_error(std::move(error), body);
}

LlmError classify_llm_error(LlmError error, std::string_view body) {
  const std::string lower = common::ascii_lower(body);
  if (contains_any(lower, kContextPatterns)) {
    error.kind = LlmErrorKind::ContextLengthExceeded;
    error.retryable = false;
    return error;
  }
  if (error.kind == LlmErrorKind::RateLimit && contains_any(lower, kQuotaPatterns)) {
    error.kind = LlmErrorKind::Quota;
    error.retryable = false;
    return error;
  }
  if (contains_any(lower, kPolicyPatterns)) {
    error.kind = LlmErrorKind::ContentPolicy;
    error.retryable = false;
  }
  return error;
}

LlmError mask_secret(LlmError error, std::string_view secret) {
  if (secret.empty()) return error;
  // A short key is masked only where it stands alone, so that it does not cut ordinary words apart.
  const bool whole_words = secret.size() < 8;
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  std::string& text = error.message;
  for (auto at = text.find(secret); at != std::string::npos;) {
    const std::size_t end = at + secret.size();
    const bool alone = (at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]));
    if (whole_words && !alone) {
      at = text.find(secret, at + 1);
      continue;
    }
    text.replace(at, secret.size(), kRedactedValue);
    at = text.find(secret, at + kRedactedValue.size());
  }
  return error;
}

LlmError in_stream_error(std::string_view message, std::string_view payload) {
  // The text reaches the user and the log: secrets the server echoed are masked, a flood is cut.
  std::string text(cut_at_char_boundary(redact_secrets(message), kMaxErrorTextBytes));
  LlmError out = classify_llm_error(LlmError::server(std::move(text)), payload);
  out.retryable = false;
  return out;
}

}  // namespace vantro::llm
