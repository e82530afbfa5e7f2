// The OAuth callback listener: binding, the peer check, reading one request head, judging its request line and
// target, and the fixed pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "oauth_callback.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::engine {

namespace {

namespace urls = boost::urls;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kHeadLimit = 16384;
constexpr std::string_view kPath = "/oauth/callback";

std::string errno_text(int code) { return std::strerror(code); }

// An eventfd that a stop request makes readable, so one poll waits for both the listener and a cancel.
class CancelSignal {
 public:
  explicit CancelSignal(std::stop_token token)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), on_stop_(std::move(token), [this] { raise(); }) {}
  int fd() const { return fd_.get(); }

 private:
  void raise() const {
    const std::uint64_t one = 1;
    if (fd_.valid()) (void)!::write(fd_.get(), &one, sizeof one);
  }
  common::UniqueFd fd_;
  std::stop_callback<std::function<void()>> on_stop_;
};

int millis_until(Steady::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class Wake { connection, cancelled, timed_out, failed };

Wake wait_for_connection(int listener, const CancelSignal& cancel, Steady::time_point deadline, int& error) {
  for (;;) {
    if (Steady::now() >= deadline) return Wake::timed_out;
    pollfd entries[2] = {{cancel.fd(), POLLIN, 0}, {listener, POLLIN, 0}};
    const int ready = ::poll(entries, 2, millis_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return error = errno, Wake::failed;
    if (entries[0].revents != 0) return Wake::cancelled;
    if ((entries[1].revents & (POLLERR | POLLNVAL)) != 0) return error = EBADF, Wake::failed;
    if (entries[1].revents != 0) return Wake::connection;
  }
}

// The head up to its blank line (or the peer's close); nothing when it is unreadable.
std::optional<std::string> read_head(int fd, const CallbackLimits& limits, Steady::time_point task_deadline) {
  const auto head_deadline = std::min(Steady::now() + limits.head, task_deadline);
  std::string buffer;
  char chunk[kReadSize];
  for (;;) {
    if (buffer.size() >= kHeadLimit) return std::nullopt;
    const auto until = std::min(Steady::now() + limits.read, head_deadline);
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, millis_until(until));
    if ((ready < 0 && errno == EINTR) || (ready == 0 && Steady::now() < until)) continue;
    if (ready <= 0) return std::nullopt;
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    if (buffer.find("\r\n\r\n") != std::string::npos || buffer.find("\n\n") != std::string::npos) break;
  }
  if (common::first_invalid_utf8(buffer)) return std::nullopt;
  return buffer;
}

std::string_view first_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t decoded = common::decode_utf8(text, i, cp);
    const bool space = decoded > 0 && common::is_unicode_white_space(cp);
    const std::size_t size = decoded > 0 ? decoded : 1;
    if (space && start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
    if (space) start = std::string_view::npos;
    if (!space && start == std::string_view::npos) start = i;
    i += size;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool well_formed_target(std::string_view target) {
  return !target.empty() && target.front() == '/' && (target == "/" || !target.starts_with("//"));
}

struct Close {};  // an empty request: closed without an answer
using Judged = std::variant<CallbackPage, Close, std::string>;

// The redirect URI as parsed once, with the path a request must name.
struct Redirect {
  urls::url url;
  std::string path;
};

Judged judge_target(std::string_view target, const Redirect& redirect, std::string_view expected_state) {
  const std::string absolute = "http://loopback" + std::string(target);
  auto parsed = urls::parse_uri(absolute);
  if (!parsed) return callback_pages::kWaiting;
  urls::url request(*parsed);
  request.normalize_path();
  if (request.encoded_path() != redirect.path) return callback_pages::kWaiting;
  std::vector<std::string> states;
  for (const auto& param : request.params(urls::encoding_opts(true)))
    if (param.key == "state") states.push_back(param.value);
  if (states.size() != 1 || states.front() != expected_state) return callback_pages::kState;
  urls::url callback = redirect.url;
  if (request.has_query()) callback.set_encoded_query(request.encoded_query());
  else callback.remove_query();
  return std::string(callback.buffer());
}

Judged judge_request(int fd, const sockaddr_storage& peer, const Redirect& redirect, std::string_view expected_state,
                     const CallbackLimits& limits, Steady::time_point deadline) {
  if (!is_loopback_peer(peer)) return callback_pages::kRejectedOrigin;
  const auto head = read_head(fd, limits, deadline);
  if (!head) return callback_pages::kUnreadable;
  const std::string_view line = first_line(*head);
  if (line.empty()) return Close{};
  const auto pieces = split_white_space(line);
  if (pieces.size() != 3 || pieces[0] != "GET") return callback_pages::kMethod;
  if ((pieces[2] != "HTTP/1.0" && pieces[2] != "HTTP/1.1") || !well_formed_target(pieces[1]))
    return callback_pages::kMalformed;
  return judge_target(pieces[1], redirect, expected_state);
}

// What the browser still sends after its answer is read and dropped for a moment before the close: closing with
// unread bytes would reset the connection and could cost the browser the page.
void drain_briefly(int fd) {
  constexpr auto kLinger = std::chrono::milliseconds(500);
  const auto until = Steady::now() + kLinger;
  char chunk[kReadSize];
  for (std::size_t total = 0; total < 65536;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, millis_until(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    total += static_cast<std::size_t>(got);
  }
}

OAuthCallbackError listener_failed(std::string text) {
  return {OAuthCallbackError::Kind::ListenerFailed, std::move(text)};
}

}  // namespace

std::string OAuthCallbackError::message() const {
  switch (kind) {
    case Kind::Cancelled: return "OAuth authorization was cancelled";
    case Kind::TimedOut: return "OAuth callback timed out";
    case Kind::ListenerFailed: break;
  }
  return "OAuth callback listener failed: " + io_error;
}

std::string CallbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kPath);
}

