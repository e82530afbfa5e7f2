// The Redis wire client against a peer that lies: lengths and counts it never sends, endless nesting,
// floods of small values, and silence.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "database/resp_client.hpp"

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

}  // namespace
}  // namespace vantro::tools::database
