// The guard's scan of this process's sockets and its watch over request heads.
#include "connection_guard.hpp"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <httplib.h>

#include <set>

namespace vantro::daemon {
namespace {

using Clock = std::chrono::steady_clock;

int local_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// "address port" as the HTTP library writes a request's remote address and port; empty for no peer.
std::string peer_key(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  return std::string(host) + ' ' + std::to_string(local_port(peer));
}

bool served_by(int fd, int port) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  return local_port(local) == port;
}

std::string request_key(const httplib::Request& req) { return req.remote_addr + ' ' + std::to_string(req.remote_port); }

}  // namespace

ConnectionGuard::ConnectionGuard(int port, std::chrono::milliseconds head_limit)
    : port_(port), head_limit_(head_limit), thread_([this] { run(); }) {}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ConnectionGuard::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    scan();
    const auto now = Clock::now();
    for (auto& [key, connection] : connections_) {
      if (connection.state != State::waiting || now - connection.since < head_limit_) continue;
      // The fd may have been closed and reused since the scan only if its peer changed; check right before.
      if (peer_key(connection.fd) == key) ::shutdown(connection.fd, SHUT_RDWR);
      connection.state = State::closing;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

void ConnectionGuard::scan() {
  std::set<std::string> present;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == ::dirfd(dir) || !served_by(fd, port_)) continue;
      std::string key = peer_key(fd);
      if (key.empty()) continue;  // the listening socket
      present.insert(key);
      auto [it, fresh] = connections_.try_emplace(key, Connection{fd, State::waiting, Clock::now()});
      if (!fresh && it->second.fd != fd) it->second = Connection{fd, State::waiting, Clock::now()};
    }
    ::closedir(dir);
  }
  std::erase_if(connections_, [&](const auto& entry) { return !present.contains(entry.first); });
}

ConnectionGuard::Connection* ConnectionGuard::find(const httplib::Request& req) {
  const auto key = request_key(req);
  auto found = connections_.find(key);
  if (found == connections_.end()) {
    scan();
    found = connections_.find(key);
  }
  return found == connections_.end() ? nullptr : &found->second;
}

void ConnectionGuard::head_done(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  if (auto* connection = find(req); connection && connection->state == State::waiting) connection->state = State::busy;
}

void ConnectionGuard::close_after_reply(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  if (auto* connection = find(req)) connection->state = State::closing;
}

void ConnectionGuard::reply_done(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  auto* connection = find(req);
  if (connection == nullptr) return;
  if (connection->state == State::closing) {
    ::shutdown(connection->fd, SHUT_RDWR);
    return;
  }
  connection->state = State::waiting;
  connection->since = Clock::now();
}

}  // namespace vantro::daemon
