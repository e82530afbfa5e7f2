#include "http_wire.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/sse_decoder.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/mcp/text_hygiene.hpp"
#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

// The access token for the next request of an OAuth server; empty for every other server. Given the
// token the server just refused, a fresh one.
using BearerSource = std::function<std::expected<std::string, std::string>(std::string_view rejected)>;
using Bearer = std::expected<std::string, std::string>;

// Asks `bearer` on a thread of its own and waits until `stop` or `deadline`: a token endpoint that
// stalls must hold neither a connect past its limit nor a close. A refresh left behind still ends (the
// HTTP calls have their own limits) and saves what it got. Nothing when the wait was given up.
std::optional<Bearer> bearer_within(const BearerSource& bearer, std::stop_token stop,
                                    std::optional<std::chrono::steady_clock::time_point> deadline,
                                    std::string rejected = {}) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Bearer> value;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, bearer, rejected = std::move(rejected)] {
    Bearer value = bearer(rejected);
    std::lock_guard lock(outcome->mutex);
    outcome->value = std::move(value);
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  const auto arrived = [&] { return outcome->value.has_value(); };
  if (deadline) {
    outcome->done.wait_until(lock, stop, *deadline, arrived);
  } else {
    outcome->done.wait(lock, stop, arrived);
  }
  return outcome->value;
}

// A header line's name or value: blanks before it, blanks and the line end after it.
std::string_view trim(std::string_view text) {
  return common::trim_end_chars(common::trim_start_chars(text, common::kAsciiBlanks), " \t\r\n");
}

// Easy handles kept between the requests of one MCP connection. Each keeps its TCP (and TLS) connection
// alive, so the next message goes over it instead of a new one; requests that overlap (a stream still
// open) each use a handle of their own, since a handle belongs to one thread at a time.
class Handles {
 public:
  Handles() = default;
  ~Handles() {
    for (CURL* curl : idle_) curl_easy_cleanup(curl);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* curl = idle_.back();
        idle_.pop_back();
        curl_easy_reset(curl);  // keeps the live connection
        return curl;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* curl) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kKept) return idle_.push_back(curl);
    }
    curl_easy_cleanup(curl);
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// One POST and what came back.
struct Exchange {
  std::atomic<bool>* stopping = nullptr;
  std::shared_ptr<std::atomic<bool>> abandoned;
  RpcSession* session = nullptr;
  std::optional<std::int64_t> request_id;  // the request this exchange carries, if any
  std::string content_type;
  std::string session_id;
  std::string body;
  bool too_large = false;
  bool streaming = false;
  std::size_t delivered = 0;  // events handed to the session
  common::SseDecoder decoder;
  std::optional<std::string> stream_error;

  void take(std::string_view bytes) {
    if (!streaming) {
      if (body.size() + bytes.size() > kMaxHttpBodyBytes) {
        too_large = true;
        return;
      }
      body.append(bytes);
      return;
    }
    std::vector<common::SseEvent> events;
    if (auto error = decoder.feed(bytes, events)) stream_error = std::move(*error);
    for (const auto& event : events) {
      if (!event.event || *event.event == "message") {
        session->deliver(event.data, request_id);
        ++delivered;
      }
    }
  }
};

std::size_t on_exchange_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  const std::string name = common::ascii_lower(trim(line.substr(0, colon)));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-type") {
    exchange->content_type = common::ascii_lower(value);
    exchange->streaming = exchange->content_type.starts_with("text/event-stream");
  } else if (name == "mcp-session-id") {
    exchange->session_id = std::string(value);
  }
  return size * count;
}

std::size_t on_exchange_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->take(std::string_view(data, size * count));
  return exchange->too_large ? 0 : size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* exchange = static_cast<Exchange*>(user);
  return exchange->stopping->load() || (exchange->abandoned && exchange->abandoned->load()) ? 1 : 0;
}

// What every exchange with the server keeps to: no redirects, no signals, the connect and idle limits, HTTP only.
void set_exchange_limits(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kHttpIdleTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
}

// The exchange's head, body and progress (its cancel) go to `exchange`.
void set_exchange_callbacks(CURL* curl, Exchange& exchange) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_exchange_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_exchange_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
}

