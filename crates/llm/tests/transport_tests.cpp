#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "gate.hpp"
#include "test_server.hpp"
#include "vantro/llm/sse.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::llm {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::TestServer;

class TransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate_.open();
    server_.stop();
  }

  std::shared_ptr<Transport> transport(TransportLimits limits = {}) { return make_curl_transport(limits); }
  HttpRequest post(const std::string& path) { return json_request(server_.url(path), R"({"q":1})"); }

  TestServer server_;
  Gate gate_;
};

std::string drain_bytes(ByteStream& body) {
  std::string all;
  while (auto chunk = body.next()) {
    EXPECT_TRUE(chunk->has_value()) << chunk->error().display();
    if (!*chunk) break;
    all += **chunk;
  }
  return all;
}

TEST_F(TransportTest, SendsHeadersInOrderAndStreamsChunksAsTheyArrive) {
  std::string seen_body;
  std::vector<std::string> seen_x;
  std::string seen_type;
  Gate first_read;
  server_.http().Post("/s", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_type = req.get_header_value("content-type");
    for (std::size_t i = 0; i < req.get_header_value_count("x-multi"); ++i)
      seen_x.push_back(req.get_header_value("x-multi", i));
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      first_read.wait();  // the second chunk is sent only after the client has read the first
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });
  server_.start();
  auto body = transport()->post_stream(post("/s").header("x-multi", "a").header("x-multi", "b"));
  ASSERT_TRUE(body.has_value()) << body.error().display();
  auto first = (*body)->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");
  first_read.open();
  EXPECT_EQ(drain_bytes(**body), "second");
  EXPECT_EQ(seen_body, R"({"q":1})");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_x, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TransportTest, OneBytePerWriteDecodesLikeOneWholeWrite) {
  const std::string sse =
      ": hi\r\nretry: 5\r\ndata: {\"a\":1}\r\n\r\nevent: delta\ndata: x\ndata: y\n\ndata: \xE2\x82\xAC";
  server_.http().Post("/bytes", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      for (char c : sse) {
        sink.write(&c, 1);
        std::this_thread::sleep_for(200us);
      }
      sink.done();
      return true;
    });
  });
  server_.http().Post(
      "/whole", [&](const httplib::Request&, httplib::Response& res) { res.set_content(sse, "text/event-stream"); });
  server_.start();
  auto events = [&](const std::string& path) {
    auto body = must(transport()->post_stream(post(path)));
    std::vector<SseEvent> out;
    SseStream stream = sse_events(std::move(body));
    while (auto item = stream.next()) {
      EXPECT_TRUE(item->has_value());
      if (!*item) break;
      out.push_back(**item);
    }
    return out;
  };
  const auto whole = events("/whole");
  EXPECT_EQ(whole,
            (std::vector<SseEvent>{{"{\"a\":1}", std::nullopt}, {"x\ny", "delta"}, {"\xE2\x82\xAC", std::nullopt}}));
  EXPECT_EQ(events("/bytes"), whole);
}

TEST_F(TransportTest, FailedStatusBecomesAClassifiedMaskedError) {
  server_.http().Post("/limited", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "1");
    res.set_header("X-Request-Id", "req-42");
    res.set_content(R"({"error":"slow down","api_key":"sk-live-123"})", "application/json");
  });
  server_.start();
  auto result = transport()->post_stream(post("/limited"));
  ASSERT_FALSE(result.has_value());
  const LlmError& e = result.error();
  EXPECT_EQ(e.kind, LlmErrorKind::RateLimit);
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.status, 429);
  EXPECT_EQ(e.retry_after_ms, 1000u);
  EXPECT_EQ(e.request_id, "req-42");
  EXPECT_EQ(e.message, R"(HTTP 429: {"error":"slow down","api_key":"<redacted>"})");
}

TEST_F(TransportTest, ErrorBodyIsReadOnlyUpToItsCap) {
  // The classifying pattern sits beyond the cap, so it is never seen.
  const std::string big = std::string(100 * 1024, 'x') + " maximum context length ";
  server_.http().Post("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content(big, "text/plain");
  });
  server_.start();
  TransportLimits small;
  small.error_body = 64 * 1024;
  auto result = transport(small)->post_stream(post("/big"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LlmErrorKind::BadRequest);
  TransportLimits large;
  large.error_body = 1024 * 1024;
  auto whole = transport(large)->post_stream(post("/big"));
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, LlmErrorKind::ContextLengthExceeded);
}

