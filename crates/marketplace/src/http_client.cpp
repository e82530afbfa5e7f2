// The marketplace's HTTP client on libcurl, with redirects followed by hand.
#include "vantro/marketplace/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "vantro/common/ascii.hpp"
#include "vantro/common/http_status.hpp"

namespace vantro::marketplace {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyCloser {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One hop's state, shared with curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHandler* handler = nullptr;
  std::stop_token stop;
  std::chrono::milliseconds idle{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_received = -1;
  bool head_sent = false;
  bool redirect = false;
  bool cancelled = false;
  bool stalled = false;
  std::optional<MarketplaceError> refused;
  std::string url;

  // The head goes to the handler once, before the first body byte; a redirect's body is dropped.
  bool deliver_head() {
    if (head_sent || redirect) return !refused;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (common::is_redirect_status(status)) {
      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        redirect = true;
        return true;
      }
    }
    head_sent = true;
    HttpResponseHead head{status, std::nullopt, url};
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    if (handler->on_head)
      if (auto ok = handler->on_head(head); !ok) refused = ok.error();
    return !refused;
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->deliver_head()) return 0;
  if (t->redirect || !t->handler->on_chunk) return n;
  if (auto ok = t->handler->on_chunk(std::string_view(data, n)); !ok) {
    t->refused = ok.error();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (received != t->last_received) {
    t->last_received = received;
    t->last_activity = now;
  } else if (now - t->last_activity > t->idle) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string url_origin(std::string_view url) {
  std::unique_ptr<CURLU, UrlCloser> u(curl_url());
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::string out;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = common::ascii_lower(scheme) + "://" + common::ascii_lower(host) + ":" + port;
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

std::string_view status_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

HttpClient::HttpClient(HttpLimits limits, std::string user_agent)
    : limits_(limits), user_agent_(std::move(user_agent)) {}

std::expected<HttpResponseHead, HttpFailure> HttpClient::fetch(const HttpRequest& request, const HttpHandler& handler,
                                                               std::stop_token stop) const {
  const std::string first_origin = url_origin(request.url);
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{"could not start an HTTP transfer", std::nullopt});
    std::unique_ptr<curl_slist, ListCloser> headers;
    auto add_header = [&headers](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown != nullptr) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // The token belongs to the origin it was meant for; another origin reached by a redirect never sees it.
    if (request.bearer && url_origin(url) == first_origin) add_header("Authorization: Bearer " + *request.bearer);

    Transfer t;
    t.easy = easy.get();
    t.handler = &handler;
    t.stop = stop;
    t.idle = limits_.idle;
    t.url = url;
    std::array<char, CURL_ERROR_SIZE> error{};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (request.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    const CURLcode code = curl_easy_perform(h);
    if (t.refused) return std::unexpected(HttpFailure{{}, std::move(t.refused)});
    if (t.cancelled) return std::unexpected(HttpFailure{"cancelled", std::nullopt});
    if (t.stalled)
      return std::unexpected(
          HttpFailure{"no data received for " + std::to_string(limits_.idle.count()) + " ms", std::nullopt});
    if (code != CURLE_OK)
      return std::unexpected(HttpFailure{error[0] != '\0' ? error.data() : curl_easy_strerror(code), std::nullopt});
    // An empty body calls no write callback: the head is told now.
    if (!t.deliver_head()) return std::unexpected(HttpFailure{{}, std::move(t.refused)});
    if (!t.redirect) {
      HttpResponseHead head{0, std::nullopt, url};
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &head.status);
      curl_off_t length = -1;
      if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
      return head;
    }
    if (hop >= limits_.max_redirects) return std::unexpected(HttpFailure{"too many redirects", std::nullopt});
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    url = location;
  }
}

}  // namespace vantro::marketplace
