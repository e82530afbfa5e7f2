#pragma once
// One HTTP GET for the updater, through libcurl: the body is handed over piece by piece as it arrives.
// Every request has a connect limit and an idle-read limit; `total_limit` bounds the whole transfer where
// it is not a download, and `max_bytes` bounds what is accepted.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::desktop {

struct HttpGetOptions {
  std::chrono::seconds connect_limit{10};
  std::chrono::seconds idle_limit{30};
  std::optional<std::chrono::seconds> total_limit{};
  std::uint64_t max_bytes = 0;  // 0: no bound
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length{};  // as the server announced it
};

// `on_head` runs once, before the first piece (also for an empty body); `on_piece` once per piece. Either
// may return a text to stop the transfer, which then fails with that text. Otherwise fails with the
// transport's text (connection, time limit) or "response larger than N bytes".
[[nodiscard]] std::expected<HttpHead, std::string> http_get(
    const std::string& url, const HttpGetOptions& options,
    const std::function<std::optional<std::string>(const HttpHead&)>& on_head,
    const std::function<std::optional<std::string>(std::string_view)>& on_piece);

}  // namespace vantro::desktop
