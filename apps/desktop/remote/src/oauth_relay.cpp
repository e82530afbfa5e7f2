// The OAuth callback relay: a one-purpose HTTP/1.1 listener on the user's loopback interface that hands
// the browser's callback target to the daemon and shows the browser the daemon's page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <cstring>

#include "engine_access.hpp"
#include "vantro/daemon_wire/loopback.hpp"
#include "replies.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::desktop::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "vantro_desktop_lib::remote";
constexpr std::chrono::seconds kRelayLife{300};
// A connected client that never finishes its head must not hold the only listener until the deadline.
constexpr std::chrono::seconds kHeadLimit{10};
constexpr std::chrono::seconds kDaemonLimit{40};
constexpr std::size_t kReadSize = 2048;
constexpr std::size_t kHeadBytes = 16384;
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kFailedPage = "Vantro could not relay the OAuth callback to the remote daemon.";

void warn(std::string_view message, std::initializer_list<telemetry::Field> fields) {
  telemetry::log(telemetry::Level::warn, kTarget, message, fields);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Waits for `fd` to be readable; false at the time limit or on a stop.
bool readable(int fd, Clock::time_point until, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

enum class Head { complete, gone, too_large };

Head read_head(int fd, std::string& buffer, Clock::time_point until, const std::stop_token& stop) {
  char chunk[kReadSize];
  for (;;) {
    if (!readable(fd, until, stop)) return Head::gone;
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return Head::gone;
    buffer.append(chunk, static_cast<std::size_t>(got));
    if (buffer.find("\r\n\r\n") != std::string::npos) return Head::complete;
    if (buffer.size() > kHeadBytes) return Head::too_large;
  }
}

// The request target of a GET request line, or nothing.
std::optional<std::string> get_target(const std::string& head) {
  if (common::first_invalid_utf8(head)) return std::nullopt;
  std::string_view line(head);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  return std::string(words[1]);
}

std::string reply_of(std::uint16_t status, std::string content_type, const std::string& body) {
  if (content_type.find_first_of("\r\n") != std::string::npos) content_type = "text/html; charset=utf-8";
  const bool ok = status >= 200 && status <= 299;
  return "HTTP/1.1 " + std::to_string(status) + (ok ? " OK" : " Bad Gateway") + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct Relay {
  RemoteEngine& engine;
  std::string flow_id;
  // The daemon knows the flow no more (finished, cancelled, expired): no later callback can reach it.
  bool flow_gone = false;

  // The daemon's page, or nothing when it could not be had.
  std::optional<daemon_wire::OAuthRelayResult> forward(const std::string& target) {
    HttpRequest request;
    request.method = "POST";
    request.url = engine.base_url() + "/api/extensions/mcp/oauth/relay";
    request.headers = auth_headers(RemoteEngine::Private::token(engine));
    request.headers.emplace_back("Content-Type: application/json");
    request.body = codec::write_json(daemon_wire::OAuthRelayReq{flow_id, target});
    request.timeout = kDaemonLimit;
    auto response = RemoteEngine::Private::client(engine).send(request);
    if (!response) {
      if (!response.error().responded)
        warn("remote OAuth callback relay failed",
             {{"message", daemon_request_error("oauth_relay", response.error().text).message.fallback}});
      return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) {
      flow_gone = response->status == 404;
      warn("remote OAuth callback relay failed", {{"message", "daemon 返回 HTTP " + status_text(response->status)}});
      return std::nullopt;
    }
    auto result = codec::read_json<daemon_wire::OAuthRelayResult>(response->body);
    if (!result) return std::nullopt;
    return std::move(*result);
  }

  void run(common::UniqueFd listener, std::stop_token stop) {
    const auto deadline = Clock::now() + kRelayLife;
    for (;;) {
      if (!readable(listener.get(), deadline, stop)) {
        if (!stop.stop_requested()) warn("remote OAuth callback relay expired", {{"flow_id", flow_id}});
        return;
      }
      common::UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
      if (!connection.valid()) {
        warn("remote OAuth callback relay expired", {{"flow_id", flow_id}});
        return;
      }
      std::string head;
      // An empty or silent connection (a browser's speculative pre-connection, a port probe) is dropped
      // and the real callback still finds the listener.
      const auto got = read_head(connection.get(), head, std::min(deadline, Clock::now() + kHeadLimit), stop);
      if (got == Head::gone) continue;
      if (got == Head::too_large) {
        write_all(connection.get(), kTooLarge);
        ::shutdown(connection.get(), SHUT_WR);
        continue;
      }
      std::optional<daemon_wire::OAuthRelayResult> page;
      if (auto target = get_target(head)) {
        page = forward(*target);
      } else {
        warn("remote OAuth callback relay failed", {{"message", "浏览器 callback 请求无效"}});
      }
      const auto status = page ? page->status : std::uint16_t{502};
      write_all(connection.get(), page ? reply_of(page->status, page->content_type, page->body)
                                       : reply_of(502, "text/plain; charset=utf-8", std::string(kFailedPage)));
      ::shutdown(connection.get(), SHUT_WR);
      if ((status >= 200 && status <= 299) || flow_gone) return;
    }
  }
};

// The URL's part, or empty.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

}  // namespace

engine::Reply<api::McpOAuthBeginResult> after_reply(RemoteEngine& engine, engine::Reply<api::McpOAuthBeginResult> reply,
                                                    const api::McpOAuthBeginReq&) {
  if (!reply) return reply;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> redirect(curl_url(), curl_url_cleanup);
  const auto parsed = curl_url_set(redirect.get(), CURLUPART_URL, reply->redirect_uri.c_str(), 0);
  if (parsed != CURLUE_OK) return std::unexpected(daemon_request_error("oauth_redirect", curl_url_strerror(parsed)));
  const auto invalid = [](std::string text) {
    return std::unexpected(transcript::ApiError::invalid_argument("oauth_redirect_invalid", std::move(text)));
  };
  if (common::ascii_lower(url_part(redirect.get(), CURLUPART_SCHEME)) != "http" ||
      url_part(redirect.get(), CURLUPART_HOST) != "127.0.0.1" ||
      url_part(redirect.get(), CURLUPART_PATH) != "/oauth/callback") {
    return invalid("daemon 返回了非 loopback OAuth callback");
  }
  const std::string port = url_part(redirect.get(), CURLUPART_PORT);
  if (port.empty() || port == "80") return invalid("OAuth callback 缺少端口");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> base(curl_url(), curl_url_cleanup);
  if (curl_url_set(base.get(), CURLUPART_URL, engine.base_url().c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    // The daemon runs on this machine and receives the browser itself.
    if (daemon_wire::is_loopback_host(url_part(base.get(), CURLUPART_HOST))) return reply;
  }
  auto bound = engine.relay_oauth_callback(static_cast<std::uint16_t>(std::stoi(port)), reply->flow_id);
  if (!bound) return std::unexpected(bound.error());
  return reply;
}

std::expected<std::uint16_t, transcript::ApiError> RemoteEngine::relay_oauth_callback(std::uint16_t port,
                                                                                      std::string flow_id) {
  const auto bind_error = [] { return daemon_request_error("oauth_relay_bind", std::strerror(errno)); };
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return std::unexpected(bind_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return std::unexpected(bind_error());
  }
  socklen_t size = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t bound = ntohs(address.sin_port);
  std::lock_guard lock(relays_mutex_);
  join_ended_relays();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The engine joins its relays when it goes, so they hold it by reference.
  std::jthread thread([this, flow_id, ended, listener = std::move(listener)](std::stop_token stop) mutable {
    Relay{*this, std::move(flow_id)}.run(std::move(listener), stop);
    ended->store(true);
  });
  relays_.push_back(RelayTask{std::move(flow_id), std::move(ended), std::move(thread)});
  return bound;
}

void RemoteEngine::join_ended_relays() {
  std::erase_if(relays_, [](const RelayTask& task) { return task.ended->load(); });
}

void RemoteEngine::end_oauth_relay(std::string_view flow_id) {
  std::vector<RelayTask> ending;
  {
    std::lock_guard lock(relays_mutex_);
    join_ended_relays();
    for (auto it = relays_.begin(); it != relays_.end();) {
      if (it->flow_id != flow_id) {
        ++it;
        continue;
      }
      ending.push_back(std::move(*it));
      it = relays_.erase(it);
    }
  }
  // Joined outside the lock: a relay waiting on the daemon takes up to its request's time limit to see the stop.
  for (auto& task : ending) task.thread.request_stop();
}

std::size_t RemoteEngine::oauth_relay_threads() const {
  std::lock_guard lock(relays_mutex_);
  return relays_.size();
}

engine::Reply<void> after_reply(RemoteEngine& engine, engine::Reply<void> reply, const api::McpOAuthCancelReq& req) {
  engine.end_oauth_relay(common::trim_ascii_white_space(req.flow_id));
  return reply;
}

}  // namespace vantro::desktop::remote
