#pragma once
// The reply rules every exchange with the daemon shares: a 2xx body is the expected record, any other
// status carries the daemon's ApiError or becomes "daemon_http_error"; and the client's own errors.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/wire_traits.hpp"
#include "vantro/desktop/remote/http_client.hpp"
#include "vantro/engine/operations.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::desktop::remote {

// "远程 daemon <step> 失败：<text>", code "daemon_unavailable", with arguments step and detail for the page's words.
transcript::ApiError daemon_request_error(std::string_view step, std::string_view text);
// "daemon 返回 HTTP <status>", code "daemon_http_error", with argument status.
transcript::ApiError daemon_http_error(long status);

// The Authorization header when there is a token.
std::vector<std::string> auth_headers(const std::optional<std::string>& token);

// Whether an identifier from the daemon or the page may stand as one segment of a request path: letters,
// digits, '-' and '_' only, so that it can address no other path ("..", "/", "?", "#", '%' and the like).
bool path_segment_safe(std::string_view id);

// Whether the text is the JSON literal null with nothing but white space around it.
bool is_null_body(std::string_view body);

template <class R>
engine::Reply<R> response_json(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) {
    auto error = codec::read_json<transcript::ApiError>(response.body);
    if (error) return std::unexpected(std::move(*error));
    return std::unexpected(daemon_http_error(response.status));
  }
  if constexpr (std::is_void_v<R>) {
    if (is_null_body(response.body)) return {};
    return std::unexpected(daemon_request_error("response_json", "expected null"));
  } else if constexpr (!daemon_wire::has_wire<R>) {
    return std::unexpected(daemon_request_error("response_json", "this build has no JSON reader for the reply"));
  } else {
    auto value = codec::read_json<R>(response.body);
    if (!value) return std::unexpected(daemon_request_error("response_json", value.error().message()));
    return std::move(*value);
  }
}

// An upload or pairing failure's text: the error's message fallback.
std::string fallback_text(const transcript::ApiError& error);

}  // namespace vantro::desktop::remote
