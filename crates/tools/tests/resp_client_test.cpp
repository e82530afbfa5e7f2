// The Redis wire client against a peer that lies: lengths and counts it never sends, endless nesting,
// floods of small values, and silence.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "database/resp_client.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::tools::database {
namespace {

// Accepts one connection, waits for the command, answers with `reply` and keeps the connection open
// until the client goes away.
class LyingPeer {
 public:
  explicit LyingPeer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LyingPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char chunk[4096];
    if (recv(fd, chunk, sizeof chunk, 0) > 0) {
      std::string_view left = reply_;
      while (!left.empty()) {
        ssize_t n = send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      while (recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
    }
    close(fd);
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::unique_ptr<RespClient> connect_to(const LyingPeer& peer, RespConnectOptions options = {}) {
  options.host = "127.0.0.1";
  options.port = peer.port();
  auto client = RespClient::connect(options);
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// The reply's error; the time allowed is long, so that only the client's own limits end a flood.
std::string reply_error(const std::string& bytes, std::chrono::milliseconds allowed = std::chrono::minutes(5)) {
  LyingPeer peer(bytes);
  auto client = RespClient::connect({"127.0.0.1", peer.port(), false, std::chrono::seconds(5), allowed});
  if (!client) return "connect: " + client.error();
  auto reply = (*client)->command({"GET", "k"});
  return reply ? "(a reply)" : reply.error();
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(RespClient, LyingPeerIsRefusedWithoutReadingItsClaims) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  std::string thousand_arrays = "*1000\r\n" + repeated("*1000\r\n" + repeated(":1\r\n", 1000), 1000);
  for (const Case& c : std::vector<Case>{
           {"negative blob error", "!-5\r\nabc\r\n", "bad length in reply: -5"},
           {"huge blob error", "!999999999999\r\n", "reply too large"},
           {"huge array", "*9223372036854775807\r\n", "reply too large"},
           {"huge map", "%4611686018427387904\r\n", "reply too large"},
           {"deep nesting", repeated("*1\r\n", 100), "reply nested too deeply"},
           {"a million small values", thousand_arrays, "reply too large"},
           {"a line without end", std::string(130 * 1024 * 1024, 'x'), "reply too large"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_error(c.bytes), c.expected);
  }
  EXPECT_EQ(reply_error("", std::chrono::milliseconds(200)), "no reply within the time allowed");
}

TEST(RespClient, ReplyReadIntoJsonKeepsTheTreesShapeAndLimits) {
  const std::string reply =
      "*10\r\n"
      "%2\r\n+a\r\n:1\r\n$1\r\nb\r\n*2\r\n:1\r\n:2\r\n"
      ">3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$2\r\nhi\r\n"
      "|1\r\n+ttl\r\n:3\r\n$3\r\nval\r\n"
      "$5\r\nhello\r\n:42\r\n$-1\r\n=8\r\ntxt:four\r\n~2\r\n,1.5\r\n#t\r\n$2\r\n\xff\xfe\r\n(123\r\n";
  struct Case {
    std::uint64_t limit;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{
           {1, R"([[{"key":"a","value":1}]])"},
           {2, R"([[{"key":"a","value":1},{"key":"b","value":[1,2]}],{"kind":"message","data":["ch","hi"]}])"},
           {100,
            R"([[{"key":"a","value":1},{"key":"b","value":[1,2]}],{"kind":"message","data":["ch","hi"]},)"
            R"({"data":"val","attributes":[{"key":"ttl","value":3}]},"hello",42,null,{"format":"Text","text":"four"},)"
            R"([1.5,true],"<binary:2 bytes>","123"])"},
       }) {
    SCOPED_TRACE(c.limit);
    LyingPeer direct_peer(reply);
    auto direct = connect_to(direct_peer);
    ASSERT_TRUE(direct);
    RespJsonSink sink(c.limit);
    ASSERT_TRUE(direct->command({"GET", "k"}, sink));
    EXPECT_FALSE(sink.server_error());
    EXPECT_EQ(codec::to_json(sink.take()), c.json);

    LyingPeer tree_peer(reply);
    auto tree = connect_to(tree_peer);
    ASSERT_TRUE(tree);
    auto value = tree->command({"GET", "k"});
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(codec::to_json(redis_value_to_json(*value, c.limit)), c.json);
  }

  // An error past the limit still fails the command.
  LyingPeer peer("*3\r\n:1\r\n*1\r\n-ERR first\r\n-ERR second\r\n");
  auto client = connect_to(peer);
  ASSERT_TRUE(client);
  RespJsonSink sink(1);
  ASSERT_TRUE(client->command({"GET", "k"}, sink));
  EXPECT_EQ(sink.server_error(), "ERR first");
}

TEST(RespClient, SilentPeerIsLeftAtTheCallsDeadlineOrOnCancel) {
  RespConnectOptions patient;
  patient.reply_timeout = std::chrono::minutes(5);
  {
    LyingPeer silent("");
    RespConnectOptions options = patient;
    options.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    auto client = connect_to(silent, options);
    ASSERT_TRUE(client);
    auto reply = client->command({"GET", "k"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "no reply within the time allowed");
  }
  {
    LyingPeer silent("");
    std::stop_source stop;
    RespConnectOptions options = patient;
    options.cancel = stop.get_token();
    auto client = connect_to(silent, options);
    ASSERT_TRUE(client);
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    auto reply = client->command({"GET", "k"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "cancelled");
  }
}

}  // namespace
}  // namespace vantro::tools::database