TEST_F(TransportTest, SilentServerTripsTheIdleLimit) {
  server_.http().Post("/no-head", [&](const httplib::Request&, httplib::Response& res) {
    gate_.wait();
    res.set_content("late", "text/plain");
  });
  server_.http().Post("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("data: a\n\n", 9);
      gate_.wait();
      sink.done();
      return true;
    });
  });
  server_.start();
  TransportLimits limits;
  limits.idle = 300ms;
  auto t = transport(limits);

  auto head = t->post_stream(post("/no-head"));
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, LlmErrorKind::Network);
  EXPECT_TRUE(head.error().retryable);
  EXPECT_TRUE(head.error().message.starts_with("timeout: ")) << head.error().message;

  auto body = t->post_stream(post("/stall"));
  ASSERT_TRUE(body.has_value());
  auto first = (*body)->next();
  ASSERT_TRUE(first && *first);
  auto stalled = (*body)->next();
  ASSERT_TRUE(stalled && !*stalled);
  EXPECT_EQ(stalled->error().kind, LlmErrorKind::Network);
  EXPECT_FALSE(stalled->error().retryable);
  EXPECT_FALSE((*body)->next().has_value());
}

TEST_F(TransportTest, CancellationEndsAnInFlightTransfer) {
  server_.http().Post("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("data: a\n\n", 9);
      gate_.wait();
      sink.done();
      return true;
    });
  });
  server_.http().Post("/no-head", [&](const httplib::Request&, httplib::Response& res) {
    gate_.wait();
    res.set_content("late", "text/plain");
  });
  server_.start();
  auto t = transport();  // default limits: only the cancellation can end these waits

  std::stop_source body_stop;
  auto body = t->post_stream(post("/stall"), body_stop.get_token());
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE((*body)->next().value().has_value());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    body_stop.request_stop();
  });
  auto cut = (*body)->next();
  ASSERT_TRUE(cut && !*cut);
  EXPECT_EQ(cut->error().kind, LlmErrorKind::Aborted);

  std::stop_source head_stop;
  std::jthread head_canceller([&] {
    std::this_thread::sleep_for(100ms);
    head_stop.request_stop();
  });
  auto head = t->post_stream(post("/no-head"), head_stop.get_token());
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, LlmErrorKind::Aborted);
  EXPECT_FALSE(head.error().retryable);
}

TEST_F(TransportTest, DroppingTheBodyClosesTheConnection) {
  std::atomic<bool> write_failed{false};
  server_.http().Post("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      const std::string line = "data: tick\n\n";
      for (int i = 0; i < 20000; ++i) {
        if (!sink.write(line.data(), line.size())) {
          write_failed = true;
          return false;
        }
        std::this_thread::sleep_for(1ms);
      }
      sink.done();
      return true;
    });
  });
  server_.start();
  {
    auto body = transport()->post_stream(post("/endless"));
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE((*body)->next().value().has_value());
  }
  for (int i = 0; i < 2000 && !write_failed; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(write_failed);
}

TEST_F(TransportTest, ConcurrentCallsShareOneTransport) {
  server_.http().Post("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("data: " + req.body + "\n\n", "text/event-stream");
  });
  server_.start();
  auto shared = transport();
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          const std::string id = std::to_string(t * 100 + i);
          auto body = shared->post_stream(json_request(server_.url("/n"), id));
          if (body && drain_bytes(**body) == "data: " + id + "\n\n") ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, 60);
}

