// The Redis wire client against a peer that lies: lengths and counts it never sends, endless nesting,
// floods of small values, errors in odd places, a byte at a time, and silence; cancelled at every stage.
// Then the db tool on such a peer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "resp_client.hpp"
#include "db_fixture.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::database {
namespace {

using test_support::text_of;

// Accepts one connection and answers each command it receives with the next of `replies` (one byte per
// segment when `trickle`), then keeps the connection open until the client goes away.
class LyingPeer {
 public:
  explicit LyingPeer(std::string reply) : LyingPeer(std::vector<std::string>{std::move(reply)}) {}
  explicit LyingPeer(std::vector<std::string> replies, bool trickle = false)
      : replies_(std::move(replies)), trickle_(trickle) {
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
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char chunk[4096];
    for (const std::string& reply : replies_) {
      if (recv(fd, chunk, sizeof chunk, 0) <= 0) break;
      std::string_view left = reply;
      while (!left.empty()) {
        ssize_t n = send(fd, left.data(), trickle_ ? 1 : left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
        if (trickle_) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    while (recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    close(fd);
  }

  std::vector<std::string> replies_;
  bool trickle_ = false;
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
           {"bulk longer than its length", "*2\r\n$1\r\nab\r\n:1\r\n", "bad length in reply: 1"},
           {"verbatim longer than its length", "=5\r\ntxt:ab\r\n", "bad length in reply: 5"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_error(c.bytes), c.expected);
  }
  EXPECT_EQ(reply_error("", std::chrono::milliseconds(200)), "no reply within the time allowed");
}

// The direct read gets the reply one byte per segment: every value straddles a refill of the buffer.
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
    LyingPeer direct_peer({reply}, true);
    RespConnectOptions patient;
    patient.reply_timeout = std::chrono::minutes(5);
    auto direct = connect_to(direct_peer, patient);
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

  // A server error anywhere fails the command, the first one telling: past the limit, as a push's kind,
  // in what an attribute annotates, as a map's key.
  for (std::string bytes : {"*3\r\n:1\r\n*1\r\n-ERR first\r\n-ERR second\r\n", ">2\r\n-ERR first\r\n-ERR second\r\n",
                            "|1\r\n+a\r\n+b\r\n!9\r\nERR first\r\n", "%1\r\n-ERR first\r\n-ERR second\r\n"}) {
    SCOPED_TRACE(bytes);
    LyingPeer peer({bytes, bytes});
    auto client = connect_to(peer);
    ASSERT_TRUE(client);
    RespJsonSink json(1);
    ASSERT_TRUE(client->command({"GET", "k"}, json));
    EXPECT_EQ(json.server_error(), "ERR first");
    RespTreeSink tree;
    ASSERT_TRUE(client->command({"GET", "k"}, tree));
    EXPECT_EQ(tree.server_error(), "ERR first");
  }
}

// The rows of a query are the members of an array, set or map reply; any other reply is the one row.
TEST(RespClient, ReplyRowsAreTheRootsMembers) {
  struct Case {
    std::string bytes;
    std::uint64_t limit;
    std::string rows;
  };
  const std::vector<Case> cases{
      {"%2\r\n+a\r\n:1\r\n+b\r\n%1\r\n+c\r\n*0\r\n", 1, R"([{"key":"a","value":1}])"},
      {"%2\r\n+a\r\n:1\r\n+b\r\n%1\r\n+c\r\n*0\r\n", 9,
       R"([{"key":"a","value":1},{"key":"b","value":[{"key":"c","value":[]}]}])"},
      {"%1\r\n*1\r\n:1\r\n_\r\n", 9, R"([{"key":[1],"value":null}])"},
      {"*0\r\n", 9, "[]"},
      {"%0\r\n", 9, "[]"},
      {"*-1\r\n", 9, "[null]"},
      {"_\r\n", 9, "[null]"},
      {":5\r\n", 9, "[5]"},
      {"*3\r\n%1\r\n+k\r\n:1\r\n:2\r\n*-1\r\n", 9, R"([[{"key":"k","value":1}],2,null])"},
      {"*3\r\n%1\r\n+k\r\n:1\r\n:2\r\n*-1\r\n", 1, R"([[{"key":"k","value":1}]])"},
      {"~2\r\n:1\r\n:1\r\n", 9, "[1,1]"},
      {">2\r\n+message\r\n*1\r\n:1\r\n", 9, R"([{"kind":"message","data":[[1]]}])"},
      {"|1\r\n+a\r\n+b\r\n*2\r\n:1\r\n:2\r\n", 1, R"([{"data":[1],"attributes":[{"key":"a","value":"b"}]}])"},
  };
  std::vector<std::string> replies;
  for (const Case& c : cases) replies.push_back(c.bytes);
  LyingPeer json_peer(replies);
  auto json = connect_to(json_peer);
  ASSERT_TRUE(json);
  LyingPeer tree_peer(replies);
  auto tree = connect_to(tree_peer);
  ASSERT_TRUE(tree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    RespJsonSink sink(c.limit);
    ASSERT_TRUE(json->command({"GET", "k"}, sink));
    EXPECT_EQ(codec::to_json(codec::JsonDocument(sink.take_rows())), c.rows);
    auto value = tree->command({"GET", "k"});
    ASSERT_TRUE(value) << value.error();
    codec::JsonDocument whole = redis_value_to_json(*value, c.limit);
    if (!whole.is_array()) {
      codec::JsonDocument one = codec::JsonDocument::array();
      one.push_back(std::move(whole));
      whole = std::move(one);
    }
    EXPECT_EQ(codec::to_json(whole), c.rows);
  }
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

// A listener whose queue is full: a connection to it never completes.
class FullListener {
 public:
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listener_, 0), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
  }
  ~FullListener() {
    close(filler_);
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port_ = 0;
};

TEST(RespClient, CancelEndsEveryWait) {
  struct Case {
    std::string name;
    std::function<std::uint16_t()> port;
    bool tls;
    bool stopped_before;
    std::string expected;
  };
  LyingPeer answering("+OK\r\n");
  FullListener full;
  LyingPeer silent("");
  LyingPeer halting("*2\r\n:1\r\n");
  for (const Case& c : std::vector<Case>{
           {"before connecting", [&] { return answering.port(); }, false, true, "connect: cancelled"},
           {"while connecting", [&] { return full.port(); }, false, false, "connect: cancelled"},
           {"in the TLS handshake", [&] { return silent.port(); }, true, false, "connect: TLS: cancelled"},
           {"in the middle of a reply", [&] { return halting.port(); }, false, false, "command: cancelled"},
       }) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    if (c.stopped_before) stop.request_stop();
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    RespConnectOptions options;
    options.host = "127.0.0.1";
    options.port = c.port();
    options.tls = c.tls;
    options.connect_timeout = std::chrono::minutes(5);
    options.reply_timeout = std::chrono::minutes(5);
    options.cancel = stop.get_token();
    auto client = RespClient::connect(options);
    if (!client) {
      EXPECT_EQ("connect: " + client.error(), c.expected);
      continue;
    }
    auto reply = (*client)->command({"GET", "k"});
    EXPECT_EQ(reply ? "(a reply)" : "command: " + reply.error(), c.expected);
  }
}

class DbToolOnALyingRedis : public test_support::DbToolTest {
 protected:
  // A connection to `peer`, with a password (so the tool sends AUTH first) when `password`.
  const ManagedConnection& redis_at(const LyingPeer& peer, bool password) {
    auto c = test_support::connection("redis", R"({"host":"127.0.0.1","port":)" + std::to_string(peer.port()) + "}");
    if (password) {
      c.credential_configured = true;
      c.secret = "pw";
    }
    return add(std::move(c));
  }
  static std::string address(const LyingPeer& peer) { return fmt::format("redis://127.0.0.1:{}/0", peer.port()); }
};

// AUTH and TYPE fail on a server error in any place of their reply, not on an array's members only.
TEST_F(DbToolOnALyingRedis, ServerErrorAnywhereFailsTheCall) {
  const std::string get = R"("redis_command":"GET","redis_args":["k"])";
  for (std::string auth :
       {"|1\r\n+a\r\n+b\r\n-ERR denied\r\n", ">2\r\n-ERR denied\r\n+x\r\n", "*2\r\n-ERR denied\r\n-ERR later\r\n"}) {
    SCOPED_TRACE(auth);
    LyingPeer peer({auth, "$5\r\nhello\r\n"});
    EXPECT_EQ(text_of(call(op_args(redis_at(peer, true), "query", get))),
              "cannot connect to " + address(peer) + ": ERR denied");
  }
  LyingPeer peer(std::vector<std::string>{"*2\r\n$1\r\n0\r\n*1\r\n$1\r\nk\r\n", ">2\r\n-ERR type\r\n+string\r\n"});
  EXPECT_EQ(text_of(call(op_args(redis_at(peer, false), "inspect"))),
            "Redis TYPE failed on " + address(peer) + ": ERR type");
}

// A server's flood of error text, or a line that should be a number, is cut before it reaches the failure;
// a key's type, before it is kept for every key of the page.
TEST_F(DbToolOnALyingRedis, FloodsAreCut) {
  const std::string flood(1 << 20, 'x');
  for (auto [reply, shown] : std::vector<std::pair<std::string, std::string>>{
           {"-ERR " + flood + "\r\n", "ERR " + flood.substr(0, 1020) + "\u2026"},
           {"*" + flood + "\r\n", "bad integer in reply: " + flood.substr(0, 32) + "\u2026"},
       }) {
    LyingPeer peer(reply);
    EXPECT_EQ(text_of(call(op_args(redis_at(peer, false), "query", R"("redis_command":"GET","redis_args":["k"])"))),
              "Redis GET failed on " + address(peer) + ": " + shown + "\ncommand: GET k");
  }
  LyingPeer peer(std::vector<std::string>{"*2\r\n$1\r\n0\r\n*1\r\n$1\r\nk\r\n", "+" + flood + "\r\n"});
  auto inspect = call(op_args(redis_at(peer, false), "inspect"));
  ASSERT_TRUE(inspect) << inspect.error().message();
  EXPECT_NE(inspect->joined_text().find("\"type\": \"" + flood.substr(0, 64) + "\""), std::string::npos);
}

// A silent server: the call's deadline when it is the shorter, the reply's own limit when that is.
TEST_F(DbToolOnALyingRedis, SilentServerGivesTheDeadlineOrCancelledText) {
  for (int timeout_ms : {300, 2000}) {
    LyingPeer peer(std::vector<std::string>{});
    const std::string expected =
        timeout_ms == 300
            ? fmt::format(
                  "Redis operation exceeded 300 ms on {} (stuck connecting or executing the "
                  "command)",
                  address(peer))
            : fmt::format("Redis GET failed on {}: no reply within the time allowed\ncommand: GET k", address(peer));
    auto args = fmt::format(R"("redis_command":"GET","redis_args":["k"],"timeout_ms":{})", timeout_ms);
    EXPECT_EQ(text_of(call(op_args(redis_at(peer, false), "query", args))), expected);
  }
  LyingPeer peer(std::vector<std::string>{});
  sink->on_progress = [this] { stop.request_stop(); };
  auto cancelled =
      call(op_args(redis_at(peer, true), "query", R"("redis_command":"GET","redis_args":["k"],"timeout_ms":60000)"));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(cancelled->joined_text(), "Redis operation on " + address(peer) + " was cancelled.");
}

}  // namespace
}  // namespace vantro::database
