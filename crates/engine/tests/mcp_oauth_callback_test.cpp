// The OAuth callback listener over real loopback sockets: every refused request gets its fixed page while the
// listener keeps waiting, the expected redirect is accepted, and cancellation, the deadline and the peer rule hold.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "marketplace/oauth_callback.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono_literals;
namespace pages = callback_pages;

// Plays a browser at the socket level: sends the bytes, optionally closes its sending side, and reads the whole
// answer until the listener closes the connection.
std::string exchange_raw(std::uint16_t port, const std::string& request, bool close_sending = true) {
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "refused";
  std::string_view rest = request;
  while (!rest.empty()) {
    const auto sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (close_sending) ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, got);
  return answer;
}

const CallbackLimits kQuick{std::chrono::seconds(60), 200ms, 2s};

struct Served {
  CallbackListener listener = testing::must(bind_callback_listener());
  std::stop_source cancel;
  std::future<std::expected<AcceptedCallback, OAuthCallbackError>> outcome;

  explicit Served(const CallbackLimits& limits = kQuick) {
    outcome = std::async(std::launch::async, [this, limits] {
      return serve_oauth_callback(listener, listener.redirect_uri(), "s-1", cancel.get_token(), limits);
    });
  }
};

TEST(OAuthCallback, RefusedRequestsGetTheirPageAndTheExpectedRedirectIsAccepted) {
  Served served;
  const std::uint16_t port = served.listener.port;
  EXPECT_EQ(served.listener.redirect_uri(), "http://127.0.0.1:" + std::to_string(port) + "/oauth/callback");
  const std::string big = "GET /oauth/callback?state=s-1 HTTP/1.1\r\nX-Pad: " + std::string(17000, 'a');
  const struct {
    std::string request;
    CallbackPage page;
    bool close_sending = true;
  } cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", pages::kWaiting},
      {"GET / HTTP/1.1\r\n\r\n", pages::kWaiting},
      {"GET /oauth/callback/extra?state=s-1 HTTP/1.0\n\n", pages::kWaiting},
      {"POST /oauth/callback?code=c&state=s-1 HTTP/1.1\r\n\r\n", pages::kMethod},
      {"get /oauth/callback?code=c&state=s-1 HTTP/1.1\r\n\r\n", pages::kMethod},
      {"GET /oauth/callback?code=c&state=s-1\r\n\r\n", pages::kMethod},
      {"GET /oauth/callback?code=c&state=s-1 HTTP/2.0\r\n\r\n", pages::kMalformed},
      {"GET //elsewhere/oauth/callback?state=s-1 HTTP/1.1\r\n\r\n", pages::kMalformed},
      {"GET oauth/callback?state=s-1 HTTP/1.1\r\n\r\n", pages::kMalformed},
      {"GET /oauth/callback?code=c HTTP/1.1\r\n\r\n", pages::kState},
      {"GET /oauth/callback?code=c&state=other HTTP/1.1\r\n\r\n", pages::kState},
      {"GET /oauth/callback?code=c&state=s-1&state=s-1 HTTP/1.1\r\n\r\n", pages::kState},
      {"GET /oauth/callback?state=s-1 HTTP/1.1\r\nX-Bad: \xff\r\n\r\n", pages::kUnreadable},
      {big, pages::kUnreadable},
      // Half a head and then silence: the read limit answers it.
      {"GET /oauth/callback?code=c&state=s-1 HTTP/1.1\r\nHost", pages::kUnreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    EXPECT_EQ(exchange_raw(port, c.request, c.close_sending), callback_page_response(c.page));
  }
  // A connection that says nothing is closed without an answer.
  EXPECT_EQ(exchange_raw(port, ""), "");
  ASSERT_EQ(served.outcome.wait_for(0s), std::future_status::timeout);

  // A percent-encoded state and path that decode to the expected ones are the callback.
  std::string answer;
  std::thread browser(
      [&] { answer = exchange_raw(port, "GET /oauth/%63allback?code=c%2B1&state=s%2D1 HTTP/1.1\r\n\r\n"); });
  auto accepted = served.outcome.get();
  VANTRO_ASSERT_OK(accepted);
  EXPECT_EQ(accepted->callback_url,
            "http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?code=c%2B1&state=s%2D1");
  write_callback_page(accepted->connection.get(), pages::kSucceeded);
  accepted->connection.reset();
  browser.join();
  EXPECT_EQ(answer, callback_page_response(pages::kSucceeded));
}

TEST(OAuthCallback, PagesAreFixedHtmlWithTheirPolicy) {
  const std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; style-src 'unsafe-inline'\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>Authorization cancelled</title><style>body{font:16px system-ui;"
      "margin:3rem;line-height:1.5;color:#202124}main{max-width:38rem;margin:auto}h1{font-size:1.4rem}</style>"
      "</head><body><main><h1>Authorization cancelled</h1><p>The authorization flow was cancelled in Vantro.</p>"
      "</main></body></html>";
  EXPECT_EQ(callback_page_response(pages::kCancelled),
            "HTTP/1.1 409 Conflict\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body);
}

TEST(OAuthCallback, CancellationDeadlineAndListenerFailureEndTheWait) {
  Served cancelled;
  cancelled.cancel.request_stop();
  auto first = cancelled.outcome.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "OAuth authorization was cancelled");

  Served late(CallbackLimits{50ms, 200ms, 2s});
  auto second = late.outcome.get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "OAuth callback timed out");

  auto listener = testing::must(bind_callback_listener());
  auto broken = serve_oauth_callback(listener, "no url", "s", {}, kQuick);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, OAuthCallbackError::Kind::ListenerFailed);
  EXPECT_TRUE(broken.error().message().starts_with("OAuth callback listener failed: invalid input: "));
}

sockaddr_storage peer(const char* text) {
  sockaddr_storage out{};
  if (std::string_view(text).find(':') == std::string_view::npos) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &v4.sin_addr);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &v6.sin6_addr);
  }
  return out;
}

TEST(OAuthCallback, OnlyThisDeviceMayCallBack) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},         {"127.255.3.4", true}, {"::1", true},
               {"128.0.0.1", false},        {"10.0.0.5", false},   {"0.0.0.0", false},
               {"::ffff:127.0.0.1", false}, {"fe80::1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_loopback_peer(peer(c.address)), c.loopback);
  }
}

}  // namespace
}  // namespace vantro::engine
