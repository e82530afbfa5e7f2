// The libcurl side of the web tools. One easy handle per request and no share handle: a connection made
// for one call (and judged for it) is never handed to another.

#include "http_exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "vantro/common/ascii.hpp"

namespace vantro::web_tools {
namespace {

struct State {
  const HttpCall* call = nullptr;
  CURL* easy = nullptr;
  HttpReply reply;
  bool head_done = false;
  // Set once the head is in; reading stops past it.
  std::size_t limit = 0;
  // The transfer was ended on purpose (limit reached or nothing to read).
  bool stopped = false;
  std::string content_type;
  std::string location;
};

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<State*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    st->content_type.clear();
    st->location.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // an interim response; the real head follows
    st->head_done = true;
    st->reply.status = code;
    st->reply.content_type = st->content_type;
    st->reply.location = st->location;
    st->limit = st->call->body_limit ? st->call->body_limit(code, st->content_type, st->location) : 0;
    if (st->limit == 0) {
      st->stopped = true;
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = common::ascii_lower(common::trim_ascii_white_space(line.substr(0, colon)));
  const std::string_view value = common::trim_ascii_white_space(line.substr(colon + 1));
  if (name == "content-type") st->content_type = visible_ascii(value) ? common::ascii_lower(value) : std::string();
  if (name == "location") st->location = std::string(value);
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<State*>(user);
  const std::size_t n = size * count;
  const std::size_t room = st->limit - std::min(st->limit, st->reply.body.size());
  if (n > room) {
    st->reply.body.append(data, room);
    st->reply.truncated = true;
    st->stopped = true;
    return 0;
  }
  st->reply.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* st = static_cast<State*>(user);
  return !st->head_done && st->call->stop.stop_requested() ? 1 : 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  const auto* st = static_cast<State*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (st->call->admit && !st->call->admit(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

class Easy {
 public:
  Easy() : easy_(curl_easy_init()) {}
  ~Easy() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(pinned_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return easy_; }
  void set_headers(const std::vector<std::string>& lines) {
    for (const auto& line : lines) headers_ = curl_slist_append(headers_, line.c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }
  void set_pinned(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) pinned_ = curl_slist_append(pinned_, entry.c_str());
    if (pinned_ != nullptr) curl_easy_setopt(easy_, CURLOPT_RESOLVE, pinned_);
  }

 private:
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  curl_slist* pinned_ = nullptr;
};

}  // namespace

HttpReply perform_http(const HttpCall& call) {
  State st;
  st.call = &call;
  Easy easy;
  if (easy.get() == nullptr) {
    st.reply.failure = HttpReply::Failure::other;
    st.reply.error = "libcurl could not start a transfer";
    return st.reply;
  }
  st.easy = easy.get();
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns off the proxy variables of the environment: a proxy would connect on our behalf
  // to addresses no check ever saw.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, call.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &st);
  easy.set_headers(call.headers);
  easy.set_pinned(call.pinned);
  if (call.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode code = curl_easy_perform(h);
  const std::string error = errbuf[0] != 0 ? std::string(errbuf.data()) : std::string(curl_easy_strerror(code));
  if (!st.head_done) {
    if (code == CURLE_ABORTED_BY_CALLBACK && call.stop.stop_requested()) {
      st.reply.failure = HttpReply::Failure::cancelled;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      st.reply.failure = HttpReply::Failure::timeout;
    } else {
      st.reply.failure = HttpReply::Failure::other;
    }
    st.reply.error = code == CURLE_OK ? std::string("the connection closed before a response") : error;
    return st.reply;
  }
  if (code != CURLE_OK && !st.stopped) st.reply.partial = true;
  return st.reply;
}

}  // namespace vantro::web_tools