// Calls one after another reuse the connection; one the server closed after its answer is opened
// again for the next call.
TEST_F(TransportTest, SequentialCallsKeepTheConnectionTheServerLeavesOpen) {
  for (const std::size_t answers_per_connection : {std::size_t{100}, std::size_t{1}}) {
    SCOPED_TRACE(answers_per_connection);
    TestServer server;
    std::vector<int> ports;
    server.http().set_keep_alive_max_count(answers_per_connection);
    server.http().Post("/k", [&](const httplib::Request& req, httplib::Response& res) {
      ports.push_back(req.remote_port);
      res.set_content("data: " + req.body + "\n\n", "text/event-stream");
    });
    server.start();
    auto shared = transport();
    for (int i = 0; i < 3; ++i) {
      auto body = shared->post_stream(json_request(server.url("/k"), std::to_string(i)));
      ASSERT_TRUE(body.has_value()) << body.error().display();
      EXPECT_EQ(drain_bytes(**body), "data: " + std::to_string(i) + "\n\n");
    }
    ASSERT_EQ(ports.size(), 3u);
    const auto distinct = std::set<int>(ports.begin(), ports.end()).size();
    EXPECT_EQ(distinct, answers_per_connection == 1 ? 3u : 1u);
  }
}

// Bodies past the size curl sends with the head, and past its upload buffer, arrive whole and in order.
TEST_F(TransportTest, LargeBodiesArriveWhole) {
  std::vector<std::string> seen;
  server_.http().Post("/b", [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.body);
    res.set_content("data: ok\n\n", "text/event-stream");
  });
  server_.start();
  auto shared = transport();
  std::vector<std::string> sent;
  for (const std::size_t size : {std::size_t{70'000}, std::size_t{1024 * 1024 + 1}, std::size_t{3 * 1024 * 1024 + 7}}) {
    std::string body = "\"";
    for (std::size_t i = 0; body.size() + 1 < size; ++i) body += static_cast<char>('a' + i % 26);
    body += '"';
    auto answer = shared->post_stream(json_request(server_.url("/b"), body));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(drain_bytes(**answer), "data: ok\n\n");
    sent.push_back(std::move(body));
  }
  EXPECT_EQ(seen, sent);
}

// A loopback peer that reads the head and `read_bytes` of the request body, then closes, stops reading, or
// (when it read slowly) answers.
class HalfReader {
 public:
  enum class Then { Close, Stall, Slow };
  static constexpr std::size_t kFastTail = 8 * 1024 * 1024;
  HalfReader(Then then, std::size_t read_bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* any = reinterpret_cast<sockaddr*>(&addr);
    // A small window keeps the body in the sender, where its progress shows, rather than in this socket.
    const int window = 64 * 1024;
    EXPECT_EQ(::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    EXPECT_EQ(::bind(listener_, any, len), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, any, &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this, then, read_bytes] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      std::string buf(64 * 1024, '\0');
      std::string seen;     // up to the end of the head
      std::size_t got = 0;  // of the body
      while (got < read_bytes) {
        const auto n = ::recv(peer, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        const auto head_end = seen.find("\r\n\r\n");
        if (head_end == std::string::npos) {
          seen.append(buf.data(), static_cast<std::size_t>(n));
          if (const auto end = seen.find("\r\n\r\n"); end != std::string::npos) got = seen.size() - end - 4;
        } else {
          got += static_cast<std::size_t>(n);
        }
        // Slow over the start; the tail, which may sit in the sender's socket, is taken at once.
        if (then == Then::Slow && got + kFastTail < read_bytes) std::this_thread::sleep_for(20ms);
      }
      if (then == Then::Stall) done_.wait();
      if (then == Then::Slow) {
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ::send(peer, ok, sizeof ok - 1, 0);
      }
      ::close(peer);
    });
  }
  ~HalfReader() {
    done_.open();
    ::shutdown(listener_, SHUT_RDWR);
    thread_ = {};
    ::close(listener_);
  }
  HalfReader(const HalfReader&) = delete;
  HalfReader& operator=(const HalfReader&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/b"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  Gate done_;
  std::jthread thread_;
};

// A body of tens of MB to a peer that hangs up midway fails at once as a network error, not by the idle limit;
// one taken slowly but steadily is not cut by it; one the peer stops reading is ended by it.
TEST_F(TransportTest, ABodyThePeerStopsTakingFailsClearly) {
  const std::string body = "\"" + std::string(24 * 1024 * 1024, 'a') + "\"";
  TransportLimits limits;
  limits.idle = 1s;
  auto t = transport(limits);
  {
    HalfReader peer(HalfReader::Then::Close, 3 * 1024 * 1024);
    auto result = t->post_stream(json_request(peer.url(), body));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LlmErrorKind::Network);
    EXPECT_TRUE(result.error().retryable);
    EXPECT_FALSE(result.error().message.starts_with("timeout: ")) << result.error().message;
  }
  {
    // Taking it longer than the idle limit, but steadily.
    const std::string slow_body = body.substr(0, HalfReader::kFastTail + 6 * 1024 * 1024);
    HalfReader peer(HalfReader::Then::Slow, slow_body.size());
    auto result = t->post_stream(json_request(peer.url(), slow_body));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(drain_bytes(**result), "ok");
  }
  {
    HalfReader peer(HalfReader::Then::Stall, 3 * 1024 * 1024);
    auto result = t->post_stream(json_request(peer.url(), body));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LlmErrorKind::Network);
    EXPECT_TRUE(result.error().message.starts_with("timeout: ")) << result.error().message;
  }
}

