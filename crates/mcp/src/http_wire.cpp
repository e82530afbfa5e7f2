#include "http_wire.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "vantro/common/ascii.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/llm/sse_decoder.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/mcp/text_hygiene.hpp"
#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

// The access token for the next request of an OAuth server; empty for every other server.
using BearerSource = std::function<std::expected<std::string, std::string>()>;
using Bearer = std::expected<std::string, std::string>;

// Asks `bearer` on a thread of its own and waits until `stop` or `deadline`: a token endpoint that
// stalls must hold neither a connect past its limit nor a close. A refresh left behind still ends (the
// HTTP calls have their own limits) and saves what it got. Nothing when the wait was given up.
std::optional<Bearer> bearer_within(const BearerSource& bearer, std::stop_token stop,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Bearer> value;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, bearer] {
    Bearer value = bearer();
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

// One POST and what came back.
struct Exchange {
  std::atomic<bool>* stopping = nullptr;
  RpcSession* session = nullptr;
  std::string content_type;
  std::string session_id;
  std::string body;
  bool too_large = false;
  bool streaming = false;
  llm::SseDecoder decoder;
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
    std::vector<llm::SseEvent> events;
    if (auto error = decoder.feed(bytes, events)) stream_error = std::move(*error);
    for (const auto& event : events) {
      if (!event.event || *event.event == "message") session->deliver(event.data);
    }
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->take(std::string_view(data, size * count));
  return exchange->too_large ? 0 : size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stopping->load() ? 1 : 0;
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
    for (auto& worker : workers) {
      if (worker.thread.joinable()) worker.thread.join();
    }
    session_->end("the connection was closed");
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

  void post(const std::string& message, std::optional<std::int64_t> request_id) {
    std::string authorization;
    if (bearer_) {
      auto token = bearer_within(bearer_, closed_.get_token(), std::nullopt);
      if (!token) return fail(request_id, "the connection was closed");
      if (!*token) return fail(request_id, std::move(token->error()));
      authorization = "Authorization: Bearer " + **token;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail(request_id, "cannot start an HTTP request");
    Exchange exchange;
    exchange.stopping = &stopping_;
    exchange.session = session_.get();
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept: application/json, text/event-stream");
    for (const auto& [name, value] : headers_) list = curl_slist_append(list, (name + ": " + value).c_str());
    if (!authorization.empty()) list = curl_slist_append(list, authorization.c_str());
    {
      std::lock_guard lock(mutex_);
      if (!mcp_session_.empty()) list = curl_slist_append(list, ("Mcp-Session-Id: " + mcp_session_).c_str());
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, message.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kHttpIdleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);

    if (!exchange.session_id.empty()) {
      std::lock_guard lock(mutex_);
      mcp_session_ = exchange.session_id;
    }
    if (code != CURLE_OK) {
      if (exchange.too_large)
        return fail(request_id, "the server's answer exceeds " + std::to_string(kMaxHttpBodyBytes) + " bytes");
      const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      return fail(request_id, "HTTP request to " + label_ + " failed: " + detail);
    }
    if (status == 404 && has_session()) {
      session_->end("the server ended the MCP session (HTTP status 404)");
      return;
    }
    if (status < 200 || status >= 300) {
      return fail(request_id, "HTTP status " + std::to_string(status) + (status == 401 ? " (unauthorized)" : ""));
    }
    if (exchange.streaming) {
      if (exchange.stream_error) return fail(request_id, "unreadable event stream: " + *exchange.stream_error);
    } else if (!exchange.body.empty() && exchange.content_type.starts_with("application/json")) {
      session_->deliver(exchange.body);
    }
    // A request whose answer never came on its own exchange has no other way to arrive here.
    if (request_id) session_->fail(*request_id, "the server sent no answer to the request");
  }

  bool has_session() {
    std::lock_guard lock(mutex_);
    return !mcp_session_.empty();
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
  std::list<Worker> workers_;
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
    bearer = [id = std::string(server_id), url = http.url, vault]() -> std::expected<std::string, std::string> {
      auto token = oauth_access_token(id, url, vault);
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