std::expected<CallbackListener, std::string> bind_callback_listener() {
  CallbackListener listener;
  listener.fd = common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd.valid()) return std::unexpected("socket: " + errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected("bind 127.0.0.1: " + errno_text(errno));
  if (::listen(listener.fd.get(), 16) != 0) return std::unexpected("listen: " + errno_text(errno));
  socklen_t size = sizeof address;
  if (::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return std::unexpected("getsockname: " + errno_text(errno));
  listener.port = ntohs(address.sin_port);
  return listener;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

std::string callback_page_response(const CallbackPage& page) {
  std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; style-src 'unsafe-inline'\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>";
  body.append(page.title);
  body.append(
      "</title><style>body{font:16px system-ui;margin:3rem;line-height:1.5;color:#202124}main{max-width:38rem;"
      "margin:auto}h1{font-size:1.4rem}</style></head><body><main><h1>");
  body.append(page.title).append("</h1><p>").append(page.message).append("</p></main></body></html>");
  std::string response = "HTTP/1.1 ";
  response.append(page.status_line).append("\r\n");
  response.append("Content-Type: text/html; charset=utf-8\r\n");
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  response.append("Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  return response + body;
}

void write_callback_page(int connection, const CallbackPage& page) {
  const std::string response = callback_page_response(page);
  std::string_view rest = response;
  while (!rest.empty()) {
    const auto sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(connection, SHUT_WR);
  drain_briefly(connection);
}

std::expected<AcceptedCallback, OAuthCallbackError> serve_oauth_callback(const CallbackListener& listener,
                                                                         std::string_view redirect_uri,
                                                                         std::string_view expected_state,
                                                                         std::stop_token cancellation,
                                                                         const CallbackLimits& limits) {
  auto parsed = urls::parse_uri(redirect_uri);
  if (!parsed) return std::unexpected(listener_failed("invalid input: " + parsed.error().message()));
  Redirect redirect{urls::url(*parsed), {}};
  urls::url normal = redirect.url;
  normal.normalize_path();
  redirect.path = std::string(normal.encoded_path());
  const CancelSignal cancel(std::move(cancellation));
  if (cancel.fd() < 0) return std::unexpected(listener_failed("eventfd: " + errno_text(errno)));
  const auto deadline = Steady::now() + limits.wait;
  for (;;) {
    int error = 0;
    switch (wait_for_connection(listener.fd.get(), cancel, deadline, error)) {
      case Wake::cancelled: return std::unexpected(OAuthCallbackError{OAuthCallbackError::Kind::Cancelled, {}});
      case Wake::timed_out: return std::unexpected(OAuthCallbackError{OAuthCallbackError::Kind::TimedOut, {}});
      case Wake::failed: return std::unexpected(listener_failed(errno_text(error)));
      case Wake::connection: break;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    common::UniqueFd connection(::accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
    if (!connection.valid()) {
      // A client that gave up before the accept is no failure of the listener.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return std::unexpected(listener_failed(errno_text(errno)));
    }
    auto judged = judge_request(connection.get(), peer, redirect, expected_state, limits, deadline);
    if (auto* url = std::get_if<std::string>(&judged)) return AcceptedCallback{std::move(connection), std::move(*url)};
    if (const auto* page = std::get_if<CallbackPage>(&judged)) write_callback_page(connection.get(), *page);
  }
}

}  // namespace vantro::engine
