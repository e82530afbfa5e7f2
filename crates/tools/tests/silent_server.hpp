#pragma once
// A loopback listener standing for a database server that hangs: it takes connections and never says a
// word, until it is told to hand a client on to a real server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "vantro/common/unique_fd.hpp"

namespace vantro::tools::database::test_support {

class SilentServer {
 public:
  SilentServer() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(listener_.get(), 4) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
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

  // From now on the last client's bytes go to the server on loopback `port` and back.
  bool forward_client(unsigned port) {
    common::UniqueFd upstream(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    relays_.emplace_back([client = std::move(client_), upstream = std::move(upstream)](std::stop_token stop) {
      relay(stop, client.get(), upstream.get());
    });
    return true;
  }

 private:
  // Copies bytes both ways until either side ends its stream.
  static void relay(const std::stop_token& stop, int a, int b) {
    pollfd p[2]{{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stop.stop_requested()) {
      if (poll(p, 2, 100) < 0 && errno != EINTR) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = recv(p[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = send(p[1 - i].fd, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += n;
        }
      }
    }
  }

  common::UniqueFd listener_;
  common::UniqueFd client_;
  unsigned port_ = 0;
  std::vector<std::jthread> relays_;
};

}  // namespace vantro::tools::database::test_support