// The gate before sending holds a ready request back: a refusal, or a cancel that came meanwhile, fails it as
// cancelled with no request made, and a later request on the same transport goes out as usual.
TEST_F(TransportTest, ARequestHeldAtItsGateIsNotSentWhenRefusedOrCancelled) {
  std::atomic<int> hits{0};
  server_.http().Post("/g", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/event-stream");
  });
  server_.start();
  auto t = transport();
  HttpRequest refused = post("/g");
  refused.send_gate = std::make_shared<SendGate>([] { return false; });
  auto first = t->post_stream(std::move(refused));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, LlmErrorKind::Aborted);

  std::stop_source stop;
  HttpRequest cancelled = post("/g");
  cancelled.send_gate = std::make_shared<SendGate>([&] { return stop.request_stop(); });
  auto second = t->post_stream(std::move(cancelled), stop.get_token());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LlmErrorKind::Aborted);

  int hits_at_wait = -1;
  HttpRequest passing = post("/g");
  passing.send_gate = std::make_shared<SendGate>([&] {
    hits_at_wait = hits.load();
    return true;
  });
  auto third = t->post_stream(std::move(passing));
  ASSERT_TRUE(third.has_value()) << third.error().display();
  EXPECT_EQ(drain_bytes(**third), "ok");
  EXPECT_EQ(hits_at_wait, 0);
  EXPECT_EQ(hits, 1);
}

// A loopback peer that takes one request and tells when its head came and how much of its body has come
// since; a whole body is answered "ok".
class BodyWatcher {
 public:
  explicit BodyWatcher(std::size_t body_bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* any = reinterpret_cast<sockaddr*>(&addr);
    EXPECT_EQ(::bind(listener_, any, len), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, any, &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this, body_bytes] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      std::string buf(64 * 1024, '\0');
      std::string seen;
      while (true) {
        const auto n = ::recv(peer, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        seen.append(buf.data(), static_cast<std::size_t>(n));
        const auto end = seen.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        head_.open();
        body_ = seen.size() - end - 4;
        if (body_ == body_bytes) {
          const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          ::send(peer, ok, sizeof ok - 1, 0);
          break;
        }
      }
      ::close(peer);
      closed_.open();
    });
  }
  ~BodyWatcher() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_ = {};
    ::close(listener_);
  }
  BodyWatcher(const BodyWatcher&) = delete;
  BodyWatcher& operator=(const BodyWatcher&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/w"; }
  bool head_came() { return head_.wait(5s); }
  bool closed() { return closed_.wait(5s); }
  std::size_t body_bytes() const { return body_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  Gate head_;
  Gate closed_;
  std::atomic<std::size_t> body_{0};
  std::jthread thread_;
};

// While its gate waits, a request's head is already at the server and its body is not; the body goes once the
// gate opens, and a gate that refuses leaves the server a head it never gets the rest of.
TEST_F(TransportTest, AGatedRequestSendsItsHeadAheadAndItsBodyOnlyPastTheGate) {
  const std::string body = "\"" + std::string(100'000, 'b') + "\"";
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "opened" : "refused");
    BodyWatcher peer(body.size());
    bool head_ahead = false;
    std::size_t body_at_gate = 1;
    HttpRequest request = json_request(peer.url(), body);
    request.send_gate = std::make_shared<SendGate>([&] {
      head_ahead = peer.head_came();
      std::this_thread::sleep_for(50ms);  // room for a body sent too early to arrive
      body_at_gate = peer.body_bytes();
      return open;
    });
    auto result = transport()->post_stream(std::move(request));
    EXPECT_TRUE(head_ahead);
    EXPECT_EQ(body_at_gate, 0u);
    if (open) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(drain_bytes(**result), "ok");
      EXPECT_EQ(peer.body_bytes(), body.size());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, LlmErrorKind::Aborted);
      EXPECT_TRUE(peer.closed());
      EXPECT_EQ(peer.body_bytes(), 0u);
    }
  }
}