class HttpWire final : public Wire {
 public:
  HttpWire(std::string url, HeaderMap headers, std::shared_ptr<RpcSession> session, BearerSource bearer)
      : url_(std::move(url)),
        label_(endpoint_label(url_)),
        headers_(std::move(headers)),
        session_(std::move(session)),
        bearer_(std::move(bearer)) {}
  ~HttpWire() override { close(); }

  void abandon(std::int64_t request_id) override {
    std::lock_guard lock(mutex_);
    if (const auto it = abandoned_.find(request_id); it != abandoned_.end()) *it->second = true;
  }

  void negotiated(std::string version) override {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::move(version);
  }

  void ready() override {
    std::lock_guard lock(mutex_);
    if (stopping_ || listener_.joinable()) return;
    listener_ = std::thread([this] { listen(); });
  }

  std::expected<void, std::string> send(std::string message, std::optional<std::int64_t> request_id) override {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(std::string("the connection was closed"));
    reap_finished();
    auto& worker = workers_.emplace_back();
    worker.thread = std::thread([this, &worker, message = std::move(message), request_id] {
      post(message, request_id);
      worker.done = true;
    });
    return {};
  }

  void close() override {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      closed_.request_stop();
      workers.splice(workers.end(), workers_);
    }
    {
      std::lock_guard lock(socket_mutex_);
      if (listen_socket_ != CURL_SOCKET_BAD) ::shutdown(listen_socket_, SHUT_RDWR);
    }
    if (listener_.joinable()) listener_.join();
    for (auto& worker : workers) {
      if (worker.thread.joinable()) worker.thread.join();
    }
    session_->end("the connection was closed");
    end_server_session();
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done = false;
  };

  void reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void fail(std::optional<std::int64_t> request_id, std::string text) {
    if (request_id) session_->fail(*request_id, std::move(text));
  }

  void post(const std::string& message, std::optional<std::int64_t> request_id, bool retried = false) {
    std::string authorization;
    std::string token_used;
    if (bearer_) {
      auto token = bearer_within(bearer_, closed_.get_token(), std::nullopt);
      if (!token) return fail(request_id, "the connection was closed");
      if (!*token) return fail(request_id, std::move(token->error()));
      token_used = **token;
      authorization = "Authorization: Bearer " + token_used;
    }
    CURL* curl = handles_->take();
    if (curl == nullptr) return fail(request_id, "cannot start an HTTP request");
    Exchange exchange;
    exchange.stopping = &stopping_;
    if (request_id) {
      exchange.abandoned = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard lock(mutex_);
      abandoned_[*request_id] = exchange.abandoned;
    }
    exchange.session = session_.get();
    exchange.request_id = request_id;
    std::string sent_session;
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    list = message_headers(list, "Accept: application/json, text/event-stream", authorization, sent_session);
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, message.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    set_exchange_limits(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    set_exchange_callbacks(curl, exchange);
    const CURLcode code = curl_easy_perform(curl);
    if (request_id) {
      std::lock_guard lock(mutex_);
      abandoned_.erase(*request_id);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);
    handles_->give_back(curl);

    if (!exchange.session_id.empty()) {
      // Visible ASCII only, as the protocol has it: the id goes back in every later request's head.
      if (!std::all_of(exchange.session_id.begin(), exchange.session_id.end(),
                       [](char c) { return c > 0x20 && c < 0x7f; })) {
        session_->end("the server's MCP session id is not valid in an HTTP header");
        return;
      }
      std::lock_guard lock(mutex_);
      mcp_session_ = exchange.session_id;
    }
    if (code != CURLE_OK) {
      if (exchange.too_large)
        return fail(request_id, "the server's answer exceeds " + std::to_string(kMaxHttpBodyBytes) + " bytes");
      const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      return fail(request_id, "HTTP request to " + label_ + " failed: " + detail);
    }
    // A server that restarted no longer knows the session: every later request would fail the same way,
    // so the connection is over and the pool opens a new one.
    if ((status == 404 || status == 400) && !sent_session.empty()) {
      session_->end("the server ended the MCP session (HTTP status " + std::to_string(status) + ")");
      return;
    }
    // A token refused before its lifetime ended (revoked, or clocks apart) is refreshed once and the
    // message sent again with the new one.
    if (status == 401 && bearer_ && !retried) {
      auto fresh = bearer_within(bearer_, closed_.get_token(), std::nullopt, token_used);
      if (fresh && *fresh && **fresh != token_used) return post(message, request_id, true);
    }
    if (status < 200 || status >= 300) {
      return fail(request_id, "HTTP status " + std::to_string(status) + (status == 401 ? " (unauthorized)" : ""));
    }
    if (exchange.streaming) {
      if (exchange.stream_error) return fail(request_id, "unreadable event stream: " + *exchange.stream_error);
    } else if (!exchange.body.empty() && exchange.content_type.starts_with("application/json")) {
      session_->deliver(exchange.body, request_id);
    }
    // A request whose answer never came on its own exchange has no other way to arrive here.
    if (request_id) session_->fail(*request_id, "the server sent no answer to the request");
  }

  // The headers of every message after the content type: what the server accepts, the definition's own, the
  // bearer, and the session and protocol version once the handshake gave them.
  curl_slist* message_headers(curl_slist* list, const char* accept, const std::string& authorization,
                              std::string& sent_session) {
    list = curl_slist_append(list, accept);
    for (const auto& [name, value] : headers_) list = curl_slist_append(list, (name + ": " + value).c_str());
    if (!authorization.empty()) list = curl_slist_append(list, authorization.c_str());
    std::lock_guard lock(mutex_);
    sent_session = mcp_session_;
    if (!sent_session.empty()) list = curl_slist_append(list, ("Mcp-Session-Id: " + sent_session).c_str());
    if (!protocol_version_.empty())
      list = curl_slist_append(list, ("MCP-Protocol-Version: " + protocol_version_).c_str());
    if (!authorization.empty()) last_authorization_ = authorization;
    return list;
  }

  // The stream a server sends its own messages on (a changed tool list among them), opened with GET once the
  // handshake is done and opened again when it ends: soon after one that carried messages, later and later
  // after one that did not. A server that offers no such stream is not asked again.
  void listen() {
    auto pause = std::chrono::seconds(1);
    std::mutex idle_mutex;
    std::condition_variable_any idle;
    while (!stopping_) {
      bool heard = false;
      if (!listen_once(heard)) return;
      pause = heard ? std::chrono::seconds(1) : std::min(pause * 2, std::chrono::seconds(30));
      std::unique_lock lock(idle_mutex);
      idle.wait_for(lock, closed_.get_token(), pause, [] { return false; });
    }
  }

  // One GET stream until it ends; false when listening is over for this connection.
  bool listen_once(bool& heard) {
    std::string authorization;
    if (bearer_) {
      auto token = bearer_within(bearer_, closed_.get_token(), std::nullopt);
      if (!token || !*token) return false;
      authorization = "Authorization: Bearer " + **token;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    Exchange exchange;
    exchange.stopping = &stopping_;
    exchange.session = session_.get();
    std::string sent_session;
    curl_slist* list = message_headers(nullptr, "Accept: text/event-stream", authorization, sent_session);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    set_exchange_limits(curl);
    set_exchange_callbacks(curl, exchange);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_listen_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, close_listen_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    heard = exchange.delivered > 0;
    if (code != CURLE_OK) return !stopping_;  // a dropped stream is opened again
    // Any refusal (405 as the protocol has it, or a 404 from a server that knows no GET) ends the listening
    // only: a lost session shows on the next message, as before.
    return status >= 200 && status < 300 && exchange.streaming;
  }

  // The listening stream's socket is known so that a close can end a stream the server holds open at once.
  static curl_socket_t open_listen_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<HttpWire*>(user);
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    std::lock_guard lock(self->socket_mutex_);
    self->listen_socket_ = fd;
    if (self->stopping_ && fd != CURL_SOCKET_BAD) ::shutdown(fd, SHUT_RDWR);
    return fd;
  }
  static int close_listen_socket(void* user, curl_socket_t fd) {
    auto* self = static_cast<HttpWire*>(user);
    {
      std::lock_guard lock(self->socket_mutex_);
      if (self->listen_socket_ == fd) self->listen_socket_ = CURL_SOCKET_BAD;
    }
    return ::close(fd);
  }

  // Tells the server the session is over, on a thread of its own so that a server that no longer answers
  // holds no close. A server that does not allow it answers 405, which is fine.
  void end_server_session() {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers_) lines.push_back(name + ": " + value);
    {
      std::lock_guard lock(mutex_);
      if (mcp_session_.empty()) return;
      if (!last_authorization_.empty()) lines.push_back(last_authorization_);
      lines.push_back("Mcp-Session-Id: " + mcp_session_);
      if (!protocol_version_.empty()) lines.push_back("MCP-Protocol-Version: " + protocol_version_);
    }
    std::thread([url = url_, lines = std::move(lines), handles = handles_] {
      CURL* curl = handles->take();
      if (curl == nullptr) return;
      curl_slist* list = nullptr;
      for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpEndTimeoutSeconds);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, kHttpEndTimeoutSeconds);
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
      (void)curl_easy_perform(curl);
      curl_slist_free_all(list);
      curl_easy_cleanup(curl);
    }).detach();
  }

  std::string url_;
  std::string label_;
  HeaderMap headers_;
  std::shared_ptr<RpcSession> session_;
  BearerSource bearer_;
  std::mutex mutex_;
  std::atomic<bool> stopping_ = false;
  std::stop_source closed_;  // frees a request still waiting for its token
  std::string mcp_session_;
  std::string protocol_version_;    // once the handshake agreed on one
  std::string last_authorization_;  // for the request that ends the session
  std::shared_ptr<Handles> handles_ = std::make_shared<Handles>();
  std::list<Worker> workers_;
  std::thread listener_;  // the GET stream, once the handshake is done
  std::mutex socket_mutex_;
  curl_socket_t listen_socket_ = CURL_SOCKET_BAD;
  std::map<std::int64_t, std::shared_ptr<std::atomic<bool>>> abandoned_;  // by request, while it runs
};

}  // namespace

