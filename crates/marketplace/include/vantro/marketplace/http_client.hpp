#pragma once
// The one HTTP client of the marketplace's downloads. Every request has a connect limit and an idle limit (no
// byte for that long ends it) and stops when its stop token is triggered, so no download can hold the install
// lock for ever. Redirects are followed by hand, at most five: a request's Authorization header goes only to the
// origin (scheme, host and port) it was meant for, never to the origin a redirect leads to.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace {

struct HttpLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds idle{60'000};
  int max_redirects = 5;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};  // sent on every hop
  std::optional<std::string> bearer{};                         // sent to the first origin only
  bool head = false;                                           // HEAD instead of GET
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as declared
  std::string url;                              // after the redirects
};

// What went wrong: the transport (with curl's text, "cancelled" or the limits' texts), or the caller's handler
// refused (its error is handed back unchanged).
struct HttpFailure {
  std::string transport;
  std::optional<MarketplaceError> refused;
};

// Called once with the final response's head before any body byte, then with each body chunk; an error ends the
// transfer and is returned.
struct HttpHandler {
  std::function<std::expected<void, MarketplaceError>(const HttpResponseHead&)> on_head;
  std::function<std::expected<void, MarketplaceError>(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {}, std::string user_agent = "vantro/marketplace");
  const HttpLimits& limits() const { return limits_; }

  [[nodiscard]] std::expected<HttpResponseHead, HttpFailure> fetch(const HttpRequest& request,
                                                                   const HttpHandler& handler,
                                                                   std::stop_token stop = {}) const;

 private:
  HttpLimits limits_;
  std::string user_agent_;
};

// scheme://host[:port] of an absolute URL, lower-cased, with the scheme's default port made explicit; empty when
// the URL has none.
std::string url_origin(std::string_view url);

// The standard reason phrase of an HTTP status ("Not Found"), empty when unknown.
std::string_view status_reason(long status);

}  // namespace vantro::marketplace
