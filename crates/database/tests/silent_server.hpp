#pragma once
// A loopback listener standing for a database server that hangs: it takes connections and never says a
// word, until it is told to hand a client on to a real server, whose answer it may cut short.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::database::test_support {

class SilentServer {
 public:
  // On 127.0.0.1, or on ::1.
  explicit SilentServer(bool ipv6 = false) : listener_(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    sockaddr_in6 addr6{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    auto* any = ipv6 ? reinterpret_cast<sockaddr*>(&addr6) : reinterpret_cast<sockaddr*>(&addr);
    socklen_t size = ipv6 ? sizeof addr6 : sizeof addr;
    if (bind(listener_.get(), any, size) != 0 || listen(listener_.get(), 4) != 0 ||
        getsockname(listener_.get(), any, &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(ipv6 ? addr6.sin6_port : addr.sin_port);
  }

  unsigned port() const { return port_; }

  // Waits for the client to connect; false when none came.
  bool accept_client() {
    pollfd p{listener_.get(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    client_ = common::UniqueFd(accept(listener_.get(), nullptr, nullptr));
    return client_.valid();
  }

  // Whether the client let go of its connection (end of stream), waiting a while for it.
  bool client_closed() {
    pollfd p{client_.get(), POLLIN, 0};
    char byte = 0;
    while (poll(&p, 1, 10000) == 1) {
      const ssize_t n = recv(client_.get(), &byte, 1, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // Whether the client still holds its connection (whatever it sent), looked at once without waiting.
  bool client_still_open() const {
    pollfd p{client_.get(), POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

  // From now on the last client's bytes go to the server on loopback `port` and back; of the server's
  // MySQL packets only the first `packets` go back, the rest is held (see held_back).
  bool forward_client(unsigned port, std::size_t packets = std::numeric_limits<std::size_t>::max()) {
    common::UniqueFd upstream(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    relays_.emplace_back([client = std::move(client_), upstream = std::move(upstream), packets,
                          state = relay_state_](std::stop_token stop) {
      relay(stop, client.get(), upstream.get(), packets, state->held);
      state->ended = true;
    });
    return true;
  }

  // Whether the relay has held back a packet of the server's.
  bool held_back() const { return relay_state_->held.load(); }

  // Whether the relayed client let go of its connection, waiting a while for it.
  bool relayed_client_closed() const {
    for (int i = 0; i < 1000 && !relay_state_->ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return relay_state_->ended;
  }

 private:
  // Copies bytes both ways until either side ends its stream; the server's only up to the end of its
  // packet number `packets`, after which its side is no longer read.
  static void relay(const std::stop_token& stop, int a, int b, std::size_t packets, std::atomic<bool>& held) {
    pollfd p[2]{{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    std::size_t header = 0;  // bytes of the current packet's header seen
    std::size_t body = 0;    // bytes of the current packet's body still to come
    while (!stop.stop_requested()) {
      if (poll(p, 2, 100) < 0 && errno != EINTR) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = recv(p[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        ssize_t pass = got;
        if (i == 1) {
          for (pass = 0; pass < got && packets > 0; ++pass) {
            const auto byte = static_cast<unsigned char>(buffer[pass]);
            if (header < 3) body |= static_cast<std::size_t>(byte) << (8 * header);
            if (header < 4) {
              ++header;
            } else {
              --body;
            }
            if (header == 4 && body == 0) {
              header = 0;
              --packets;
            }
          }
          if (packets == 0) {
            held = pass < got;
            if (held) p[1].fd = -1;  // the server's side is no longer looked at
          }
        }
        for (ssize_t sent = 0; sent < pass;) {
          const ssize_t n = send(p[1 - i].fd, buffer + sent, static_cast<std::size_t>(pass - sent), MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += n;
        }
      }
    }
  }

  common::UniqueFd listener_;
  common::UniqueFd client_;
  unsigned port_ = 0;
  struct RelayState {
    std::atomic<bool> held = false;
    std::atomic<bool> ended = false;
  };
  std::shared_ptr<RelayState> relay_state_ = std::make_shared<RelayState>();
  std::vector<std::jthread> relays_;
};

}  // namespace vantro::database::test_support
