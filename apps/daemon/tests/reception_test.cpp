// The reception's shares while its thread lags behind the accepts: held here by a worker hand-over that
// waits, so the lag is the test's to make and not the machine's load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_connect.hpp"
#include "src/reception.hpp"

namespace vantro::daemon::test {
namespace {

class Listener {
 public:
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, SOMAXCONN);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }

  // A connection from `source` and the server's end of it.
  std::pair<int, int> connect(const char* source) const {
    const int client = connect_from(source, port_);
    if (client < 0) return {-1, -1};
    return {client, ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)};
  }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port_ = 0;
};

// The server shut the connection: its client reads the end of the stream (a generous wait, never reached
// when it was).
bool shut_by_server(int client, int wait_ms) {
  pollfd entry{client, POLLIN, 0};
  if (::poll(&entry, 1, wait_ms) != 1) return false;
  char byte = 0;
  return ::recv(client, &byte, 1, MSG_DONTWAIT) <= 0;
}

const std::string kHead = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// While the thread is held, a flood from one address is shut down to its share at the accept, so the
// daemon holds no more of it than that; another address's connection is kept and handed on once the thread
// goes on.
TEST(ReceptionTest, ALaggingThreadHoldsNoMoreOfAFloodThanItsShare) {
  Listener listener;
  std::promise<void> entered;
  std::promise<void> go_on;
  auto go_on_seen = go_on.get_future().share();
  std::mutex mutex;
  std::vector<int> handed_on;
  bool first = true;
  Reception reception({std::chrono::seconds(30), 512, 4}, nullptr, [&](Arrival& arrival) {
    std::lock_guard lock(mutex);
    handed_on.push_back(arrival.fd);
    if (first) {
      first = false;
      entered.set_value();
      go_on_seen.wait();
    }
    return true;
  });
  // The thread must go on before the reception stops, whatever failed.
  struct GoOn {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~GoOn() { (*this)(); }
  } release{go_on};
  const auto [holder, holder_end] = listener.connect("127.0.0.2");
  ASSERT_GE(holder_end, 0);
  ::send(holder, kHead.data(), kHead.size(), MSG_NOSIGNAL);
  reception.admit(holder_end);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const auto [client, end] = listener.connect("127.0.0.3");
    ASSERT_GE(end, 0);
    flood.push_back(client);
    reception.admit(end);
  }
  const auto [device, device_end] = listener.connect("127.0.0.4");
  ASSERT_GE(device_end, 0);
  reception.admit(device_end);
  // All but the newest four of the flood are shut at once, while the thread is still held.
  ASSERT_TRUE(shut_by_server(flood[0], 10'000));
  for (std::size_t i = 1; i + 4 < flood.size(); ++i) EXPECT_TRUE(shut_by_server(flood[i], 1'000)) << i;
  for (std::size_t i = flood.size() - 4; i < flood.size(); ++i) EXPECT_FALSE(shut_by_server(flood[i], 0)) << i;
  EXPECT_FALSE(shut_by_server(device, 0));

  release();
  ::send(device, kHead.data(), kHead.size(), MSG_NOSIGNAL);
  // The device's connection reaches a worker; nothing else of the flood does.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (handed_on.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reception.stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed_on.size(), 2u);
  EXPECT_EQ(handed_on[1], device_end);
  for (const int fd : handed_on) ::close(fd);
  for (const int fd : flood) ::close(fd);
  ::close(holder);
  ::close(device);
}

// A flood from many addresses, each within its share, fills the reception: what gives way is the oldest
// connection of an address that holds the most, never a device's lone one, however old.
TEST(ReceptionTest, AFloodFromManyAddressesNeverCutsALoneConnection) {
  Listener listener;
  Reception reception({std::chrono::seconds(30), 64, 16}, nullptr, [](Arrival&) { return false; });
  const auto [device, device_end] = listener.connect("127.0.0.2");
  ASSERT_GE(device_end, 0);
  reception.admit(device_end);
  std::vector<int> flood;
  for (int i = 0; i < 200; ++i) {
    const std::string source = "127.0.0." + std::to_string(3 + i % 10);
    const auto [client, end] = listener.connect(source.c_str());
    ASSERT_GE(end, 0);
    flood.push_back(client);
    reception.admit(end);
  }
  // Some of the flood had to go; the device's connection stays.
  ASSERT_TRUE(shut_by_server(flood[0], 10'000));
  EXPECT_FALSE(shut_by_server(device, 200));
  reception.stop();
  for (const int fd : flood) ::close(fd);
  ::close(device);
}

}  // namespace
}  // namespace vantro::daemon::test
