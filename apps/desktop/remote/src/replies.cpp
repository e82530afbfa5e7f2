// The client's own error envelopes and the shared reply helpers.
#include "replies.hpp"

namespace vantro::desktop::remote {

using transcript::ApiError;

ApiError daemon_request_error(std::string_view step, std::string_view text) {
  ApiError e =
      ApiError::unavailable("daemon_unavailable", "远程 daemon " + std::string(step) + " 失败：" + std::string(text));
  e.message = std::move(e.message).with_arg("step", std::string(step)).with_arg("detail", std::string(text));
  return e;
}

ApiError daemon_http_error(long status) {
  ApiError e = ApiError::unavailable("daemon_http_error", "daemon 返回 HTTP " + status_text(status));
  e.message = std::move(e.message).with_arg("status", status_text(status));
  return e;
}

std::vector<std::string> auth_headers(const std::optional<std::string>& token) {
  if (!token) return {};
  return {"Authorization: Bearer " + *token};
}

bool path_segment_safe(std::string_view id) {
  constexpr std::size_t kLongest = 128;
  if (id.empty() || id.size() > kLongest) return false;
  for (const char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_null_body(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const auto last = body.find_last_not_of(" \t\r\n");
  return body.substr(first, last - first + 1) == "null";
}

std::string fallback_text(const ApiError& error) { return error.message.fallback; }

}  // namespace vantro::desktop::remote
