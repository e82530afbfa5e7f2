// The guard's watch over request heads and the strangers' share of the workers.
#include "connection_guard.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "reception.hpp"

namespace vantro::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// The connection the calling worker serves; -1 outside one.
thread_local int served_fd = -1;

}  // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds head_limit, std::size_t max_unproven,
                                 std::size_t max_unproven_per_address)
    : head_limit_(head_limit),
      max_unproven_(max_unproven),
      max_unproven_per_address_(std::max<std::size_t>(max_unproven_per_address, 1)),
      thread_([this] { run(); }) {}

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
    const auto now = Clock::now();
    for (auto& [fd, connection] : connections_) {
      if (connection.state != State::waiting || now - connection.since < head_limit_) continue;
      ::shutdown(fd, SHUT_RDWR);
      connection.state = State::closing;
    }
    shut_revoked();
    wake_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

void ConnectionGuard::shut_revoked() {
  for (auto& [fd, connection] : connections_) {
    if (connection.state != State::reading || connection.device.empty() || paired_(connection.device)) continue;
    ::shutdown(fd, SHUT_RDWR);
    connection.state = State::closing;
  }
}

void ConnectionGuard::watch_devices(std::function<bool(const std::string& device)> paired) {
  std::lock_guard lock(mutex_);
  paired_ = std::move(paired);
}

void ConnectionGuard::make_room(const std::string& address) {
  std::size_t unproven = 0;
  std::size_t from_address = 0;
  auto oldest = connections_.end();
  auto oldest_of_address = connections_.end();
  const auto older = [](auto candidate, auto held) { return held->second.opened > candidate->second.opened; };
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.proven || it->second.state == State::closing) continue;
    ++unproven;
    // Only a body still coming in holds a worker for long: a head came with the connection, and a device's
    // connection is proven as soon as it is read.
    if (it->second.state != State::reading) continue;
    if (it->second.address == address) {
      ++from_address;
      if (oldest_of_address == connections_.end() || older(it, oldest_of_address)) oldest_of_address = it;
    }
    if (oldest == connections_.end() || older(it, oldest)) oldest = it;
  }
  // Its worker leaves soon; being closing, it no longer counts, so one shut-down is enough per newcomer.
  const auto shut = [](auto it) {
    ::shutdown(it->first, SHUT_RDWR);
    it->second.state = State::closing;
  };
  if (from_address >= max_unproven_per_address_ && oldest_of_address != connections_.end()) {
    shut(oldest_of_address);
    return;
  }
  if (unproven < max_unproven_ || oldest == connections_.end()) return;
  shut(oldest);
}

ConnectionGuard::Connection* ConnectionGuard::current() {
  auto found = connections_.find(served_fd);
  return found == connections_.end() ? nullptr : &found->second;
}

void ConnectionGuard::enter(int fd) {
  std::string address = address_key(fd);
  std::lock_guard lock(mutex_);
  make_room(address);
  const auto now = Clock::now();
  connections_[fd] = Connection{State::waiting, false, false, std::move(address), {}, now, now};
  served_fd = fd;
}

void ConnectionGuard::leave() {
  std::lock_guard lock(mutex_);
  connections_.erase(served_fd);
  served_fd = -1;
}

void ConnectionGuard::head_done(bool proven, std::string device) {
  std::lock_guard lock(mutex_);
  auto* connection = current();
  if (connection == nullptr || connection->state != State::waiting) return;
  connection->state = State::reading;
  connection->proven = connection->proven || proven;
  connection->device = std::move(device);
}

void ConnectionGuard::request_read() {
  std::lock_guard lock(mutex_);
  if (auto* connection = current(); connection && connection->state == State::reading)
    connection->state = State::answering;
}

bool ConnectionGuard::proven() {
  std::lock_guard lock(mutex_);
  auto* connection = current();
  return connection != nullptr && connection->proven;
}

bool ConnectionGuard::peer_gone() const {
  if (served_fd < 0) return false;
  pollfd entry{served_fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int ConnectionGuard::socket() const { return served_fd; }

void ConnectionGuard::close_after_reply() {
  std::lock_guard lock(mutex_);
  if (auto* connection = current()) connection->close_after_reply = true;
}

void ConnectionGuard::reply_done() {
  std::lock_guard lock(mutex_);
  auto* connection = current();
  if (connection == nullptr) return;
  if (connection->state == State::closing || connection->close_after_reply || !connection->proven) {
    ::shutdown(served_fd, SHUT_RDWR);
    connection->state = State::closing;
    return;
  }
  connection->state = State::waiting;
  connection->since = Clock::now();
}

}  // namespace vantro::daemon