// A loopback peer that takes requests one after another on each connection it accepts, runs `at_head` when a
// request's head has come and `after_body` once its whole body has, and counts the body bytes it got.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd, int request)>;
  explicit ScriptedPeer(Script at_head, Script after_body = {})
      : at_head_(std::move(at_head)), after_body_(std::move(after_body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* any = reinterpret_cast<sockaddr*>(&addr);
    EXPECT_EQ(::bind(listener_, any, len), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, any, &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this] {
      for (int peer; (peer = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(peer)) serve(peer);
    });
  }
  ~ScriptedPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_ = {};
    ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/w"; }
  int heads() const { return heads_; }
  std::size_t body_bytes() const { return body_; }

 private:
  void serve(int peer) {
    std::string buf(64 * 1024, '\0');
    std::string seen;
    const auto more = [&] {
      const auto n = ::recv(peer, buf.data(), buf.size(), 0);
      if (n > 0) seen.append(buf.data(), static_cast<std::size_t>(n));
      return n > 0;
    };
    for (;;) {
      std::size_t end = 0;
      while ((end = seen.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return;
      const auto at = seen.find("Content-Length: ");
      const std::size_t length = at < end ? std::stoul(seen.substr(at + 16)) : 0;
      seen.erase(0, end + 4);
      const int request = heads_++;
      if (at_head_) at_head_(peer, request);
      bool whole = true;
      while (whole && seen.size() < length) whole = more();
      const std::size_t got = std::min(seen.size(), length);
      body_ += got;
      seen.erase(0, got);
      if (!whole) return;
      if (after_body_) after_body_(peer, request);
    }
  }

  Script at_head_;
  Script after_body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> heads_{0};
  std::atomic<std::size_t> body_{0};
  std::jthread thread_;
};

void send_text(int fd, std::string_view text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A provider that answers a gated request at its head, or drops it there, is heard only once the gate has
// passed, and never got the body before; one with nothing to send after the head gets no request before it.
TEST_F(TransportTest, AGatedRequestIsAnsweredOnlyPastItsGate) {
  struct Case {
    const char* name;
    std::size_t body;
    std::string at_head;  // sent when the head came; empty: the connection is dropped (or, with no body, kept)
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"401", 100'000, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno", "Auth: HTTP 401: no"},
      {"200", 100'000, std::string(kOk), "ok"},
      {"chunked", 100'000, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
      {"dropped", 100'000, "", "Network: Empty reply from server"},
      {"no body", 0, "", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(
        [&](int fd, int) {
          if (!c.at_head.empty()) send_text(fd, c.at_head);
          else if (c.body > 0) ::shutdown(fd, SHUT_RDWR);
        },
        [&](int fd, int) {
          if (c.at_head.empty()) send_text(fd, kOk);
        });
    bool gate_ran = false;
    int heads_at_gate = -1;
    std::size_t body_at_gate = 1;
    HttpRequest request = json_request(peer.url(), c.body > 0 ? "\"" + std::string(c.body - 2, 'b') + "\"" : "");
    request.send_gate = std::make_shared<SendGate>([&] {
      std::this_thread::sleep_for(50ms);  // room for an early answer, or a body sent too soon, to arrive
      gate_ran = true;
      heads_at_gate = peer.heads();
      body_at_gate = peer.body_bytes();
      return true;
    });
    auto result = transport()->post_stream(std::move(request));
    EXPECT_TRUE(gate_ran);
    EXPECT_EQ(heads_at_gate, c.body > 0 ? 1 : 0);
    EXPECT_EQ(body_at_gate, 0u);
    EXPECT_EQ(result ? drain_bytes(**result) : result.error().display(), c.outcome);
  }
}

// A pooled connection the server drops while idle, at the next request's head, or while its gate waits: the
// request goes again on a new connection and its body reaches the server once.
TEST_F(TransportTest, AGatedRequestOnADroppedPooledConnectionGoesOnceOnANewOne) {
  const auto drop = [](int fd) { ::shutdown(fd, SHUT_RDWR); };
  const auto answer = [](int fd, int) { send_text(fd, kOk); };
  struct Case {
    const char* name;
    ScriptedPeer::Script at_head;
    ScriptedPeer::Script after_body;
  };
  const std::vector<Case> cases = {
      {"idle",
       {},
       [&](int fd, int r) {
         answer(fd, r);
         if (r == 0) {
           std::this_thread::sleep_for(20ms);
           drop(fd);
         }
       }},
      {"at head",
       [&](int fd, int r) {
         if (r == 1) drop(fd);
       },
       answer},
      {"in gate",
       [&](int fd, int r) {
         if (r != 1) return;
         std::this_thread::sleep_for(20ms);
         drop(fd);
       },
       answer},
  };
  const std::string body = "\"" + std::string(100'000, 'b') + "\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.at_head, c.after_body);
    auto t = transport();
    for (int i = 0; i < 2; ++i) {
      HttpRequest request = json_request(peer.url(), body);
      request.send_gate = std::make_shared<SendGate>([&] {
        std::this_thread::sleep_for(50ms);
        return true;
      });
      auto result = t->post_stream(std::move(request));
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(drain_bytes(**result), "ok");
    }
    t.reset();  // the peer counts the last body once its connection is gone
    for (int i = 0; i < 200 && peer.body_bytes() < 2 * body.size(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peer.body_bytes(), 2 * body.size());
  }
}

TEST_F(TransportTest, ConnectionFailureIsRetryableNetwork) {
  server_.start();
  const std::string url = server_.url("/x");
  server_.stop();
  auto result = transport()->post_stream(json_request(url, "{}"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LlmErrorKind::Network);
  EXPECT_TRUE(result.error().retryable);

  auto bad = transport()->post_stream(json_request("http://127.0.0.1:1/x", "{}").header("x", "a\nb"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, LlmErrorKind::BadRequest);
  EXPECT_FALSE(bad.error().retryable);
}

// Headers beyond what libcurl accepts make a broken response, which asking again would not mend.
TEST_F(TransportTest, OversizedResponseHeadersFailWithoutRetry) {
  server_.http().Post("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Huge", std::string(200 * 1024, 'h'));
    res.set_content("{}", "application/json");
  });
  server_.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 40; ++i) res.set_header("X-Many-" + std::to_string(i), std::string(9000, 'm'));
    res.set_content("{}", "application/json");
  });
  server_.start();
  auto result = transport()->post_stream(post("/big"));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().retryable) << result.error().display();
  EXPECT_NE(result.error().kind, LlmErrorKind::Network) << result.error().display();
  auto many = transport()->get(server_.url("/big"), {});
  ASSERT_FALSE(many.has_value());
  EXPECT_FALSE(many.error().retryable) << many.error().display();
}

TEST_F(TransportTest, GetReadsWholeBodiesAndClassifiesFailures) {
  server_.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"prices\":[]}", "application/json");
  });
  server_.http().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server_.http().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'z'), "text/plain");
  });
  server_.start();
  TransportLimits limits;
  limits.get_body = 1024;
  auto t = transport(limits);
  EXPECT_EQ(t->get(server_.url("/ok")).value(), "{\"prices\":[]}");
  auto gone = t->get(server_.url("/gone"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "HTTP 404: nope");
  EXPECT_EQ(gone.error().kind, LlmErrorKind::BadRequest);
  auto huge = t->get(server_.url("/huge"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_FALSE(huge.error().retryable);
}

}  // namespace
}  // namespace vantro::llm
