// Clients that misbehave: a 1 GB body, a head that trickles in, empty connections; each is refused or cut
// off and the daemon goes on serving others. And the OAuth relay, which keeps a flow open through failed
// attempts until one completes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <sstream>
#include <thread>

#include "daemon_fixture.hpp"
#include "loopback_connect.hpp"
#include "src/oauth_relay.hpp"
#include "src/open_file_limit.hpp"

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

// Far more silent connections than workers: a stranger's connection is shut down to make room, so a
// paired device's new connection is served at once, and its kept connection is served throughout.
TEST_F(DaemonTest, SilentStrangersNeverStarveAPairedDevice) {
  ASSERT_TRUE(daemon);
  token = pair();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> kept(curl_easy_init(), curl_easy_cleanup);
  const Request devices{.path = "/api/devices", .token = token, .timeout_ms = 3'000};
  ASSERT_EQ(client->send(devices, kept.get()).status, 200);

  std::vector<int> silent;
  for (int i = 0; i < 80; ++i) silent.push_back(connect_loopback(daemon->port()));
  // The silent connections get no further than the TLS handshake, which the daemon's 5 s read limit would
  // end: a device served only after that misses its 3 s limit.
  for (int round = 0; round < 3; ++round) {
    const auto fresh = client->send(devices);
    EXPECT_EQ(fresh.status, 200) << "round " << round << ": " << fresh.error;
    const auto again = client->send(devices, kept.get());
    EXPECT_EQ(again.status, 200) << "round " << round << ": " << again.error;
    EXPECT_EQ(again.connects, 0) << "round " << round;
  }
  for (const int fd : silent) ::close(fd);
}

std::size_t open_fds() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Strangers open connections without pause, faster than a TLS handshake, each one pushing out an older
// one: the device's new connections, strangers too until their token is read, are served every time,
// and a pairing claim made meanwhile gets its token. The daemon holds no more of the flood than its
// shares, however far behind the handshakes it is: a device's connection never waits behind the rest.
TEST_F(DaemonTest, AFloodOfStrangersNeverCutsADevicesNewConnection) {
  ASSERT_TRUE(daemon);
  token = pair();
  // The flood's own 300 open, one share not yet taken up and one waiting for its handshake, and room for
  // the device's connection and what the engine opens meanwhile.
  const std::size_t most_fds = open_fds() + 301 + 2 * server_options().max_waiting_per_address + 64;
  std::atomic<bool> flooding = true;
  std::atomic<int> opened = 0;
  std::thread flood([&] {
    std::deque<int> open;
    while (flooding) {
      if (const int fd = connect_from("127.0.0.2", daemon->port()); fd >= 0) open.push_back(fd), ++opened;
      if (open.size() > 300) ::close(open.front()), open.pop_front();
    }
    for (const int fd : open) ::close(fd);
  });
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       opened < 400 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  if (opened < 400) {
    flooding = false;
    flood.join();
    FAIL() << "the flood could not open its connections";
  }
  for (int round = 0; round < 20; ++round) {
    const auto fresh = client->send(Request{.path = "/api/devices", .token = token, .timeout_ms = 5'000});
    EXPECT_EQ(fresh.status, 200) << "round " << round << ": " << fresh.error;
    EXPECT_LE(open_fds(), most_fds) << "round " << round;
  }
  const auto claimed = pair("claimed in a flood");
  EXPECT_FALSE(claimed.empty());
  flooding = false;
  flood.join();
}

// Strangers that end in every way a connection can: silent, half a handshake, a reset, a handshake that
// fails, from one address and from many. Whatever the daemon shut or they shut, it holds none of their
// sockets afterwards, and those that stall past the head limit are shut by the daemon.
TEST_F(DaemonTest, StrangersThatEndInAnyWayLeaveNoSocketBehind) {
  ASSERT_TRUE(daemon);
  // The 600 stalled strangers and the daemon's ends of them are all in this process, more than the usual soft
  // limit of open files: it raises the limit as the daemon program does.
  ASSERT_TRUE(raise_open_file_limit());
  token = pair();
  const std::size_t before = open_fds();
  const auto reset = [](int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
  };
  // A record header that promises a ClientHello of 512 bytes, then 10 of them.
  const std::string half("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00\x00\x00\x00", 15);
  const std::string plain = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> stalled;
  for (int round = 0; round < 3; ++round) {
    for (int source = 2; source < 12; ++source) {
      const std::string address = "127.0.0." + std::to_string(source);
      for (int i = 0; i < 40; ++i) {
        const int fd = connect_from(address.c_str(), daemon->port());
        ASSERT_GE(fd, 0);
        if (i % 4 == 1) ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        if (i % 4 == 3) ::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL);
        if (i % 4 < 2) stalled.push_back(fd);
        else if (i % 4 == 2) reset(fd);
        else ::close(fd);
      }
    }
    const auto fresh = client->send(Request{.path = "/api/devices", .token = token, .timeout_ms = 5'000});
    EXPECT_EQ(fresh.status, 200) << "round " << round << ": " << fresh.error;
  }
  // Those still open are shut by the daemon, by a newer one's share or by the head limit.
  for (const int fd : stalled) {
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 60'000), 1);
    ::close(fd);
  }
  for (int i = 0; i < 600 && open_fds() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(open_fds(), before);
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
  auto options = plain_server_options();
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

// What a connection sends back until it closes or ten seconds pass without a byte.
std::string read_reply(int fd) {
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string reply;
  char buffer[4096];
  for (ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0); n > 0; n = ::recv(fd, buffer, sizeof(buffer), 0))
    reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

// The only worker reads a trickling body and the queue is full, and one more request has come: the
// reception neither waits for the worker nor drops that request. It still shuts a silent connection at
// its head limit, and both waiting requests are answered once the worker is free.
TEST_F(DaemonTest, TheReceptionGoesOnWhileEveryWorkerIsBusy) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  options.threads = 1;
  options.max_queued = 1;
  options.head_limit = std::chrono::milliseconds(1'000);
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  const int port = (*started)->port();
  const int busy = connect_loopback(port);
  ASSERT_GE(busy, 0);
  const std::string head =
      "POST /pairings/claim HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
  ::send(busy, head.data(), head.size(), MSG_NOSIGNAL);
  char continued[25] = {};
  // The interim reply shows the worker holds this connection.
  ASSERT_GT(::recv(busy, continued, sizeof continued - 1, 0), 0);
  ASSERT_TRUE(std::string_view(continued).starts_with("HTTP/1.1 100")) << continued;
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(connect_loopback(port));
    ::send(waiting.back(), health.data(), health.size(), MSG_NOSIGNAL);
  }
  const int silent = connect_loopback(port);
  bool cut_off = false;
  for (int i = 0; i < 300 && !cut_off; ++i) {
    ::send(busy, "a", 1, MSG_NOSIGNAL);
    char ignored = 0;
    cut_off = ::recv(silent, &ignored, 1, MSG_DONTWAIT) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(cut_off);
  ::close(busy);
  for (const int fd : waiting) {
    EXPECT_TRUE(read_reply(fd).starts_with("HTTP/1.1 200")) << "connection " << fd;
    ::close(fd);
  }
  ::close(silent);
}

// The daemon stops while a worker reads a body, a request waits in the queue, one more waits for room
// and others are silent or half a head: the stop ends, and every waiting connection is closed.
TEST_F(DaemonTest, StoppingWhileConnectionsWaitClosesThemAll) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  options.threads = 1;
  options.max_queued = 1;
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto plain_daemon = std::move(*started);
  const int port = plain_daemon->port();
  const int busy = connect_loopback(port);
  const std::string head =
      "POST /pairings/claim HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
  ::send(busy, head.data(), head.size(), MSG_NOSIGNAL);
  char continued[25] = {};
  ASSERT_GT(::recv(busy, continued, sizeof continued - 1, 0), 0);
  const std::vector<std::string> sends = {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
                                          "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "", "GET /hea"};
  std::vector<int> waiting;
  for (const auto& text : sends) {
    waiting.push_back(connect_loopback(port));
    ::send(waiting.back(), text.data(), text.size(), MSG_NOSIGNAL);
  }
  plain_daemon.reset();
  for (const int fd : waiting) {
    read_reply(fd);
    char ignored = 0;
    EXPECT_EQ(::recv(fd, &ignored, 1, MSG_DONTWAIT), 0) << "connection " << fd;
    ::close(fd);
  }
  ::close(busy);
}

// Writes `request` on a new plain connection and reads what comes back until the daemon closes it or a
// second passes without a byte.
std::string exchange_raw(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0); n > 0; n = ::recv(fd, buffer, sizeof(buffer), 0))
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Framings that a proxy in front could read otherwise than the daemon does: the request is refused with one
// reply and the connection closed, so what follows is never taken for a request of its own.
TEST_F(DaemonTest, AmbiguousBodyFramingsAreRefusedAndTheConnectionClosed) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain_daemon = *started;
  const auto secret = plain_daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto claim = plain_daemon->devices().claim(*secret, "raw");
  ASSERT_TRUE(claim && *claim);
  const std::string auth = "Authorization: Bearer " + (*claim)->token + "\r\n";
  const std::string smuggled = "GET /api/devices HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
  const struct {
    const char* name;
    std::string framing;
    const char* status;
  } cases[] = {
      {"two different lengths", "Content-Length: 4\r\nContent-Length: " + std::to_string(4 + smuggled.size()) + "\r\n",
       "HTTP/1.1 400"},
      {"a length list", "Content-Length: 4, " + std::to_string(4 + smuggled.size()) + "\r\n", "HTTP/1.1 400"},
      {"length and chunked", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = exchange_raw(plain_daemon->port(), "POST /api/rpc/config_get HTTP/1.1\r\nHost: x\r\n" + auth +
                                                              "Content-Type: application/json\r\n" + c.framing +
                                                              "\r\nnull" + smuggled);
    EXPECT_TRUE(reply.starts_with(c.status)) << reply.substr(0, 200);
    EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1u) << reply;
  }
  // The same length twice is one length.
  const auto same = exchange_raw(plain_daemon->port(), "POST /api/rpc/config_get HTTP/1.1\r\nHost: x\r\n" + auth +
                                                           "Content-Type: application/json\r\nContent-Length: 4\r\n"
                                                           "Content-Length: 4\r\nConnection: close\r\n\r\nnull");
  EXPECT_TRUE(same.starts_with("HTTP/1.1 200")) << same.substr(0, 200);
}

// A head is bounded while it arrives: a line that never ends, or a head of many lines, is answered 431 as
// soon as it passes its bound, not buffered until the head limit; a NUL, or a '%' in a header the library
// would decode (the body's length, the token), is refused, the raw bytes being what counts.
TEST_F(DaemonTest, HeadsAreBoundedAsTheyArriveAndJudgedByTheirRawBytes) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  options.head_limit = std::chrono::seconds(30);  // far beyond the time the answers below take
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain = *started;
  const auto secret = plain->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto claim = plain->devices().claim(*secret, "raw");
  ASSERT_TRUE(claim && *claim);
  token = (*claim)->token;
  std::string many_lines;
  for (int i = 0; i < 100; ++i) many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(400, 'f') + "\r\n";
  const struct {
    const char* name;
    std::string head;
    const char* status;
  } cases[] = {
      {"a line that never ends", "GET /health HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(1 << 20, 'a'),
       "HTTP/1.1 431"},
      {"a request line that never ends", "GET /" + std::string(1 << 20, 'a'), "HTTP/1.1 431"},
      {"a head of many lines", "GET /health HTTP/1.1\r\nHost: x\r\n" + many_lines + "\r\n", "HTTP/1.1 431"},
      {"an encoded length", "POST /pairings/claim HTTP/1.1\r\nHost: x\r\nContent-Length: %34\r\n\r\nnull",
       "HTTP/1.1 400"},
      {"an encoded length under a spaced name",
       "POST /pairings/claim HTTP/1.1\r\nHost: x\r\ncontent-length : %34\r\n\r\nnull", "HTTP/1.1 400"},
      {"a token cut by an encoded NUL",
       "GET /api/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "%00garbage\r\n\r\n", "HTTP/1.1 400"},
      {"a raw NUL", std::string("GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 44), "HTTP/1.1 400"},
      {"the token as sent",
       "GET /api/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = exchange_raw(plain->port(), c.head);
    EXPECT_TRUE(reply.starts_with(c.status)) << reply.substr(0, 200);
  }
}

// Strangers on one address hold only that address's share of the workers that serve unproven
// connections: their flood of slow bodies shuts their own oldest, never another address's.
TEST_F(DaemonTest, StrangersOnOneAddressPushOutOnlyTheirOwn) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  options.max_unproven = 8;
  options.max_unproven_per_address = 4;
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain = *started;
  const std::string body = R"({"secret":"00","device_name":"x"})";
  const std::string head =
      "POST /pairings/claim HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The daemon counts each connection before the next comes, so the one pushed out is the oldest.
  const auto slow_body = [&](const char* source) {
    const int fd = connect_from(source, plain->port());
    EXPECT_TRUE(send_and_wait_read(fd, head) && send_and_wait_read(fd, body.substr(0, 1)));
    return fd;
  };
  const int lone = slow_body("127.0.0.3");
  ASSERT_GE(lone, 0);
  std::vector<int> flood;
  for (int i = 0; i < 8; ++i) flood.push_back(slow_body("127.0.0.2"));
  // The flood's first connection is shut to make room for its fifth.
  char byte = 0;
  timeval wait{10, 0};
  ::setsockopt(flood.front(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  EXPECT_EQ(::recv(flood.front(), &byte, 1, 0), 0);
  const std::string rest = body.substr(1);
  ::send(lone, rest.data(), rest.size(), MSG_NOSIGNAL);
  const auto reply = read_reply(lone);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply.substr(0, 200);
  ::close(lone);
  for (const int fd : flood) ::close(fd);
}

// Two desktops that claim one secret at the same instant: one device is paired, the other is refused.
TEST_F(DaemonTest, OneSecretClaimedTwiceAtOnceMakesOneDevice) {
  ASSERT_TRUE(daemon);
  const auto secret = daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto body = codec::write_json(daemon_wire::PairingClaimReq{*secret, "twin"});
  std::latch start(2);
  auto claim = [&] {
    start.arrive_and_wait();
    return client->post("/pairings/claim", body, std::nullopt).status;
  };
  auto first = std::async(std::launch::async, claim);
  auto second = std::async(std::launch::async, claim);
  std::vector<long> statuses{first.get(), second.get()};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<long>{200, 403}));
  EXPECT_EQ(daemon->devices().devices().size(), 1u);
}

// The device list is printed on the operator's terminal: a name that carries control characters (an
// escape sequence that rewrites the screen, a line break that fakes another device) is refused, and the
// secret stays unspent.
TEST_F(DaemonTest, ADeviceNameWithControlCharactersIsRefusedAndTheSecretKept) {
  ASSERT_TRUE(daemon);
  const auto secret = daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const std::string names[] = {"evil\x1b]0;owned\x07", "two\nlines", std::string("nul\0x", 5),
                               "c1 \xC2\x9B"
                               "2J"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto refused =
        client->post("/pairings/claim", codec::write_json(daemon_wire::PairingClaimReq{*secret, name}), std::nullopt);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("device_name_invalid"), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(daemon->devices().devices().empty());
  const auto paired = client->post(
      "/pairings/claim", codec::write_json(daemon_wire::PairingClaimReq{*secret, "笔记本 – laptop"}), std::nullopt);
  EXPECT_EQ(paired.status, 200) << paired.body;
}

// Names decoded from the path never reach a file or an operation outside their own table.
TEST_F(DaemonTest, EncodedDotsAndNulsInNamesAreRefused) {
  ASSERT_TRUE(daemon);
  token = pair();
  const char* paths[] = {
      "/api/rpc/%2e%2e%2fhealth",
      "/api/rpc/config_get%00",
      "/api/rpc/config_get%2f..%2fconfig_get",
      "/api/uploads/%2e%2e%2f%2e%2e%2fdevices.json",
      "/api/uploads/0123%00abcd",
      "/api/uploads/"
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0",
      "/api/sessions/%2e%2e%2f%2e%2e/events",
      "/api/sessions/00000000-0000-4000-8000-000000000001%00/events",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const auto got = client->post(path, "null", token);
    EXPECT_GE(got.status, 400) << got.body;
    EXPECT_LT(got.status, 500) << got.body;
    const auto read = client->get(path, token);
    EXPECT_GE(read.status, 400) << read.body;
    EXPECT_LT(read.status, 500) << read.body;
  }
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "daemon" / "devices.json"));
}

// Ids of this daemon's own form, with numbers it never gave or cannot hold: the client is told to reload.
TEST_F(DaemonTest, ForgedEventIdsAskForAReload) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string instance = assembly->engine->hub()->instance_id().to_string();
  const std::string ids[] = {instance + ":18446744073709551615",
                             instance + ":18446744073709551616",
                             instance + ":-1",
                             instance + ":",
                             instance + ":1:2",
                             ":" + instance + ":1"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto resumed = client->send(Request{.method = "GET",
                                              .path = "/api/sessions/00000000-0000-4000-8000-000000000001/events",
                                              .token = token,
                                              .headers = {"Last-Event-ID: " + id}});
    EXPECT_EQ(resumed.status, 200);
    EXPECT_NE(resumed.body.find(R"("kind":"recovery_required")"), std::string::npos) << resumed.body;
  }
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
  EXPECT_EQ(done.body, R"({"status":200,"content_type":"text/html; charset=utf-8","body":"<p>signed in</p>"})");
  EXPECT_EQ(relay("flow-1", "/oauth/callback?code=1&state=2").status, 404);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(client->post("/api/extensions/mcp/oauth/relay", "{}", std::nullopt).status, 401);
}

// The engine's listener may take its time over the code exchange: the relayed callbacks waiting on it give
// their workers back at the relay's limit, so every other request is served meanwhile.
TEST_F(DaemonTest, ASlowOAuthCallbackHoldsNoWorkerPastTheRelayLimit) {
  ASSERT_TRUE(daemon);
  auto options = server_options();
  options.threads = 2;
  options.relay_limit = std::chrono::milliseconds(300);
  restart(options);
  token = pair();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch waiting(2);
  daemon->oauth_relay().open_flow(
      "slow",
      [&waiting, released](const std::string&) {
        waiting.count_down();
        released.wait();
        return OAuthRelay::Result(daemon_wire::OAuthRelayResult{"text/plain", "late", 200});
      },
      OAuthRelay::Clock::now() + std::chrono::minutes(5));
  // As many callbacks as workers, both waiting on the listener, each on a connection already proven and
  // closed after its reply.
  using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
  Handle handles[] = {{curl_easy_init(), curl_easy_cleanup}, {curl_easy_init(), curl_easy_cleanup}};
  for (auto& handle : handles)
    ASSERT_EQ(client->send(Request{.path = "/api/devices", .token = token}, handle.get()).status, 200);
  auto relay = [&](CURL* handle) {
    return client->send(Request{.method = "POST",
                                .path = "/api/extensions/mcp/oauth/relay",
                                .body = codec::write_json(daemon_wire::OAuthRelayReq{"slow", "/oauth/callback?code=1"}),
                                .token = token,
                                .headers = {"Connection: close"}},
                        handle);
  };
  auto first = std::async(std::launch::async, relay, handles[0].get());
  auto second = std::async(std::launch::async, relay, handles[1].get());
  waiting.wait();
  EXPECT_EQ(client->send(Request{.path = "/api/devices", .token = token, .timeout_ms = 5'000}).status, 200);
  // Both were answered while the listener still holds on; the bound only keeps a failure from hanging.
  for (auto* attempt : {&first, &second})
    EXPECT_EQ(attempt->wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  for (auto* attempt : {&first, &second}) {
    const auto late = attempt->get();
    EXPECT_EQ(late.status, 503) << late.body;
    EXPECT_NE(late.body.find("daemon_unavailable"), std::string::npos) << late.body;
  }
}

// Every worker a stream may hold is held, and strangers send slow bodies from several addresses: a paired
// device's call still finds a free worker, at once rather than once a stranger's read times out.
TEST_F(DaemonTest, StreamsAndSlowStrangersLeaveAWorkerForADevicesCall) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  options.threads = 6;
  options.max_streams = 2;
  options.max_long_operations = 1;
  options.max_unproven = 8;
  options.max_unproven_per_address = 2;
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain = *started;
  const auto secret = plain->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto claim = plain->devices().claim(*secret, "streams");
  ASSERT_TRUE(claim && *claim);
  const std::string auth = "Authorization: Bearer " + (*claim)->token + "\r\n";
  std::vector<int> held;
  for (std::size_t i = 0; i < options.max_streams; ++i) {
    const int fd = connect_loopback(plain->port());
    const std::string open = "GET /api/events/notices HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
    ::send(fd, open.data(), open.size(), MSG_NOSIGNAL);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    std::string start;
    char buffer[512];
    for (ssize_t n = 0; start.find(": open") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      start.append(buffer, static_cast<std::size_t>(n));
    ASSERT_NE(start.find(": open"), std::string::npos) << start;
    held.push_back(fd);
  }
  // Each stranger's body stops after its first byte; the daemon's read limit (5 s) would free its worker.
  // Each is counted by the daemon before the next comes and before the device calls.
  const std::string head = "POST /pairings/claim HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n";
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 2; ++i) {
      const int fd = connect_from(source, plain->port());
      ASSERT_TRUE(send_and_wait_read(fd, head) && send_and_wait_read(fd, "{"));
      held.push_back(fd);
    }
  }
  PinnedClient device("http://127.0.0.1:" + std::to_string(plain->port()), "");
  const auto served = device.send(Request{.path = "/api/devices", .token = (*claim)->token, .timeout_ms = 3'000});
  EXPECT_EQ(served.status, 200) << served.error;
  for (const int fd : held) ::close(fd);
}

// A device revoked while it keeps a connection open: its next request is refused and that connection
// closes, so the revoked device holds no worker as if it were still paired.
TEST_F(DaemonTest, ARevokedDevicesKeptConnectionClosesAfterItsRefusal) {
  ASSERT_TRUE(daemon);
  token = pair();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> kept(curl_easy_init(), curl_easy_cleanup);
  const Request devices{.path = "/api/devices", .token = token, .timeout_ms = 5'000};
  ASSERT_EQ(client->send(devices, kept.get()).status, 200);
  const auto listed = daemon->devices().devices();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(daemon->devices().revoke(listed.front().device_id).value_or(false));
  const auto refused = client->send(devices, kept.get());
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(refused.connects, 0);
  const auto again = client->send(devices, kept.get());
  EXPECT_EQ(again.status, 401) << again.body;
  EXPECT_EQ(again.connects, 1) << "the refused connection was kept";
}

// A paired device sends a chunk's body a byte at a time, which no read limit ends; once it is revoked, the
// daemon shuts that connection rather than let it hold a worker for as long as it keeps trickling.
TEST_F(DaemonTest, ARevokedDevicesTricklingBodyIsCutOff) {
  ASSERT_TRUE(assembly);
  auto options = plain_server_options();
  auto started = DaemonServer::start(options, assembly->engine, assembly->objects);
  ASSERT_TRUE(started) << started.error();
  auto& plain = *started;
  const auto secret = plain->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto claim = plain->devices().claim(*secret, "trickler");
  ASSERT_TRUE(claim && *claim);
  const int fd = connect_loopback(plain->port());
  ASSERT_GE(fd, 0);
  const std::string head = "PUT /api/uploads/00ff?offset=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           (*claim)->token + "\r\nContent-Length: 100000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Revoked only once the daemon has read the head (and so checked the token it carries).
  ASSERT_TRUE(read_by_peer(fd));
  ASSERT_TRUE(plain->devices().revoke(plain->devices().devices().front().device_id).value_or(false));
  // A byte every 200 ms stays far inside the daemon's 5 s read limit; the loop gives up after 20 s.
  bool cut_off = false;
  for (int i = 0; i < 100 && !cut_off; ++i) {
    const char byte = 'a';
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) cut_off = true;
    char ignored = 0;
    if (::recv(fd, &ignored, 1, MSG_DONTWAIT) == 0) cut_off = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(fd);
  EXPECT_TRUE(cut_off);
}

}  // namespace
}  // namespace vantro::daemon::test