std::expected<StartedWire, McpError> start_http(std::string_view server_id, const ResolvedHttp& http,
                                                std::shared_ptr<RpcSession> session, const ConnectContext& context,
                                                std::chrono::nanoseconds limit, std::stop_token stop) {
  auto headers = build_header_map(server_id, http.headers);
  if (!headers) return std::unexpected(std::move(headers.error()));
  BearerSource bearer;
  if (http.oauth) {
    // Asked before every request: a token that expires while the connection lives is refreshed first.
    auto vault = context.vault ? context.vault : credential::make_credential_store();
    bearer = [id = std::string(server_id), url = http.url,
              vault](std::string_view rejected) -> std::expected<std::string, std::string> {
      auto token = rejected.empty() ? oauth_access_token(id, url, vault)
                                    : oauth_replace_rejected_token(id, url, vault, rejected);
      // A line break in a token from the authorization server would add headers of its own choosing.
      if (token && std::any_of(token->begin(), token->end(), [](char c) { return c >= 0 && c < 0x20; })) {
        return std::unexpected(std::string("the OAuth access token is not valid in an HTTP header"));
      }
      if (token) return std::move(*token);
      return std::unexpected(token.error().kind == McpOAuthError::Kind::AuthorizationRequired
                                 ? std::string("OAuth authorization is required; authorize this MCP server first")
                                 : token.error().message());
    };
    // Without a usable token no MCP request is sent at all. A refresh here counts against the handshake.
    auto token = bearer_within(bearer, stop, std::chrono::steady_clock::now() + limit);
    if (!token && stop.stop_requested()) return std::unexpected(McpError::general(std::string(server_id), "cancelled"));
    if (!token) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return std::unexpected(
          McpError::unavailable(std::string(server_id),
                                endpoint_label(http.url) + " did not answer within " + std::to_string(seconds) + "s"));
    }
    if (!*token) return std::unexpected(McpError::unavailable(std::string(server_id), std::move(token->error())));
    std::erase_if(*headers, [](const auto& h) { return common::ascii_iequals(h.first, "authorization"); });
  }
  StartedWire started;
  started.label = endpoint_label(http.url);
  started.url = http.url;
  started.subject = started.label + " did not answer";
  started.wire = std::make_shared<HttpWire>(http.url, std::move(*headers), std::move(session), std::move(bearer));
  return started;
}

}  // namespace vantro::mcp::detail
