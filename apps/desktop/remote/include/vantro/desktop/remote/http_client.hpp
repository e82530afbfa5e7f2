#pragma once
// The one HTTP client of the remote engine (libcurl): a 10 s connect limit, redirects never followed, a
// shared connection pool, and for https a server trusted by the SHA-256 pin of its leaf certificate alone
// (the handshake signature is still checked by TLS, so only the holder of the pinned key passes).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::desktop::remote {

using CertificatePin = std::array<unsigned char, 32>;

// 64 hex digits of the leaf's SHA-256, colons anywhere ignored.
[[nodiscard]] std::expected<CertificatePin, std::string> parse_certificate_pin(std::string_view text);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers{};  // "Name: value"
  std::optional<std::string> body{};
  // The whole exchange; zero: none (a stream).
  std::chrono::milliseconds timeout{0};
  // Until the response head has arrived; zero: none.
  std::chrono::milliseconds head_timeout{0};
  // Once the head is in, the longest silence before the connection counts as dead; zero: none.
  std::chrono::milliseconds idle_timeout{0};
  // Given the final status once the head is complete; false ends the exchange there (not an error).
  std::function<bool(long status)> on_head{};
  // Each piece of the body, instead of collecting it; false ends the exchange there (not an error).
  std::function<bool(std::string_view piece)> on_data{};
  std::stop_token stop{};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when `on_data` took the pieces; a longer one than kMaxReplyBody fails the exchange
};

// `responded`: the head had arrived when the exchange failed (the body could not be read).
struct HttpError {
  std::string text;
  bool responded = false;
  bool cancelled = false;
};

class HttpClient {
 public:
  // `pins` empty: a plain client (no TLS settings of its own).
  explicit HttpClient(std::vector<CertificatePin> pins);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the exchange ends; safe from any number of threads at once.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  // Ends every exchange in flight within about a second, and every later one at once, as cancelled: the
  // program is going and must not wait out a daemon that stalls. Safe from any thread.
  void close() { closed_.request_stop(); }

  struct Pool;

 private:
  std::vector<CertificatePin> pins_;
  std::unique_ptr<Pool> pool_;
  std::stop_source closed_;
};

// For "https" at least one pin, all of them valid; any other scheme gets a plain client, its pins unread.
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, std::string> build_daemon_client(
    std::string_view scheme, const std::vector<std::string>& pins);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

}  // namespace vantro::desktop::remote
