// The marketplace's HTTP client against loopback servers: redirects, the token's origin, the idle limit and
// cancellation.
#include "vantro/marketplace/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vantro/common/unique_fd.hpp"
#include "vantro/testing/http_server.hpp"

namespace vantro::marketplace {
namespace {

struct Fetched {
  long status = 0;
  std::string body;
  std::string error;
};

Fetched get(const HttpClient& client, HttpRequest request, std::stop_token stop = {}) {
  Fetched out;
  HttpHandler handler{[&](const HttpResponseHead& head) -> std::expected<void, MarketplaceError> {
                        out.status = head.status;
                        return {};
                      },
                      [&](std::string_view chunk) -> std::expected<void, MarketplaceError> {
                        out.body.append(chunk);
                        return {};
                      }};
  auto r = client.fetch(request, handler, stop);
  if (!r) out.error = r.error().refused ? r.error().refused->display() : r.error().transport;
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* server : {&a_, &b_}) {
      server->http().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.has_header("Authorization") ? req.get_header_value("Authorization") : "none", "text/plain");
      });
    }
    a_.http().Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.set_redirect(n == 0 ? a_.url("/echo") : a_.url("/hop/" + std::to_string(n - 1)));
    });
    a_.http().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    b_.start();
    a_.http().Get("/elsewhere",
                  [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(b_.url("/echo")); });
    a_.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
    a_.http().Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("short", 5);
        return false;  // the connection closes 95 bytes early
      });
    });
    a_.start();
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

  testing::TestServer a_, b_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST_F(HttpClientTest, TokenStaysWithItsOrigin) {
  HttpClient client;
  EXPECT_EQ(get(client, {a_.url("/echo"), {}, "tok"}).body, "Bearer tok");
  EXPECT_EQ(get(client, {a_.url("/hop/2"), {}, "tok"}).body, "Bearer tok");  // same origin throughout
  const auto moved = get(client, {a_.url("/elsewhere"), {}, "tok"});
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "none");
}

TEST_F(HttpClientTest, FiveRedirectsAreFollowedASixthFails) {
  HttpClient client;
  EXPECT_EQ(get(client, {a_.url("/hop/4")}).body, "none");  // five redirects
  EXPECT_EQ(get(client, {a_.url("/hop/5")}).error, "too many redirects");
}

TEST_F(HttpClientTest, StalledServerAndCancellationEndTheTransfer) {
  HttpClient client({.connect = std::chrono::milliseconds(2000), .idle = std::chrono::milliseconds(300)});
  EXPECT_EQ(get(client, {a_.url("/stall")}).error, "no data received for 300 ms");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(get(HttpClient{}, {a_.url("/stall")}, stop.get_token()).error, "cancelled");
}

TEST_F(HttpClientTest, LyingServersFailTheTransfer) {
  HttpClient client({.connect = std::chrono::milliseconds(500), .idle = std::chrono::milliseconds(500)});
  const auto to_file = get(client, {a_.url("/to-file")});
  EXPECT_NE(to_file.error, "");
  EXPECT_EQ(to_file.body.find("root:"), std::string::npos);
  EXPECT_NE(get(client, {a_.url("/short")}).error, "");

  // A listener that never answers the TLS handshake.
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const auto silent = get(client, {"https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"});
  EXPECT_NE(silent.error, "");
  EXPECT_EQ(silent.status, 0);
}

TEST(UrlOrigin, SchemeHostAndPort) {
  EXPECT_EQ(url_origin("https://API.github.com/repos"), "https://api.github.com:443");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
  EXPECT_NE(url_origin("https://codeload.github.com/x"), url_origin("https://api.github.com/x"));
  EXPECT_EQ(url_origin("not a url"), "");
}

}  // namespace
}  // namespace vantro::marketplace
