// The updater's GET through libcurl's easy interface.
#include "http_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace vantro::desktop {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpGetOptions* options = nullptr;
  const std::function<std::optional<std::string>(const HttpHead&)>* on_head = nullptr;
  const std::function<std::optional<std::string>(std::string_view)>* on_piece = nullptr;
  HttpHead head;
  bool head_sent = false;
  std::uint64_t received = 0;
  std::optional<std::string> failure;

  // The head is complete once the body starts (or the transfer ends without one).
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    failure = (*on_head)(head);
    return !failure;
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!t->send_head()) return 0;
  t->received += bytes;
  if (t->options->max_bytes != 0 && t->received > t->options->max_bytes) {
    t->failure = "response larger than " + std::to_string(t->options->max_bytes) + " bytes";
    return 0;
  }
  t->failure = (*t->on_piece)(std::string_view(data, bytes));
  return t->failure ? 0 : bytes;
}

}  // namespace

std::expected<HttpHead, std::string> http_get(
    const std::string& url, const HttpGetOptions& options,
    const std::function<std::optional<std::string>(const HttpHead&)>& on_head,
    const std::function<std::optional<std::string>(std::string_view)>& on_piece) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP transfer"));
  Transfer t;
  t.curl = curl.get();
  t.options = &options;
  t.on_head = &on_head;
  t.on_piece = &on_piece;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idle_limit.count()));
  if (options.total_limit) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_limit->count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(c);
  if (t.failure) return std::unexpected(*t.failure);
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  if (!t.send_head()) return std::unexpected(*t.failure);
  return t.head;
}

}  // namespace vantro::desktop
