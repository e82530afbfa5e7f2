// Clients that misbehave: a 1 GB body, a head that trickles in, empty connections; each is refused or cut
// off and the daemon goes on serving others. And the OAuth relay, which keeps a flow open through failed
// attempts until one completes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "daemon_fixture.hpp"
#include "src/oauth_relay.hpp"

namespace vantro::daemon::test {
namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(DaemonTest, AGigabyteBodyIsRefusedWithoutBeingRead) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::uint64_t gigabyte = 1ull << 30;
  std::uint64_t supplied = 0;
  const std::string block(1 << 16, 'x');
  const auto huge = client->send(Request{.method = "POST",
                                         .path = "/api/rpc/workspace_create_chat",
                                         .token = token,
                                         .pieces = [&]() -> std::optional<std::string> {
                                           if (supplied >= gigabyte) return std::nullopt;
                                           supplied += block.size();
                                           return block;
                                         },
                                         .declared_length = gigabyte});
  // The daemon answers 413 and closes; the client may see the answer or only the closed connection.
  if (huge.code == CURLE_OK) {
    EXPECT_EQ(huge.status, 413);
  }
  EXPECT_LT(supplied, 256ull << 20);
  EXPECT_EQ(client->get("/health", std::nullopt).status, 200);

  // A body of unknown length is refused as well.
  const auto chunked = client->send(Request{.method = "POST",
                                            .path = "/api/rpc/config_get",
                                            .token = token,
                                            .headers = {"Transfer-Encoding: chunked"},
                                            .pieces = [n = 0]() mutable -> std::optional<std::string> {
                                              if (n++ > 0) return std::string();
                                              return std::string("null");
                                            }});
  if (chunked.code == CURLE_OK) {
    EXPECT_EQ(chunked.status, 411);
  }
  EXPECT_EQ(client->get("/health", std::nullopt).status, 200);
}

TEST_F(DaemonTest, ATricklingHeadIsCutOffWhileOthersAreServed) {
  ASSERT_TRUE(assembly);
  // Plain HTTP on loopback, so the test can write a head byte by byte.
  auto options = server_options();
  options.folder = home / "plain";
  options.plain_http = true;
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain_daemon = *started;
  // An empty connection first: opened and closed without a byte.
  ::close(connect_loopback(plain_daemon->port()));
  const int slow = connect_loopback(plain_daemon->port());
  ASSERT_GE(slow, 0);
  const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  bool cut_off = false;
  // One byte every 100 ms never completes the head; the daemon's limit (1.5 s here) ends it. The loop
  // gives up after far longer than that.
  for (int i = 0; i < 600 && !cut_off; ++i) {
    const char byte = i < static_cast<int>(head.size()) ? head[i] : 'a';
    if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) cut_off = true;
    char ignored = 0;
    if (::recv(slow, &ignored, 1, MSG_DONTWAIT) == 0) cut_off = true;
    if (i == 5) {
      // Meanwhile another client is served.
      PinnedClient plain("http://127.0.0.1:" + std::to_string(plain_daemon->port()), "");
      EXPECT_EQ(plain.get("/health", std::nullopt).status, 200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(slow);
  EXPECT_TRUE(cut_off);
  // Plain HTTP still wants a device token.
  PinnedClient plain("http://127.0.0.1:" + std::to_string(plain_daemon->port()), "");
  EXPECT_EQ(plain.get("/api/devices", std::nullopt).status, 401);
}

TEST_F(DaemonTest, TheOAuthRelayKeepsAFlowOpenUntilAnAttemptCompletesIt) {
  ASSERT_TRUE(daemon);
  token = pair();
  int attempts = 0;
  daemon->oauth_relay().open_flow(
      "flow-1",
      [&](const std::string& target) {
        ++attempts;
        if (target.find("code=") == std::string::npos)
          return daemon_wire::OAuthRelayResult{"text/plain; charset=utf-8", "no code", 400};
        return daemon_wire::OAuthRelayResult{"text/html; charset=utf-8", "<p>signed in</p>", 200};
      },
      OAuthRelay::Clock::now() + std::chrono::minutes(5));
  auto relay = [&](const std::string& flow, const std::string& target) {
    return client->post("/api/extensions/mcp/oauth/relay", codec::write_json(daemon_wire::OAuthRelayReq{flow, target}),
                        token);
  };
  EXPECT_EQ(relay("flow-1", "http://evil.example/oauth/callback").status, 400);
  EXPECT_EQ(relay("flow-1", "/oauth/callback?x=1\r\nSet-Cookie: a").status, 400);
  EXPECT_EQ(relay("flow-2", "/oauth/callback?code=1").status, 404);
  // A stray attempt (the browser's favicon, a retry without the code) leaves the flow waiting.
  const auto stray = relay("flow-1", "/oauth/callback?state=2");
  EXPECT_EQ(stray.status, 200);
  EXPECT_NE(stray.body.find("\"status\":400"), std::string::npos);
  const auto done = relay("flow-1", "/oauth/callback?code=1&state=2");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, R"({"content_type":"text/html; charset=utf-8","body":"<p>signed in</p>","status":200})");
  EXPECT_EQ(relay("flow-1", "/oauth/callback?code=1&state=2").status, 404);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(client->post("/api/extensions/mcp/oauth/relay", "{}", std::nullopt).status, 401);
}

}  // namespace
}  // namespace vantro::daemon::test
