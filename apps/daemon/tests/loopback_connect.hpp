#pragma once
// A connection to a loopback port from another loopback address than the device's 127.0.0.1, so that the
// daemon counts it as a stranger's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace vantro::daemon::test {

// The client's socket, or -1.
inline int connect_from(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the daemon (in this process) has read all that `fd` sent it: its end of the connection holds
// nothing unread in /proc/net/tcp. Waits at most 10 s.
inline bool read_by_peer(int fd) {
  sockaddr_in mine{};
  sockaddr_in theirs{};
  socklen_t length = sizeof mine;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
  length = sizeof theirs;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length);
  char ends[40];
  // The daemon's end, as the kernel prints it: its address and port, then this end's.
  std::snprintf(ends, sizeof ends, "%08X:%04X %08X:%04X", theirs.sin_addr.s_addr, ntohs(theirs.sin_port),
                mine.sin_addr.s_addr, ntohs(mine.sin_port));
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      if (line.find(ends) == std::string::npos) continue;
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (queues.substr(queues.find(':') + 1) == "00000000") return true;
    }
  }
  return false;
}

// Sends `text` and waits until the daemon has read it: a later send is then seen after it.
inline bool send_and_wait_read(int fd, std::string_view text) {
  return fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
         read_by_peer(fd);
}

}  // namespace vantro::daemon::test
