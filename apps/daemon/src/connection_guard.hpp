#pragma once
// Time limits and shares the HTTP library does not give. A connection must deliver a complete request head
// (TLS handshake included) within `head_limit` of being taken up by a worker or of its previous reply, or
// it is shut down, so a client that trickles a byte now and then cannot hold a worker for long. At most
// `max_unproven` workers serve connections that have not yet shown a valid device token: one more shuts
// the oldest of them down, so silent or trickling strangers never hold every worker and a paired device's
// new connection always gets one. The guard also closes a connection whose request body was refused,
// without reading that body.
//
// The server registers each connection for the time one worker thread serves it; the calls below act on
// the calling thread's connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

namespace vantro::daemon {

class ConnectionGuard {
 public:
  ConnectionGuard(std::chrono::milliseconds head_limit, std::size_t max_unproven);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The calling thread serves `fd` from now until `leave`, which comes before the fd is closed.
  void enter(int fd);
  void leave();

  // A request head arrived: the connection is busy until its reply went out.
  void head_done();
  // The request carried a valid device token: the connection no longer counts against the strangers' share.
  void proven();
  // The reply went out: the connection waits for its next head again, or is shut down when its body was
  // refused.
  void reply_done();
  // The request's body is refused: the connection is shut down once the reply is written.
  void close_after_reply();

 private:
  enum class State { waiting, busy, closing };
  struct Connection {
    State state = State::waiting;
    bool proven = false;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point since;
  };
  void run();
  void shut_oldest_unproven();  // under mutex_
  Connection* current();        // under mutex_

  std::chrono::milliseconds head_limit_;
  std::size_t max_unproven_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<int, Connection> connections_;  // by fd; an fd here is open and served
  std::thread thread_;
};

}  // namespace vantro::daemon
